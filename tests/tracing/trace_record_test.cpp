// The record of a run that the JSON forms are made of: what the observer hears, against what
// the display shows.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/address/ip_address.h"
#include "platform/icmp/icmp_message_type.h"
#include "support/fake_services.h"
#include "support/run_loop.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_json.h"
#include "tracing/trace_report.h"
#include "tracing/trace_rt.h"

namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpStatus;
using toolkit::Control;
using tracing::StopReason;
using tracing::StopReason;
using fakes::Step;

// target.example is 10.0.0.9 and 2001:db8::9; nowhere.example has no address; the name server
// never answers about slow.example. Routers 10.0.1.1 and 2001:db8:1::1 are named r1.example;
// no other address has a name.
platform::NameService Names() {
  // Forward lookups take an address literal as itself, so typed addresses resolve without a name;
  // target.example then replaces that result with the address of the family asked, and anything
  // else ends NotFound.
  return platform::NameService(
      [](const std::string& name, AddressFamily family) {
        // Checked before anything else, so slow.example yields NoAnswer, not NotFound, and its
        // runs end NoNameAnswer rather than Unresolved.
        if (name == "slow.example") return platform::AddressLookup::NoAnswer();
        auto address = platform::ParseIpAddress(name);
        if (name == "target.example") {
          address = platform::ParseIpAddress(family == AddressFamily::Ipv6 ? "2001:db8::9"
                                                                           : "10.0.0.9");
        }
        // A literal of the other family is NotFound: "2001:db8::9" asked as IPv4 fails here, which
        // the "no IPv4 address" case relies on.
        if (!address || address->family() != family) return platform::AddressLookup::NotFound();
        return platform::AddressLookup::Found(*address);
      },
      [](const IpAddress& address) {
        // Reverse lookups match on the formatted text, so only the two router literals get a name;
        // "2001:db8:2::1" and the destination come back NotFound and show "(none)".
        const std::string text = platform::FormatIpAddress(address);
        if (text == "10.0.1.1" || text == "2001:db8:1::1") {
          return platform::NameLookup::Found("r1.example");
        }
        return platform::NameLookup::NotFound();
      });
}

// One run over the fakes, with and without the record: the display is the same either way.
struct Recorded {
  // Text4 from the run with the report observing; displayUnobserved is the same setup run with no
  // observer, so comparing them shows observing changes nothing.
  std::string display;
  std::string displayUnobserved;
  // Filled only by the observed run; the unobserved run passes null.
  std::optional<StopReason> outcome;
  tracing::TraceReport report;
};

// Cases brace-initialise this in field order: destination, path, services hook, then the resolve
// box.
struct RunSetup {
  std::string destination = "target.example";
  std::function<void(fakes::FakeEchoService&)> path;
  std::function<void(tracing::TraceServices&)> services;
  bool resolve = false;
};

// Builds a fresh loop, form and fakes on every call, so the two runs of one setup share no state.
std::string RunOnce(const RunSetup& setup, tracing::TraceObserver* observer,
                    std::optional<StopReason>* outcome) {
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  // With no path the echo service is used as constructed; the "silent" case gets five timed-out
  // hops from it.
  if (setup.path) setup.path(echo);
  ui.SetText(Control::Combo1, setup.destination);
  ui.SetResolveChecked(setup.resolve);
  tracing::TraceServices services{sockets, echo, Names()};
  // Runs after the services are built, so a case can override maxHops or family before the run
  // reads them.
  if (setup.services) setup.services(services);
  // Observers are set only when one is given, leaving the unobserved run with none.
  if (observer) services.observers = {observer};
  std::optional<StopReason> ended;
  tracing::TraceRT run(ui, loop, services, [&ended](StopReason o) { ended = o; });
  run.Start();
  // Loops until the stop callback has fired; EXPECT rather than ASSERT so a run that never ends
  // still returns its display for comparison.
  EXPECT_TRUE(fakes::RunAnsweringBoxes(loop, ui, [&] { return ended.has_value(); }));
  if (outcome) *outcome = ended;
  return ui.Text(Control::text4);
}

