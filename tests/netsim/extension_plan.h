#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the routers of a simulated path say about themselves in the extensions (RFC 4884) of
// their time-exceeded errors, and the faults some of them make there.
namespace netsim {

// The incoming interface a router names: with the router's own address.
struct RouterInterface {
  std::string name;
  std::uint32_t index = 0;
  std::uint32_t mtu = 0;

  bool operator==(const RouterInterface&) const = default;
};

struct RouterExtensions {
  std::vector<std::uint32_t> labels;  // the label stack, top first; the last one is the bottom
  std::optional<RouterInterface> incoming;
  bool badChecksum = false;    // the extension's checksum broken
  bool withoutLength = false;  // no RFC 4884 length: the extension where old routers put it

  bool operator==(const RouterExtensions&) const = default;
};

// By 1-based hop.
using ExtensionPlan = std::map<std::size_t, RouterExtensions>;

// Parses comma-separated HOP:ITEM, where ITEM is one of
//   mpls=LABEL[/LABEL...]   a label stack, top first
//   iface=NAME/INDEX/MTU    the incoming interface, with the router's address
//   bad-checksum            the extension's checksum broken
//   no-length               the extension sent without the RFC 4884 length
// Items of one hop add up. Returns nullopt and sets `problem` on bad text.
std::optional<ExtensionPlan> ParseExtensions(std::string_view text, std::string& problem);

}  // namespace netsim
