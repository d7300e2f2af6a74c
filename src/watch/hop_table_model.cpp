/*
 * Turns each round's tally into one row per node a TTL reached, or one row for a TTL nobody
 * answered, and keeps the shown rows in step with it. AddRound stores the round's MPLS labels in
 * labels_, builds the new rows with RowsOf, inserts the rows the view lacks with InsertNewRows,
 * and lets Replace compare cell by cell so the view hears only of changed cells. UpdateScale then
 * widens the one latency scale shared by every row. data, headerData and RowDescription answer the
 * view and screen readers from the same Row fields through CellText, AccessibleText and ToolTip.
 */
#include "watch/hop_table_model.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "tracing/address_names.h"
#include "tracing/extension_lines.h"
#include "tracing/loss_reading.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_rounds.h"

namespace watch {

namespace {

// Shown for the node of a TTL that nobody has answered yet.
constexpr const char* kNoAnswerAddress = "*";
// The smallest scale of the latency bars: round trips on a local link stay readable.
constexpr double kMinimumScaleMs = 0.1;

// Milliseconds and percents, to a tenth, as the command's table of rounds shows them.
QString Tenths(double value) { return QString::number(value, 'f', 1); }

// A share as a screen reader says it: "loss 0 %", not "loss 0.0%", which reads as "zero point
// zero"; a tenth only where there is one.
QString SpokenPercent(double value) {
  // Rounds to a tenth first, so 12.34 gives "12.3 %" and 0.04 rounds to 0 and gives "0 %".
  const double tenths = std::round(value * 10) / 10;
  return (tenths == std::round(tenths) ? QString::number(tenths, 'f', 0) : Tenths(tenths)) +
         QStringLiteral(" %");
}

// The smallest of 1, 2 and 5 times a power of ten that holds `ms`.
double TidyAbove(double ms) {
  // Example: 37 ms gives a power of 10 and tries 10, 20 and 50, so the scale is 50; anything up to
  // 0.1 ms stays at the floor.
  if (ms <= kMinimumScaleMs) return kMinimumScaleMs;
  const double power = std::pow(10.0, std::floor(std::log10(ms)));
  for (const double step : {1.0, 2.0, 5.0}) {
    // Within a rounding error of a step is that step: 5 ms is drawn on a scale of 5, not 10.
    if (step * power >= ms * (1 - 1e-9)) return step * power;
  }
  // Reached only when `ms` is above five times its power, e.g. 7 ms gives 10.
  return 10 * power;
}

// A missing name source and an empty name both count as no name, so the Host name cell stays blank
// either way.
std::optional<std::string> FoundName(const tracing::AddressNames* names,
                                     const platform::IpAddress& address) {
  if (!names) return std::nullopt;
  auto name = names->Find(address);
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// Only the label numbers, comma separated; an empty list gives an empty string, which hides the
// MPLS text.
QString LabelNumbers(const std::vector<platform::MplsLabelEntry>& labels) {
  QStringList numbers;
  for (const auto& entry : labels) numbers << QString::number(entry.label);
  return numbers.join(QStringLiteral(", "));
}

// What the loss reading says of a TTL, in words, as the Loss cell and the row's description
// give it.
QStringList LossWords(bool answersLimited, bool lossFromHere) {
  QStringList words;
  if (answersLimited) words << QStringLiteral("answers limited");
  if (lossFromHere) words << QStringLiteral("loss from here");
  return words;
}

// Example: a shown (2, -1) matches a next (2, 0), so that row is updated in place rather than a
// new one inserted.
bool SameNode(const RowKey& shown, const RowKey& next) {
  // A TTL that had no answer keeps its row for the first node that answers it.
  return shown.ttl == next.ttl && (shown.address == next.address || shown.address == -1);
}

}  // namespace

HopTableModel::HopTableModel(QObject* parent)
    : QAbstractTableModel(parent), scaleMaxMs_(kMinimumScaleMs) {}

int HopTableModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HopTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kHopColumnCount;
}

QVariant HopTableModel::data(const QModelIndex& index, int role) const {
  // An index from another model or out of range gets an empty QVariant for every role.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  // The cast is sound because the column is already checked against columnCount, which is
  // kHopColumnCount.
  const auto column = static_cast<HopColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole: return CellText(row, column);
    case Qt::AccessibleTextRole: return AccessibleText(row, column);
    case Qt::AccessibleDescriptionRole: return RowDescription(index.row());
    case Qt::ToolTipRole: {
      const QString tip = ToolTip(row, column);
      // An empty tip becomes an invalid QVariant, so the view shows no tip at all rather than an
      // empty one.
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::TextAlignmentRole:
      // Text columns are left aligned; the numeric columns (Hop, Sent and the round trips) fall to
      // the right.
      switch (column) {
        case HopColumn::Address:
        case HopColumn::HostName:
        case HopColumn::Loss:
        case HopColumn::Latency:
        case HopColumn::Mpls:
        case HopColumn::Owner:
          return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
        default: return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
      }
    case kLatencyRole:
      // The delegate's paint draws a bar only when this role is valid, so every other column must
      // answer it with an empty QVariant.
      return column == HopColumn::Latency ? QVariant::fromValue(row.roundTrips) : QVariant();
    case kScaleRole: return column == HopColumn::Latency ? QVariant(scaleMaxMs_) : QVariant();
    case kLossShareRole:
      // lossPct is set only on a TTL's first row and only once something was sent, so the delegate
      // shades just those Loss cells.
      return column == HopColumn::Loss && row.lossPct ? QVariant(row.lossShare) : QVariant();
    default: return {};
  }
}

QVariant HopTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Rows have no header; a section outside the columns gets nothing.
  if (orientation != Qt::Horizontal || section < 0 || section >= kHopColumnCount) return {};
  struct Header {
    const char* name;
    const char* spoken;
  };
  // Indexed by column number, so its order has to follow HopColumn.
  static constexpr Header kHeaders[kHopColumnCount] = {
      {"Hop", "Hop"},
      {"Address", "Address"},
      {"Host name", "Host name"},
      {"Loss %", "Loss in percent"},
      {"Sent", "Requests sent"},
      {"Last", "Last round trip in milliseconds"},
      {"Avg", "Average round trip in milliseconds"},
      {"Best", "Best round trip in milliseconds"},
      {"Worst", "Worst round trip in milliseconds"},
      {"StDev", "Standard deviation of the round trips in milliseconds"},
      {"Latency", "Latency: a bar from best to worst, a tick at the average, a dot at the last"},
      {"MPLS", "MPLS labels of the last answer"},
      {"Owner", "Who holds the address, from the location database on this machine"},
  };
  const Header& header = kHeaders[section];
  switch (role) {
    case Qt::DisplayRole: return QString::fromLatin1(header.name);
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: {
      QString spoken = QString::fromLatin1(header.spoken);
      if (static_cast<HopColumn>(section) == HopColumn::Latency) {
        // The scale changes, so UpdateScale emits headerDataChanged for this column to have the
        // spoken header read again.
        spoken += QStringLiteral(", on a scale of 0 to %1 ms").arg(scaleMaxMs_);
      }
      return spoken;
    }
    default: return {};
  }
}

