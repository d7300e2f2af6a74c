#include "lookup/lookup_panels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "netlab/forked_call.h"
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
  loop.Run([&panels] { return !panels.AnyBusy(); });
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

}  // namespace
