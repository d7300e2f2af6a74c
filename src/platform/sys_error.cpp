/*
 * Captures errno with the failing call's name and renders them as "call: reason".
 */
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string SysError::Describe() const {
  return std::string(call) + ": " + std::strerror(error);
}

SysError LastSysError(const char* call) { return SysError{call, errno}; }

}  // namespace platform
