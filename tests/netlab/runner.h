#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "netlab/command.h"
#include "netlab/sysctl.h"
#include "platform/address/ip_address.h"

// The rows that suites on real kernels and simulated paths share: who runs the program and on
// which family, written once so that every suite names its rows alike.
namespace netlab {

// Who runs the program under test, and the socket that leaves it: root gets a raw socket where
// ping sockets are closed to it, nobody a ping socket where they are open.
struct Runner {
  const char* name;
  Identity identity;
  PingGroups pingGroups;
};
// Test names and failure messages show the runner's name.
void PrintTo(const Runner& runner, std::ostream* out);

inline constexpr Runner kRootOnRawSocket{"RootOnRawSocket", Identity::Root, PingGroups::Nobody};
inline constexpr Runner kNobodyOnPingSocket{"NobodyOnPingSocket", Identity::Nobody,
                                            PingGroups::Everyone};

// "Ipv4" or "Ipv6", as the names of test rows carry a family.
const char* FamilyName(platform::AddressFamily family);

// Both families, for a suite whose parameter is the family; its rows named by FamilyRowName.
inline auto BothFamilies() {
  return testing::Values(platform::AddressFamily::Ipv4, platform::AddressFamily::Ipv6);
}
std::string FamilyRowName(const testing::TestParamInfo<platform::AddressFamily>& row);

// Every row of `rows` on both families, for a suite whose parameter is a tuple of a row (a
// struct with a `name`) and a family; its tests named "<name>_Ipv4" and "<name>_Ipv6" by
// RowAndFamilyName.
template <class Rows>
auto OnBothFamilies(Rows rows) {
  return testing::Combine(rows, BothFamilies());
}
struct RowAndFamilyName {
  template <class Row>
  std::string operator()(
      const testing::TestParamInfo<std::tuple<Row, platform::AddressFamily>>& row) const {
    return std::string(std::get<0>(row.param).name) + "_" + FamilyName(std::get<1>(row.param));
  }
};

// Root on a raw socket and nobody on a ping socket, each on both families: the four rows of a
// suite whose parameter is a RunnerAndFamily, named by RowAndFamilyName.
using RunnerAndFamily = std::tuple<Runner, platform::AddressFamily>;
inline auto RootAndNobodyOnBothFamilies() {
  return OnBothFamilies(testing::Values(kRootOnRawSocket, kNobodyOnPingSocket));
}

}  // namespace netlab

namespace platform {
// Test messages show a family as its name, not its bytes.
void PrintTo(AddressFamily family, std::ostream* out);
}  // namespace platform
