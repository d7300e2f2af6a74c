/*
 * Forks a child that leaves the network namespace, runs work and streams its string back through a
 * pipe; the parent reads to end of file and keeps it only on exit status 0.
 */
#include "support/isolated.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace isolated {

std::optional<std::string> RunWithoutNetwork(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  platform::UniqueFd readEnd(fds[0]);
  platform::UniqueFd writeEnd(fds[1]);

  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Exit 3 marks a failed unshare, 4 a failed write; both yield nullopt.
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(3);
    const std::string result = work();
    const char* p = result.data();
    for (std::size_t left = result.size(); left > 0;) {
      const ssize_t n = ::write(writeEnd.get(), p, left);
      if (n <= 0) ::_exit(4);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  // The parent's write end must close, or read never sees end of file.
  writeEnd.reset();
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

}  // namespace isolated
