/*
 * Builds one lookup's JSON document: the shared format fields, then query, kind, status and
 * answer, with a family field only for a found address that parses.
 */
#include "app/lookup_document.h"

#include "platform/address/ip_address.h"
#include "tracing/json_vocabulary.h"

namespace app {

namespace {

constexpr std::string_view kLookupFormat = "ipdns-lookup";

std::string_view StatusName(lookup::LookupOutcome outcome) {
  switch (outcome) {
    case lookup::LookupOutcome::Found: return "found";
    case lookup::LookupOutcome::Invalid: return "invalid";
    case lookup::LookupOutcome::NoAnswer: return "no_answer";
    // The break hands NotFound, and any value outside the enum, to the return after the switch.
    case lookup::LookupOutcome::NotFound: break;
  }
  return "not_found";
}

}  // namespace

std::string LookupDocument(IpdnsCommand command, std::string_view query,
                           lookup::LookupOutcome outcome, std::string_view answer) {
  const bool found = outcome == lookup::LookupOutcome::Found;
  tracing::Json document = tracing::FormatFields(kLookupFormat, "ipdns");
  document["query"] = query;
  document["kind"] = command == IpdnsCommand::Name ? "name" : "address";
  document["status"] = StatusName(outcome);
  // A lookup that did not find anything gets a null answer, never the answer box's text.
  document["answer"] = found ? tracing::Json(answer) : tracing::Json(nullptr);
  if (found && command == IpdnsCommand::Address) {
    // An answer that does not parse as an address leaves the family field out.
    if (const auto address = platform::ParseIpAddress(answer)) {
      document["family"] = tracing::FamilyName(address->family());
    }
  }
  return tracing::DocumentText(document);
}

}  // namespace app
