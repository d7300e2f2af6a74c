#include "tracing/trace_json.h"

#include <cmath>

#include "net/tracemod.h"
#include "tracing/extension_lines.h"
#include "tracing/json_vocabulary.h"
#include "tracing/owner_json.h"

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
  fields["probe"] = {{"protocol", platform::ProtocolName(start.protocol)},
                     {"payload_size", start.payloadSize},
                     {"timeout_ms", start.timeout.count()}};
  // Echo requests have no port; their documents stay as they always were.
  if (start.protocol != platform::ProbeProtocol::Icmp) fields["probe"]["port"] = start.port;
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
  if (reply.port) one["port_state"] = platform::PortStateName(*reply.port);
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

// What a hop came to over the rounds, after its number (and in the document its replies).
json RoundsHopOutcome(const HopTally& hop, const LossMark& mark, const AddressNames* names) {
  return {{"stats", StatsFields(hop)},
          {"answers_limited", mark.answersLimited},
          {"loss_from_here", mark.lossFromHere},
          {"addresses", AddressesFields(hop, names)}};
}

json RoundsFields(const RoundsRecord& rounds) {
  json fields = {{"requested", rounds.requested},
                 {"done", rounds.tally->roundsDone()},
                 {"interval_ms", std::chrono::duration_cast<std::chrono::milliseconds>(rounds.interval).count()}};
  // Only when a stop cut rounds short: a run that was not stopped reads as it always did.
  if (rounds.tally->roundsCut() > 0) fields["stopped_in_flight"] = rounds.tally->roundsCut();
  return fields;
}

void AddEndFields(json& fields, const TraceEnd& end) {
  fields["stop_reason"] = StopReasonName(end.reason);
  fields["stop_detail"] = end.detail ? json(*end.detail) : json(nullptr);
  fields["ended"] = Rfc3339Utc(end.ended);
  fields["dropped_by_host"] = end.droppedByHost;
}

// The document is written piece by piece in the layout that DocumentText gives the whole: two
// blanks of indent per level, each member and element on lines of its own.
constexpr std::string_view kObjectClose = "\n}\n";

std::string Pad(int depth) { return std::string(static_cast<std::size_t>(2 * depth), ' '); }

// `value` as the document shows it `depth` levels in: its first line as it starts after the
// indent, its later lines indented. A string's line break is written as \n, so every line
// break of the text is one of the layout's.
std::string Nested(const json& value, int depth) {
  std::string text = DocumentText(value);
  text.pop_back();
  std::string shifted;
  shifted.reserve(text.size());
  for (const char c : text) {
    shifted.push_back(c);
    if (c == '\n') shifted.append(Pad(depth));
  }
  return shifted;
}

// The members of `object` (never empty) as they stand `depth` levels in, without its braces,
// separated by ",\n" as in the whole.
std::string Members(const json& object, int depth) {
  const std::string text = Nested(object, depth - 1);
  const std::size_t open = text.find('\n') + 1;
  return text.substr(open, text.rfind('\n') - open);
}

// Gathers the pieces of a document into writes of a bounded size: a long run's replies would
// otherwise be one write each. After a write fails, nothing more is written.
class PieceWriter {
 public:
  explicit PieceWriter(const DocumentSink& sink) : sink_(sink) {}

