// The table of hops as the watch window shows it: rows and their texts, a path change, the
// loss reading in words, MPLS labels, what a screen reader hears, what the view is told after
// each round, and the one scale of the latency bars.

#include "watch/hop_table_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/owners/location_db_maker.h"
#include "platform/address/ip_address.h"
#include "platform/owners/owners.h"
#include "watch/watch_rounds.h"

namespace watch_tests {

namespace {

using watch::HopColumn;

constexpr int Column(HopColumn column) { return static_cast<int>(column); }

// Every cell's text of `row`, in column order, joined by "|".
std::string RowText(const WatchedRounds& watched, int row) {
  QStringList cells;
  for (int c = 0; c < watch::kHopColumnCount; ++c) {
    cells << watched.Text(row, static_cast<HopColumn>(c));
  }
  return cells.join(QLatin1Char('|')).toStdString();
}

// The cells that the dataChanged signals caught by `spy` name.
std::set<std::pair<int, int>> ChangedCells(const QSignalSpy& spy) {
  std::set<std::pair<int, int>> cells;
  for (const QList<QVariant>& signal : spy) {
    const auto from = signal[0].value<QModelIndex>();
    const auto to = signal[1].value<QModelIndex>();
    for (int r = from.row(); r <= to.row(); ++r) {
      for (int c = from.column(); c <= to.column(); ++c) cells.emplace(r, c);
    }
  }
  return cells;
}

// Three hops, the second silent; the rows show the command's numbers, a silent TTL a star.
TEST(HopTableModelTest, RowsShowEachTtlsCountsAndRoundTrips) {
  WatchedRounds watched;
  watched.Add({From("10.0.0.1", 1), std::nullopt, From("10.0.0.3", 10)});
  watched.Add({From("10.0.0.1", 3), std::nullopt, From("10.0.0.3", 20)});
  const watch::HopTableModel& model = watched.model;
  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), watch::kHopColumnCount);
  EXPECT_EQ(RowText(watched, 0), "1|10.0.0.1||0.0%|2|3.0|2.0|1.0|3.0|1.0|||");
  EXPECT_EQ(RowText(watched, 1), "2|*||100.0%|2||||||||");
  EXPECT_EQ(RowText(watched, 2), "3|10.0.0.3||0.0%|2|20.0|15.0|10.0|20.0|5.0|||");

  EXPECT_EQ(model.KeyOf(0), (watch::RowKey{1, 0}));
  EXPECT_EQ(model.KeyOf(1), (watch::RowKey{2, -1}));
  EXPECT_EQ(model.RowOf(3), 2);
  EXPECT_EQ(model.RowOf(4), -1);
  EXPECT_EQ(model.destinationRow(), 2);

  EXPECT_EQ(model.RowDescription(0).toStdString(), "hop 1, 10.0.0.1, loss 0 %, average 2.0 ms");
  EXPECT_EQ(model.RowDescription(1).toStdString(), "hop 2, no answer, loss 100 %");
  EXPECT_TRUE(model.RowDescription(3).isEmpty());
  // Every cell of a row carries the row's description; each its own text as its name.
  for (int c = 0; c < watch::kHopColumnCount; ++c) {
    const QModelIndex cell = model.index(0, c);
    EXPECT_EQ(cell.data(Qt::AccessibleDescriptionRole).toString(), model.RowDescription(0));
  }
  const auto name = [&](int row, HopColumn column) {
    return model.index(row, Column(column)).data(Qt::AccessibleTextRole).toString().toStdString();
  };
  EXPECT_EQ(name(1, HopColumn::Address), "no answer");
  EXPECT_EQ(name(2, HopColumn::Avg), "15.0 ms");
  EXPECT_EQ(name(2, HopColumn::Latency), "best 10.0 ms, average 15.0 ms, worst 20.0 ms, last 20.0 ms");
  for (int c = 0; c < watch::kHopColumnCount; ++c) {
    EXPECT_FALSE(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty()) << c;
    EXPECT_FALSE(model.headerData(c, Qt::Horizontal, Qt::AccessibleTextRole).toString().isEmpty())
        << c;
  }
  EXPECT_EQ(model.headerData(Column(HopColumn::Loss), Qt::Horizontal, Qt::DisplayRole).toString(),
            "Loss %");
}