// The order matters: labels_ must be filled before RowsOf reads it, InsertNewRows must make rows_
// as long as `next` before Replace compares them row by row, and UpdateScale reads the rows only
// after they are replaced.
void HopTableModel::AddRound(const tracing::RoundResult& round, const tracing::RoundsTally& tally,
                             const tracing::AddressNames* names) {
  // Taken before RememberLabels so that labelsSeen is emitted on the one round where labels first
  // appear.
  const bool hadLabels = hasLabels_;
  RememberLabels(round, tally);
  std::vector<Row> next = RowsOf(tally, names);
  InsertNewRows(next);
  Replace(std::move(next));
  UpdateScale();
  if (hasLabels_ && !hadLabels) emit labelsSeen();
}

void HopTableModel::NamesChanged(const tracing::AddressNames* names) {
  // Same keys as shown, so Replace takes its cell-by-cell path and only changed Host name cells
  // are reported.
  std::vector<Row> next = rows_;
  for (Row& row : next) {
    const auto name = row.address ? FoundName(names, *row.address) : std::nullopt;
    row.hostName = name ? QString::fromStdString(*name) : QString();
  }
  Replace(std::move(next));
}

void HopTableModel::RememberLabels(const tracing::RoundResult& round,
                                   const tracing::RoundsTally& tally) {
  // Grows with the tally's TTLs and is never shrunk here.
  if (labels_.size() < tally.hops().size()) labels_.resize(tally.hops().size());
  for (const tracing::RoundHop& hop : round.hops) {
    // A request with no reply, or a TTL the tally does not hold, has no node to store labels for.
    if (!hop.reply || hop.ttl < 1 || hop.ttl > static_cast<int>(tally.hops().size())) continue;
    const auto ttl = static_cast<std::size_t>(hop.ttl - 1);
    const auto& nodes = tally.hops()[ttl].addresses;
    // The node's index is its position among the tally's addresses for that TTL, the same index a
    // RowKey uses.
    const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const auto& one) {
      return one.address == hop.reply->address;
    });
    if (node == nodes.end()) continue;
    auto& byNode = labels_[ttl];
    byNode.resize(nodes.size());
    // The last answer's labels replace earlier ones; an answer without labels stores an empty
    // list.
    byNode[static_cast<std::size_t>(node - nodes.begin())] = hop.reply->extensions.mpls;
    // Stays true once set, whatever later rounds carry.
    hasLabels_ = hasLabels_ || !hop.reply->extensions.mpls.empty();
  }
}

