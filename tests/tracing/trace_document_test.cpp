// The trace document written in pieces as a run goes, against the document as it was built
// whole (the fixtures), and the memory a long run of it takes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/recorded_rounds.h"
#include "toolkit/poll_reactor.h"
#include "tracing/json_vocabulary.h"
#include "tracing/reply_spool.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_json.h"
#include "tracing/trace_report.h"

namespace {

using namespace std::chrono_literals;

// The fixture's text, with the version of the programs that wrote it in place of @VERSION@.
std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(TRACING_FIXTURES) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  std::string fixture = text.str();
  const std::string placeholder = "@VERSION@";
  if (const auto at = fixture.find(placeholder); at != std::string::npos) {
    fixture.replace(at, placeholder.size(), tracing::ToolVersion());
  }
  return fixture;
}

// A recorded run as the document output hears it, kept in a spool of `chunkBytes`.
struct Heard {
  explicit Heard(std::size_t chunkBytes) : spool(chunkBytes) {
    for (const auto& [address, name] : run.names) names.Know(fakes::At(address.c_str()), name);
    for (const auto& round : run.rounds) {
      tally.Add(round);
      for (const auto& hop : round.hops) {
        if (hop.reply) EXPECT_FALSE(spool.Add({round.round, hop.ttl, *hop.reply}));
      }
    }
  }

  // The whole document, and the size of its largest piece.
  std::pair<std::string, std::size_t> Document(const tracing::TraceEnd& end,
                                               const tracing::RoundsRecord* rounds) const {
    std::string text = tracing::DocumentStart(run.start, "ipdns");
    std::size_t largest = 0;
    const auto written = tracing::WriteDocumentRest(
        end, run.traced, rounds, &spool, [&](std::string_view piece) {
          text.append(piece);
          largest = std::max(largest, piece.size());
          return true;
        });
    EXPECT_TRUE(written.written);
    EXPECT_FALSE(written.unread);
    return {text, largest};
  }

  fakes::RecordedRounds run = fakes::RecordedRun();
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  tracing::AddressNames names{loop, platform::NameService::System()};
  tracing::RoundsTally tally;
  tracing::ReplySpool spool;
};

// Byte for byte the document that was built whole before: with names and without, with the
// replies in memory and read back from the spool's file in chunks of a few replies.
TEST(TraceDocument, WrittenInPiecesIsTheDocumentBuiltWhole) {
  for (const std::size_t chunkBytes : {tracing::ReplySpool::kChunkBytes, std::size_t{100}}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << chunkBytes << " bytes");
    const Heard heard(chunkBytes);
    const tracing::RoundsRecord named{6, 200ms, &heard.tally, &heard.names};
    EXPECT_EQ(heard.Document(heard.run.end, &named).first, Fixture("rounds_named.json"));

    const tracing::RoundsRecord unnamed{1000, 1500ms, &heard.tally, nullptr};
    const tracing::TraceEnd notSent{tracing::StopReason::NotSent, "Network is unreachable",
                                    heard.run.end.ended};
    EXPECT_EQ(heard.Document(notSent, &unnamed).first, Fixture("rounds_not_sent.json"));
  }
  // The window's saved trace, without rounds.
  tracing::TraceReport report;
  const auto run = fakes::RecordedRun();
  report.Started(run.start);
  for (const auto& hop : run.traced) report.Hop(hop);
  report.Ended(run.end, nullptr);
  EXPECT_EQ(tracing::TraceDocument(report, "ipdns"), Fixture("trace_only.json"));
}