  void Put(std::string_view piece) {
    pending_.append(piece);
    if (pending_.size() >= kWriteBytes) Flush();
  }
  // Writes what is gathered; false once a write failed.
  bool Flush() {
    if (ok_ && !pending_.empty()) ok_ = sink_(pending_);
    pending_.clear();
    return ok_;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  static constexpr std::size_t kWriteBytes = 64 * 1024;

  const DocumentSink& sink_;
  std::string pending_;
  bool ok_ = true;
};

// `fields` with the owners of its addresses, when they are asked for.
json WithOwners(json fields, const platform::Owners* owners) {
  AddOwners(fields, owners);
  return fields;
}

// A hop of the rounds in the document: its number, its replies read back from `replies` in
// round order (named as far as names are known now), what it came to. The replies' error,
// when they could not all be read back: the list ends there, and the document stays whole.
std::optional<platform::SysError> WriteRoundsHop(PieceWriter& out, const HopTally& hop,
                                                 const LossMark& mark, const RoundsRecord& rounds,
                                                 const ReplySpool* replies,
                                                 const platform::Owners* owners) {
  out.Put(Pad(2) + "{\n" + Members({{"ttl", hop.ttl}}, 3) + ",\n" + Pad(3) + "\"replies\": ");
  bool listed = false;
  std::optional<platform::SysError> unread;
  if (replies) {
    unread = replies->ForEach(hop.ttl, [&](const RoundReply& reply) {
      if (!out.ok()) return;
      out.Put(listed ? ",\n" : "[\n");
      out.Put(Pad(4) + Nested(WithOwners(RoundReplyFields(reply.round, reply.reply, rounds.names),
                                         owners),
                              4));
      listed = true;
    });
  }
  out.Put(listed ? "\n" + Pad(3) + "]" : "[]");
  json outcome = {{"timed_out", hop.received == 0}};
  outcome.update(RoundsHopOutcome(hop, mark, rounds.names));
  AddOwners(outcome, owners);
  out.Put(",\n" + Members(outcome, 3) + "\n" + Pad(2) + "}");
  return unread;
}

std::optional<platform::SysError> WriteRoundsHops(PieceWriter& out, const RoundsRecord& rounds,
                                                  const ReplySpool* replies,
                                                  const platform::Owners* owners) {
  const LossReading loss = rounds.tally->Loss();
  const auto& hops = rounds.tally->hops();
  std::optional<platform::SysError> unread;
  out.Put(hops.empty() ? "[]" : "[\n");
  for (std::size_t k = 0; k < hops.size() && out.ok(); ++k) {
    if (k > 0) out.Put(",\n");
    auto error = WriteRoundsHop(out, hops[k], loss.marks[k], rounds, replies, owners);
    if (!unread) unread = std::move(error);
  }
  if (!hops.empty()) out.Put("\n" + Pad(1) + "]");
  return unread;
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

std::string DocumentStart(const TraceStart& start, std::string_view tool,
                          const platform::Owners* owners) {
  std::string text = DocumentText(WithOwners(StartFields(start, tool), owners));
  // The object stays open for the rest.
  text.resize(text.size() - kObjectClose.size());
  return text;
}

DocumentWrite WriteDocumentRest(const TraceEnd& end, const std::vector<HopRecord>& traced,
                                const RoundsRecord* rounds, const ReplySpool* replies,
                                const DocumentSink& sink, const platform::Owners* owners) {
  PieceWriter out(sink);
  json fields;
  AddEndFields(fields, end);
  if (rounds) fields["rounds"] = RoundsFields(*rounds);
  out.Put(",\n" + Members(fields, 1) + ",\n" + Pad(1) + "\"hops\": ");
  DocumentWrite result;
  if (rounds && rounds->tally->roundsDone() > 0) {
    result.unread = WriteRoundsHops(out, *rounds, replies, owners);
  } else {
    out.Put(traced.empty() ? "[]" : "[\n");
    for (std::size_t k = 0; k < traced.size(); ++k) {
      if (k > 0) out.Put(",\n");
      out.Put(Pad(2) + Nested(WithOwners(HopFields(traced[k]), owners), 2));
    }
    if (!traced.empty()) out.Put("\n" + Pad(1) + "]");
  }
  out.Put(std::string(kObjectClose));
  result.written = out.Flush();
  return result;
}

std::string TraceDocument(const TraceReport& report, std::string_view tool) {
  std::string text = DocumentStart(report.start(), tool);
  const DocumentSink toText = [&text](std::string_view piece) {
    text.append(piece);
    return true;
  };
  WriteDocumentRest(report.end(), report.hops(), nullptr, nullptr, toText);
  return text;
}

std::string StartEvent(const TraceStart& start, std::string_view tool,
                       const platform::Owners* owners) {
  json event = {{"event", "start"}};
  event.update(StartFields(start, tool));
  return LineText(WithOwners(std::move(event), owners));
}

std::string HopEvent(const HopRecord& hop, const platform::Owners* owners) {
  json event = {{"event", "hop"}};
  event.update(HopFields(hop));
  return LineText(WithOwners(std::move(event), owners));
}

std::string RoundEvent(const RoundResult& round, const AddressNames* names,
                       const platform::Owners* owners) {
  json hops = json::array();
  for (const RoundHop& hop : round.hops) {
    json replies = json::array();
    if (hop.reply) replies.push_back(RoundReplyFields(round.round, *hop.reply, names));
    json fields = {{"ttl", hop.ttl}, {"replies", std::move(replies)}};
    // Only for a TTL that was stopped while it waited: an empty list alone means a loss.
    if (hop.state == RoundHopState::Waiting) fields["waiting"] = true;
    hops.push_back(std::move(fields));
  }
  return LineText(WithOwners({{"event", "round"},
                              {"round", round.round},
                              {"hops", std::move(hops)},
                              {"dropped_by_host", round.droppedByHost}},
                             owners));
}

std::string EndEvent(const TraceEnd& end, const RoundsRecord* rounds,
                     const platform::Owners* owners) {
  json event = {{"event", "end"}};
  AddEndFields(event, end);
  if (rounds) {
    event["rounds"] = RoundsFields(*rounds);
    const LossReading loss = rounds->tally->Loss();
    json hops = json::array();
    for (std::size_t k = 0; k < rounds->tally->hops().size(); ++k) {
      const HopTally& hop = rounds->tally->hops()[k];
      json fields = {{"ttl", hop.ttl}};
      fields.update(RoundsHopOutcome(hop, loss.marks[k], rounds->names));
      hops.push_back(std::move(fields));
    }
    event["hops"] = std::move(hops);
  }
  return LineText(WithOwners(std::move(event), owners));
}

}  // namespace tracing