std::vector<HopTableModel::Row> HopTableModel::RowsOf(const tracing::RoundsTally& tally,
                                                      const tracing::AddressNames* names) const {
  // The loss marks are read by TTL position k, and guarded below since they may be fewer than the
  // hops.
  const tracing::LossReading loss = tally.Loss();
  std::vector<Row> rows;
  for (std::size_t k = 0; k < tally.hops().size(); ++k) {
    const tracing::HopTally& hop = tally.hops()[k];
    Row first;
    // Key -1 stands only for a TTL with no node; rows with nodes overwrite it below.
    first.key = {hop.ttl, -1};
    first.sent = hop.sent;
    first.sentToTtl = hop.sent;
    if (hop.sent > 0) {
      // Example: 10 sent and 7 received give a share of 0.3 and 30.0 %; with nothing sent the loss
      // stays empty.
      first.lossShare = static_cast<double>(hop.sent - hop.received) / hop.sent;
      first.lossPct = 100.0 * first.lossShare;
    }
    if (k < loss.marks.size()) {
      first.answersLimited = loss.marks[k].answersLimited;
      first.lossFromHere = loss.marks[k].lossFromHere;
    }
    if (hop.addresses.empty()) {
      rows.push_back(std::move(first));
      continue;
    }
    for (std::size_t n = 0; n < hop.addresses.size(); ++n) {
      const tracing::AddressTally& node = hop.addresses[n];
      // Only the first node's row inherits the TTL's sent count, loss and loss words; later nodes
      // start blank, so those cells stay empty on their rows.
      Row row = n == 0 ? first : Row{};
      row.key = {hop.ttl, static_cast<int>(n)};
      row.firstOfTtl = n == 0;
      row.address = node.address;
      row.owner = OwnerOf(node.address);
      const auto name = FoundName(names, node.address);
      if (name) row.hostName = QString::fromStdString(*name);
      row.answered = node.received;
      row.sentToTtl = hop.sent;
      row.severalNodes = hop.addresses.size() > 1;
      const tracing::RoundTripStats& trips = node.roundTrips;
      row.roundTrips = {trips.bestMs(), trips.avgMs(), trips.worstMs(), trips.lastMs(),
                        trips.count() > 0};
      row.stdevMs = trips.stdevMs();
      // A node seen in the tally but never in a round's replies here keeps no labels.
      if (k < labels_.size() && n < labels_[k].size()) row.labels = labels_[k][n];
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// A lookup is a few microseconds: a round asks again rather than keep a cache that grows.
QString HopTableModel::OwnerOf(const platform::IpAddress& address) const {
  // Without a location database every Owner cell is empty.
  if (owners_ == nullptr) return {};
  const auto owner = owners_->Find(address);
  return owner ? QString::fromStdString(platform::OwnerText(*owner)) : QString();
}

// Example: shown keys (1,0),(2,0),(3,0) and next keys (1,0),(2,0),(2,1),(3,0) give one insertion,
// at row 2, of (2,1); shown rows keep their places so the view keeps selection and scrolling.
void HopTableModel::InsertNewRows(const std::vector<Row>& next) {
  std::size_t at = 0;
  while (at < next.size()) {
    if (at < rows_.size() && SameNode(rows_[at].key, next[at].key)) {
      ++at;
      continue;
    }
    // The run of new rows ends where the row shown at `at` comes in `next`.
    std::size_t end = at + 1;
    // Once every shown row is matched, `at` is past rows_, so the run reaches the end of `next`
    // and all remaining rows are appended together.
    while (end < next.size() && !(at < rows_.size() && SameNode(rows_[at].key, next[end].key))) {
      ++end;
    }
    // The view must hear of the insertion before rows_ changes, and endInsertRows after it.
    beginInsertRows({}, static_cast<int>(at), static_cast<int>(end - 1));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at),
                 next.begin() + static_cast<std::ptrdiff_t>(at),
                 next.begin() + static_cast<std::ptrdiff_t>(end));
    endInsertRows();
    // The inserted rows now match `next` up to `end`, so the walk carries on from there.
    at = end;
  }
}

void HopTableModel::Replace(std::vector<Row> next) {
  // Rows match by SameNode, not exact keys, so a no-answer row whose TTL is now answered still
  // counts as the same row.
  const bool sameRows =
      next.size() == rows_.size() &&
      std::equal(rows_.begin(), rows_.end(), next.begin(),
                 [](const Row& shown, const Row& row) { return SameNode(shown.key, row.key); });
  if (!sameRows) {
    // Only a tally other than the one the rows were built from gets here.
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    return;
  }
  // Example: if columns 5, 6, 7 and 10 changed, the runs are (5,7) and (10,10), giving two
  // dataChanged signals instead of four.
  std::vector<std::pair<int, int>> runs;  // first and last column that changed, per run
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    runs.clear();
    for (int c = 0; c < kHopColumnCount; ++c) {
      if (!CellChanged(rows_[r], next[r], static_cast<HopColumn>(c))) continue;
      if (!runs.empty() && runs.back().second == c - 1) {
        runs.back().second = c;
      } else {
        runs.emplace_back(c, c);
      }
    }
    // Stored before the signals, so a view reading the cells on dataChanged sees the new values.
    rows_[r] = std::move(next[r]);
    for (const auto& [first, last] : runs) {
      const int row = static_cast<int>(r);
      emit dataChanged(index(row, first), index(row, last));
    }
  }
}

