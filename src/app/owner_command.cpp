/*
 * Answers `ipdns owner`: a special-purpose address is named without the database; any other valid
 * address is looked up in the opened database and printed with its network. With the info flag,
 * the database's path, creation day and vendor are printed instead.
 */
#include "app/owner_command.h"

#include <cstdio>

#include "app/checked_output.h"
#include "app/exit_status.h"
#include "app/owner_database.h"
#include "platform/owners/special_address.h"

namespace app {

namespace {

int Info(const platform::Owners& owners) {
  std::string text = "location database: " + owners.path() + "\n";
  text += "made: " + platform::DayText(owners.created()) + "\n";
  // The vendor line is left out when the database names none.
  if (!owners.vendor().empty()) text += "vendor: " + owners.vendor() + "\n";
  WriteOut(stdout, text);
  return kExitComplete;
}

}  // namespace

int Owner(const OwnerArgs& args) {
  std::optional<platform::IpAddress> address;
  // With the info flag the address is never parsed; the Info branch below returns before address
  // would be read.
  if (!args.info) {
    address = platform::ParseIpAddress(args.address);
    if (!address) {
      return Usage("owner takes an IPv4 or IPv6 address, not \"" + args.address + "\"", "owner");
    }
    // Named without the database, which need not be there for it.
    if (const auto special = platform::SpecialAddressName(*address)) {
      WriteOut(stdout, std::string(*special) + "\n");
      return kExitComplete;
    }
  }
  const auto owners = OpenOwnerDatabase(args.locationDb);
  // OpenOwnerDatabase has already said why on standard error.
  if (!owners) return kExitFailure;
  if (args.info) return Info(*owners);
  const auto owner = owners->Find(*address);
  if (!owner) {
    std::fprintf(stderr, "ipdns: %s is not in the location database\n", args.address.c_str());
    return kExitFailure;
  }
  WriteOut(stdout, platform::OwnerText(*owner) + "\t" + owner->network + "\n");
  return kExitComplete;
}

}  // namespace app
