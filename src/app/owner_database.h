#pragma once

#include <optional>
#include <string>

#include "platform/owners/owners.h"

namespace app {

// The location database for the owners of addresses (`given`, else IPDNS_LOCATION_DB, else
// the system's), opened once. What keeps it from being read is one line on standard error, and
// none comes back: the caller goes on without owners. A database made more than a year ago is
// said so on standard error, and used.
std::optional<platform::Owners> OpenOwnerDatabase(const std::optional<std::string>& given);

}  // namespace app
