// Name lookups as requests: they start at once, answer through a descriptor, and can be given up
// by dropping them.

#include "platform/names/name_service.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace {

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

// Text that is an address stands for itself, in its own family only, whatever answers the rest:
// the name service is not asked.
TEST(NameServiceTest, AddressTextIsAnsweredWithoutAsking) {
  const struct {
    const char* text;
    std::optional<AddressFamily> only;
    const char* address;  // nullptr: not found
  } cases[] = {
      {"192.0.2.7", std::nullopt, "192.0.2.7"},
      {"2001:DB8::7", std::nullopt, "2001:db8::7"},
      {"fe80::1%1", std::nullopt, "fe80::1%1"},
      {"192.0.2.7", AddressFamily::Ipv6, nullptr},
      {"2001:db8::7", AddressFamily::Ipv4, nullptr},
      {"127.1", std::nullopt, nullptr},
      {"0x7f.0.0.1", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  const auto asked = std::make_shared<std::atomic<int>>(0);
  const platform::NameService names(
      [asked](const std::string&, AddressFamily) {
        ++*asked;
        return Found("198.51.100.1");
      },
      [](const IpAddress&) { return platform::NameLookup::NotFound(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    auto request = names.Resolve(c.text, c.only);
    const auto answer = Answer(*request);
    ASSERT_TRUE(answer);
    if (c.address == nullptr) {
      EXPECT_EQ(answer->status, platform::LookupStatus::NotFound);
    } else {
      ASSERT_TRUE(answer->found());
      EXPECT_EQ(answer->value, *platform::ParseIpAddress(c.address));
    }
  }
  EXPECT_EQ(asked->load(), 0);
}

}  // namespace
