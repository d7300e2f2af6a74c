#pragma once

#include "app/ipdns_args.h"

namespace app {

// `ipdns name` and `ipdns address`: a lookup panel without the window. The input goes into its
// input box, a click on its Search button, and its answer box to standard output, or the
// lookup's JSON document. Returns the exit status.
int Lookup(const LookupArgs& args);

}  // namespace app