void HopTableModel::UpdateScale() {
  double worst = 0;
  for (const Row& row : rows_) {
    // A node with no answers has zeroed round trips and is left out.
    if (row.roundTrips.any) worst = std::max(worst, row.roundTrips.worstMs);
  }
  // Round trips seen stay in the rows, so the scale only grows.
  const double scale = std::max(scaleMaxMs_, TidyAbove(worst));
  // The scale only takes values from TidyAbove, so exact equality detects no change and no signal
  // is sent.
  if (scale == scaleMaxMs_) return;
  scaleMaxMs_ = scale;
  const int latency = static_cast<int>(HopColumn::Latency);
  if (!rows_.empty()) {
    // Only kScaleRole is named, so views redraw the bars without asking for the text again.
    emit dataChanged(index(0, latency), index(rowCount() - 1, latency), {kScaleRole});
  }
  emit headerDataChanged(Qt::Horizontal, latency, latency);
  emit scaleChanged(scaleMaxMs_);
}

QString HopTableModel::CellText(const Row& row, HopColumn column) {
  const LatencyBar& trips = row.roundTrips;
  switch (column) {
    // The other nodes of a TTL leave the Hop cell blank, so each TTL's number is shown once.
    case HopColumn::Hop: return row.firstOfTtl ? QString::number(row.key.ttl) : QString();
    case HopColumn::Address: {
      if (!row.address) return QString::fromLatin1(kNoAnswerAddress);
      QString text = QString::fromStdString(platform::FormatIpAddress(*row.address));
      // Each node's own share, so that two paths' round trips are never taken for one.
      if (row.severalNodes) text += QStringLiteral(" (%1 of %2)").arg(row.answered).arg(row.sentToTtl);
      return text;
    }
    case HopColumn::HostName: return row.hostName;
    case HopColumn::Loss: {
      // Empty on rows without a loss: other nodes' rows and TTLs with nothing sent.
      if (!row.lossPct) return {};
      QString text = Tenths(*row.lossPct) + QLatin1Char('%');
      const QStringList words = LossWords(row.answersLimited, row.lossFromHere);
      if (!words.isEmpty()) text += QStringLiteral(" (%1)").arg(words.join(QStringLiteral(", ")));
      return text;
    }
    case HopColumn::Sent: return row.sent ? QString::number(*row.sent) : QString();
    case HopColumn::Last: return trips.any ? Tenths(trips.lastMs) : QString();
    case HopColumn::Avg: return trips.any ? Tenths(trips.avgMs) : QString();
    case HopColumn::Best: return trips.any ? Tenths(trips.bestMs) : QString();
    case HopColumn::Worst: return trips.any ? Tenths(trips.worstMs) : QString();
    case HopColumn::StDev: return trips.any ? Tenths(row.stdevMs) : QString();
    case HopColumn::Latency: return {};
    case HopColumn::Mpls: return LabelNumbers(row.labels);
    case HopColumn::Owner: return row.owner;
  }
  return {};
}

