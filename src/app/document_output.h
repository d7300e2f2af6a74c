#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system/sys_error.h"
#include "tracing/reply_spool.h"
#include "platform/owners/owners.h"
#include "tracing/trace_observer.h"

namespace app {

// The JSON document of a run on a stream, written as the run goes, in memory that does not grow
// with the rounds: its beginning as soon as the run started (so that a stream that cannot be
// written ends the run then, not after it), every reply of the rounds kept in a spool, and the
// rest once the run ended, hop by hop, the replies read back. Writes go through WriteOut
// (app/checked_output.h).
class DocumentOutput final : public tracing::TraceObserver {
 public:
  DocumentOutput(std::FILE* out, std::string_view tool) : out_(out), tool_(tool) {}

  void Started(const tracing::TraceStart& start) override;
  void Hop(const tracing::HopRecord& hop) override { traced_.push_back(hop); }
  void Round(const tracing::RoundResult& round, const tracing::AddressNames*) override;
  void Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) override;

  // Gives every address its owner from `owners` (tracing/owner_json.h).
  void ShowOwners(const platform::Owners* owners) { owners_ = owners; }

  // Called when a write fails, or the spool does.
  std::function<void()> onFailure;

  // Why the spool failed, when it did: its file could not be made, written (the replies then
  // stay in memory and the document is whole) or read back (the document lists those it had).
  [[nodiscard]] const std::optional<platform::SysError>& spoolError() const { return spoolError_; }

 private:
  void Write(std::string_view text);
  void SpoolFailed(const platform::SysError& error);

  std::FILE* out_;
  std::string_view tool_;
  const platform::Owners* owners_ = nullptr;
  // The trace's hops: the document's when no round after it was done.
  std::vector<tracing::HopRecord> traced_;
  tracing::ReplySpool replies_;
  std::optional<platform::SysError> spoolError_;
};

}  // namespace app
