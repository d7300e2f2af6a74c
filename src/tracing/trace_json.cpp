#include "tracing/trace_json.h"

#include <cmath>

#include "net/tracemod.h"
#include "tracing/extension_lines.h"
#include "tracing/json_vocabulary.h"

namespace tracing {

namespace {

using json = Json;

constexpr std::string_view kTraceFormat = "ipdns-trace";

// Milliseconds to the microsecond: the measure is finer, the display coarser.
double Milliseconds(std::chrono::nanoseconds duration) {
  const auto micros = std::chrono::round<std::chrono::microseconds>(duration);
  return static_cast<double>(micros.count()) / 1000.0;
}

// The fields a run knows at its start.
json StartFields(const TraceStart& start, std::string_view tool) {
  json fields = FormatFields(kTraceFormat, tool);
  fields["started"] = Rfc3339Utc(start.started);
  fields["destination"] = {
      {"name", start.destinationName},
      {"address", start.address ? json(net::AddressToText(*start.address)) : json(nullptr)},
      {"family", FamilyName(start.family)}};
  fields["probe"] = {{"protocol", "icmp"},
                     {"payload_size", start.payloadSize},
                     {"timeout_ms", start.timeout.count()}};
  return fields;
}

// A part of an interface that the router may leave out: null then.
template <typename T, typename Convert>
json Optional(const std::optional<T>& part, Convert convert) {
  return part ? json(convert(*part)) : json(nullptr);
}

// The extensions of a reply: both lists always, each interface with all its keys.
json ExtensionFields(const platform::IcmpExtensions& extensions) {
  json mpls = json::array();
  for (const auto& entry : extensions.mpls) {
    mpls.push_back({{"label", entry.label},
                    {"tc", entry.trafficClass},
                    {"s", entry.bottomOfStack ? 1 : 0},
                    {"ttl", entry.ttl}});
  }
  json interfaces = json::array();
  const auto same = [](const auto& value) { return value; };
  const auto text = [](const platform::IpAddress& address) { return net::AddressToText(address); };
  for (const auto& info : extensions.interfaces) {
    interfaces.push_back({{"role", RoleName(info.role)},
                          {"index", Optional(info.index, same)},
                          {"address", Optional(info.address, text)},
                          {"name", Optional(info.name, same)},
                          {"mtu", Optional(info.mtu, same)}});
  }
  return {{"mpls", std::move(mpls)}, {"interfaces", std::move(interfaces)}};
}

json ReplyFields(const HopReply& reply, HostColumn column) {
  json one = {{"address", net::AddressToText(reply.address)},
              {"rtt_ms", Milliseconds(reply.roundTrip)},
              {"icmp_type", reply.icmpType},
              {"icmp_code", reply.icmpCode}};
  if (column == HostColumn::Shown) {
    one["host_name"] = reply.hostName ? json(*reply.hostName) : json(nullptr);
  }
  if (!reply.extensions.empty()) one["extensions"] = ExtensionFields(reply.extensions);
  return one;
}

json HopFields(const HopRecord& hop) {
  json replies = json::array();
  if (hop.reply) replies.push_back(ReplyFields(*hop.reply, hop.column));
  return {{"ttl", hop.ttl}, {"replies", std::move(replies)}, {"timed_out", !hop.reply}};
}

// A reply of a round, named as far as the names are known.
json RoundReplyFields(int round, HopReply reply, const AddressNames* names) {
  if (names) reply.hostName = names->Find(reply.address);
  json one = {{"round", round}};
  one.update(ReplyFields(reply, names ? HostColumn::Shown : HostColumn::Left));
  return one;
}

// A measure in milliseconds to the microsecond, or null when nothing was measured.
json MeasureMs(const RoundTripStats& stats, double (RoundTripStats::*measure)() const) {
  if (stats.count() == 0) return nullptr;
  return std::round((stats.*measure)() * 1000.0) / 1000.0;
}

json StatsFields(const HopTally& hop) {
  const double loss = hop.sent == 0 ? 0.0 : 100.0 * (hop.sent - hop.received) / hop.sent;
  return {{"sent", hop.sent},
          {"received", hop.received},
          {"loss_pct", std::round(loss * 10.0) / 10.0},
          {"last_ms", MeasureMs(hop.roundTrips, &RoundTripStats::lastMs)},
          {"best_ms", MeasureMs(hop.roundTrips, &RoundTripStats::bestMs)},
          {"avg_ms", MeasureMs(hop.roundTrips, &RoundTripStats::avgMs)},
          {"worst_ms", MeasureMs(hop.roundTrips, &RoundTripStats::worstMs)},
          {"stdev_ms", MeasureMs(hop.roundTrips, &RoundTripStats::stdevMs)}};
}

json AddressesFields(const HopTally& hop, const AddressNames* names) {
  json addresses = json::array();
  for (const AddressTally& node : hop.addresses) {
    json one = {{"address", net::AddressToText(node.address)}, {"received", node.received}};
    if (names) {
      const auto name = names->Find(node.address);
      one["host_name"] = name ? json(*name) : json(nullptr);
    }
    addresses.push_back(std::move(one));
  }
  return addresses;
}

// Whether a hop over the rounds lists its replies: the document does, the end event does not.
enum class HopReplies { Listed, Left };

// A hop over the rounds: what it came to, and its replies when they are listed.
json RoundsHopFields(const HopTally& hop, const LossMark& mark, const RoundsRecord& rounds,
                     HopReplies listing) {
  json fields = {{"ttl", hop.ttl}};
  if (listing == HopReplies::Listed) {
    json replies = json::array();
    for (const RoundReply& reply : rounds.tally->replies()) {
      if (reply.ttl == hop.ttl) replies.push_back(RoundReplyFields(reply.round, reply.reply, rounds.names));
    }
    fields["replies"] = std::move(replies);
    fields["timed_out"] = hop.received == 0;
  }
  fields["stats"] = StatsFields(hop);
  fields["answers_limited"] = mark.answersLimited;
  fields["loss_from_here"] = mark.lossFromHere;
  fields["addresses"] = AddressesFields(hop, rounds.names);
  return fields;
}

json RoundsHops(const RoundsRecord& rounds, HopReplies listing) {
  const LossReading loss = rounds.tally->Loss();
  json hops = json::array();
  for (std::size_t k = 0; k < rounds.tally->hops().size(); ++k) {
    hops.push_back(RoundsHopFields(rounds.tally->hops()[k], loss.marks[k], rounds, listing));
  }
  return hops;
}

json RoundsFields(const RoundsRecord& rounds) {
  return {{"requested", rounds.requested},
          {"done", rounds.tally->roundsDone()},
          {"interval_ms", std::chrono::duration_cast<std::chrono::milliseconds>(rounds.interval).count()}};
}

void AddEndFields(json& fields, const TraceEnd& end) {
  fields["stop_reason"] = StopReasonName(end.reason);
  fields["stop_detail"] = end.detail ? json(*end.detail) : json(nullptr);
  fields["ended"] = Rfc3339Utc(end.ended);
  fields["dropped_by_host"] = end.droppedByHost;
}

}  // namespace

std::string_view StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::Complete: return "complete";
    case StopReason::HopLimit: return "hop_limit";
    case StopReason::Unreachable: return "unreachable";
    case StopReason::Silent: return "silent";
    case StopReason::NotSent: return "not_sent";
    case StopReason::Stopped: return "stopped";
    case StopReason::Unresolved: return "unresolved";
    case StopReason::NoNameAnswer: return "no_name_answer";
    case StopReason::IcmpUnavailable: break;
  }
  return "icmp_unavailable";
}

