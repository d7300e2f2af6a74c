// Many trace runs in one process must not accumulate descriptors or memory, whether they end
// normally or fail at any point.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "platform/socket_session.h"
#include "platform/system_echo_service.h"
#include "tracing/trace_rt.h"
#include "toolkit/memory_toolkit.h"

namespace {

using tracing::TraceOutcome;
using toolkit::Control;

constexpr int kRuns = 1000;

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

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
  long residentKiB = ResidentKiB();
};

void ExpectFlat(const Usage& before, const char* what) {
  const Usage after;
  std::cout << what << ": descriptors " << before.descriptors << " -> " << after.descriptors
            << ", resident " << before.residentKiB << " -> " << after.residentKiB << " KiB\n";
  EXPECT_EQ(after.descriptors, before.descriptors) << what;
  EXPECT_LE(after.residentKiB - before.residentKiB, kMemorySlackKiB)
      << what << ": resident " << before.residentKiB << " KiB before, " << after.residentKiB
      << " KiB after";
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

}  // namespace
