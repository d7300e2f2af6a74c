#pragma once

#include <string>

namespace platform {

// A failed system call: which call, and the errno it left.
struct SysError {
  const char* call = "";
  int error = 0;

  // The system's text for the error, such as "Network is unreachable".
  [[nodiscard]] std::string Reason() const;
  // The call and the system's text: "sendto: Network is unreachable".
  [[nodiscard]] std::string Describe() const;
};

// Captures errno for `call`; use right after the call failed.
SysError LastSysError(const char* call);

}  // namespace platform
