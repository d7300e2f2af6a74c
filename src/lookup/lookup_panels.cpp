#include "lookup/lookup_panels.h"

#include "lookup/lookup_component.h"
#include "lookup/lookup_handlers.h"

namespace lookup {

namespace {

// One panel: its lookup component, IPDNSLookUp1 or IPDNSLookUp2, with the window's handlers as
// its sink.
struct PanelLookup {
  PanelLookup(toolkit::Toolkit& ui, toolkit::Reactor& loop, platform::NameService names,
              toolkit::Control answerBox)
      : component(std::move(names), loop), handlers(ui, component), answer(answerBox) {
    component.Advise(&handlers);
  }
  ~PanelLookup() { component.Advise(nullptr); }
  PanelLookup(const PanelLookup&) = delete;
  PanelLookup& operator=(const PanelLookup&) = delete;

  // On its way: looking up, or showing a failure before its answer is written.
  [[nodiscard]] bool Busy() const { return component.Busy() || handlers.Waiting(); }

  IPDNSLookUp component;
  LookupHandlers handlers;
  toolkit::Control answer;  // the panel's result box
};

}  // namespace

struct LookupPanels::State {
  State(toolkit::Toolkit& window, toolkit::Reactor& loop, const platform::NameService& names,
        std::function<void(Panel, Activity)> changed)
      : ui(window),
        IPDNSLookUp1(window, loop, names, toolkit::Control::DomainNameSearch),
        IPDNSLookUp2(window, loop, names, toolkit::Control::IPSearch),
        busyChanged(std::move(changed)) {
    IPDNSLookUp1.handlers.onComplete = [this] { Told(Panel::SearchDomain, Activity::Over); };
    IPDNSLookUp2.handlers.onComplete = [this] { Told(Panel::SearchIP, Activity::Over); };
  }

  PanelLookup& Of(Panel panel) {
    return panel == Panel::SearchDomain ? IPDNSLookUp1 : IPDNSLookUp2;
  }

  void Told(Panel panel, Activity activity) {
    if (busyChanged) busyChanged(panel, activity);
  }

  toolkit::Toolkit& ui;
  PanelLookup IPDNSLookUp1;  // the name for an address
  PanelLookup IPDNSLookUp2;  // the address for a name
  std::function<void(Panel, Activity)> busyChanged;
};

LookupPanels::LookupPanels(toolkit::Toolkit& ui, toolkit::Reactor& loop,
                           platform::NameService names,
                           std::function<void(Panel, Activity)> busyChanged)
    : state_(std::make_unique<State>(ui, loop, names, std::move(busyChanged))) {}

LookupPanels::~LookupPanels() = default;

void LookupPanels::SearchDomainClick() {
  if (Busy(Panel::SearchDomain)) return;
  state_->Told(Panel::SearchDomain, Activity::Started);
  state_->IPDNSLookUp1.handlers.SearchDomainClick();
}

void LookupPanels::SearchIPClick() {
  if (Busy(Panel::SearchIP)) return;
  state_->Told(Panel::SearchIP, Activity::Started);
  state_->IPDNSLookUp2.handlers.SearchIPClick();
}

bool LookupPanels::Busy(Panel panel) const { return state_->Of(panel).Busy(); }

std::optional<LookupOutcome> LookupPanels::Outcome(Panel panel) const {
  return state_->Of(panel).component.outcome();
}

bool LookupPanels::AnyBusy() const { return Busy(Panel::SearchDomain) || Busy(Panel::SearchIP); }

void LookupPanels::AbandonLookups() {
  for (const Panel panel : {Panel::SearchDomain, Panel::SearchIP}) {
    PanelLookup& lookup = state_->Of(panel);
    if (!lookup.Busy()) continue;
    lookup.component.Abandon();
    lookup.handlers.Abandon();
    // The box may still show the answer to an earlier query, beside the input of this one.
    state_->ui.SetText(lookup.answer, "");
    state_->Told(panel, Activity::Over);
  }
}

}  // namespace lookup
