// Many trace runs in one process must not accumulate descriptors or memory, whether they end
// normally or fail at any point.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "platform/socket_session.h"
#include "platform/system_echo_service.h"
#include "support/fake_services.h"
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

TEST(RepeatedRuns, RealSocketsToLoopbackLeaveNothingBehind) {
  platform::SystemSocketSession sockets;
  platform::SystemEchoService echo;
  if (!echo.IcmpCreateFile()) {
    GTEST_SKIP() << "no ICMP socket may be opened here: "
                 << (echo.LastError() ? echo.LastError()->Describe() : "unknown");
  }
  std::atomic<bool> stop{false};
  tracing::TraceServices services{sockets, echo, platform::NameService::System()};
  auto runOnce = [&] {
    toolkit::MemoryToolkit ui;
    ui.SetText(Control::Combo1, "127.0.0.1");
    return tracing::TraceRT(ui, services, stop);
  };
  ASSERT_EQ(runOnce(), TraceOutcome::Complete);  // warms up lazily made library state

  const Usage before;
  int completed = 0;
  for (int i = 0; i < kRuns; ++i) completed += runOnce() == TraceOutcome::Complete;
  EXPECT_EQ(completed, kRuns);
  ExpectFlat(before, "1000 traces to 127.0.0.1");
}

TEST(RepeatedRuns, RunsFailingAtEveryPointReleaseWhatTheyOpened) {
  struct Case {
    const char* name;
    int startupResult;
    bool failOpen;
    const char* destination;
    bool stopAfterFirstHop;
    TraceOutcome expected;
  };
  const Case cases[] = {
      {"socket session", 1, false, "10.0.0.9", false, TraceOutcome::Failed},
      {"resolution", 0, false, "1.2.3", false, TraceOutcome::Failed},
      {"ICMP handle", 0, true, "10.0.0.9", false, TraceOutcome::Failed},
      {"stop mid-run", 0, false, "10.0.0.9", true, TraceOutcome::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeEchoService echo;
    echo.failOpen = c.failOpen;
    echo.AnswerAsPath({"10.0.1.1", "10.0.2.1"}, "10.0.0.9");
    fakes::FakeSocketSession sockets;
    sockets.startupResult = c.startupResult;
    tracing::TraceServices services{sockets, echo, platform::NameService::System()};
    std::atomic<bool> stop{false};

    const Usage before;
    for (int i = 0; i < kRuns; ++i) {
      toolkit::MemoryToolkit ui;
      ui.SetText(Control::Combo1, c.destination);
      stop = false;
      if (c.stopAfterFirstHop) ui.onEvents = [&] { stop = true; };
      ASSERT_EQ(tracing::TraceRT(ui, services, stop), c.expected);
    }
    ExpectFlat(before, c.name);
    EXPECT_EQ(echo.openHandles(), 0);
    EXPECT_EQ(sockets.startups - sockets.cleanups, c.startupResult == 0 ? 0 : kRuns);
  }
}

}  // namespace
