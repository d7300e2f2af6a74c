#pragma once

#include <memory>

#include "platform/name_service.h"
#include "toolkit/toolkit.h"

namespace lookup {

// The two lookup panels of the window: "Search Domain Name" (the name for the address in
// IPAddress, shown in DomainNameSearch) and "Search for IP Address" (the address for the name in
// DomainName, shown in IPSearch). Failures reach the user as message boxes.
class LookupPanels {
 public:
  LookupPanels(toolkit::Toolkit& ui, platform::NameService names);
  ~LookupPanels();
  LookupPanels(const LookupPanels&) = delete;
  LookupPanels& operator=(const LookupPanels&) = delete;

  void SearchDomainClick();
  void SearchIPClick();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lookup
