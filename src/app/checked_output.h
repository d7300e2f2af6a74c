#pragma once

#include <cstdio>
#include <string_view>

namespace app {

// Writes to a stdio stream that keep the first failure with its errno. stdio drops what it
// could not write, so a later flush of the emptied buffer succeeds and only ferror() remembers
// the failure, without its errno; the report at exit needs both. For one thread.

// Writes `text` to `out` and flushes it, so that a failure shows at once. False when this
// write or an earlier one to `out` failed; after a failure nothing more is written to `out`.
bool WriteOut(std::FILE* out, std::string_view text);

// Flushes and closes `out`, as the last use of it. Returns the errno of the first write to
// `out` that failed, earlier or in this flush, or 0 when all of them succeeded.
int CloseOut(std::FILE* out);

}  // namespace app
