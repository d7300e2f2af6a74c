#pragma once

#include <string>

namespace platform {

// A failed system call: which call, and the errno it left.
struct SysError {
  const char* call = "";
  int error = 0;

  [[nodiscard]] std::string Describe() const;
};

// Captures errno for `call`; use right after the call failed.
SysError LastSysError(const char* call);

}  // namespace platform
