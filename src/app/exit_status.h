#pragma once

#include <string>
#include <string_view>

#include "platform/icmp/icmp_socket.h"
#include "platform/system/sys_error.h"
#include "toolkit/memory_toolkit.h"
#include "tracing/stop_reason.h"

// How ipdns ends and what it says on standard error on the way: shared by its commands.
namespace app {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitIncomplete = 1;
inline constexpr int kExitFailure = 2;
// The run's output was lost, in full or in part.
inline constexpr int kExitWriteError = 1;

// The exit status of a trace that ended for `reason`.
int TraceExitStatus(tracing::StopReason reason);

// Message boxes go to standard error as "ipdns: TEXT", each closed at once: there is no one to
// press OK.
void PrintMessages(toolkit::MemoryToolkit& ui);

// Says how many received messages this host dropped during the run, its queue full; nothing
// when it dropped none.
void TellHostDrops(std::uint32_t dropped);

// Says, with the command that raises the limit, when the kernel granted the socket's receive
// queue less than half of what it asked for; nothing otherwise.
void TellShortQueue(const platform::ReceiveQueue& queue);

// A step of the start that failed, such as a capability step: the process does not go on
// with privileges it meant to shed.
int StartFailure(const platform::SysError& error);

// A usage error: the problem in one line, then where the right usage is, the help of
// `command` when the problem lies in its arguments.
int Usage(const std::string& problem, std::string_view command = {});

// The last step of every run, as for any program whose output may go to a full disk or a
// closed descriptor: standard output flushed and closed, and a write to it that failed, now
// or earlier, reported. A run whose output was lost did not succeed; a failure already
// reported keeps its own status.
int FinishOutput(int status);

}  // namespace app
