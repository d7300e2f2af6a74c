/*
 * Checks that AddressNames asks the name service for each node's reverse name at most once,
 * however often that node is wanted, and never for a node already named through Know. The lookups
 * answer on a virtual-clock loop, so `pending` stays true until RunUntil has let them finish.
 */
#include "tracing/address_names.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/loop_names.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"

namespace {

platform::IpAddress Address(const char* text) { return *platform::ParseIpAddress(text); }

// However often a node answers, its name is asked for once; a name known from elsewhere is not
// asked for at all.
TEST(AddressNamesTest, AsksOncePerNode) {
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  auto asked = std::make_shared<fakes::LoopNames>(
      [](const std::string&, platform::AddressFamily) { return platform::AddressLookup::NotFound(); },
      [](const platform::IpAddress& address) {
        return address == Address("10.0.0.1") ? platform::NameLookup::Found("r1.example")
                                              : platform::NameLookup::NotFound();
      });
  tracing::AddressNames names(loop, fakes::LoopNames::Service(asked));
  names.Know(Address("10.0.0.3"), "known.example");
  // Nine Want calls over three nodes, yet only two addresses may reach the service.
  for (int round = 0; round < 3; ++round) {
    for (const char* node : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) names.Want(Address(node));
  }
  // True before the loop runs, since no answer can arrive off the loop.
  EXPECT_TRUE(names.pending());
  ASSERT_TRUE(fakes::RunUntil(loop, [&] { return !names.pending(); }));
  EXPECT_EQ(asked->Asked(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(names.Find(Address("10.0.0.1")), "r1.example");
  // A NotFound answer leaves the node with no name at all, not an empty one.
  EXPECT_EQ(names.Find(Address("10.0.0.2")), std::nullopt);
  EXPECT_EQ(names.Find(Address("10.0.0.3")), "known.example");
  // The answered node is not asked again, so nothing becomes pending.
  names.Want(Address("10.0.0.1"));
  EXPECT_FALSE(names.pending());
}

}  // namespace
