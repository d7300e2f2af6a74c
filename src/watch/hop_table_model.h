#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <optional>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/icmp_extensions.h"
#include "platform/owners/owners.h"

namespace tracing {
class AddressNames;
class RoundsTally;
struct RoundResult;
}  // namespace tracing

namespace watch {

// The columns of the table of hops, in the order shown. MPLS and Owner are last, so that a
// window can hide them until a router sends labels, or while no location database is read.
enum class HopColumn : int {
  Hop,
  Address,
  HostName,
  Loss,
  Sent,
  Last,
  Avg,
  Best,
  Worst,
  StDev,
  Latency,
  Mpls,
  Owner,
};
inline constexpr int kHopColumnCount = static_cast<int>(HopColumn::Owner) + 1;

// What the Latency column draws for a row: its node's round trips, in milliseconds.
struct LatencyBar {
  double bestMs = 0;
  double avgMs = 0;
  double worstMs = 0;
  double lastMs = 0;
  // Whether the node answered at all; without answers there is nothing to draw.
  bool any = false;

  bool operator==(const LatencyBar&) const = default;
};

// The roles beyond Qt's own that the table's cells answer.
// A LatencyBar, in the Latency column only.
inline constexpr int kLatencyRole = Qt::UserRole + 1;
// The table's one scale, in milliseconds (a double), in the Latency column only.
inline constexpr int kScaleRole = Qt::UserRole + 2;
// The row's loss as a share from 0 to 1 (a double), in the Loss column of a TTL's first row
// only.
inline constexpr int kLossShareRole = Qt::UserRole + 3;

// Which node a row shows: the TTL, and the index of the node among those that answered it
// (tracing::HopTally::addresses), -1 for a TTL that no node has answered yet.
struct RowKey {
  int ttl = 0;
  int address = -1;

  bool operator==(const RowKey&) const = default;
};

// The hops of a watched route as a table: one row per TTL, and one more for each other node
// that answered a TTL once the path changed, each node with its own round trips. Loss and
// the count of requests belong to the TTL and stand on its first row, with what the loss
// means in words ("answers limited", "loss from here"). The rows only grow: a node once seen
// keeps its row.
//
// The model is told each round once it is done; it works out the text of every cell and
// tells the view only of the cells whose text changed, so that a route watched for a day
// costs each second what that second changed.
class HopTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit HopTableModel(QObject* parent = nullptr);
  // Who holds each node's address, from a location database on this machine; none: the Owner
  // column stays empty. Not owned; set before the first round.
  void SetOwners(const platform::Owners* owners) { owners_ = owners; }

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role) const override;

  // Takes the round just done; `tally` already counts it. `names` gives host names, none:
  // the Host name column stays empty.
  void AddRound(const tracing::RoundResult& round, const tracing::RoundsTally& tally,
                const tracing::AddressNames* names);
  // Reads the host names again, once more of them are known.
  void NamesChanged(const tracing::AddressNames* names);

  // The row read as one sentence for a screen reader: "hop 3, 10.0.0.1, loss 0.0%, average
  // 12.3 ms, answers limited". Empty for a row that does not exist.
  [[nodiscard]] QString RowDescription(int row) const;

  // The node that `row` shows; {0, -1} for a row that does not exist.
  [[nodiscard]] RowKey KeyOf(int row) const;
  // The first row of `ttl`, -1 when the table has none.
  [[nodiscard]] int RowOf(int ttl) const;
  // The first row of the last TTL probed (the destination once reached), -1 while none.
  [[nodiscard]] int destinationRow() const;
  // The round trip that the right end of every latency bar stands for: the worst of all
  // rows, rounded up to 1, 2 or 5 times a power of ten, so that it moves seldom and by steps.
  [[nodiscard]] double scaleMaxMs() const { return scaleMaxMs_; }
  // Whether a router has sent MPLS labels since the watch began.
  [[nodiscard]] bool hasLabels() const { return hasLabels_; }

 signals:
  // Once, when the first labels come: the MPLS column has something to show.
  void labelsSeen();
  // When the scale of the latency bars has grown to `maxMs`.
  void scaleChanged(double maxMs);

 private:
  // What one row shows, from which the text of each of its cells is worked out.
  struct Row {
    RowKey key;
    bool firstOfTtl = true;
    std::optional<platform::IpAddress> address;
    QString hostName;
    // When the TTL has more than one node: how many of its requests this node answered.
    int answered = 0;
    int sentToTtl = 0;
    bool severalNodes = false;
    // The TTL's, on its first row; no loss while nothing was sent.
    std::optional<int> sent;
    std::optional<double> lossPct;
    double lossShare = 0;
    bool answersLimited = false;
    bool lossFromHere = false;
    LatencyBar roundTrips;
    double stdevMs = 0;
    // Of the node's last answer.
    std::vector<platform::MplsLabelEntry> labels;
    // Who holds the address, as the command words it; empty when not known.
    QString owner;
  };

  [[nodiscard]] std::vector<Row> RowsOf(const tracing::RoundsTally& tally,
                                        const tracing::AddressNames* names) const;
  // Makes room for the rows of `next` that the table does not have yet, telling the view.
  void InsertNewRows(const std::vector<Row>& next);
  // Takes `next` in place of the rows shown (the same keys), telling the view of each run of
  // cells of a row whose text changed.
  void Replace(std::vector<Row> next);
  void UpdateScale();
  void RememberLabels(const tracing::RoundResult& round, const tracing::RoundsTally& tally);

  [[nodiscard]] static QString CellText(const Row& row, HopColumn column);
  [[nodiscard]] static bool CellChanged(const Row& before, const Row& after, HopColumn column);
  [[nodiscard]] static QString AccessibleText(const Row& row, HopColumn column);
  [[nodiscard]] static QString ToolTip(const Row& row, HopColumn column);

  [[nodiscard]] QString OwnerOf(const platform::IpAddress& address) const;

  std::vector<Row> rows_;
  const platform::Owners* owners_ = nullptr;
  // The labels of each node's last answer, by TTL (from 1) and the node's index.
  std::vector<std::vector<std::vector<platform::MplsLabelEntry>>> labels_;
  double scaleMaxMs_;
  bool hasLabels_ = false;
};

}  // namespace watch

Q_DECLARE_METATYPE(watch::LatencyBar)
