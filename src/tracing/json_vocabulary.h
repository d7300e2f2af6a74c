#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/address/ip_address.h"

// What every JSON document and line of the programs shares: how it names itself, its version and
// the tool's, the words for address families and times, and how it is written out. Keys keep
// their types within a format version; a changed meaning is a new version. Text that is not
// UTF-8 (a host name from the hosts file may hold any byte) has each bad sequence replaced by
// U+FFFD, so that the output always parses.
namespace tracing {

// Keys in the order a reader expects them: what the document is, then what it holds.
using Json = nlohmann::ordered_json;

inline constexpr int kFormatVersion = 1;

// The version of the programs, as the documents name it.
std::string_view ToolVersion();

// "format", "format_version" and "tool" {name, version}: how a document begins.
Json FormatFields(std::string_view format, std::string_view tool);

// "ipv4" or "ipv6".
std::string_view FamilyName(platform::AddressFamily family);

// "2024-05-01T12:34:56.789Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point at);

// A whole document: indented, ending in a line break.
std::string DocumentText(const Json& document);
// One object of a line-by-line form, on one line without its break.
std::string LineText(const Json& object);

}  // namespace tracing
