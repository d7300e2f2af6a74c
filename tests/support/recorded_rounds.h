#pragma once

// A run with rounds as the observers heard it, kept in values: a trace of four TTLs and five
// rounds after it in which TTL 2's path changes, a silent TTL answers once, a router sends
// extensions and some nodes have names (one of them not UTF-8). What its documents are made of.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/icmp_extensions.h"
#include "tracing/hop_reply.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_rounds.h"

namespace fakes {

struct RecordedRounds {
  tracing::TraceStart start;
  std::vector<tracing::HopRecord> traced;
  // Round 1 (the trace) first.
  std::vector<tracing::RoundResult> rounds;
  tracing::TraceEnd end;
  // The names the run found, by address; none: the name service had none.
  std::vector<std::pair<std::string, std::optional<std::string>>> names;
};

inline platform::IpAddress At(const char* text) { return *platform::ParseIpAddress(text); }

inline tracing::HopReply Answer(const char* from, std::chrono::nanoseconds roundTrip,
                                std::uint8_t type = 11) {
  return {At(from), roundTrip, type, 0, std::nullopt, {}};
}

// An MPLS stack of two and an interface with only some of its parts.
inline platform::IcmpExtensions SomeExtensions() {
  platform::IcmpExtensions extensions;
  extensions.mpls = {{16005, 3, false, 1}, {24001, 0, true, 254}};
  platform::InterfaceInformation incoming;
  incoming.role = platform::InterfaceRole::Incoming;
  incoming.index = 7;
  incoming.address = At("192.0.2.7");
  incoming.name = "ge-0/0/1";
  extensions.interfaces.push_back(incoming);
  platform::InterfaceInformation next;
  next.role = platform::InterfaceRole::NextHop;
  next.mtu = 1500;
  extensions.interfaces.push_back(next);
  return extensions;
}

inline RecordedRounds RecordedRun() {
  using namespace std::chrono_literals;
  using std::chrono::system_clock;
  RecordedRounds run;
  run.start = {"target.example", At("10.0.0.9"), platform::AddressFamily::Ipv4, 32, 2400ms,
               system_clock::time_point(1714566896789ms)};
  tracing::HopReply second = Answer("10.0.1.2", 2ms + 345678ns);
  second.extensions = SomeExtensions();
  tracing::HopReply first = Answer("10.0.1.1", 1ms + 250us);
  first.hostName = "r1.example";
  run.traced = {{1, first, tracing::HostColumn::Shown},
                {2, second, tracing::HostColumn::Shown},
                {3, std::nullopt, tracing::HostColumn::Shown},
                {4, Answer("10.0.0.9", 9ms + 1ns, 0), tracing::HostColumn::Shown}};
  std::vector<tracing::RoundHop> trace;
  for (const auto& hop : run.traced) trace.push_back({hop.ttl, hop.reply});
  run.rounds.push_back({1, trace});
  for (int round = 2; round <= 6; ++round) {
    const auto wobble = std::chrono::microseconds(round * 37);
    tracing::HopReply middle = Answer(round == 4 || round == 5 ? "10.0.2.2" : "10.0.1.2",
                                      2ms + wobble);
    if (round == 3) middle.extensions = SomeExtensions();
    std::optional<tracing::HopReply> silent;
    if (round == 5) silent = Answer("10.0.1.3", 3ms + 500ns);
    run.rounds.push_back({round,
                          {{1, Answer("10.0.1.1", 1ms + wobble)},
                           {2, middle},
                           {3, silent},
                           {4, Answer("10.0.0.9", 9ms - wobble, 0)}}});
  }
  run.end = {tracing::StopReason::Complete, std::nullopt,
             system_clock::time_point(1714566900000ms)};
  run.names = {{"10.0.1.1", "r1.example"},
               {"10.0.1.2", "r\xc3(2.example"},
               {"10.0.2.2", std::nullopt}};
  return run;
}

}  // namespace fakes
