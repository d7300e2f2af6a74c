#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "lookup/lookup_component.h"
#include "platform/names/name_service.h"
#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"

namespace lookup {

// The two lookup panels of the window: "Search Domain Name" (the name for the address in
// IPAddress, shown in DomainNameSearch) and "Search for IP Address" (the address for the name in
// DomainName, shown in IPSearch). Each panel has a lookup component of its own, so both may look
// up at once and an answer lands only in the panel that asked. A click starts the panel's lookup
// and returns; the answer comes on the loop. Failures reach the user as message boxes.
class LookupPanels {
 public:
  enum class Panel { SearchDomain, SearchIP };
  // What became of a panel's lookup: it started, or it is over (answered or given up).
  enum class Activity { Started, Over };

  // `busyChanged` hears when a panel's lookup starts and when it is over.
  LookupPanels(toolkit::Toolkit& ui, toolkit::Reactor& loop, platform::NameService names,
               std::function<void(Panel, Activity)> busyChanged = {});
  ~LookupPanels();
  LookupPanels(const LookupPanels&) = delete;
  LookupPanels& operator=(const LookupPanels&) = delete;

  // Each starts its panel's lookup, unless one is on its way there.
  void SearchDomainClick();
  void SearchIPClick();

  // Whether the panel's lookup is on its way: looking up, or its failure's box still open.
  [[nodiscard]] bool Busy(Panel panel) const;
  // Whether either panel's lookup is on its way.
  [[nodiscard]] bool AnyBusy() const;
  // What became of the panel's last lookup; nothing before one completed.
  [[nodiscard]] std::optional<LookupOutcome> Outcome(Panel panel) const;

  // Gives up the lookups on their way: their result boxes are emptied, and no message and no
  // answer comes for them. A failure's box already open stays open.
  void AbandonLookups();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lookup
