#pragma once

#include <dirent.h>

// What the test process holds, read from /proc: for tests that nothing is left open.
namespace fakes {

// The entries of a folder of /proc, without "." and "..".
inline int ProcEntries(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

inline int Threads() { return ProcEntries("/proc/self/task"); }
inline int OpenDescriptors() { return ProcEntries("/proc/self/fd"); }

}  // namespace fakes
