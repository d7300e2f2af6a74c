/*
 * Attaches network ownership to JSON trace output. AddOwners walks a value depth first. Each
 * object whose "address" member parses as an IP address gets an "owner" member, built by
 * OwnerFields from the owners database, or null when the database has no entry for it.
 */
#include "tracing/owner_json.h"

namespace tracing {

namespace {

constexpr const char* kAddressKey = "address";
constexpr const char* kOwnerKey = "owner";

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json OwnerFields(const platform::Owner& owner) {
  if (!owner.special.empty()) return {{"special", owner.special}};
  return {{"network", owner.network},
          {"asn", OrNull(owner.asn)},
          {"as_name", OrNull(owner.asName)},
          {"country", OrNull(owner.country)}};
}

void AddOwners(Json& value, const platform::Owners* owners) {
  if (!owners) return;
  if (value.is_array()) {
    for (Json& element : value) AddOwners(element, owners);
    return;
  }
  if (!value.is_object()) return;
  // Members are visited before "owner" is added, so the new member is never walked itself.
  for (Json& member : value) AddOwners(member, owners);
  const auto address = value.find(kAddressKey);
  if (address == value.end() || !address->is_string()) return;
  const auto parsed = platform::ParseIpAddress(address->get<std::string>());
  if (!parsed) return;
  const auto owner = owners->Find(*parsed);
  value[kOwnerKey] = owner ? OwnerFields(*owner) : Json(nullptr);
}

}  // namespace tracing