// When another node answers a TTL, it gets a row of its own, right under the TTL's first, with
// its own share and round trips; the rows after it move down, the rows before keep their place.
TEST(HopTableModelTest, APathChangeGivesTheNewNodeItsOwnRow) {
  WatchedRounds watched;
  watched.Add({From("10.0.0.1", 1), From("10.0.1.2", 10), From("10.0.0.3", 20)});
  watched.Add({From("10.0.0.1", 1), From("10.0.1.2", 12), From("10.0.0.3", 20)});
  QSignalSpy inserted(&watched.model, &QAbstractItemModel::rowsInserted);
  watched.Add({From("10.0.0.1", 1), From("10.0.2.2", 30), From("10.0.0.3", 20)});
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(inserted[0][2].toInt(), 2);

  ASSERT_EQ(watched.model.rowCount(), 4);
  EXPECT_EQ(RowText(watched, 1), "2|10.0.1.2 (2 of 3)||0.0%|3|12.0|11.0|10.0|12.0|1.0|||");
  EXPECT_EQ(RowText(watched, 2), "|10.0.2.2 (1 of 3)||||30.0|30.0|30.0|30.0|0.0|||");
  EXPECT_EQ(watched.model.KeyOf(2), (watch::RowKey{2, 1}));
  EXPECT_EQ(watched.model.RowOf(2), 1);
  EXPECT_EQ(watched.model.RowOf(3), 3);
  EXPECT_EQ(watched.model.destinationRow(), 3);
  EXPECT_EQ(watched.model.RowDescription(2).toStdString(),
            "hop 2, 10.0.2.2, answered 1 of 3, average 30.0 ms");
  EXPECT_EQ(watched.model.index(2, Column(HopColumn::Hop)).data(Qt::AccessibleTextRole).toString(),
            "hop 2");
  EXPECT_FALSE(watched.model.index(2, Column(HopColumn::Loss)).data(watch::kLossShareRole).isValid());
}

// A TTL that nobody answered keeps its row for the first node that does: no row is added.
TEST(HopTableModelTest, AFirstAnswerFillsTheSilentTtlsRow) {
  WatchedRounds watched;
  watched.Add({From("10.0.0.1", 1), std::nullopt, From("10.0.0.3", 5)});
  QSignalSpy inserted(&watched.model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&watched.model, &QAbstractItemModel::dataChanged);
  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 3), From("10.0.0.3", 5)});
  EXPECT_EQ(inserted.size(), 0);
  EXPECT_EQ(watched.model.KeyOf(1), (watch::RowKey{2, 0}));
  EXPECT_EQ(RowText(watched, 1), "2|10.0.0.2||50.0%|2|3.0|3.0|3.0|3.0|0.0|||");
  EXPECT_TRUE(ChangedCells(changed).count({1, Column(HopColumn::Address)}));
}

// What the loss means, in words, on the TTL's Loss cell and in its description, where 100
// rounds leave chance no room.
TEST(HopTableModelTest, LossReadingIsSaidInWords) {
  struct Case {
    const char* name;
    int answersPerHundred[3];  // of TTL 1, 2 and the destination
    const char* lossTexts[3];
    const char* description;  // of TTL 2
  };
  const Case cases[] = {
      {"a router limits its answers",
       {100, 50, 100},
       {"0.0%", "50.0% (answers limited)", "0.0%"},
       "hop 2, 10.0.0.2, loss 50 %, average 2.0 ms, answers limited"},
      {"loss starts at a hop",
       {100, 70, 70},
       {"0.0%", "30.0% (loss from here)", "30.0%"},
       "hop 2, 10.0.0.2, loss 30 %, average 2.0 ms, loss from here"},
      {"nothing lost", {100, 100, 100}, {"0.0%", "0.0%", "0.0%"},
       "hop 2, 10.0.0.2, loss 0 %, average 2.0 ms"},
  };
  const char* nodes[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedRounds watched;
    for (int round = 0; round < 100; ++round) {
      std::vector<Answer> answers;
      for (int k = 0; k < 3; ++k) {
        // The hop answers the first rounds, as many as it is to answer, and no more.
        if (round < c.answersPerHundred[k]) {
          answers.push_back(From(nodes[k], k + 1));
        } else {
          answers.push_back(std::nullopt);
        }
      }
      watched.Add(answers);
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(watched.Text(k, HopColumn::Loss).toStdString(), c.lossTexts[k]) << "TTL " << k + 1;
    }
    EXPECT_EQ(watched.model.RowDescription(1).toStdString(), c.description);
    const double share = watched.model.index(1, Column(HopColumn::Loss))
                             .data(watch::kLossShareRole).toDouble();
    EXPECT_DOUBLE_EQ(share, (100 - c.answersPerHundred[1]) / 100.0);
  }
}

