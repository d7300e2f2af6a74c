#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/name_service.h"
#include "platform/resolver.h"

namespace lookup_test {

// A resolver that knows only the pairs it is given, and records what it was asked.
struct TableResolver {
  std::map<std::string, std::string> addressOfName;  // name -> dotted address
  std::map<std::string, std::string> nameOfAddress;  // dotted address -> name
  std::vector<std::string> asked;

  platform::NameService Seam() {
    return {[this](std::string_view name) -> std::optional<std::uint32_t> {
              asked.push_back("address of " + std::string(name));
              const auto found = addressOfName.find(std::string(name));
              if (found == addressOfName.end()) return std::nullopt;
              return platform::ParseIpv4(found->second);
            },
            [this](std::uint32_t address) -> std::optional<std::string> {
              const std::string dotted = platform::FormatIpv4(address);
              asked.push_back("name of " + dotted);
              const auto found = nameOfAddress.find(dotted);
              if (found == nameOfAddress.end()) return std::nullopt;
              return found->second;
            }};
  }
};

// The names and addresses the unit tests look up.
inline TableResolver ExampleTable() {
  TableResolver table;
  table.addressOfName = {{"gw.example", "192.0.2.7"}};
  table.nameOfAddress = {{"192.0.2.7", "gw.example"}};
  return table;
}

}  // namespace lookup_test
