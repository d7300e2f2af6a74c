#pragma once

#include <sys/types.h>

#include <array>
#include <string_view>

namespace netlab {

// Files a namespace may have under /etc/netns/NAME/ (seen by `ip netns exec` as /etc/*).
inline constexpr std::array<std::string_view, 2> kNetnsEtcFiles{"hosts", "resolv.conf"};

// Remembers a namespace made by this process, so that a fatal signal (SIGTERM from a test
// runner, an abort, a crash) still removes it and its /etc/netns folder before the process
// dies, when no destructor will run. Destructors remove what they made and call Forget.
void RemoveOnFatalSignal(std::string_view netnsName);
void ForgetOnFatalSignal(std::string_view netnsName);

// Likewise for a process the tests started: `target` as kill() takes it (a negative value
// names a process group), killed with SIGKILL before the namespaces go.
void KillOnFatalSignal(pid_t target);
void ForgetKillOnFatalSignal(pid_t target);

// A process killed outright (SIGKILL, a runner's timeout) removes nothing. Removes the
// namespaces named `prefix` + PID + ... whose process is gone, with their /etc/netns folders.
void RemoveAbandonedNamespaces(std::string_view prefix);

}  // namespace netlab
