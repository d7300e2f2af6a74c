#include "lookup/lookup_panels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lookup/table_resolver.h"
#include "netlab/forked_call.h"
#include "support/run_loop.h"
#include "toolkit/application_title.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"

// The panels as the window hosts them, over the system resolver. Only names from the hosts file
// are looked up on the machine itself; lookups that must fail run in a namespace without
// network, where no name server can be reached and DNS fails at once.
namespace {

using toolkit::Control;

enum class Panel { SearchDomain, SearchIP };

// Types `input` into the panel, clicks Search and tells what the window then shows:
// the answer box, and each message box as [title|icon|text].
std::string Search(Panel panel, const std::string& input) {
  toolkit::MemoryToolkit ui;
  toolkit::PollReactor loop;
  lookup::LookupPanels panels(ui, loop, platform::NameService::System());
  const bool domain = panel == Panel::SearchDomain;
  ui.SetText(domain ? Control::IPAddress : Control::DomainName, input);
  if (domain) {
    panels.SearchDomainClick();
  } else {
    panels.SearchIPClick();
  }
  fakes::RunAnsweringBoxes(loop, ui, [&panels] { return !panels.AnyBusy(); });
  std::string shown = ui.Text(domain ? Control::DomainNameSearch : Control::IPSearch);
  for (const auto& m : ui.Messages()) {
    shown += "[" + m.title + "|" + std::to_string(static_cast<int>(m.icon)) + "|" + m.text + "]";
  }
  return shown;
}

constexpr int kNoIcon = static_cast<int>(toolkit::MessageIcon::None);

std::string Box(const std::string& text, int icon) {
  return "[" + std::string(toolkit::kApplicationTitle) + "|" + std::to_string(icon) + "|" + text +
         "]";
}

TEST(LookupPanelsTest, HostsFileNamesAndAddresses) {
  // The machine's hosts file may give 127.0.0.1 a longer first name such as
  // localhost.localdomain; it always starts with localhost.
  const std::string name = Search(Panel::SearchDomain, "127.0.0.1");
  EXPECT_TRUE(name.starts_with("localhost")) << name;
  EXPECT_EQ(name.find('['), std::string::npos) << "no message box: " << name;

  EXPECT_EQ(Search(Panel::SearchIP, "localhost"), "127.0.0.1");
  EXPECT_EQ(Search(Panel::SearchIP, "127.0.0.1"), "127.0.0.1") << "an address is its own answer";
}

// Without a reachable name server the name service has no answer, which is not the same as
// an answer that there is no such name or address.
TEST(LookupPanelsTest, LookupsWithoutANameServerGetNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "a namespace without network needs root";
  const auto shown = netlab::RunWithoutNetwork([] {
    return Search(Panel::SearchDomain, "192.0.2.1") + "\n" +
           Search(Panel::SearchIP, "no-such-host.invalid");
  });
  ASSERT_TRUE(shown.has_value()) << "could not run in a namespace without network";
  EXPECT_EQ(*shown, Box("No answer from the name service for 192.0.2.1", kNoIcon) + "\n" +
                        Box("No answer from the name service for no-such-host.invalid", kNoIcon));
}

// Giving up empties the result box of each panel whose lookup it gives up, so that no box
// shows the answer to an earlier query beside the input of this one; a panel with nothing on
// its way keeps its answer.
TEST(LookupPanelsTest, GivingUpEmptiesTheBoxOfEachPanelGivenUp) {
  const struct {
    const char* name;
    const char* address;  // searched for its name, or nullptr
    const char* host;     // searched for its address, or nullptr
    const char* nameBox;
    const char* addressBox;
  } cases[] = {
      {"name lookup given up", "192.0.2.98", nullptr, "", "earlier address"},
      {"address lookup given up", nullptr, "gone.example", "earlier name", ""},
      {"both given up", "192.0.2.98", "gone.example", "", ""},
      {"nothing on its way", nullptr, nullptr, "earlier name", "earlier address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::PollReactor loop;
    lookup_test::TableResolver table{lookup_test::ExampleTables()};
    toolkit::MemoryToolkit ui;
    lookup::LookupPanels panels(ui, loop, table.Seam());
    ui.SetText(Control::DomainNameSearch, "earlier name");
    ui.SetText(Control::IPSearch, "earlier address");
    if (c.address != nullptr) {
      ui.SetText(Control::IPAddress, c.address);
      panels.SearchDomainClick();
    }
    if (c.host != nullptr) {
      ui.SetText(Control::DomainName, c.host);
      panels.SearchIPClick();
    }
    // Each lookup is held by the silent name server.
    ASSERT_TRUE(fakes::RunUntil(loop, [&] {
      const auto asked = table.asked();
      const auto count = [&asked](const char* question) {
        return std::count_if(asked.begin(), asked.end(), [question](const std::string& q) {
          return q.starts_with(question);
        });
      };
      return count("name of") == (c.address != nullptr) &&
             count("address of") == (c.host != nullptr);
    }));

    panels.AbandonLookups();
    EXPECT_FALSE(panels.AnyBusy());
    EXPECT_EQ(ui.Text(Control::DomainNameSearch), c.nameBox);
    EXPECT_EQ(ui.Text(Control::IPSearch), c.addressBox);
    table.Release();
    fakes::RunUntil(loop, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(ui.Text(Control::DomainNameSearch), c.nameBox) << "no late answer";
    EXPECT_EQ(ui.Text(Control::IPSearch), c.addressBox) << "no late answer";
    EXPECT_TRUE(ui.Messages().empty());
  }
}

// While a panel's failure box is open its lookup is still on its way: the panel is busy, and a
// click on its Search button starts nothing until the box is closed and the answer written.
TEST(LookupPanelsTest, PanelIsBusyWhileItsFailureBoxIsOpen) {
  toolkit::PollReactor loop;
  lookup_test::TableResolver table{lookup_test::ExampleTables()};
  toolkit::MemoryToolkit ui;
  std::vector<std::string> busy;
  lookup::LookupPanels panels(ui, loop, table.Seam(),
                              [&busy](lookup::LookupPanels::Panel,
                                      lookup::LookupPanels::Activity activity) {
                                busy.push_back(activity == lookup::LookupPanels::Activity::Started
                                                   ? "busy"
                                                   : "idle");
                              });
  ui.SetText(Control::DomainName, "missing.example");
  ui.SetText(Control::IPSearch, "earlier address");
  panels.SearchIPClick();
  ASSERT_TRUE(fakes::RunUntil(loop, [&] { return !ui.OpenMessages().empty(); }));
  EXPECT_TRUE(panels.Busy(lookup::LookupPanels::Panel::SearchIP));
  panels.SearchIPClick();
  EXPECT_EQ(table.asked().size(), 2u) << "both families of one lookup, and no second lookup";
  EXPECT_EQ(ui.Text(Control::IPSearch), "earlier address");

  ui.CloseMessage();
  EXPECT_FALSE(panels.AnyBusy());
  EXPECT_EQ(ui.Text(Control::IPSearch), "");
  EXPECT_EQ(busy, (std::vector<std::string>{"busy", "idle"}));
}

}  // namespace
