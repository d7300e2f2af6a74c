/*
 * Tests for the IPDNSLookUp component, driven only through its dispatch interface: GetProperty and
 * PutProperty keyed by DispId, with Advise attaching a LookupEvents sink. A lookup needs its input
 * property put first; then putting True on a trigger property starts it. The answer arrives later,
 * while the test runs the component's PollReactor, from a TableResolver that records each question
 * it is asked. Each test runs the loop until the sink hears LookupComplete, or until Busy turns
 * false when no sink is attached, and only then checks the result property, the events and the
 * questions asked.
 */
#include "lookup/lookup_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lookup/table_resolver.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"

namespace {

using lookup::DispatchStatus;
using lookup::DispatchValue;
using lookup::DispId;
using lookup::IPDNSLookUp;
using lookup::kDispIdFindAddress;
using lookup::kDispIdFindName;
using lookup::kDispIdHostAddress;
using lookup::kDispIdHostName;
using lookup::kVariantFalse;
using lookup::kVariantTrue;
using lookup::VariantBool;

// Writes down every event as one line.
struct RecordingSink : lookup::LookupEvents {
  // Records show as a signed number, so a message event with show -1 appears as "LookupMessage -1
  // ..." in the expected lists.
  void LookupMessage(std::int16_t& show, std::string& message) override {
    events.push_back("LookupMessage " + std::to_string(show) + " " + message);
  }
  void NameNotFound(std::string_view address) override {
    events.push_back("NameNotFound " + std::string(address));
  }
  void AddressNotFound(std::string_view name) override {
    events.push_back("AddressNotFound " + std::string(name));
  }
  // Completions are kept apart from events, so the tests can count them and check which trigger
  // each one carries even when a lookup raises no other event.
  void LookupComplete(std::uint32_t trigger) override { completed.push_back(trigger); }
  std::vector<std::string> events;
  std::vector<std::uint32_t> completed;
};

// The questions asked, less the IPv6 ones that a lookup answered from IPv4 may or may not have
// asked by the time it ended: both families are asked at once.
std::vector<std::string> Asked(const lookup_test::TableResolver& table,
                               const std::vector<std::string>& expected) {
  // IPv6 questions count only when the case lists at least one; for example "unknown name" lists
  // "IPv6 address of missing.example", so its IPv6 questions stay.
  const bool ipv6Expected = std::any_of(expected.begin(), expected.end(), [](const auto& q) {
    return q.starts_with("IPv6");
  });
  auto asked = table.asked();
  if (!ipv6Expected) {
    std::erase_if(asked, [](const auto& q) { return q.starts_with("IPv6"); });
  }
  // Both families are asked at once, so the recorded order varies; sorting here and sorting the
  // expectation makes the comparison ignore order.
  std::sort(asked.begin(), asked.end());
  return asked;
}

// A component on a loop of its own.
struct OnALoop {
  // Members are built in declaration order (loop, table, component), so the loop and the table
  // already exist when the component takes table.Seam() and loop.
  explicit OnALoop(lookup_test::TableResolver::Tables tables = lookup_test::ExampleTables())
      : table(std::move(tables)), component(table.Seam(), loop) {}

  // Runs the loop until the sink has heard `completions` LookupComplete events.
  bool Finish(const RecordingSink& sink, std::size_t completions = 1) {
    // Returns what RunUntil returns, and the tests assert it is true before they look at any
    // result.
    return fakes::RunUntil(loop, [&] { return sink.completed.size() >= completions; });
  }