// Many rounds on a path of 10 TTLs: the spool's memory stays what it was after a few hundred,
// the document comes in pieces of bounded size, and every reply is in it, in round order.
TEST(TraceDocument, ALongRunKeepsItsMemory) {
  constexpr int kTtls = 10;
  constexpr int kRounds = 3000;
  constexpr std::size_t kChunk = 4096;
  tracing::ReplySpool spool(kChunk);
  tracing::RoundsTally tally;
  std::size_t early = 0;
  for (int round = 1; round <= kRounds; ++round) {
    tracing::RoundResult result{round, {}};
    for (int ttl = 1; ttl <= kTtls; ++ttl) {
      result.hops.push_back({ttl, fakes::Answer("10.0.1.1", std::chrono::microseconds(round))});
      ASSERT_FALSE(spool.Add({round, ttl, *result.hops.back().reply}));
    }
    tally.Add(result);
    if (round == 300) early = spool.memoryBytes();
  }
  // What grows is where the chunks lie: a few bytes for every chunk of a TTL's replies.
  EXPECT_LE(spool.memoryBytes(), early + 16 * 1024) << "after 300 rounds: " << early;
  EXPECT_LE(spool.memoryBytes(), kTtls * kChunk + 16 * 1024);

  const auto run = fakes::RecordedRun();
  const tracing::RoundsRecord rounds{kRounds, 200ms, &tally, nullptr};
  std::string text = tracing::DocumentStart(run.start, "ipdns");
  std::size_t largest = 0;
  const auto written = tracing::WriteDocumentRest(run.end, {}, &rounds, &spool,
                                                  [&](std::string_view piece) {
                                                    text.append(piece);
                                                    largest = std::max(largest, piece.size());
                                                    return true;
                                                  });
  EXPECT_TRUE(written.written);
  EXPECT_LE(largest, 128u * 1024) << "of a document of " << text.size() << " bytes";
  const auto document = nlohmann::json::parse(text);
  ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(kTtls));
  for (const auto& hop : document["hops"]) {
    ASSERT_EQ(hop["replies"].size(), static_cast<std::size_t>(kRounds));
    for (int round = 1; round <= kRounds; ++round) {
      ASSERT_EQ(hop["replies"][round - 1]["round"], round) << "TTL " << hop["ttl"];
    }
  }
}

// A sink that fails takes nothing more: the rest of the document is not offered to it.
TEST(TraceDocument, NothingIsOfferedAfterAFailedWrite) {
  const Heard heard(std::size_t{100});
  const tracing::RoundsRecord rounds{6, 200ms, &heard.tally, &heard.names};
  int offered = 0;
  const auto written = tracing::WriteDocumentRest(heard.run.end, heard.run.traced, &rounds,
                                                  &heard.spool, [&](std::string_view) {
                                                    ++offered;
                                                    return false;
                                                  });
  EXPECT_FALSE(written.written);
  EXPECT_EQ(offered, 1);
}

// A stop that cut rounds short says how many, in the document and the end event; a TTL of a
// round event that was still waiting says so, a lost one does not.
TEST(TraceDocument, RoundsCutShortByAStop) {
  const auto run = fakes::RecordedRun();
  tracing::RoundsTally tally;
  tally.Add(run.rounds[0]);
  tracing::RoundResult cut{2,
                           {{1, fakes::Answer("10.0.1.1", 1ms)},
                            {2, std::nullopt},
                            {3, std::nullopt, tracing::RoundHopState::Waiting},
                            {4, std::nullopt, tracing::RoundHopState::Waiting}}};
  tally.Add(cut);
  const auto event = nlohmann::json::parse(tracing::RoundEvent(cut, nullptr));
  for (const auto& [index, waiting] : {std::pair{0, false}, {1, false}, {2, true}, {3, true}}) {
    SCOPED_TRACE(testing::Message() << "TTL " << index + 1);
    const auto& hop = event["hops"][index];
    EXPECT_EQ(hop.contains("waiting"), waiting) << hop;
    if (waiting) EXPECT_EQ(hop["waiting"], true);
  }
  EXPECT_EQ(event["hops"][0]["replies"].size(), 1u);

  const tracing::RoundsRecord rounds{1000, 1s, &tally, nullptr};
  const tracing::TraceEnd stopped{tracing::StopReason::Stopped, std::nullopt, run.end.ended};
  const auto end = nlohmann::json::parse(tracing::EndEvent(stopped, &rounds));
  EXPECT_EQ(end["rounds"]["done"], 1);
  EXPECT_EQ(end["rounds"]["stopped_in_flight"], 1);
  EXPECT_EQ(end["hops"][0]["stats"]["sent"], 2);
  EXPECT_EQ(end["hops"][1]["stats"]["sent"], 2);
  EXPECT_EQ(end["hops"][2]["stats"]["sent"], 1);
  EXPECT_EQ(end["hops"][3]["stats"]["sent"], 1);

  const tracing::RoundsTally whole;
  const tracing::RoundsRecord uncut{1, 1s, &whole, nullptr};
  EXPECT_FALSE(nlohmann::json::parse(tracing::EndEvent(stopped, &uncut))["rounds"].contains(
      "stopped_in_flight"));
}

}  // namespace
