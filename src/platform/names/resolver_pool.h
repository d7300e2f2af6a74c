#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/names/lookup_request.h"

namespace platform {

// The threads on which blocking calls without a non-blocking form (the C library's name
// lookups) run, so that the loop that asked goes on meanwhile. A job starts at once on a thread
// of its own, an idle one or a new one, while fewer than kResolverJobsInFlight jobs whose askers
// still wait are running; beyond that it waits for a place, in order. A job whose asker gives up
// frees its place at once: its thread finishes the call it is blocked in and then ends. A
// thread that has had nothing to do for kResolverIdleTime ends too, so a quiet process keeps
// none. Each thread holds no capability and blocks every signal from its first instruction, and
// is named "resolver". The bound lets 64 lookups of both families wait on a silent name server
// (a trace's hops, panel lookups given up again and again) with room beside them for new ones.
inline constexpr int kResolverJobsInFlight = 160;
inline constexpr std::chrono::milliseconds kResolverIdleTime{2000};

// How a job ended: with an answer for its asker, or after the asker had given up.
enum class JobEnd { Answered, GivenUp };

// Runs `job` on the process's pool for the asker whose `interest` it serves. Runs it right
// here when no thread can be had at all.
void RunOnResolverPool(std::function<JobEnd()> job, std::shared_ptr<Interest> interest);

// How many threads the pool has now.
int ResolverPoolThreads();

}  // namespace platform