// Labels come from each node's last answer; the column has something to show once any came.
TEST(HopTableModelTest, MplsLabelsOfEachNodesLastAnswer) {
  WatchedRounds watched;
  QSignalSpy seen(&watched.model, &watch::HopTableModel::labelsSeen);
  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2)});
  EXPECT_FALSE(watched.model.hasLabels());
  EXPECT_EQ(seen.size(), 0);

  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2, {{24001, 0, true, 1}})});
  EXPECT_TRUE(watched.model.hasLabels());
  EXPECT_EQ(seen.size(), 1);
  EXPECT_EQ(watched.Text(0, HopColumn::Mpls), "");
  EXPECT_EQ(watched.Text(1, HopColumn::Mpls), "24001");
  const QModelIndex labels = watched.model.index(1, Column(HopColumn::Mpls));
  EXPECT_EQ(labels.data(Qt::ToolTipRole).toString(), "MPLS label 24001, TC 0, S 1, TTL 1");
  EXPECT_EQ(watched.model.RowDescription(1).toStdString(),
            "hop 2, 10.0.0.2, loss 0 %, average 2.0 ms, MPLS label 24001");

  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2, {{24002, 5, false, 1}, {16, 0, true, 1}})});
  EXPECT_EQ(watched.Text(1, HopColumn::Mpls), "24002, 16");
  EXPECT_EQ(labels.data(Qt::ToolTipRole).toString(),
            "MPLS label 24002, TC 5, S 0, TTL 1\nMPLS label 16, TC 0, S 1, TTL 1");
  // A lost answer keeps the last labels; the signal came once.
  watched.Add({From("10.0.0.1", 1), std::nullopt});
  EXPECT_EQ(watched.Text(1, HopColumn::Mpls), "24002, 16");
  EXPECT_EQ(seen.size(), 1);
}

// After a round the view hears of the cells whose text changed, and of no other: on a steady
// path that is the count of requests of each TTL.
TEST(HopTableModelTest, OnlyChangedCellsAreRepainted) {
  WatchedRounds watched;
  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2), From("10.0.0.3", 30)});
  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2), From("10.0.0.3", 30)});
  const int sent = Column(HopColumn::Sent);

  QSignalSpy steady(&watched.model, &QAbstractItemModel::dataChanged);
  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2), From("10.0.0.3", 30)});
  EXPECT_EQ(ChangedCells(steady), (std::set<std::pair<int, int>>{{0, sent}, {1, sent}, {2, sent}}));

  // The destination slower: its round trips and bar change, not its best; the scale holds.
  QSignalSpy slower(&watched.model, &QAbstractItemModel::dataChanged);
  watched.Add({From("10.0.0.1", 1), From("10.0.0.2", 2), From("10.0.0.3", 40)});
  std::set<std::pair<int, int>> expected{{0, sent}, {1, sent}, {2, sent}};
  for (const HopColumn column : {HopColumn::Last, HopColumn::Avg, HopColumn::Worst,
                                 HopColumn::StDev, HopColumn::Latency}) {
    expected.emplace(2, Column(column));
  }
  EXPECT_EQ(ChangedCells(slower), expected);

  // A host name found: that cell alone.
  KnownNames known;
  known.names->Know(*platform::ParseIpAddress("10.0.0.3"), "far.example");
  QSignalSpy named(&watched.model, &QAbstractItemModel::dataChanged);
  watched.model.NamesChanged(known.names.get());
  EXPECT_EQ(ChangedCells(named),
            (std::set<std::pair<int, int>>{{2, Column(HopColumn::HostName)}}));
  EXPECT_EQ(watched.Text(2, HopColumn::HostName), "far.example");
  EXPECT_EQ(watched.model.RowDescription(2).toStdString(),
            "hop 3, 10.0.0.3, far.example, loss 0 %, average 32.5 ms");
}

