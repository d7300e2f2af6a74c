#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/name_service.h"
#include "platform/resolver.h"

namespace lookup_test {

// A resolver that knows only the pairs it is given, gives no answer at all for the names and
// addresses in `unanswered`, is given up on while it looks up those in `abandoned`, and records
// what it was asked.
struct TableResolver {
  std::map<std::string, std::string> addressOfName;  // name -> dotted address
  std::map<std::string, std::string> nameOfAddress;  // dotted address -> name
  std::set<std::string> unanswered;                  // names and dotted addresses
  std::set<std::string> abandoned;                   // names and dotted addresses
  std::vector<std::string> asked;

  platform::NameService Seam() {
    return {[this](std::string_view name, const platform::WaitReadable&) {
              asked.push_back("address of " + std::string(name));
              if (unanswered.contains(std::string(name))) {
                return platform::AddressLookup::NoAnswer();
              }
              if (abandoned.contains(std::string(name))) {
                return platform::AddressLookup::Abandoned();
              }
              const auto found = addressOfName.find(std::string(name));
              if (found == addressOfName.end()) return platform::AddressLookup::NotFound();
              return platform::AddressLookup::Found(*platform::ParseIpv4(found->second));
            },
            [this](std::uint32_t address, const platform::WaitReadable&) {
              const std::string dotted = platform::FormatIpv4(address);
              asked.push_back("name of " + dotted);
              if (unanswered.contains(dotted)) return platform::NameLookup::NoAnswer();
              if (abandoned.contains(dotted)) return platform::NameLookup::Abandoned();
              const auto found = nameOfAddress.find(dotted);
              if (found == nameOfAddress.end()) return platform::NameLookup::NotFound();
              return platform::NameLookup::Found(found->second);
            }};
  }
};

// The names and addresses the unit tests look up.
inline TableResolver ExampleTable() {
  TableResolver table;
  table.addressOfName = {{"gw.example", "192.0.2.7"}};
  table.nameOfAddress = {{"192.0.2.7", "gw.example"}};
  table.unanswered = {"slow.example", "192.0.2.99"};
  table.abandoned = {"gone.example", "192.0.2.98"};
  return table;
}

}  // namespace lookup_test
