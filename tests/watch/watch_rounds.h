#pragma once

#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "toolkit/poll_reactor.h"
#include "tracing/address_names.h"
#include "tracing/rounds_tally.h"
#include "watch/hop_table_model.h"

// A QString as a failing test shows it: its text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace watch_tests {

// An answer from `address` after `ms` milliseconds, with the MPLS labels given.
tracing::HopReply From(const char* address, double ms,
                       std::vector<platform::MplsLabelEntry> labels = {});

// One TTL of a round; none: no answer in time.
using Answer = std::optional<tracing::HopReply>;

// A watch fed by hand: each round goes to the tally, then to the model, as the window does.
struct WatchedRounds {
  tracing::RoundsTally tally;
  watch::HopTableModel model;
  int rounds = 0;

  // A round whose TTL k + 1 had `answers[k]`.
  void Add(const std::vector<Answer>& answers, const tracing::AddressNames* names = nullptr);
  // The text the cell shows.
  [[nodiscard]] QString Text(int row, watch::HopColumn column) const;
};

// Host names known without asking anybody: a loop that never runs, and a name service that
// answers nothing.
struct KnownNames {
  KnownNames();
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  std::unique_ptr<tracing::AddressNames> names;
};

}  // namespace watch_tests
