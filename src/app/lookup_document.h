#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"

namespace app {

// What a lookup looked for: the name of an address, or the address of a name.
enum class LookupKind { Name, Address };

// The JSON document of one lookup panel's run, indented and ending in a line break: the query,
// what became of it (read from the panel's answer box and the messages it showed), and the
// answer with, when it is an address, its family.
std::string LookupDocument(LookupKind kind, std::string_view query, std::string_view answer,
                           const std::vector<toolkit::Message>& messages);

}  // namespace app