bool HopTableModel::CellChanged(const Row& before, const Row& after, HopColumn column) {
  switch (column) {
    // The Latency text is always empty, so only the bar tells of a change; the MPLS text shows
    // numbers only, so the whole entries are compared.
    case HopColumn::Latency: return before.roundTrips != after.roundTrips;
    // The whole entries: the tool tip words each one's class and TTL.
    case HopColumn::Mpls: return before.labels != after.labels;
    default: return CellText(before, column) != CellText(after, column);
  }
}

QString HopTableModel::AccessibleText(const Row& row, HopColumn column) {
  const LatencyBar& trips = row.roundTrips;
  switch (column) {
    // Also on the rows of a TTL's other nodes, whose Hop cell shows nothing.
    case HopColumn::Hop: return QStringLiteral("hop %1").arg(row.key.ttl);
    case HopColumn::Address:
      // Read aloud instead of the bare "*" a screen reader would say.
      return row.address ? CellText(row, column) : QStringLiteral("no answer");
    case HopColumn::Last:
    case HopColumn::Avg:
    case HopColumn::Best:
    case HopColumn::Worst:
    case HopColumn::StDev:
      // Adds the unit the header only implies; empty when the node never answered.
      return trips.any ? CellText(row, column) + QStringLiteral(" ms") : QString();
    case HopColumn::Latency:
      if (!trips.any) return QStringLiteral("no answer");
      // The bar read as words, since its drawing cannot be heard; the tool tip reuses this text.
      return QStringLiteral("best %1 ms, average %2 ms, worst %3 ms, last %4 ms")
          .arg(Tenths(trips.bestMs), Tenths(trips.avgMs), Tenths(trips.worstMs),
               Tenths(trips.lastMs));
    case HopColumn::Mpls:
      if (row.labels.empty()) return {};
      return QStringLiteral("MPLS %1 %2")
          .arg(row.labels.size() == 1 ? QStringLiteral("label") : QStringLiteral("labels"),
               LabelNumbers(row.labels));
    default: return CellText(row, column);
  }
}

