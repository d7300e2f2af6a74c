#pragma once

#include <string>
#include <string_view>

#include "app/ipdns_help.h"
#include "lookup/lookup_component.h"

namespace app {

// The JSON document of one lookup panel's run (`command` Name or Address), indented and ending
// in a line break: the query, what became of it, and the answer with, when it is an address,
// its family.
std::string LookupDocument(IpdnsCommand command, std::string_view query,
                           lookup::LookupOutcome outcome, std::string_view answer);

}  // namespace app