std::string TraceDocument(const TraceReport& report, std::string_view tool,
                          const RoundsRecord* rounds) {
  json document = StartFields(report.start(), tool);
  AddEndFields(document, report.end());
  if (rounds) document["rounds"] = RoundsFields(*rounds);
  if (rounds && rounds->tally->roundsDone() > 0) {
    document["hops"] = RoundsHops(*rounds, HopReplies::Listed);
  } else {
    json hops = json::array();
    for (const HopRecord& hop : report.hops()) hops.push_back(HopFields(hop));
    document["hops"] = std::move(hops);
  }
  return DocumentText(document);
}

std::string StartEvent(const TraceStart& start, std::string_view tool) {
  json event = {{"event", "start"}};
  event.update(StartFields(start, tool));
  return LineText(event);
}

std::string HopEvent(const HopRecord& hop) {
  json event = {{"event", "hop"}};
  event.update(HopFields(hop));
  return LineText(event);
}

std::string RoundEvent(const RoundResult& round, const AddressNames* names) {
  json hops = json::array();
  for (const RoundHop& hop : round.hops) {
    json replies = json::array();
    if (hop.reply) replies.push_back(RoundReplyFields(round.round, *hop.reply, names));
    hops.push_back({{"ttl", hop.ttl}, {"replies", std::move(replies)}});
  }
  return LineText({{"event", "round"},
                   {"round", round.round},
                   {"hops", std::move(hops)},
                   {"dropped_by_host", round.droppedByHost}});
}

std::string EndEvent(const TraceEnd& end, const RoundsRecord* rounds) {
  json event = {{"event", "end"}};
  AddEndFields(event, end);
  if (rounds) {
    event["rounds"] = RoundsFields(*rounds);
    event["hops"] = RoundsHops(*rounds, HopReplies::Left);
  }
  return LineText(event);
}

}  // namespace tracing
