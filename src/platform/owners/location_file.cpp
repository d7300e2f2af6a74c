#include "platform/owners/location_file.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// The file: magic and version, then the header, then the sections that the header places.
constexpr std::string_view kMagic = "LOCDBXX";
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kSignatureMax = 2048;
// Header: created_at (8 bytes), vendor, description, license, then offset and length of each
// section (4 bytes each), the two signature lengths (2 bytes each), both signatures and 32
// bytes of padding. Every number is big-endian.
constexpr std::size_t kCreatedAt = kMagicSize;
constexpr std::size_t kVendor = kCreatedAt + 8;
constexpr std::size_t kSections = kVendor + 3 * 4;
constexpr std::size_t kSignatureLengths = kSections + 10 * 4;
constexpr std::size_t kHeaderEnd = kSignatureLengths + 2 * 2 + 2 * kSignatureMax + 32;

// The sections in the order the header lists them, with the size of their records.
enum Section { kAses, kNetworks, kNodes, kCountries, kPool, kSectionCount };
constexpr std::array<std::size_t, kSectionCount> kRecordSize = {8, 12, 12, 8, 1};
constexpr std::array<const char*, kSectionCount> kSectionName = {
    "AS list", "network list", "network tree", "country list", "string pool"};

// A tree node: the index of the next node for a 0 bit, for a 1 bit (0: none), and the network
// it holds (kNoNetwork: none).
constexpr std::size_t kZeroChild = 0;
constexpr std::size_t kOneChild = 4;
constexpr std::size_t kNodeNetwork = 8;
constexpr std::uint32_t kNoNetwork = 0xffffffff;
// An AS record: its number, then its name in the pool; a country record: two codes, then its
// name.
constexpr std::size_t kAsName = 4;
constexpr std::size_t kCountryName = 4;
// The last second the system's clock can hold (in 2262): a later creation time is no time.
constexpr auto kLatestCreation = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
        .count());
// An address has 128 bits, one branch each; a tree deeper than that has no address to walk it.
constexpr int kMaxDepth = 128;

std::uint64_t BigEndian(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | std::to_integer<std::uint8_t>(bytes[at + i]);
  return value;
}

std::uint32_t Read32(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(BigEndian(bytes, at, 4));
}

class Checker {
 public:
  explicit Checker(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::optional<std::string> Problem() {
    if (bytes_.size() < kMagicSize) return "too short for a location database";
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
      if (std::to_integer<char>(bytes_[i]) != kMagic[i]) return "not a location database";
    }
    const auto version = std::to_integer<std::uint8_t>(bytes_[kMagic.size()]);
    if (version != kVersion) return "format version " + std::to_string(version) + " is not known";
    if (bytes_.size() < kHeaderEnd) return "truncated header";
    if (BigEndian(bytes_, kCreatedAt, 8) > kLatestCreation) return "creation time out of range";
    for (std::size_t k = 0; k < 2; ++k) {
      if (BigEndian(bytes_, kSignatureLengths + 2 * k, 2) > kSignatureMax) return "signature too long";
    }
    if (auto problem = PlaceSections()) return problem;
    if (auto problem = CheckStrings()) return problem;
    return CheckTree();
  }

 private:
  std::optional<std::string> PlaceSections() {
    for (std::size_t k = 0; k < kSectionCount; ++k) {
      const std::uint64_t offset = Read32(bytes_, kSections + 8 * k);
      const std::uint64_t length = Read32(bytes_, kSections + 8 * k + 4);
      if (offset + length > bytes_.size()) return std::string(kSectionName[k]) + " beyond the end";
      if (length % kRecordSize[k] != 0) return std::string(kSectionName[k]) + " of a partial record";
      sections_[k] = bytes_.subspan(offset, length);
    }
    const auto pool = sections_[kPool];
    if (!pool.empty() && pool.back() != std::byte{0}) return "string pool not ended";
    return std::nullopt;
  }

  // Whether the pool offset read at `at` of `where` starts a string of the pool.
  [[nodiscard]] bool InPool(std::span<const std::byte> where, std::size_t at) const {
    return Read32(where, at) < sections_[kPool].size();
  }

  std::optional<std::string> CheckStrings() const {
    for (std::size_t k = 0; k < 3; ++k) {
      if (!InPool(bytes_, kVendor + 4 * k)) return "header names a string outside the pool";
    }
    const auto ases = sections_[kAses];
    for (std::size_t at = 0; at < ases.size(); at += kRecordSize[kAses]) {
      if (!InPool(ases, at + kAsName)) return "AS name outside the string pool";
    }
    const auto countries = sections_[kCountries];
    for (std::size_t at = 0; at < countries.size(); at += kRecordSize[kCountries]) {
      if (!InPool(countries, at + kCountryName)) return "country name outside the string pool";
    }
    return std::nullopt;
  }

  // Walks the tree from its root, depth first: every node once, none deeper than an address
  // is long.
  std::optional<std::string> CheckTree() const {
    const auto nodes = sections_[kNodes];
    const std::size_t count = nodes.size() / kRecordSize[kNodes];
    const std::size_t networks = sections_[kNetworks].size() / kRecordSize[kNetworks];
    if (count == 0) return "empty network tree";
    std::vector<bool> seen(count, false);
    std::vector<std::pair<std::size_t, int>> pending{{0, 0}};
    seen[0] = true;
    while (!pending.empty()) {
      const auto [node, depth] = pending.back();
      pending.pop_back();
      const std::size_t at = node * kRecordSize[kNodes];
      const std::uint32_t network = Read32(nodes, at + kNodeNetwork);
      if (network != kNoNetwork && network >= networks) {
        return "network tree names a network out of range at node " + std::to_string(node);
      }
      for (const std::size_t side : {kZeroChild, kOneChild}) {
        const std::uint32_t child = Read32(nodes, at + side);
        if (child == 0) continue;
        if (child >= count) return "network tree out of range at node " + std::to_string(node);
        if (depth >= kMaxDepth) return "network tree too deep at node " + std::to_string(node);
        if (seen[child]) return "network tree loops at node " + std::to_string(node);
        seen[child] = true;
        pending.emplace_back(child, depth + 1);
      }
    }
    return std::nullopt;
  }

  std::span<const std::byte> bytes_;
  std::array<std::span<const std::byte>, kSectionCount> sections_{};
};

}  // namespace

std::variant<LocationFileFacts, std::string> CheckLocationFile(std::span<const std::byte> bytes) {
  Checker checker(bytes);
  if (auto problem = checker.Problem()) return *problem;
  return LocationFileFacts{static_cast<std::int64_t>(BigEndian(bytes, kCreatedAt, 8))};
}

}  // namespace platform
