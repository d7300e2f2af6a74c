#include "app/lookup_document.h"

#include <nlohmann/json.hpp>

#include "lookup/lookup_component.h"
#include "platform/address/ip_address.h"
#include "platform/names/lookup_result.h"
#include "tracing/trace_json.h"

namespace app {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kLookupFormat = "ipdns-lookup";
constexpr int kLookupFormatVersion = 1;
constexpr int kDocumentIndent = 2;

// The status of a lookup whose panel showed `message` instead of an answer.
std::string_view StatusOf(std::string_view message) {
  if (message.starts_with(platform::kNoAnswerMessage)) return "no_answer";
  if (message == lookup::kEnterAddressMessage || message == lookup::kEnterNameMessage ||
      message.ends_with(lookup::kNotAnAddressMessage)) {
    return "invalid";
  }
  return "not_found";
}

}  // namespace

std::string LookupDocument(LookupKind kind, std::string_view query, std::string_view answer,
                           const std::vector<toolkit::Message>& messages) {
  const bool found = messages.empty() && !answer.empty();
  json document = {{"format", kLookupFormat},
                   {"format_version", kLookupFormatVersion},
                   {"tool", {{"name", "ipdns"}, {"version", tracing::ToolVersion()}}},
                   {"query", query},
                   {"kind", kind == LookupKind::Name ? "name" : "address"}};
  document["status"] = found ? std::string_view("found")
                             : StatusOf(messages.empty() ? std::string_view() : messages.front().text);
  document["answer"] = found ? json(answer) : json(nullptr);
  if (found && kind == LookupKind::Address) {
    if (const auto address = platform::ParseIpAddress(answer)) {
      document["family"] = address->IsIpv6() ? "ipv6" : "ipv4";
    }
  }
  return document.dump(kDocumentIndent, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace app
