#pragma once

#include <memory>

#include "platform/name_service.h"
#include "toolkit/toolkit.h"

namespace lookup {

// The two lookup panels of the window: "Search Domain Name" (the name for the address in
// IPAddress, shown in DomainNameSearch) and "Search for IP Address" (the address for the name in
// DomainName, shown in IPSearch). Failures reach the user as message boxes. A lookup waits for
// the name service through the toolkit, so window events run meanwhile.
class LookupPanels {
 public:
  LookupPanels(toolkit::Toolkit& ui, platform::NameService names);
  ~LookupPanels();
  LookupPanels(const LookupPanels&) = delete;
  LookupPanels& operator=(const LookupPanels&) = delete;

  void SearchDomainClick();
  void SearchIPClick();

  // Gives up the lookup in progress, and any later one, at once: for a window that is closing.
  void AbandonLookups();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lookup
