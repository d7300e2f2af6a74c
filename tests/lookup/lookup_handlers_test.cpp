/*
 * Tests the handlers that connect the window's two search panels to the lookup component. Most
 * tests wire a real component over the fixed table resolver and a poll loop, click Search, and run
 * the loop until the lookup completes. They then compare the answer box and the message boxes with
 * what each case expects. Other tests replace the component with a recording dispatch object,
 * which checks the order of property writes and reads by dispatch id, and they call the event
 * methods directly. The last test runs a trace on the same loop, with and without a lookup, and
 * compares the trace's output.
 */
#include "lookup/lookup_handlers.h"

#include <gtest/gtest.h>

#include <optional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lookup/lookup_component.h"
#include "lookup/table_resolver.h"
#include "support/fake_services.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_rt.h"
#include "toolkit/application_title.h"
#include "toolkit/memory_toolkit.h"

namespace {

using lookup::DispatchStatus;
using lookup::DispatchValue;
using lookup::DispId;
using toolkit::Control;
using toolkit::MessageIcon;

constexpr const char* kTitle = toolkit::kApplicationTitle;

// Joins the messages as [title|icon|text], with the icon as its enum's integer, so a failing
// EXPECT_EQ prints every box in one readable string.
std::string Describe(const std::vector<toolkit::MemoryToolkit::Message>& messages) {
  std::string text;
  for (const auto& m : messages) {
    text += "[" + m.title + "|" + std::to_string(static_cast<int>(m.icon)) + "|" + m.text + "]";
  }
  return text;
}

// The panels' handlers on the in-memory window, with the component over a fixed table.
struct PanelsOverTable {
  // Advise makes the handlers the component's event sink, and onComplete counts finished lookups
  // so that Finish knows when to stop.
  PanelsOverTable() {
    component.Advise(&handlers);
    handlers.onComplete = [this] { ++completed; };
  }
  // The destructor body runs before any member is destroyed, and handlers is destroyed before
  // component, so the component's pointer to the handlers is cleared before it could dangle.
  ~PanelsOverTable() { component.Advise(nullptr); }

  // Runs the loop until `count` lookups are complete.
  bool Finish(int count = 1) {
    // A failed lookup completes only after its box is closed, so the loop is run by the helper
    // that answers boxes rather than by RunUntil.
    return fakes::RunAnsweringBoxes(loop, ui, [this, count] { return completed >= count; });
  }