  toolkit::PollReactor loop;
  lookup_test::TableResolver table;
  IPDNSLookUp component;
};

// A property that holds something other than a string yields "<not text>", so a wrong type shows
// up as a readable mismatch in the comparison.
std::string Text(IPDNSLookUp& component, DispId id) {
  DispatchValue value;
  EXPECT_EQ(component.GetProperty(id, value), DispatchStatus::Ok);
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : "<not text>";
}

struct LookupCase {
  const char* label;
  DispId trigger;  // kDispIdFindName or kDispIdFindAddress
  const char* input;
  const char* answer;
  // Exact events in the order the sink must hear them; an empty list means success raises nothing
  // besides LookupComplete.
  std::vector<std::string> events;
  // The questions as the table words them, after trimming and normalizing: "2001:DB8:0::7" is
  // asked as "name of 2001:db8::7". An empty list means the input was refused before anything was
  // asked.
  std::vector<std::string> asked;
};

// Each case starts with a stale answer in the result property: a failure must not leave it there.
TEST(IPDNSLookUpTest, LookupsLeaveTheAnswerOrEmptyTextAndRaiseOneEventPerFailure) {
  const LookupCase cases[] = {
      {"known address", kDispIdFindName, "192.0.2.7", "gw.example", {}, {"name of 192.0.2.7"}},
      {"blanks around the address", kDispIdFindName, " \t192.0.2.7 ", "gw.example", {},
       {"name of 192.0.2.7"}},
      {"address without a name", kDispIdFindName, "192.0.2.8", "",
       {"NameNotFound 192.0.2.8"}, {"name of 192.0.2.8"}},
      {"empty address", kDispIdFindName, "", "",
       {"LookupMessage -1 Enter an IP address to find its host name."}, {}},
      {"only blanks", kDispIdFindName, "   ", "",
       {"LookupMessage -1 Enter an IP address to find its host name."}, {}},
      {"name service without an answer", kDispIdFindName, "192.0.2.99", "",
       {"LookupMessage -1 No answer from the name service for 192.0.2.99"},
       {"name of 192.0.2.99"}},
      {"a name given as address", kDispIdFindName, "gw.example", "",
       {"LookupMessage -1 gw.example is not an IP address"}, {}},
      {"short form", kDispIdFindName, "10.1", "",
       {"LookupMessage -1 10.1 is not an IP address"}, {}},
      {"number above 255", kDispIdFindName, "192.0.2.256", "",
       {"LookupMessage -1 192.0.2.256 is not an IP address"}, {}},
      {"five numbers", kDispIdFindName, "1.2.3.4.5", "",
       {"LookupMessage -1 1.2.3.4.5 is not an IP address"}, {}},
      {"known name", kDispIdFindAddress, "gw.example", "192.0.2.7", {},
       {"address of gw.example"}},
      {"blanks around the name", kDispIdFindAddress, " gw.example\t", "192.0.2.7", {},
       {"address of gw.example"}},
      {"unknown name", kDispIdFindAddress, "missing.example", "",
       {"AddressNotFound missing.example"},
       {"address of missing.example", "IPv6 address of missing.example"}},
      {"IPv6 address", kDispIdFindName, "2001:DB8:0::7", "gw.example", {},
       {"name of 2001:db8::7"}},
      {"IPv6 address without a name", kDispIdFindName, "2001:db8::8", "",
       {"NameNotFound 2001:db8::8"}, {"name of 2001:db8::8"}},
      {"broken IPv6 text", kDispIdFindName, "2001:db8::g", "",
       {"LookupMessage -1 2001:db8::g is not an IP address"}, {}},
      {"name with an address of each family", kDispIdFindAddress, "gw.example", "192.0.2.7", {},
       {"address of gw.example"}},
      {"name with only an IPv6 address", kDispIdFindAddress, "v6.example", "2001:db8::6", {},
       {"address of v6.example", "IPv6 address of v6.example"}},
      {"empty name", kDispIdFindAddress, "", "",
       {"LookupMessage -1 Enter a host name to find its IP address."}, {}},
      {"only blanks as name", kDispIdFindAddress, " \t ", "",
       {"LookupMessage -1 Enter a host name to find its IP address."}, {}},
      // Without an IPv4 answer the IPv6 address is asked for too; without either, no answer.
      {"name service without an answer for the name", kDispIdFindAddress, " slow.example ", "",
       {"LookupMessage -1 No answer from the name service for slow.example"},
       {"address of slow.example", "IPv6 address of slow.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": \"" + c.input + "\"");
    OnALoop host;
    IPDNSLookUp& component = host.component;
    RecordingSink sink;
    component.Advise(&sink);
    const bool findName = c.trigger == kDispIdFindName;
    const DispId inputId = findName ? kDispIdHostAddress : kDispIdHostName;
    const DispId resultId = findName ? kDispIdHostName : kDispIdHostAddress;

    // With "stale answer" put first, an expected "" proves that a failed lookup emptied the result
    // property.
    ASSERT_EQ(component.PutProperty(resultId, std::string("stale answer")), DispatchStatus::Ok);
    ASSERT_EQ(component.PutProperty(inputId, std::string(c.input)), DispatchStatus::Ok);
    ASSERT_EQ(component.PutProperty(c.trigger, VariantBool{kVariantTrue}), DispatchStatus::Ok);
    // The put returns before any event fires; everything arrives later, from the loop.
    EXPECT_TRUE(sink.events.empty() && sink.completed.empty())
        << "the assignment only starts the lookup";
    EXPECT_TRUE(component.Busy());
    ASSERT_TRUE(host.Finish(sink));

    EXPECT_FALSE(component.Busy());
    // Exactly one LookupComplete per case, carrying the trigger's DispId, whether the lookup
    // succeeded or failed.
    EXPECT_EQ(sink.completed, std::vector<std::uint32_t>{c.trigger});
    EXPECT_EQ(Text(component, resultId), c.answer);
    EXPECT_EQ(Text(component, inputId), c.input) << "the input stays as it was put";
    EXPECT_EQ(sink.events, c.events);
    auto expectedAsked = c.asked;
    std::sort(expectedAsked.begin(), expectedAsked.end());
    // Asked only reads c.asked to see whether IPv6 questions are expected, so passing the unsorted
    // list is enough.
    EXPECT_EQ(Asked(host.table, c.asked), expectedAsked);
  }
}

// Only True (-1) starts a lookup; every other 16-bit value is accepted and does nothing.
TEST(IPDNSLookUpTest, OnlyTrueStartsALookup) {
  for (const DispId trigger : {kDispIdFindName, kDispIdFindAddress}) {
    for (const std::int16_t flag : {std::int16_t{0}, std::int16_t{1}, std::int16_t{-2},
                                    std::int16_t{32767}}) {
      SCOPED_TRACE("trigger " + std::to_string(trigger) + " value " + std::to_string(flag));
      OnALoop host;
      IPDNSLookUp& component = host.component;
      RecordingSink sink;
      component.Advise(&sink);
      ASSERT_EQ(component.PutProperty(kDispIdHostAddress, std::string("192.0.2.7")),
                DispatchStatus::Ok);
      ASSERT_EQ(component.PutProperty(kDispIdHostName, std::string("gw.example")),
                DispatchStatus::Ok);
      // The put succeeds, yet the checks below show that no lookup started: not busy, nothing
      // asked, no events and both properties unchanged.
      EXPECT_EQ(component.PutProperty(trigger, VariantBool{flag}), DispatchStatus::Ok);
      EXPECT_FALSE(component.Busy());
      EXPECT_TRUE(host.table.asked().empty());
      EXPECT_TRUE(sink.events.empty());
      EXPECT_EQ(Text(component, kDispIdHostAddress), "192.0.2.7");
      EXPECT_EQ(Text(component, kDispIdHostName), "gw.example");
    }
  }
}

TEST(IPDNSLookUpTest, DispatchRefusesUnknownMembersAndWrongTypes) {
  OnALoop host;
  IPDNSLookUp& component = host.component;
  DispatchValue value = std::string("untouched");

  // Neither an id the component does not know nor id 0 is found, and the failed get leaves value
  // untouched.
  EXPECT_EQ(component.GetProperty(0x68030004, value), DispatchStatus::MemberNotFound);
  EXPECT_EQ(component.PutProperty(0, std::string("x")), DispatchStatus::MemberNotFound);
  EXPECT_EQ(value, DispatchValue{std::string("untouched")});

  // Text properties refuse a VariantBool, and triggers refuse strings, even "True" and "-1",
  // without asking the resolver anything.
  EXPECT_EQ(component.PutProperty(kDispIdHostName, VariantBool{kVariantTrue}),
            DispatchStatus::TypeMismatch);
  EXPECT_EQ(component.PutProperty(kDispIdHostAddress, VariantBool{kVariantFalse}),
            DispatchStatus::TypeMismatch);
  EXPECT_EQ(component.PutProperty(kDispIdFindName, std::string("True")),
            DispatchStatus::TypeMismatch);
  EXPECT_EQ(component.PutProperty(kDispIdFindAddress, std::string("-1")),
            DispatchStatus::TypeMismatch);
  EXPECT_TRUE(host.table.asked().empty());

  // The triggers read as False.
  for (const DispId trigger : {kDispIdFindName, kDispIdFindAddress}) {
    // Trigger properties read back as False even though True was never put on them here.
    ASSERT_EQ(component.GetProperty(trigger, value), DispatchStatus::Ok);
    EXPECT_EQ(value, DispatchValue{VariantBool{kVariantFalse}});
  }
}

TEST(IPDNSLookUpTest, FailuresWithoutASinkOnlyEmptyTheResult) {
  OnALoop host;
  IPDNSLookUp& component = host.component;
  RecordingSink sink;
  component.Advise(&sink);
  // Advise(nullptr) replaces the earlier sink, so the failure below reaches no sink at all.
  component.Advise(nullptr);
  ASSERT_EQ(component.PutProperty(kDispIdHostName, std::string("old")), DispatchStatus::Ok);
  ASSERT_EQ(component.PutProperty(kDispIdHostAddress, std::string("not an address")),
            DispatchStatus::Ok);
  ASSERT_EQ(component.PutProperty(kDispIdFindName, VariantBool{kVariantTrue}),
            DispatchStatus::Ok);
  // With no sink to hear LookupComplete, the test waits for Busy to turn false instead.
  ASSERT_TRUE(fakes::RunUntil(host.loop, [&] { return !component.Busy(); }));
  // "not an address" fails, and the "old" host name is still emptied without a sink.
  EXPECT_EQ(Text(component, kDispIdHostName), "");
  EXPECT_TRUE(sink.events.empty());
}

// A lookup on a silent name server can be given up: nothing more comes of it, and the
// component is free for the next one at once.
TEST(IPDNSLookUpTest, AbandonGivesUpTheLookupWithoutAnEvent) {
  OnALoop host;
  IPDNSLookUp& component = host.component;
  RecordingSink sink;
  component.Advise(&sink);
  ASSERT_EQ(component.PutProperty(kDispIdHostName, std::string("gone.example")),
            DispatchStatus::Ok);
  ASSERT_EQ(component.PutProperty(kDispIdFindAddress, VariantBool{kVariantTrue}),
            DispatchStatus::Ok);
  // The test waits until the table has recorded the question, so the lookup is in flight when it
  // is abandoned.
  ASSERT_TRUE(fakes::RunUntil(host.loop, [&] { return !host.table.asked().empty(); }));
  component.Abandon();
  EXPECT_FALSE(component.Busy());
  // Release lets the table answer the question it was holding; the abandoned lookup must turn that
  // into neither an event nor a completion.
  host.table.Release();

  ASSERT_EQ(component.PutProperty(kDispIdHostName, std::string("gw.example")),
            DispatchStatus::Ok);
  ASSERT_EQ(component.PutProperty(kDispIdFindAddress, VariantBool{kVariantTrue}),
            DispatchStatus::Ok);
  ASSERT_TRUE(host.Finish(sink));
  // The abandoned lookup left no LookupComplete, so only the second lookup's completion is heard.
  EXPECT_EQ(sink.completed, std::vector<std::uint32_t>{kDispIdFindAddress}) << "the second only";
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(Text(component, kDispIdHostAddress), "192.0.2.7");
}

// In the window an event handler shows a modal box, inside which the user may start the other
// lookup on the same component. The outer event still carries its own input, and the inner
// lookup then runs to its own end.
TEST(IPDNSLookUpTest, ALookupStartedFromAnEventHandlerRunsToTheEnd) {
  OnALoop host;
  IPDNSLookUp& component = host.component;
  // Starts a FindAddress lookup from inside the NameNotFound handler, while the component is still
  // delivering the outer lookup's failure.
  struct ReenteringSink final : RecordingSink {
    void NameNotFound(std::string_view address) override {
      RecordingSink::NameNotFound(address);
      (void)component->PutProperty(kDispIdHostName, std::string("missing.example"));
      (void)component->PutProperty(kDispIdFindAddress, VariantBool{kVariantTrue});
      // This marker follows the inner start directly, which shows that both puts returned inside
      // the handler without raising the inner lookup's events.
      events.push_back("after inner start: " + std::string(address));
    }
    IPDNSLookUp* component = nullptr;
  } sink;
  sink.component = &component;
  component.Advise(&sink);

  ASSERT_EQ(component.PutProperty(kDispIdHostAddress, std::string("192.0.2.8")),
            DispatchStatus::Ok);
  ASSERT_EQ(component.PutProperty(kDispIdFindName, VariantBool{kVariantTrue}),
            DispatchStatus::Ok);
  // Waits for two completions, one from the outer lookup and one from the inner.
  ASSERT_TRUE(host.Finish(sink, 2));

  // The inner lookup's AddressNotFound comes only after the outer handler has returned.
  EXPECT_EQ(sink.events, (std::vector<std::string>{"NameNotFound 192.0.2.8",
                                                   "after inner start: 192.0.2.8",
                                                   "AddressNotFound missing.example"}));
  EXPECT_EQ(sink.completed, (std::vector<std::uint32_t>{kDispIdFindName, kDispIdFindAddress}));
  // The host name is the inner lookup's input, not the outer lookup's emptied result, because the
  // inner put came after the outer failure cleared it.
  EXPECT_EQ(Text(component, kDispIdHostName), "missing.example");
  // The inner lookup failed, so its result property, the address, ends empty.
  EXPECT_EQ(Text(component, kDispIdHostAddress), "");
}

}  // namespace
