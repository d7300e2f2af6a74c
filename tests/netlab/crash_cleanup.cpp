#include "netlab/crash_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <cstring>
#include <mutex>

namespace netlab {

namespace {

constexpr std::size_t kMaxNamespaces = 64;
constexpr std::size_t kMaxName = 64;
constexpr std::array kFatalSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT,
                                   SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::string_view kRunNetns = "/run/netns/";
constexpr std::string_view kEtcNetns = "/etc/netns/";

struct Slot {
  std::atomic<bool> used{false};
  char name[kMaxName] = {};
};
Slot slots[kMaxNamespaces];
constexpr std::size_t kMaxChildren = 64;
std::atomic<pid_t> children[kMaxChildren];
std::mutex slotsMutex;
// A forked child inherits the handler; only the process that made the namespaces removes them.
std::atomic<pid_t> owner{0};

// Builds "a" + "b" + "/" + "c" into `out` with nothing but async-signal-safe code.
void Concat(char* out, std::size_t size, std::string_view a, const char* b,
            std::string_view c = {}) {
  std::size_t at = 0;
  auto put = [&](std::string_view piece) {
    for (char ch : piece) {
      if (at + 1 < size) out[at++] = ch;
    }
  };
  put(a);
  put(b);
  if (!c.empty()) {
    put("/");
    put(c);
  }
  out[at] = '\0';
}

// What `ip netns delete` does: the namespace lives on only while something holds it, and the
// bind mount under /run/netns is what holds a namespace no process is in.
void RemoveNow(const char* name) {
  char path[PATH_MAX];
  Concat(path, sizeof path, kRunNetns, name);
  ::umount2(path, MNT_DETACH);
  ::unlink(path);
  for (std::string_view file : kNetnsEtcFiles) {
    Concat(path, sizeof path, kEtcNetns, name, file);
    ::unlink(path);
  }
  Concat(path, sizeof path, kEtcNetns, name);
  ::rmdir(path);
}

extern "C" void OnFatalSignal(int signal) {
  if (::getpid() == owner.load()) {
    for (auto& child : children) {
      if (const pid_t target = child.load(); target != 0) ::kill(target, SIGKILL);
    }
    for (auto& slot : slots) {
      if (slot.used.load(std::memory_order_acquire)) RemoveNow(slot.name);
    }
  }
  // The handler was reset on entry; the signal, blocked until we return, then ends the
  // process as it would have without us.
  ::raise(signal);
}

void InstallHandlers() {
  owner.store(::getpid());
  struct sigaction action = {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

void InstallOnce() {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
}

}  // namespace

void RemoveOnFatalSignal(std::string_view netnsName) {
  InstallOnce();
  if (netnsName.size() >= kMaxName) return;
  const std::lock_guard lock(slotsMutex);
  for (auto& slot : slots) {
    if (slot.used.load(std::memory_order_relaxed)) continue;
    std::memcpy(slot.name, netnsName.data(), netnsName.size());
    slot.name[netnsName.size()] = '\0';
    slot.used.store(true, std::memory_order_release);
    return;
  }
}

void ForgetOnFatalSignal(std::string_view netnsName) {
  const std::lock_guard lock(slotsMutex);
  for (auto& slot : slots) {
    if (slot.used.load(std::memory_order_relaxed) && netnsName == slot.name) {
      slot.used.store(false, std::memory_order_release);
    }
  }
}

void KillOnFatalSignal(pid_t target) {
  InstallOnce();
  for (auto& child : children) {
    pid_t expected = 0;
    if (child.compare_exchange_strong(expected, target)) return;
  }
}

void ForgetKillOnFatalSignal(pid_t target) {
  for (auto& child : children) {
    pid_t expected = target;
    child.compare_exchange_strong(expected, 0);
  }
}

void RemoveAbandonedNamespaces(std::string_view prefix) {
  DIR* dir = ::opendir(std::string(kRunNetns).c_str());
  if (dir == nullptr) return;
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const pid_t maker = static_cast<pid_t>(std::atol(entry->d_name + prefix.size()));
    if (maker > 0 && ::kill(maker, 0) != 0 && errno == ESRCH) abandoned.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : abandoned) RemoveNow(name.c_str());
}

}  // namespace netlab
