// Many trace runs in one process must not accumulate descriptors, threads or memory, whether
// they end normally, fail at any point or are stopped while they wait.

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "support/process_counts.h"
#include "lookup/lookup_panels.h"
#include "platform/names/resolver.h"
#include "platform/names/resolver_pool.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "platform/address/ip_address.h"
#include "platform/system/socket_session.h"
#include "platform/icmp/system_echo_service.h"
#include "tracing/trace_rt.h"
#include "toolkit/memory_toolkit.h"

namespace {

using fakes::OpenDescriptors;
using fakes::Threads;

using tracing::StopReason;
using toolkit::Control;

constexpr int kRuns = 1000;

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

// One trace on `loop`, stopped as `stopWhen` says (from the loop, as a click would), beside
// lookups of both panels when `withPanels`; how it ended.
std::optional<StopReason> RunOnce(
    toolkit::PollReactor& loop, tracing::TraceServices services,
    const std::function<bool(const toolkit::MemoryToolkit&)>& stopWhen,
    lookup::LookupPanels* panels = nullptr, toolkit::MemoryToolkit* panelUi = nullptr) {
  toolkit::MemoryToolkit ui;
  ui.SetText(Control::Combo1, "slow.example");
  std::optional<StopReason> outcome;
  tracing::TraceRT run(ui, loop, std::move(services),
                       [&outcome](StopReason ended) { outcome = ended; });
  toolkit::Handle click;
  ui.onTextChanged = [&](Control, toolkit::MemoryToolkit::Change, std::string_view) {
    if (!click && stopWhen(ui)) click = loop.Post([&run] { run.Stop(); });
  };
  run.Start();
  if (panels != nullptr) {
    panelUi->SetText(Control::IPAddress, "127.0.0.1");
    panelUi->SetText(Control::DomainName, "slow.example");
    panels->SearchDomainClick();
    panels->SearchIPClick();
  }
  // A stop during the destination's lookup comes while the display is still empty.
  if (stopWhen(ui)) click = loop.Post([&run] { run.Stop(); });
  fakes::RunUntil(loop, [&] {
    return outcome.has_value() && (panels == nullptr || !panels->AnyBusy());
  });
  return outcome;
}

// A lookup given up on runs to its end on a pool thread, which then ends; an idle thread ends
// after a while. Once those have ended, nothing of theirs may remain.
void AwaitAbandonedLookups(const Usage& before) {
  const auto giveUp =
      std::chrono::steady_clock::now() + platform::kResolverIdleTime + std::chrono::seconds(20);
  while ((Threads() != before.threads || OpenDescriptors() != before.descriptors) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Real sockets to this machine and the resolver pool: runs that complete, runs stopped while
// they wait (for the destination's address, for a probe's answer), and runs with both panels'
// lookups beside them on the same loop.
TEST(RepeatedRuns, RunsThatEndOrAreStoppedLeaveNothingBehind) {
  platform::SystemSocketSession sockets;
  platform::SystemEchoService echo;
  if (!echo.IcmpCreateFile()) {
    GTEST_SKIP() << "no ICMP socket may be opened here: "
                 << (echo.LastError() ? echo.LastError()->Describe() : "unknown");
  }
  // The name comes after a while, as from a name server; a stopped run does not wait for it.
  const platform::NameService slowNames(
      [](const std::string&, platform::AddressFamily family) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (family == platform::AddressFamily::Ipv6) return platform::AddressLookup::NotFound();
        return platform::AddressLookup::Found(*platform::ParseIpAddress("127.0.0.1"));
      },
      [](const platform::IpAddress&) { return platform::NameLookup::Found("localhost"); });
  const auto never = [](const toolkit::MemoryToolkit&) { return false; };
  const auto duringLookup = [](const toolkit::MemoryToolkit& ui) {
    return ui.Text(Control::text4).empty();
  };
  const auto afterHeader = [](const toolkit::MemoryToolkit& ui) {
    return !ui.Text(Control::text4).empty();
  };
  const struct {
    const char* name;
    std::function<bool(const toolkit::MemoryToolkit&)> stopWhen;
    bool withPanels;
    StopReason expected;
  } cases[] = {
      {"1000 traces to 127.0.0.1", never, false, StopReason::Complete},
      {"1000 runs stopped during the destination's lookup", duringLookup, false,
       StopReason::Stopped},
      {"1000 runs stopped during a probe's wait", afterHeader, false, StopReason::Stopped},
      {"1000 traces beside both panels' lookups", never, true, StopReason::Complete},
      {"1000 runs stopped beside both panels' lookups", duringLookup, true,
       StopReason::Stopped},
  };
  // At rest: no request open, no resolver thread. Threads and descriptors come back to this
  // once the lookups have ended and the idle threads have retired.
  Usage idle;
  idle.threads -= platform::ResolverPoolThreads();
  AwaitAbandonedLookups(idle);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::PollReactor loop;
    toolkit::MemoryToolkit panelUi;
    lookup::LookupPanels panels(panelUi, loop, slowNames);
    lookup::LookupPanels* beside = c.withPanels ? &panels : nullptr;
    const tracing::TraceServices services{sockets, echo, slowNames};
    // Warms up lazily made library state.
    ASSERT_EQ(RunOnce(loop, services, c.stopWhen, beside, &panelUi), c.expected);
    AwaitAbandonedLookups(idle);
    const Usage before;
    int asExpected = 0;
    for (int i = 0; i < kRuns; ++i) {
      asExpected += RunOnce(loop, services, c.stopWhen, beside, &panelUi) == c.expected;
    }
    EXPECT_EQ(asExpected, kRuns);
    if (c.withPanels) {
      EXPECT_EQ(panelUi.Text(Control::IPSearch), "127.0.0.1");
    }
    AwaitAbandonedLookups(before);
    ExpectFlat(before, c.name);
    EXPECT_EQ(loop.Registered(), 0u) << "nothing left on the loop";
  }
}

}  // namespace
