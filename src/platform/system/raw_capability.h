#pragma once

#include <optional>
#include <variant>

#include "platform/system/sys_error.h"
#include "platform/system/unique_fd.h"

// CAP_NET_RAW, in effect only for the socket() call that needs it. The installed binaries
// carry it in their permitted set alone (setcap cap_net_raw+p); a process that got more some
// other way (cap_net_raw+ep, root) narrows itself at start to the same state. Capabilities
// belong to a thread and a new thread inherits those of the thread that starts it, so each of
// these acts on the calling thread only.
namespace platform {

// The arguments of one socket() call, and how an error names it.
struct SocketRequest {
  int domain;
  int type;
  int protocol;
  const char* call;  // e.g. "socket(SOCK_RAW, IPPROTO_ICMP)"
};

// Narrows the capabilities to CAP_NET_RAW, permitted where it was and not in effect: every
// other capability leaves the permitted set, the effective and inheritable sets are emptied
// (and with them the ambient set), and where the process may change its bounding set (it
// holds CAP_SETPCAP, as root does) every other capability leaves that too, so that no program
// it starts gains them back. Nothing privileged is then in effect until a call raises
// CAP_NET_RAW. Call first thing in main, before any thread starts, so that every thread
// begins narrowed.
std::optional<SysError> NarrowToRawCapability();

// Opens the socket with CAP_NET_RAW in effect for just that call when the permitted set holds
// it, and leaves the effective set as it found it. Without the capability permitted the call
// is made as it is, and the kernel's refusal is what comes back.
std::variant<UniqueFd, SysError> OpenWithRawCapability(const SocketRequest& request);

// Removes CAP_NET_RAW from the permitted and effective sets for good: no later call can
// raise it again.
std::optional<SysError> DropRawCapability();

// Empties the calling thread's permitted, effective and inheritable sets: for threads that
// never open a socket, so that nothing they run can use what the process holds.
std::optional<SysError> DropEveryCapability();

}  // namespace platform
