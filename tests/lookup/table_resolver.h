#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "platform/name_service.h"

namespace lookup_test {

// A resolver that knows only the pairs it is given, gives no answer at all for the names and
// addresses in `unanswered`, is given up on while it looks up those in `abandoned`, and records
// what it was asked. A name may have addresses of both families; the first of the family asked
// for is its answer.
struct TableResolver {
  std::multimap<std::string, std::string> addressOfName;  // name -> address text, in order
  std::map<std::string, std::string> nameOfAddress;       // canonical address text -> name
  std::set<std::string> unanswered;                       // names and canonical addresses
  std::set<std::string> abandoned;                        // names and canonical addresses
  std::vector<std::string> asked;

  platform::NameService Seam() {
    return {[this](std::string_view name, platform::AddressFamily family,
                   const platform::WaitReadable&) {
              const bool ipv6 = family == platform::AddressFamily::Ipv6;
              asked.push_back(std::string(ipv6 ? "IPv6 address of " : "address of ") +
                              std::string(name));
              if (unanswered.contains(std::string(name))) {
                return platform::AddressLookup::NoAnswer();
              }
              if (abandoned.contains(std::string(name))) {
                return platform::AddressLookup::Abandoned();
              }
              const auto [first, last] = addressOfName.equal_range(std::string(name));
              for (auto it = first; it != last; ++it) {
                const auto address = platform::ParseIpAddress(it->second);
                if (address && address->family() == family) {
                  return platform::AddressLookup::Found(*address);
                }
              }
              return platform::AddressLookup::NotFound();
            },
            [this](const platform::IpAddress& address, const platform::WaitReadable&) {
              const std::string text = platform::FormatIpAddress(address);
              asked.push_back("name of " + text);
              if (unanswered.contains(text)) return platform::NameLookup::NoAnswer();
              if (abandoned.contains(text)) return platform::NameLookup::Abandoned();
              const auto found = nameOfAddress.find(text);
              if (found == nameOfAddress.end()) return platform::NameLookup::NotFound();
              return platform::NameLookup::Found(found->second);
            }};
  }
};

// The names and addresses the unit tests look up: gw.example has an address of each family,
// v6.example only an IPv6 one.
inline TableResolver ExampleTable() {
  TableResolver table;
  table.addressOfName = {
      {"gw.example", "192.0.2.7"}, {"gw.example", "2001:db8::7"}, {"v6.example", "2001:db8::6"}};
  table.nameOfAddress = {{"192.0.2.7", "gw.example"}, {"2001:db8::7", "gw.example"}};
  table.unanswered = {"slow.example", "192.0.2.99"};
  table.abandoned = {"gone.example", "192.0.2.98"};
  return table;
}

}  // namespace lookup_test
