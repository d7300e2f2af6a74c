// Name lookups as requests: they start at once, answer on the resolver pool's few threads
// through a descriptor, and can be given up by dropping them.

#include "platform/names/name_service.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/names/resolver_pool.h"
#include "support/process_counts.h"

namespace {

using fakes::OpenDescriptors;
using fakes::Threads;

using Clock = std::chrono::steady_clock;
using platform::AddressFamily;
using platform::AddressLookup;
using platform::IpAddress;

// Holds calls until the test lets them go.
class Gate {
 public:
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Whether `done` comes true within two seconds.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto giveUp = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits for the request's descriptor and takes its answer.
template <typename Request>
auto Answer(Request& request) {
  pollfd p{request.descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 2000), 1) << "no answer within two seconds";
  return request.Take();
}

AddressLookup Found(const char* text) {
  return AddressLookup::Found(*platform::ParseIpAddress(text));
}

// How a resolution picks among the answers of the two families, which are asked at once.
TEST(NameServiceTest, ResolutionTakesIpv4FirstAndTellsNoAnswerApart) {
  using Status = platform::LookupStatus;
  const struct {
    const char* name;
    AddressLookup ipv4;
    AddressLookup ipv6;
    Status status;
    const char* address;
  } cases[] = {
      {"both", Found("192.0.2.1"), Found("2001:db8::1"), Status::Found, "192.0.2.1"},
      {"IPv6 only", AddressLookup::NotFound(), Found("2001:db8::1"), Status::Found, "2001:db8::1"},
      {"IPv6 while IPv4 had no answer", AddressLookup::NoAnswer(), Found("2001:db8::1"),
       Status::Found, "2001:db8::1"},
      {"neither, IPv4 without an answer", AddressLookup::NoAnswer(), AddressLookup::NotFound(),
       Status::NoAnswer, nullptr},
      {"neither, IPv6 without an answer", AddressLookup::NotFound(), AddressLookup::NoAnswer(),
       Status::NoAnswer, nullptr},
      {"neither", AddressLookup::NotFound(), AddressLookup::NotFound(), Status::NotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::NameService names(
        [&c](const std::string&, AddressFamily family) {
          return family == AddressFamily::Ipv4 ? c.ipv4 : c.ipv6;
        },
        [](const IpAddress&) { return platform::NameLookup::NotFound(); });
    auto request = names.Resolve("host.example");
    const auto answer = Answer(*request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.address != nullptr) {
      EXPECT_EQ(answer->value, *platform::ParseIpAddress(c.address));
    }
  }
}

// A silent name server costs one wait for a resolution, not one per family: both are asked
// before either answers.
TEST(NameServiceTest, BothFamiliesAreAskedAtOnce) {
  const auto gate = std::make_shared<Gate>();
  const auto asked = std::make_shared<std::atomic<int>>(0);
  const platform::NameService names(
      [gate, asked](const std::string&, AddressFamily) {
        ++*asked;
        gate->Pass();
        return AddressLookup::NoAnswer();
      },
      [](const IpAddress&) { return platform::NameLookup::NotFound(); });
  auto request = names.Resolve("silent.example");
  EXPECT_TRUE(Eventually([&] { return asked->load() == 2; }));
  gate->Open();
  const auto answer = Answer(*request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, platform::LookupStatus::NoAnswer);
}

// A request given up while its call blocks leaves nothing behind once the call ends; the pool
// stays within its bound however many calls block at once, and later requests still answer.
TEST(NameServiceTest, AbandonedRequestsCloseAndThePoolStaysBounded) {
  const auto gate = std::make_shared<Gate>();
  const platform::NameService names(
      [gate](const std::string& name, AddressFamily family) {
        if (name == "held.example") gate->Pass();
        return family == AddressFamily::Ipv4 ? Found("192.0.2.1") : AddressLookup::NotFound();
      },
      [](const IpAddress&) { return platform::NameLookup::Found("node.example"); });
  // Let the pool start the threads that first requests start. A request's descriptor closes
  // once its thread lets go of it, a moment after its answer.
  const int descriptors = OpenDescriptors();
  (void)Answer(*names.NameOf(IpAddress::Ipv4(1)));
  ASSERT_TRUE(Eventually([&] { return OpenDescriptors() == descriptors; }));
  for (int i = 0; i < 3 * platform::kResolverThreads; ++i) {
    (void)names.AddressOf("held.example", AddressFamily::Ipv4);  // dropped at once
  }
  EXPECT_LE(platform::ResolverPoolThreads(), platform::kResolverThreads);
  gate->Open();
  auto later = names.NameOf(IpAddress::Ipv4(2));
  const auto answer = Answer(*later);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "node.example");
  later.reset();
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == descriptors; }));
  for (int i = 0; i < 50; ++i) (void)Answer(*names.AddressOf("x.example", AddressFamily::Ipv4));
  EXPECT_LE(platform::ResolverPoolThreads(), platform::kResolverThreads)
      << "threads are reused, not started per lookup";
}

}  // namespace
