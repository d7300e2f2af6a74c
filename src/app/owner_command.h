#pragma once

#include "app/ipdns_args.h"

namespace app {

// `ipdns owner ADDRESS`: who holds ADDRESS, as trace --owners shows it, and after a tab the
// database's network; the word alone for a special-purpose address, without the database.
// `ipdns owner --location-db-info`: the database's path, the day it was made and its vendor.
// Returns the exit status.
int Owner(const OwnerArgs& args);

}  // namespace app
