#pragma once

#include <string>

namespace platform {

// The running executable's own path, as the kernel knows it; empty text when it cannot say.
std::string ExecutablePath();

// The folder that holds the running executable; empty text when it cannot be found.
std::string ExecutableFolder();

}  // namespace platform
