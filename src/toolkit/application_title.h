#pragma once

namespace toolkit {

// Title of message boxes that name no title of their own.
inline constexpr const char* kApplicationTitle = "IP/DNS LookUp";

}  // namespace toolkit
