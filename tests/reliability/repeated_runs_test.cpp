// Many trace runs in one process must not accumulate descriptors, threads or memory, whether
// they end normally, fail at any point or are stopped while they wait.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/resolver.h"
#include "platform/ip_address.h"
#include "platform/socket_session.h"
#include "platform/system_echo_service.h"
#include "tracing/trace_rt.h"
#include "toolkit/memory_toolkit.h"

namespace {

using tracing::TraceOutcome;
using toolkit::Control;

constexpr int kRuns = 1000;

// The entries of a folder of /proc, without "." and "..".
int Entries(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

int OpenDescriptors() { return Entries("/proc/self/fd"); }
int Threads() { return Entries("/proc/self/task"); }

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Descriptors may not grow at all; memory may wobble by allocator caching only.
constexpr long kMemorySlackKiB = 2048;

struct Usage {
  int descriptors = OpenDescriptors();
  int threads = Threads();
  long residentKiB = ResidentKiB();
};

void ExpectFlat(const Usage& before, const char* what) {
  const Usage after;
  std::cout << what << ": descriptors " << before.descriptors << " -> " << after.descriptors
            << ", threads " << before.threads << " -> " << after.threads << ", resident "
            << before.residentKiB << " -> " << after.residentKiB << " KiB\n";
  EXPECT_EQ(after.descriptors, before.descriptors) << what;
  EXPECT_EQ(after.threads, before.threads) << what;
  // A sanitizer's allocator holds freed memory back for a while and keeps state of its own for
  // every thread that ever ran; its leak checker looks for leaks there instead.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(after.residentKiB - before.residentKiB, kMemorySlackKiB)
      << what << ": resident " << before.residentKiB << " KiB before, " << after.residentKiB
      << " KiB after";
#endif
}

// Real sockets to this machine: runs that complete, and runs stopped after their first probe.
TEST(RepeatedRuns, RealSocketsToLoopbackLeaveNothingBehind) {
  platform::SystemSocketSession sockets;
  platform::SystemEchoService echo;
  if (!echo.IcmpCreateFile()) {
    GTEST_SKIP() << "no ICMP socket may be opened here: "
                 << (echo.LastError() ? echo.LastError()->Describe() : "unknown");
  }
  enum class Stop { Never, AfterFirstProbe };
  const struct {
    const char* name;
    Stop stop;
    TraceOutcome expected;
  } cases[] = {
      {"1000 traces to 127.0.0.1", Stop::Never, TraceOutcome::Complete},
      {"1000 traces stopped after their first probe", Stop::AfterFirstProbe, TraceOutcome::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    tracing::TraceServices services{sockets, echo, platform::NameService::System()};
    auto runOnce = [&] {
      toolkit::MemoryToolkit ui;
      ui.SetText(Control::Combo1, "127.0.0.1");
      stop = false;
      if (c.stop == Stop::AfterFirstProbe) ui.onEvents = [&] { stop = true; };
      return tracing::TraceRT(ui, services, stop);
    };
    ASSERT_EQ(runOnce(), c.expected);  // warms up lazily made library state

    const Usage before;
    int asExpected = 0;
    for (int i = 0; i < kRuns; ++i) asExpected += runOnce() == c.expected;
    EXPECT_EQ(asExpected, kRuns);
    ExpectFlat(before, c.name);
  }
}

// A lookup given up on runs to its end on its own thread. Once those have ended, nothing of
// theirs may remain.
void AwaitAbandonedLookups(const Usage& before) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((Threads() != before.threads || OpenDescriptors() != before.descriptors) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs stopped while they wait, with the system's sockets and resolver seam: during the
// destination's lookup, which runs aside on a thread of its own, and during a probe's wait
// for its answer.
TEST(RepeatedRuns, RunsStoppedWhileTheyWaitLeaveNothingBehind) {
  platform::SystemSocketSession sockets;
  platform::SystemEchoService echo;
  if (!echo.IcmpCreateFile()) {
    GTEST_SKIP() << "no ICMP socket may be opened here: "
                 << (echo.LastError() ? echo.LastError()->Describe() : "unknown");
  }
  // The name comes after a while, as from a name server; the run does not wait for it.
  const auto slowName = [](const std::string&, platform::AddressFamily) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::AddressLookup::Found(*platform::ParseIpAddress("127.0.0.1"));
  };
  const auto noName = [](const platform::IpAddress&) { return platform::NameLookup::NotFound(); };
  const struct {
    const char* name;
    int stopAtWait;  // 1: the destination's lookup, 2: the first probe
  } cases[] = {{"1000 runs stopped during the destination's lookup", 1},
               {"1000 runs stopped during a probe's wait", 2}};
  const Usage idle;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracing::TraceServices services{sockets, echo,
                                    platform::NameService::InBackground(slowName, noName)};
    std::atomic<bool> stop{false};
    auto runOnce = [&] {
      toolkit::MemoryToolkit ui;
      ui.SetText(Control::Combo1, "slow.example");
      stop = false;
      ui.onWait = [&] {
        if (ui.Waits() == c.stopAtWait) stop = true;
      };
      const auto outcome = tracing::TraceRT(ui, services, stop);
      return outcome == TraceOutcome::Stopped && ui.Waits() == c.stopAtWait;
    };
    ASSERT_TRUE(runOnce());  // warms up lazily made library state
    AwaitAbandonedLookups(idle);
    const Usage before;
    int stopped = 0;
    for (int i = 0; i < kRuns; ++i) stopped += runOnce();
    EXPECT_EQ(stopped, kRuns);
    AwaitAbandonedLookups(before);
    ExpectFlat(before, c.name);
  }
}

}  // namespace