Recorded Record(const RunSetup& setup) {
  Recorded recorded;
  // The report itself is the observer, so it fills as the run goes.
  recorded.display = RunOnce(setup, &recorded.report, &recorded.outcome);
  recorded.displayUnobserved = RunOnce(setup, nullptr, nullptr);
  return recorded;
}

// A hop as "ttl address type/code", or "ttl *" when it timed out.
std::vector<std::string> Hops(const tracing::TraceReport& report) {
  std::vector<std::string> hops;
  for (const auto& hop : report.hops()) {
    std::string line = std::to_string(hop.ttl);
    if (!hop.reply) {
      line += " *";
    } else {
      line += " " + platform::FormatIpAddress(hop.reply->address) + " " +
              std::to_string(hop.reply->icmpType) + "/" + std::to_string(hop.reply->icmpCode);
      // A name found for a hop whose column was left out is not printed, so the expected lines
      // tell whether the column was shown.
      if (hop.column == tracing::HostColumn::Shown) {
        line += " " + hop.reply->hostName.value_or("(none)");
      }
    }
    hops.push_back(line);
  }
  return hops;
}

// Every way a run ends, as the record tells it; the display stays what it is without a record.
TEST(TraceRecord, EachWayARunEndsIsItsStopReason) {
  // Address and detail are nullopt where the run never resolved or gave no reason text.
  struct Case {
    const char* name;
    RunSetup setup;
    StopReason reason;
    std::optional<std::string> detail;
    std::optional<std::string> address;
    std::vector<std::string> hops;
  };
  // Copies the steps into the returned setter, so each run of a case gets the full script again.
  const auto path = [](std::vector<Step> steps) {
    return [steps](fakes::FakeEchoService& echo) { echo.script = {steps.begin(), steps.end()}; };
  };
  const Case cases[] = {
      {"complete",
       {"target.example", path({Step::From("10.0.1.1"), Step::From("10.0.0.9", IpStatus::Success)})},
       StopReason::Complete, std::nullopt, "10.0.0.9", {"1 10.0.1.1 11/0", "2 10.0.0.9 0/0"}},
      {"complete over ICMPv6, names asked",
       {"2001:db8::9",
        path({Step::From("2001:db8:1::1"), Step::From("2001:db8:2::1"),
              Step::From("2001:db8::9", IpStatus::Success)}),
        nullptr, true},
       StopReason::Complete, std::nullopt, "2001:db8::9",
       {"1 2001:db8:1::1 3/0 r1.example", "2 2001:db8:2::1 3/0 (none)", "3 2001:db8::9 129/0 (none)"}},
      {"hop limit",
       {"target.example", path({Step::From("10.0.1.1"), Step::From("10.0.1.2")}),
        [](tracing::TraceServices& s) { s.maxHops = 2; }},
       StopReason::HopLimit, std::nullopt, "10.0.0.9", {"1 10.0.1.1 11/0", "2 10.0.1.2 11/0"}},
      {"unreachable",
       {"target.example",
        path({Step::From("10.0.1.1"), Step::From("10.0.1.1", IpStatus::DestUnreachable)})},
       StopReason::Unreachable, std::nullopt, "10.0.0.9", {"1 10.0.1.1 11/0", "2 10.0.1.1 3/0"}},
      {"silent", {"target.example", nullptr}, StopReason::Silent, std::nullopt, "10.0.0.9",
       {"1 *", "2 *", "3 *", "4 *", "5 *"}},
      {"not sent",
       {"target.example", path({Step::From("10.0.1.1"), Step::NotSent({"sendto", ENETUNREACH})})},
       StopReason::NotSent, "Network is unreachable", "10.0.0.9", {"1 10.0.1.1 11/0"}},
      {"unresolved", {"nowhere.example"}, StopReason::Unresolved, std::nullopt, std::nullopt, {}},
      {"no name answer", {"slow.example"}, StopReason::NoNameAnswer, std::nullopt, std::nullopt,
       {}},
      {"no address of the family asked for",
       {"2001:db8::9", nullptr,
        [](tracing::TraceServices& s) { s.family = AddressFamily::Ipv4; }},
       StopReason::Unresolved, "no IPv4 address", std::nullopt, {}},
      {"ICMP unavailable",
       {"target.example", [](fakes::FakeEchoService& echo) { echo.failOpen = true; }},
       StopReason::IcmpUnavailable, "socket(SOCK_DGRAM, IPPROTO_ICMP): Permission denied",
       "10.0.0.9", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded r = Record(c.setup);
    EXPECT_EQ(r.display, r.displayUnobserved);
    ASSERT_TRUE(r.report.started());
    ASSERT_TRUE(r.report.ended());
    EXPECT_EQ(r.report.start().destinationName, c.setup.destination);
    // Formats the start address only when present, so a nullopt address in the case matches runs
    // that never resolved.
    EXPECT_EQ(r.report.start().address ? std::optional(platform::FormatIpAddress(
                                             *r.report.start().address))
                                       : std::nullopt,
              c.address);
    // Checked for every case, including those that failed before any probe.
    EXPECT_EQ(r.report.start().payloadSize, 32);
    EXPECT_EQ(r.report.start().timeout, tracing::kProbeTimeout);
    EXPECT_EQ(r.report.end().reason, c.reason) << tracing::StopReasonName(r.report.end().reason);
    EXPECT_EQ(r.report.end().detail, c.detail);
    EXPECT_EQ(Hops(r.report), c.hops);
    // The end stamp is never earlier than the start stamp.
    EXPECT_LE(r.report.start().started, r.report.end().ended);
  }
}

// Stopped mid-run, the record holds the lines shown so far; the family of an address that never
// came is the one asked for.
TEST(TraceRecord, StoppedRunHoldsTheHopsShownSoFar) {
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  // TTL 1 answers and TTL 2 stays silent, so the run is still waiting when stopped.
  echo.script = {Step::From("10.0.1.1"), Step::Silence()};
  ui.SetText(Control::Combo1, "target.example");
  tracing::TraceReport report;
  tracing::TraceServices services{sockets, echo, Names()};
  services.observers = {&report};
  std::optional<StopReason> ended;
  tracing::TraceRT run(ui, loop, services, [&ended](StopReason o) { ended = o; });
  run.Start();
  // Stops as soon as one hop is recorded, while TTL 2 waits; the waiting TTL adds no line.
  ASSERT_TRUE(fakes::RunUntil(loop, [&] { return report.hops().size() == 1; }));
  run.Stop();
  EXPECT_EQ(report.end().reason, StopReason::Stopped);
  EXPECT_EQ(Hops(report), (std::vector<std::string>{"1 10.0.1.1 11/0"}));

  // Reuses the form, loop and services, but replaces the observers so the first report is
  // untouched.
  tracing::TraceReport early;
  services.observers = {&early};
  // IPv6 is asked for so the start record can be seen to carry the family even though no address
  // ever came.
  services.family = AddressFamily::Ipv6;
  tracing::TraceRT stoppedAtOnce(ui, loop, services, [](StopReason) {});
  // Stop directly after Start, before the loop runs, so the lookup never answers; the record still
  // holds a start.
  stoppedAtOnce.Start();
  stoppedAtOnce.Stop();
  ASSERT_TRUE(early.started());
  EXPECT_FALSE(early.start().address);
  EXPECT_EQ(early.start().family, AddressFamily::Ipv6);
  EXPECT_EQ(early.end().reason, StopReason::Stopped);
}

// The numbers on the wire, for each kind of answer in each family.
TEST(TraceRecord, IcmpTypesAreTheWireNumbersOfEachFamily) {
  struct Row {
    IpStatus status;
    int v4;
    int v6;
  };
  for (const Row& row : {Row{IpStatus::Success, 0, 129}, Row{IpStatus::TtlExpiredTransit, 11, 3},
                         Row{IpStatus::DestUnreachable, 3, 1},
                         Row{IpStatus::ParameterProblem, 12, 4}}) {
    // Traces the status as its integer, since the enum has no printer here.
    SCOPED_TRACE(static_cast<int>(row.status));
    EXPECT_EQ(platform::IcmpTypeOf(row.status, AddressFamily::Ipv4), row.v4);
    EXPECT_EQ(platform::IcmpTypeOf(row.status, AddressFamily::Ipv6), row.v6);
  }
}

// Fills a report by calling the observer methods directly, with no run, so every value in the
// document is fixed.
tracing::TraceReport OneHopReport(std::string hostName, std::chrono::nanoseconds rtt) {
  tracing::TraceReport report;
  // The destination name carries a byte that is not UTF-8, and both time points are fixed
  // millisecond counts.
  report.Started({"d\xff.example", std::nullopt, AddressFamily::Ipv4, 32, tracing::kProbeTimeout,
                  std::chrono::system_clock::time_point(std::chrono::milliseconds(1714566896789))});
  tracing::HopRecord hop{1,
                         tracing::HopReply{*platform::ParseIpAddress("10.0.1.1"), rtt, 11, 0,
                                           std::move(hostName)},
                         tracing::HostColumn::Shown};
  report.Hop(hop);
  // Hop 2 has no reply, so it becomes a timed-out hop in the document.
  report.Hop({2, std::nullopt, tracing::HostColumn::Left});
  // Ends Silent with no detail and no rounds record.
  report.Ended({StopReason::Silent, std::nullopt,
                std::chrono::system_clock::time_point(std::chrono::milliseconds(1714566900000))},
               nullptr);
  return report;
}

// The document's values: times in RFC 3339 UTC with milliseconds, the round trip to the
// microsecond as a number, silence as no replies, and bytes that are not UTF-8 replaced.
TEST(TraceRecord, DocumentValues) {
  using namespace std::chrono_literals;
  const auto document = nlohmann::json::parse(
      tracing::TraceDocument(OneHopReport("r\xc3(1", 12ms + 345678ns), "ipdns"));
  EXPECT_EQ(document["started"], "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(document["ended"], "2024-05-01T12:35:00.000Z");
  // The invalid byte becomes the three UTF-8 bytes of the replacement character; the rest of the
  // name stays as it was.
  EXPECT_EQ(document["destination"]["name"], "d\xef\xbf\xbd.example");
  EXPECT_TRUE(document["destination"]["address"].is_null());
  const auto& reply = document["hops"][0]["replies"][0];
  EXPECT_TRUE(reply["rtt_ms"].is_number_float());
  EXPECT_DOUBLE_EQ(reply["rtt_ms"].get<double>(), 12.346);
  // Only the lone lead byte is replaced; the "(" after it is kept.
  EXPECT_EQ(reply["host_name"], "r\xef\xbf\xbd(1");
  EXPECT_EQ(document["hops"][0]["timed_out"], false);
  // A timed-out hop keeps an empty replies array rather than dropping the field.
  EXPECT_EQ(document["hops"][1]["replies"], nlohmann::json::array());
  EXPECT_EQ(document["hops"][1]["timed_out"], true);
  EXPECT_EQ(document["stop_reason"], "silent");
  EXPECT_TRUE(document["stop_detail"].is_null());

  // A single hop as an event must be one line of JSON with no newline inside it.
  const auto hopEvent = tracing::HopEvent(OneHopReport("", 1ms).hops()[0]);
  EXPECT_EQ(hopEvent.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(hopEvent)["event"], "hop");
}

}  // namespace