QString HopTableModel::ToolTip(const Row& row, HopColumn column) {
  switch (column) {
    case HopColumn::Loss: {
      QStringList tips;
      if (row.answersLimited) {
        tips << QStringLiteral(
            "Answers limited: this router answers fewer requests than a later hop, so its loss "
            "is not the path's.");
      }
      if (row.lossFromHere) {
        tips << QStringLiteral(
            "Loss from here: the loss that the destination shows starts at this hop.");
      }
      return tips.join(QLatin1Char('\n'));
    }
    case HopColumn::Latency: return AccessibleText(row, column);
    case HopColumn::Mpls: {
      platform::IcmpExtensions labels;
      labels.mpls = row.labels;
      QStringList lines;
      // Each line ExtensionLines gives for the labels, trimmed of its leading and trailing spaces.
      for (const std::string& line : tracing::ExtensionLines(labels)) {
        lines << QString::fromStdString(line).trimmed();
      }
      return lines.join(QLatin1Char('\n'));
    }
    default: return {};
  }
}

QString HopTableModel::RowDescription(int row) const {
  // Also reached through data, for any row the view asks about.
  if (row < 0 || row >= rowCount()) return {};
  const Row& shown = rows_[static_cast<std::size_t>(row)];
  QStringList parts{QStringLiteral("hop %1").arg(shown.key.ttl),
                    shown.address
                        ? QString::fromStdString(platform::FormatIpAddress(*shown.address))
                        : QStringLiteral("no answer")};
  if (!shown.hostName.isEmpty()) parts << shown.hostName;
  if (!shown.owner.isEmpty()) parts << shown.owner;
  if (shown.severalNodes) {
    parts << QStringLiteral("answered %1 of %2").arg(shown.answered).arg(shown.sentToTtl);
  }
  if (shown.lossPct) parts << QStringLiteral("loss %1").arg(SpokenPercent(*shown.lossPct));
  if (shown.roundTrips.any) {
    parts << QStringLiteral("average %1 ms").arg(Tenths(shown.roundTrips.avgMs));
  }
  // Appends nothing when neither loss mark applies.
  parts << LossWords(shown.answersLimited, shown.lossFromHere);
  const QString labels = AccessibleText(shown, HopColumn::Mpls);
  if (!labels.isEmpty()) parts << labels;
  return parts.join(QStringLiteral(", "));
}

RowKey HopTableModel::KeyOf(int row) const {
  // TTLs start from 1 elsewhere in this model, so ttl 0 with node -1 marks no row.
  if (row < 0 || row >= rowCount()) return {0, -1};
  return rows_[static_cast<std::size_t>(row)].key;
}

int HopTableModel::RowOf(int ttl) const {
  // Linear search; the first match is the TTL's first row because RowsOf emits each TTL's nodes
  // together.
  const auto found = std::find_if(rows_.begin(), rows_.end(),
                                  [ttl](const Row& row) { return row.key.ttl == ttl; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int HopTableModel::destinationRow() const {
  // The last row may be a later node of the last TTL, so the row number is looked up again from
  // its TTL.
  return rows_.empty() ? -1 : RowOf(rows_.back().key.ttl);
}

}  // namespace watch
