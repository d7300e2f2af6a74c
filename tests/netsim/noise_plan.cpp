/*
 * Maps each noise kind to its text name and back, parses comma-separated lists of kinds and of
 * moments, and turns moments into offsets after a probe. Everything that names a kind reads the
 * one table kNames: AllNoiseKinds returns its kinds in row order, NoiseName looks a kind up in it,
 * and ParseNoiseKinds looks a name up in it, so a new kind needs one row there. NoiseOffsets needs
 * the node's first answer time for any moment given relative to the answer.
 */
#include "netsim/noise_plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace netsim {

namespace {

// Noise is about the wait of one probe; no prober waits for a minute.
constexpr long kMaxOffsetMs = 60'000;

// The count 19 must equal the number of rows: with fewer rows the remaining entries would be
// value-initialized (ForeignId with an empty name), and AllNoiseKinds would return them as extra
// kinds.
constexpr std::array<std::pair<NoiseKind, std::string_view>, 19> kNames{{
    {NoiseKind::ForeignId, "foreign-id"},
    {NoiseKind::WrongSequence, "wrong-seq"},
    {NoiseKind::OtherSource, "other-source"},
    {NoiseKind::QuoteId, "quote-id"},
    {NoiseKind::QuoteSequence, "quote-seq"},
    {NoiseKind::QuoteTarget, "quote-target"},
    {NoiseKind::QuoteUdp, "quote-udp"},
    {NoiseKind::Redirect, "redirect"},
    {NoiseKind::BadChecksum, "bad-checksum"},
    {NoiseKind::BadIpChecksum, "bad-ip-checksum"},
    {NoiseKind::Truncated, "truncated"},
    {NoiseKind::ShortQuote, "short-quote"},
    {NoiseKind::LengthLie, "length-lie"},
    {NoiseKind::Oversized, "oversized"},
    {NoiseKind::Jumbo, "jumbo"},
    {NoiseKind::Junk, "junk"},
    {NoiseKind::EarlierRun, "earlier-run"},
    {NoiseKind::OtherSequence, "other-seq"},
    {NoiseKind::OtherData, "other-data"},
}};

// Always returns at least one part: empty text gives one empty part, and "a,,b" or a trailing
// comma gives empty parts, which both parsers then reject as bad items.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(',');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// The list is built once, on the first call, and the returned reference stays valid for the rest
// of the run.
const std::vector<NoiseKind>& AllNoiseKinds() {
  static const std::vector<NoiseKind> all = [] {
    std::vector<NoiseKind> kinds;
    for (const auto& [kind, name] : kNames) kinds.push_back(kind);
    return kinds;
  }();
  return all;
}

bool NeedsOthersInFlight(NoiseKind kind) {
  return kind == NoiseKind::OtherSequence || kind == NoiseKind::OtherData;
}

// Only a value missing from kNames, such as an integer cast to NoiseKind, gets "?".
std::string_view NoiseName(NoiseKind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "?";
}

// Offsets keep the order of `moments`, unsorted. Example, with firstAnswer 150 ms: moments -200,
// +50 and 100 give 0 (150 - 200 clamped), 200 and 100; with nullopt only 100 remains.
std::vector<Millis> NoiseOffsets(const std::vector<NoiseMoment>& moments,
                                 std::optional<Millis> firstAnswer) {
  std::vector<Millis> offsets;
  for (const auto& moment : moments) {
    switch (moment.from) {
      case NoiseMoment::From::Probe:
        offsets.push_back(moment.offset);
        break;
      case NoiseMoment::From::BeforeAnswer:
        if (firstAnswer) offsets.push_back(std::max(Millis{0}, *firstAnswer - moment.offset));
        break;
      case NoiseMoment::From::AfterAnswer:
        if (firstAnswer) offsets.push_back(*firstAnswer + moment.offset);
        break;
    }
  }
  return offsets;
}

std::optional<std::vector<NoiseKind>> ParseNoiseKinds(std::string_view text,
                                                      std::string& problem) {
  // "all" counts only as the whole text; "all,junk" fails because "all" has no row. Repeated names
  // are kept, so "junk,junk" yields Junk twice.
  if (text == "all") return AllNoiseKinds();
  std::vector<NoiseKind> kinds;
  for (const auto word : SplitCommas(text)) {
    const auto known = std::find_if(kNames.begin(), kNames.end(),
                                    [&](const auto& entry) { return entry.second == word; });
    if (known == kNames.end()) {
      problem = "\"" + std::string(word) + "\" is not a kind of noise";
      return std::nullopt;
    }
    kinds.push_back(known->first);
  }
  return kinds;
}

std::optional<std::vector<NoiseMoment>> ParseNoiseMoments(std::string_view text,
                                                          std::string& problem) {
  std::vector<NoiseMoment> moments;
  for (auto item : SplitCommas(text)) {
    NoiseMoment moment;
    const std::string_view whole = item;
    // Without a sign the moment keeps its default, From::Probe.
    if (item.starts_with('-')) {
      moment.from = NoiseMoment::From::BeforeAnswer;
      item.remove_prefix(1);
    } else if (item.starts_with('+')) {
      moment.from = NoiseMoment::From::AfterAnswer;
      item.remove_prefix(1);
    }
    long ms = -1;
    const auto* end = item.data() + item.size();
    // from_chars takes no leading '+', and a lone sign leaves `item` empty, so both fail here.
    // "--5" strips one '-' and parses -5, which the lower bound rejects.
    const auto [stop, error] = std::from_chars(item.data(), end, ms);
    // A before-answer moment must be at least 1, so "-0" fails while "0" and "+0" pass.
    const long least = moment.from == NoiseMoment::From::BeforeAnswer ? 1 : 0;
    if (item.empty() || error != std::errc{} || stop != end || ms < least || ms > kMaxOffsetMs) {
      problem = "\"" + std::string(whole) +
                "\" is not MS, -MS or +MS (milliseconds up to 60000; -0 is not allowed)";
      return std::nullopt;
    }
    moment.offset = Millis{ms};
    moments.push_back(moment);
  }
  return moments;
}

}  // namespace netsim