  // Members are initialized in declaration order: loop and table must come before component, which
  // is built from both, and ui and component must come before handlers.
  toolkit::PollReactor loop;
  lookup_test::TableResolver table{lookup_test::ExampleTables()};
  lookup::IPDNSLookUp component{table.Seam(), loop};
  toolkit::MemoryToolkit ui;
  lookup::LookupHandlers handlers{ui, component};
  int completed = 0;
};

enum class Panel { SearchDomain, SearchIP };

struct PanelCase {
  const char* label;
  Panel panel;
  const char* input;
  const char* answer;
  const char* message;  // nullptr: no message box
  // Not-found messages default to the Information icon; the no-answer and bad-input messages in
  // the cases use None.
  MessageIcon icon = MessageIcon::Information;
};

// Each case starts with an old answer in the read-only box, which every lookup replaces.
TEST(LookupHandlersTest, SearchClicksShowTheAnswerOrTheFailureMessage) {
  const PanelCase cases[] = {
      {"name found", Panel::SearchDomain, "192.0.2.7", "gw.example", nullptr},
      {"address without a name", Panel::SearchDomain, "192.0.2.8", "",
       "The Domain name for :192.0.2.8 does not exist "},
      {"the box is quoted as typed", Panel::SearchDomain, " 192.0.2.8 ", "",
       "The Domain name for : 192.0.2.8  does not exist "},
      {"empty address box", Panel::SearchDomain, "", "",
       "Enter an IP address to find its host name.", MessageIcon::None},
      {"no answer for the address", Panel::SearchDomain, "192.0.2.99", "",
       "No answer from the name service for 192.0.2.99", MessageIcon::None},
      {"not an address", Panel::SearchDomain, "gw.example", "",
       "gw.example is not an IP address", MessageIcon::None},
      {"markup is not an address", Panel::SearchDomain, "<b>x</b>", "",
       "<b>x</b> is not an IP address", MessageIcon::None},
      {"address found", Panel::SearchIP, "gw.example", "192.0.2.7", nullptr},
      {"name that does not resolve", Panel::SearchIP, "missing.example", "",
       "The IP Address for :missing.example does not exist "},
      {"markup as name", Panel::SearchIP, "<b>x</b>", "",
       "The IP Address for :<b>x</b> does not exist "},
      {"empty name box", Panel::SearchIP, "", "", "Enter a host name to find its IP address.",
       MessageIcon::None},
      {"no answer for the name", Panel::SearchIP, "slow.example", "",
       "No answer from the name service for slow.example", MessageIcon::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": \"" + c.input + "\"");
    // A fresh fixture for each case, so that neither the completion count nor earlier message
    // boxes carry over.
    PanelsOverTable panels;
    const bool domain = c.panel == Panel::SearchDomain;
    const Control input = domain ? Control::IPAddress : Control::DomainName;
    const Control output = domain ? Control::DomainNameSearch : Control::IPSearch;
    panels.ui.SetText(input, c.input);
    // Seeding an old answer lets the expected empty answer prove that the result box was written
    // over.
    panels.ui.SetText(output, "old answer");

    if (domain) {
      panels.handlers.SearchDomainClick();
    } else {
      panels.handlers.SearchIPClick();
    }
    // Fails the case if the loop gives up before one lookup completes.
    ASSERT_TRUE(panels.Finish());

    EXPECT_EQ(panels.ui.Text(output), c.answer);
    // The handlers only read the input box and leave its text as typed.
    EXPECT_EQ(panels.ui.Text(input), c.input);
    std::vector<toolkit::MemoryToolkit::Message> expected;
    if (c.message != nullptr) expected.push_back({c.message, c.icon, kTitle});
    EXPECT_EQ(Describe(panels.ui.Messages()), Describe(expected));
  }
}

// A failure's box opens before the result box is written: the old answer stays beside the box,
// and the box is emptied once the box is closed. Failures of both panels open two boxes at once;
// each panel's answer is written when its own box closes, in whichever order they close.
TEST(LookupHandlersTest, FailureBoxComesBeforeTheResultIsWritten) {
  // The same scenario runs twice, closing the address panel's box second and then first.
  for (const bool ipFirst : {false, true}) {
    SCOPED_TRACE(ipFirst ? "the address panel's box closed first" : "the name panel's box first");
    toolkit::PollReactor loop;
    lookup_test::TableResolver table{lookup_test::ExampleTables()};
    toolkit::MemoryToolkit ui;
    // Two components and two handler sets share one window and loop, so each panel has its own
    // lookup, failure box and completion.
    lookup::IPDNSLookUp nameLookup{table.Seam(), loop};
    lookup::IPDNSLookUp addressLookup{table.Seam(), loop};
    lookup::LookupHandlers nameHandlers{ui, nameLookup};
    lookup::LookupHandlers addressHandlers{ui, addressLookup};
    nameLookup.Advise(&nameHandlers);
    addressLookup.Advise(&addressHandlers);
    std::vector<std::string> completed;
    nameHandlers.onComplete = [&] { completed.push_back("name"); };
    addressHandlers.onComplete = [&] { completed.push_back("address"); };
    ui.SetText(Control::IPAddress, "192.0.2.8");
    ui.SetText(Control::DomainName, "missing.example");
    ui.SetText(Control::DomainNameSearch, "old name");
    ui.SetText(Control::IPSearch, "old address");

    nameHandlers.SearchDomainClick();
    addressHandlers.SearchIPClick();
    // RunUntil does not close boxes, so both failure boxes stay open and both handlers stay
    // waiting.
    ASSERT_TRUE(fakes::RunUntil(loop, [&] { return ui.OpenMessages().size() == 2; }));
    EXPECT_TRUE(nameHandlers.Waiting());
    EXPECT_TRUE(addressHandlers.Waiting());
    EXPECT_EQ(ui.Text(Control::DomainNameSearch), "old name");
    EXPECT_EQ(ui.Text(Control::IPSearch), "old address");
    EXPECT_TRUE(completed.empty());

    const auto open = ui.OpenMessages();
    // The boxes open in whichever order the lookups answer, so the address panel's box is found by
    // its message prefix rather than by its position.
    const std::size_t addressBox =
        open[0].text.starts_with(lookup::kAddressNotFoundPrefix) ? 0 : 1;
    // With two boxes open, 1 - addressBox is the index of the name panel's box.
    ui.CloseMessage(ipFirst ? addressBox : 1 - addressBox);
    EXPECT_EQ(completed, std::vector<std::string>{ipFirst ? "address" : "name"});
    EXPECT_EQ(ui.Text(ipFirst ? Control::IPSearch : Control::DomainNameSearch), "");
    EXPECT_EQ(ui.Text(ipFirst ? Control::DomainNameSearch : Control::IPSearch),
              ipFirst ? "old name" : "old address")
        << "the other panel still waits for its own box";
    // Closes the one box still open.
    ui.CloseMessage();
    EXPECT_EQ(completed.size(), 2u);
    EXPECT_EQ(ui.Text(Control::DomainNameSearch), "");
    EXPECT_EQ(ui.Text(Control::IPSearch), "");
    EXPECT_FALSE(nameHandlers.Waiting());
    EXPECT_FALSE(addressHandlers.Waiting());
    // The handlers are locals declared after the components and are destroyed first, so each
    // component is unadvised while its handlers still exist.
    nameLookup.Advise(nullptr);
    addressLookup.Advise(nullptr);
  }
}

// A component that writes down every dispatch call and answers reads from `properties`.
struct RecordingDispatch final : lookup::Dispatch {
  // properties.at throws for an id the test did not seed, so a read the test did not plan fails
  // the test.
  DispatchStatus GetProperty(DispId id, DispatchValue& value) override {
    calls.push_back("get " + Hex(id));
    value = properties.at(id);
    return DispatchStatus::Ok;
  }
  DispatchStatus PutProperty(DispId id, const DispatchValue& value) override {
    const auto* text = std::get_if<std::string>(&value);
    // String values are logged quoted and VariantBool values as their integer; std::get throws for
    // any other alternative.
    calls.push_back("put " + Hex(id) + " " +
                    (text != nullptr ? "\"" + *text + "\""
                                     : std::to_string(std::get<lookup::VariantBool>(value).value)));
    return DispatchStatus::Ok;
  }
  static std::string Hex(DispId id) {
    char buffer[16];
    // Eight zero-padded uppercase hex digits, which fit the 16-byte buffer with the terminator.
    std::snprintf(buffer, sizeof buffer, "%08X", id);
    return buffer;
  }
  std::map<DispId, DispatchValue> properties;
  std::vector<std::string> calls;
};

// The handlers reach the component only by dispatch identifier, in a fixed order: the click
// assigns the input and then the trigger, start the lookup even for an empty box; once the
// lookup is complete they read the result property and show whatever it holds.
TEST(LookupHandlersTest, ClicksAssignInputThenTriggerThenReadTheResult) {
  toolkit::MemoryToolkit ui;
  RecordingDispatch component;
  // One property holds text and the other a Boolean, to show that the handler displays whatever
  // type the property holds.
  component.properties = {{lookup::kDispIdHostName, std::string("left by the component")},
                          {lookup::kDispIdHostAddress, lookup::VariantBool{lookup::kVariantTrue}}};
  lookup::LookupHandlers handlers(ui, component);

  handlers.SearchDomainClick();
  // The event the component would raise after a lookup finishes, raised here by hand.
  handlers.LookupComplete(lookup::kDispIdFindName);
  handlers.SearchIPClick();
  handlers.LookupComplete(lookup::kDispIdFindAddress);

  // The domain click writes the empty address box to one text property and -1 to its trigger, and
  // its completion reads the other text property. The IP click mirrors this with the two text
  // properties swapped.
  EXPECT_EQ(component.calls, (std::vector<std::string>{
                                 "put 68030001 \"\"", "put 68030002 -1", "get 68030000",
                                 "put 68030000 \"\"", "put 68030003 -1", "get 68030001"}));
  EXPECT_EQ(ui.Text(Control::DomainNameSearch), "left by the component");
  EXPECT_EQ(ui.Text(Control::IPSearch), "True") << "a Boolean reads as text the usual way";
  EXPECT_TRUE(ui.Messages().empty());
}

// Only -1 shows the message, verbatim and with no icon; 0, 1 and other values do not.
TEST(LookupHandlersTest, LookupMessageIsShownOnlyWhenTheFlagIsTrue) {
  const struct {
    std::int16_t flag;
    bool shown;
  } cases[] = {{-1, true}, {0, false}, {1, false}, {-2, false}, {32767, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("flag " + std::to_string(c.flag));
    toolkit::MemoryToolkit ui;
    RecordingDispatch component;
    lookup::LookupHandlers handlers(ui, component);
    std::int16_t flag = c.flag;
    std::string message = "Lookup <i>failed</i>";

    handlers.LookupMessage(flag, message);

    std::vector<toolkit::MemoryToolkit::Message> expected;
    if (c.shown) expected.push_back({"Lookup <i>failed</i>", MessageIcon::None, kTitle});
    EXPECT_EQ(Describe(ui.Messages()), Describe(expected));
  }
}

// The failure messages name what the boxes hold when the event comes, not what was looked up.
TEST(LookupHandlersTest, NotFoundMessagesQuoteTheInputBoxes) {
  toolkit::MemoryToolkit ui;
  RecordingDispatch component;
  lookup::LookupHandlers handlers(ui, component);
  ui.SetText(Control::IPAddress, "10.0.0.1");
  ui.SetText(Control::DomainName, "typed.example");

  // "looked-up" appears in neither expected text, because the messages are built from the
  // IPAddress and DomainName boxes instead.
  handlers.NameNotFound("looked-up");
  handlers.AddressNotFound("looked-up");

  EXPECT_EQ(Describe(ui.Messages()),
            Describe({{"The Domain name for :10.0.0.1 does not exist ", MessageIcon::Information,
                       kTitle},
                      {"The IP Address for :typed.example does not exist ",
                       MessageIcon::Information, kTitle}}));
}

// The Search buttons stay enabled during a trace: lookups run beside it on the same loop, each
// answer lands in its own box, and the trace's display is the same as without them.
TEST(LookupHandlersTest, LookupsBesideATraceCompleteAndTheTraceGoesOn) {
  constexpr const char* kDestination = "10.0.0.9";
  // Runs one trace with a fresh fixture and returns the trace's display text.
  const auto runTrace = [&](bool withLookups) {
    PanelsOverTable panels;
    fakes::FakeEchoService echo;
    fakes::FakeSocketSession sockets;
    // The fake echo service answers as a path through two hops to the destination.
    echo.AnswerAsPath({"10.0.1.1", "10.0.2.1"}, kDestination);
    // The trace's name service resolves any name to the destination and finds no name for any
    // address.
    tracing::TraceServices services{
        sockets, echo,
        platform::NameService{
            [&](const std::string&, platform::AddressFamily) {
              return platform::AddressLookup::Found(*platform::ParseIpAddress(kDestination));
            },
            [](const platform::IpAddress&) { return platform::NameLookup::NotFound(); }}};
    panels.ui.SetText(Control::Combo1, "target.example");
    panels.ui.SetText(Control::DomainName, "gw.example");
    std::optional<tracing::StopReason> outcome;
    tracing::TraceRT run(panels.ui, panels.loop, services,
                         [&outcome](tracing::StopReason ended) { outcome = ended; });
    run.Start();
    // The click comes after Start, so the lookup runs while the trace is under way.
    if (withLookups) panels.handlers.SearchIPClick();
    // Waits until the trace has ended and, when a lookup was started, that lookup has also
    // completed.
    EXPECT_TRUE(fakes::RunUntil(panels.loop, [&] {
      return outcome.has_value() && panels.completed == (withLookups ? 1 : 0);
    }));
    EXPECT_EQ(outcome, tracing::StopReason::Complete);
    // The answer comes from the table resolver behind the panels' component, not from the trace's
    // name service.
    EXPECT_EQ(panels.ui.Text(Control::IPSearch), withLookups ? "192.0.2.7" : "");
    EXPECT_TRUE(panels.ui.Messages().empty());
    EXPECT_EQ(echo.openHandles(), 0);
    return panels.ui.Text(Control::text4);
  };

  const std::string plain = runTrace(false);
  const std::string withLookups = runTrace(true);
  EXPECT_TRUE(plain.ends_with("Trace Route Complete")) << plain;
  // The lookup leaves the trace's display text unchanged.
  EXPECT_EQ(withLookups, plain);
}

}  // namespace
