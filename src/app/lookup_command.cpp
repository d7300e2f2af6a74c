/*
 * Runs one lookup panel without a window: ControlsOf picks the panel's input box, Search handler,
 * panel and answer box for the command, and Lookup fills the input in a memory toolkit, clicks
 * Search and drives a poll reactor until no panel is busy. The answer box then goes to standard
 * output, or the lookup's JSON document does.
 */
#include "app/lookup_command.h"

#include <cstdio>

#include "app/checked_output.h"
#include "app/exit_status.h"
#include "app/lookup_document.h"
#include "lookup/lookup_panels.h"
#include "platform/names/name_service.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"

namespace app {

namespace {

// A panel's input box, its Search button and its answer box.
struct PanelControls {
  toolkit::Control input;
  // The LookupPanels member that a click on the Search button runs, called through .* on the
  // panels.
  void (lookup::LookupPanels::*click)();
  lookup::LookupPanels::Panel panel;
  toolkit::Control answer;
};

PanelControls ControlsOf(IpdnsCommand command) {
  if (command == IpdnsCommand::Name) {
    return {toolkit::Control::IPAddress, &lookup::LookupPanels::SearchDomainClick,
            lookup::LookupPanels::Panel::SearchDomain, toolkit::Control::DomainNameSearch};
  }
  // Every command but Name gets the address search.
  return {toolkit::Control::DomainName, &lookup::LookupPanels::SearchIPClick,
          lookup::LookupPanels::Panel::SearchIP, toolkit::Control::IPSearch};
}

}  // namespace

int Lookup(const LookupArgs& args) {
  const PanelControls controls = ControlsOf(args.command);
  toolkit::PollReactor loop;
  toolkit::MemoryToolkit ui(loop);
  PrintMessages(ui);
  ui.SetText(controls.input, args.input);
  lookup::LookupPanels panels(ui, loop, platform::NameService::System());
  (panels.*controls.click)();
  // The loop ends once the predicate is true, that is once no panel is busy.
  loop.Run([&panels] { return !panels.AnyBusy(); });
  const std::string result = ui.Text(controls.answer);
  // A panel with no recorded outcome counts as NoAnswer, so the exit status is a failure.
  const auto outcome = panels.Outcome(controls.panel).value_or(lookup::LookupOutcome::NoAnswer);
  const bool found = outcome == lookup::LookupOutcome::Found;
  // The document is written whatever the outcome; the plain form prints only a found answer.
  if (args.output == Output::Document) {
    WriteOut(stdout, LookupDocument(args.command, args.input, outcome, result));
  } else if (found) {
    WriteOut(stdout, result + "\n");
  }
  return found ? kExitComplete : kExitFailure;
}

}  // namespace app