// One scale for every bar: the worst round trip of all rows, rounded up to 1, 2 or 5 times a
// power of ten, and never shrinking, so the bars stand still while the path does.
TEST(HopTableModelTest, OneTidyScaleForTheWholeTable) {
  struct Case {
    double worstMs;
    double scaleMs;
  };
  const Case cases[] = {{0.03, 0.1}, {0.3, 0.5}, {3, 5}, {5, 5}, {12, 20}, {99, 100}, {101, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worstMs);
    WatchedRounds watched;
    watched.Add({From("10.0.0.1", c.worstMs / 3), From("10.0.0.2", c.worstMs)});
    EXPECT_DOUBLE_EQ(watched.model.scaleMaxMs(), c.scaleMs);
    for (int row = 0; row < 2; ++row) {
      const QModelIndex bar = watched.model.index(row, Column(HopColumn::Latency));
      EXPECT_DOUBLE_EQ(bar.data(watch::kScaleRole).toDouble(), c.scaleMs);
    }
  }

  WatchedRounds watched;
  QSignalSpy grown(&watched.model, &watch::HopTableModel::scaleChanged);
  watched.Add({From("10.0.0.1", 8)});
  watched.Add({From("10.0.0.1", 3)});
  watched.Add({From("10.0.0.1", 9.5)});
  EXPECT_DOUBLE_EQ(watched.model.scaleMaxMs(), 10);
  ASSERT_EQ(grown.size(), 1);
  watched.Add({From("10.0.0.1", 11)});
  EXPECT_DOUBLE_EQ(watched.model.scaleMaxMs(), 20);
  EXPECT_EQ(grown.size(), 2);
  const auto bar = watched.model.index(0, Column(HopColumn::Latency))
                       .data(watch::kLatencyRole).value<watch::LatencyBar>();
  EXPECT_TRUE(bar.any);
  EXPECT_DOUBLE_EQ(bar.bestMs, 3);
  EXPECT_DOUBLE_EQ(bar.avgMs, 7.875);
  EXPECT_DOUBLE_EQ(bar.worstMs, 11);
  EXPECT_DOUBLE_EQ(bar.lastMs, 11);
}


// With a location database, each node's row says who holds its address, as the command does:
// an AS of the database, a special-purpose address by its word, nothing where the database
// is silent.
TEST(HopTableModelTest, OwnersFromTheLocationDatabase) {
  const owners_tests::TempFile file;
  ASSERT_EQ(owners_tests::WriteLocationDb(owners_tests::SampleDb(), file), std::nullopt);
  auto opened = platform::Owners::Open(file.path());
  ASSERT_TRUE(std::holds_alternative<platform::Owners>(opened));
  WatchedRounds watched;
  watched.model.SetOwners(&std::get<platform::Owners>(opened));
  watched.Add({From("10.0.0.1", 1), From("5.1.7.7", 2), From("9.9.9.9", 3)});
  EXPECT_EQ(watched.Text(0, HopColumn::Owner), QStringLiteral("private"));
  EXPECT_EQ(watched.Text(1, HopColumn::Owner), QStringLiteral("AS64500 Example Org (US)"));
  EXPECT_EQ(watched.Text(2, HopColumn::Owner), QString());
  EXPECT_TRUE(watched.model.RowDescription(1).contains(QStringLiteral("AS64500 Example Org (US)")));
}

}  // namespace

}  // namespace watch_tests
