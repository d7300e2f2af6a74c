/*
 * Builds a SysError from errno and renders it; Describe wraps Reason, so both show strerror's
 * text.
 */
#include "platform/system/sys_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string SysError::Reason() const { return std::strerror(error); }

std::string SysError::Describe() const { return std::string(call) + ": " + Reason(); }

SysError LastSysError(const char* call) { return SysError{call, errno}; }

}  // namespace platform
