#include "lookup/lookup_panels.h"

#include "lookup/lookup_component.h"
#include "lookup/lookup_handlers.h"

namespace lookup {

// The component as the window hosts it, IPDNSLookUp1, with the window's handlers as its sink.
struct LookupPanels::State {
  State(toolkit::Toolkit& ui, platform::NameService names)
      : IPDNSLookUp1(std::move(names)), handlers(ui, IPDNSLookUp1) {
    IPDNSLookUp1.Advise(&handlers);
  }
  ~State() { IPDNSLookUp1.Advise(nullptr); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  IPDNSLookUp IPDNSLookUp1;
  LookupHandlers handlers;
};

LookupPanels::LookupPanels(toolkit::Toolkit& ui, platform::NameService names)
    : state_(std::make_unique<State>(ui, std::move(names))) {}

LookupPanels::~LookupPanels() = default;

void LookupPanels::SearchDomainClick() { state_->handlers.SearchDomainClick(); }

void LookupPanels::SearchIPClick() { state_->handlers.SearchIPClick(); }

}  // namespace lookup
