// The resolver pool: a lookup starts at once however many others a silent name server holds,
// a lookup given up frees its place, idle threads end, and every thread runs without
// capabilities under the name "resolver".

#include "platform/names/resolver_pool.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/names/name_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::AddressFamily;
using platform::AddressLookup;
using platform::IpAddress;
using platform::kResolverJobsInFlight;

// Far longer than "at once" may take on a busy machine under a sanitizer, far shorter than the
// silence the held lookups wait out.
constexpr auto kAtOnce = 1s;
constexpr auto kRetired = platform::kResolverIdleTime + 10s;

// A silent name server: holds the calls that reach it until the test ends them.
struct Silence {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool over = false;

  void Wait() {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [this] { return over; });
    --held;
    changed.notify_all();
  }
  // Whether `count` calls are held within `limit`.
  bool Holds(int count, Clock::duration limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return held == count; });
  }
  void End() {
    const std::lock_guard lock(mutex);
    over = true;
    changed.notify_all();
  }
};

// "silent.example" waits on the silence and then has no answer; any other name is 192.0.2.1.
platform::NameService Names(const std::shared_ptr<Silence>& silence) {
  return platform::NameService(
      [silence](const std::string& name, AddressFamily family) {
        if (name == "silent.example") {
          silence->Wait();
          return AddressLookup::NoAnswer();
        }
        return family == AddressFamily::Ipv4
                   ? AddressLookup::Found(*platform::ParseIpAddress("192.0.2.1"))
                   : AddressLookup::NotFound();
      },
      [](const IpAddress&) { return platform::NameLookup::Found("node.example"); });
}

// Whether the request answers within `limit`.
bool AnswersWithin(const platform::AddressRequest& request, Clock::duration limit) {
  pollfd p{request.descriptor(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            limit).count())) == 1;
}

template <typename Predicate>
bool Eventually(Predicate done, Clock::duration limit) {
  const auto giveUp = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct ResolverPoolTest : ::testing::Test {
  // Each test starts from a pool without threads: no earlier test's thread can stand in.
  ResolverPoolTest() {
    EXPECT_TRUE(Eventually([] { return platform::ResolverPoolThreads() == 0; }, kRetired));
  }
  ~ResolverPoolTest() override { silence->End(); }

  std::shared_ptr<Silence> silence = std::make_shared<Silence>();
  platform::NameService names = Names(silence);
};

// However many lookups the silence holds, up to the bound, given up or still waited for, the
// next one starts and answers at once.
TEST_F(ResolverPoolTest, ALookupNeverWaitsBehindHeldOnes) {
  const struct {
    const char* name;
    int held;
    bool givenUp;
  } rows[] = {
      {"six waited for, as many as the pool once had", 6, false},
      {"eight given up", 8, true},
      {"64 lookups of both families, waited for", 2 * 64, false},
  };
  std::vector<std::unique_ptr<platform::AddressRequest>> waited;
  int held = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Given-up lookups still hold their threads; the waited-for ones of earlier rows go first.
    waited.clear();
    std::vector<std::unique_ptr<platform::AddressRequest>> requests;
    for (int i = 0; i < row.held; ++i) {
      requests.push_back(names.AddressOf("silent.example", AddressFamily::Ipv4));
    }
    held += row.held;
    ASSERT_TRUE(silence->Holds(held)) << "each held lookup got a thread of its own";
    if (!row.givenUp) waited = std::move(requests);
    requests.clear();
    const auto asked = Clock::now();
    const auto fresh = names.Resolve("fresh.example");
    EXPECT_TRUE(AnswersWithin(*fresh, kAtOnce));
    std::cout << "  " << row.name << ": answered after "
              << std::chrono::duration<double, std::milli>(Clock::now() - asked).count()
              << " ms\n";
  }
  silence->End();
  EXPECT_TRUE(silence->Holds(0));
}

