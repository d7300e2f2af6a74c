#pragma once

#include "app/ipdns_args.h"

namespace app {

// `ipdns trace`: the window's trace of `args.host` (and the rounds after it), in the output form
// asked for, on standard output. Returns the exit status.
int Trace(const TraceArgs& args);

}  // namespace app
