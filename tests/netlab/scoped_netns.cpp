#include "netlab/scoped_netns.h"

#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace netlab {

namespace {

std::string Failed(std::string_view call, std::string_view path) {
  return std::string(call) + "(" + std::string(path) + "): " + std::strerror(errno);
}

std::string Join(std::string_view path, platform::UniqueFd& fd) {
  fd.reset(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failed("open", path);
  if (::setns(fd.get(), CLONE_NEWNET) != 0) return Failed("setns", path);
  return {};
}

std::string NamespacePath(std::string_view name) { return "/run/netns/" + std::string(name); }

}  // namespace

ScopedNetns::ScopedNetns(std::string_view name) {
  // The thread's own namespace, which may differ from the process's after an earlier setns.
  constexpr std::string_view kHome = "/proc/thread-self/ns/net";
  home_.reset(::open(kHome.data(), O_RDONLY | O_CLOEXEC));
  if (!home_) {
    error_ = Failed("open", kHome);
    return;
  }
  platform::UniqueFd target;
  error_ = Join(NamespacePath(name), target);
  entered_ = error_.empty();
}

ScopedNetns::~ScopedNetns() {
  // Staying in a test namespace would send every later test's traffic there; nothing sane
  // can follow a failed way back.
  if (entered_ && ::setns(home_.get(), CLONE_NEWNET) != 0) std::abort();
}

std::string EnterNetns(std::string_view name) {
  platform::UniqueFd fd;
  return Join(NamespacePath(name), fd);
}

}  // namespace netlab
