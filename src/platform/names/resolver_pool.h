#pragma once

#include <functional>

namespace platform {

// The few threads on which blocking calls without a non-blocking form (the C library's name
// lookups) run, so that the loop that asked goes on meanwhile. Threads start as work comes, up
// to kResolverThreads, and then stay; work beyond that waits its turn in order. A job whose
// asker has given up by the time its turn comes should return at once.
inline constexpr int kResolverThreads = 6;

// Queues `job` for the process's pool. Runs it right here when no thread can be had.
void RunOnResolverPool(std::function<void()> job);

// How many threads the pool has started so far.
int ResolverPoolThreads();

}  // namespace platform
