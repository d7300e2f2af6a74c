/*
 * Gives runners and address families the names that test rows and failure messages print, with
 * FamilyName as the one mapping both paths use.
 */
#include "netlab/runner.h"

namespace netlab {

void PrintTo(const Runner& runner, std::ostream* out) { *out << runner.name; }

const char* FamilyName(platform::AddressFamily family) {
  // Any family other than Ipv6 is named Ipv4.
  return family == platform::AddressFamily::Ipv6 ? "Ipv6" : "Ipv4";
}

std::string FamilyRowName(const testing::TestParamInfo<platform::AddressFamily>& row) {
  return FamilyName(row.param);
}

}  // namespace netlab

void platform::PrintTo(AddressFamily family, std::ostream* out) {
  *out << netlab::FamilyName(family);
}
