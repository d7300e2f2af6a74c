// The owner lookup against the system's location database (or the one given): the time to open
// and check it once, then 100,000 lookups of addresses drawn at random, IPv4 and IPv6, each
// timed; how many the database covers. Prints a Markdown table.
//   owners_bench [--location-db FILE] [--lookups N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/owners/owners.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kDefaultLookups = 100000;
// With at least one lookup per family, as main's clamp ensures, the sorts and indexes in Time
// never see an empty vector.
constexpr std::uint64_t kSeed = 20261214;

double Us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Addresses of both families, drawn once: IPv4 from the whole space, IPv6 from 2000::/4 where
// the Internet's networks are.
std::vector<platform::IpAddress> Draw(int count, platform::AddressFamily family) {
  // Every call starts a new generator from the same seed, so each run draws the same addresses,
  // and both families consume the same random stream.
  std::mt19937_64 random(kSeed);
  std::vector<platform::IpAddress> addresses;
  addresses.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (family == platform::AddressFamily::Ipv4) {
      // Only the low 32 bits of each 64-bit draw become the IPv4 address.
      addresses.push_back(platform::IpAddress::Ipv4(static_cast<std::uint32_t>(random())));
    } else {
      platform::IpAddress::Ipv6Bytes bytes{};
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      // Keeps the low nibble of the first byte and forces the high nibble to 2; for example, a
      // drawn 0xa7 becomes 0x27.
      bytes[0] = static_cast<std::uint8_t>(0x20 | (bytes[0] & 0x0f));
      addresses.push_back(platform::IpAddress::Ipv6(bytes));
    }
  }
  return addresses;
}

// Microsecond figures for one family's lookups; covered counts the lookups whose Find result tests
// true.
struct Figures {
  double meanUs, medianUs, p99Us, maxUs;
  int covered;
};

// Each Find is timed alone, so the two clock reads count in every sample; the mean is summed
// before sorting, and then the sorted vector gives the median, p99 and max by index (100,000
// lookups: indexes 50,000 and 99,000).
Figures Time(const platform::Owners& owners, const std::vector<platform::IpAddress>& addresses) {
  std::vector<double> each;
  each.reserve(addresses.size());
  int covered = 0;
  for (const auto& address : addresses) {
    const auto start = Steady::now();
    const auto owner = owners.Find(address);
    each.push_back(Us(Steady::now() - start));
    if (owner) ++covered;
  }
  double sum = 0;
  for (const double us : each) sum += us;
  std::sort(each.begin(), each.end());
  return {sum / static_cast<double>(each.size()), each[each.size() / 2],
          each[each.size() * 99 / 100], each.back(), covered};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string_view> given;
  int lookups = kDefaultLookups;
  // Flags are read in pairs: a flag left without a value is dropped, and a repeated flag keeps its
  // last value; a non-numeric count is read as 0 and clamped to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--location-db") given = argv[i + 1];
    if (flag == "--lookups") lookups = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string path = platform::LocationDatabasePath(given);
  // The open time covers the database's opening and its check together.
  const auto start = Steady::now();
  auto opened = platform::Owners::Open(path);
  const auto openUs = Us(Steady::now() - start);
  // Open returns either the owners or a problem; on a problem, the bench reports it and stops
  // before any lookup.
  if (const auto* problem = std::get_if<platform::OwnersProblem>(&opened)) {
    std::fprintf(stderr, "owners_bench: %s\n", problem->Describe().c_str());
    return 1;
  }
  const auto& owners = std::get<platform::Owners>(opened);
  std::printf("Database %s, made %s; opened and checked in %.1f ms.\n\n", path.c_str(),
              platform::DayText(owners.created()).c_str(), openUs / 1000.0);
  std::printf("| family | lookups | with an owner | mean µs | median µs | p99 µs | max µs |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const auto family : {platform::AddressFamily::Ipv4, platform::AddressFamily::Ipv6}) {
    const auto addresses = Draw(lookups, family);
    const Figures f = Time(owners, addresses);
    std::printf("| %s | %d | %d | %.2f | %.2f | %.2f | %.1f |\n",
                family == platform::AddressFamily::Ipv4 ? "IPv4" : "IPv6", lookups, f.covered,
                f.meanUs, f.medianUs, f.p99Us, f.maxUs);
  }
  return 0;
}
