#include "lookup/lookup_panels.h"

#include <atomic>
#include <chrono>

#include "lookup/lookup_component.h"
#include "lookup/lookup_handlers.h"

namespace lookup {

// The component as the window hosts it, IPDNSLookUp1, with the window's handlers as its sink.
struct LookupPanels::State {
  State(toolkit::Toolkit& ui, platform::NameService names)
      : IPDNSLookUp1(std::move(names),
                     [&ui, this](int fd, std::chrono::steady_clock::time_point deadline) {
                       return ui.WaitForReadable(fd, deadline, abandoned);
                     }),
        handlers(ui, IPDNSLookUp1) {
    IPDNSLookUp1.Advise(&handlers);
  }
  ~State() { IPDNSLookUp1.Advise(nullptr); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::atomic<bool> abandoned{false};
  IPDNSLookUp IPDNSLookUp1;
  LookupHandlers handlers;
};

LookupPanels::LookupPanels(toolkit::Toolkit& ui, platform::NameService names)
    : state_(std::make_unique<State>(ui, std::move(names))) {}

LookupPanels::~LookupPanels() = default;

void LookupPanels::SearchDomainClick() { state_->handlers.SearchDomainClick(); }

void LookupPanels::SearchIPClick() { state_->handlers.SearchIPClick(); }

void LookupPanels::AbandonLookups() { state_->abandoned.store(true); }

}  // namespace lookup