// Beyond the bound a lookup waits for a place, and takes one as soon as a held lookup is given
// up, long before the silence ends.
TEST_F(ResolverPoolTest, BeyondTheBoundALookupTakesThePlaceOfOneGivenUp) {
  std::vector<std::unique_ptr<platform::AddressRequest>> waited;
  for (int i = 0; i < kResolverJobsInFlight; ++i) {
    waited.push_back(names.AddressOf("silent.example", AddressFamily::Ipv4));
  }
  ASSERT_TRUE(silence->Holds(kResolverJobsInFlight));
  const auto beyond = names.AddressOf("fresh.example", AddressFamily::Ipv4);
  EXPECT_FALSE(AnswersWithin(*beyond, 200ms)) << "the bound holds";
  waited.pop_back();
  EXPECT_TRUE(AnswersWithin(*beyond, kAtOnce));
}

// Both families of a name are asked side by side, also while the pool's threads are busy.
TEST_F(ResolverPoolTest, BothFamiliesOfANameRunSideBySide) {
  const auto heldFirst = names.AddressOf("silent.example", AddressFamily::Ipv4);
  ASSERT_TRUE(silence->Holds(1));
  const auto both = names.Resolve("silent.example");
  EXPECT_TRUE(silence->Holds(3, kAtOnce)) << "both families asked at once";
}

// Threads of lookups given up end once their call returns; idle ones end after a while.
TEST_F(ResolverPoolTest, ThreadsEndOnceTheirWorkIsDoneOrGivenUp) {
  std::vector<std::unique_ptr<platform::AddressRequest>> givenUp;
  for (int i = 0; i < 8; ++i) {
    givenUp.push_back(names.AddressOf("silent.example", AddressFamily::Ipv4));
  }
  ASSERT_TRUE(silence->Holds(8));
  givenUp.clear();
  EXPECT_EQ(platform::ResolverPoolThreads(), 8);
  silence->End();
  EXPECT_TRUE(Eventually([] { return platform::ResolverPoolThreads() == 0; }, kAtOnce))
      << "a thread whose lookup was given up ends after its call, without idling";

  auto answered = names.AddressOf("fresh.example", AddressFamily::Ipv4);
  ASSERT_TRUE(AnswersWithin(*answered, kAtOnce));
  answered.reset();
  EXPECT_EQ(platform::ResolverPoolThreads(), 1) << "an answered lookup's thread waits for more";
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(AnswersWithin(*names.AddressOf("fresh.example", AddressFamily::Ipv4), kAtOnce));
  }
  EXPECT_LE(platform::ResolverPoolThreads(), 2) << "one after the other, threads are reused";
  EXPECT_TRUE(Eventually([] { return platform::ResolverPoolThreads() == 0; }, kRetired))
      << "an idle thread ends";
}

// What /proc says of each thread named "resolver": its capability sets, one line.
std::vector<std::string> ResolverThreadSets() {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "resolver") continue;
    std::ifstream status(task.path() / "status");
    std::string sets;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("CapInh:") || line.starts_with("CapPrm:") ||
          line.starts_with("CapEff:")) {
        sets += line + " ";
      }
    }
    found.push_back(sets);
  }
  return found;
}

// Whatever this test process holds (root holds everything), a resolver thread holds nothing.
TEST_F(ResolverPoolTest, ThreadsAreNamedAndHoldNoCapability) {
  std::vector<std::unique_ptr<platform::AddressRequest>> held;
  for (int i = 0; i < 3; ++i) held.push_back(names.AddressOf("silent.example", AddressFamily::Ipv4));
  ASSERT_TRUE(silence->Holds(3));
  const auto sets = ResolverThreadSets();
  EXPECT_EQ(sets.size(), 3u);
  for (const auto& line : sets) {
    EXPECT_EQ(line,
              "CapInh:\t0000000000000000 CapPrm:\t0000000000000000 CapEff:\t0000000000000000 ");
  }
}

}  // namespace
