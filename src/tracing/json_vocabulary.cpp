/*
 * Supplies what every JSON output shares: the opening format and tool fields, the words for
 * families and times, and the indented and one-line ways of writing a value out.
 */
#include "tracing/json_vocabulary.h"

#include <cstdio>
#include <ctime>

namespace tracing {

namespace {

constexpr int kDocumentIndent = 2;
// An indent of -1 makes dump write the value on one line.
constexpr int kCompact = -1;

std::string Dump(const Json& value, int indent) {
  // The replace handler puts U+FFFD for bad UTF-8 instead of throwing; false leaves non-ASCII
  // characters unescaped.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view ToolVersion() { return IPDNS_VERSION; }

Json FormatFields(std::string_view format, std::string_view tool) {
  return {{"format", format},
          {"format_version", kFormatVersion},
          {"tool", {{"name", tool}, {"version", ToolVersion()}}}};
}

std::string_view FamilyName(platform::AddressFamily family) {
  return family == platform::AddressFamily::Ipv6 ? "ipv6" : "ipv4";
}

std::string Rfc3339Utc(std::chrono::system_clock::time_point at) {
  // Flooring drops anything under a millisecond: 56.7899 s prints as 56.789.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[sizeof "YYYY-MM-DDTHH:MM:SS.mmmZ" + 8];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>((ms - seconds).count()));
  return text;
}

std::string DocumentText(const Json& document) { return Dump(document, kDocumentIndent) + "\n"; }

std::string LineText(const Json& object) { return Dump(object, kCompact); }

}  // namespace tracing
