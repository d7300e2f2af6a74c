/*
 * Keeps, by the address's text, the names already found and the lookups on their way, so each
 * address is looked up at most once. Want starts a lookup through Await; its callback stores the
 * result, drops its own handle, then calls onFound and, when none is left, onSettled.
 */
#include "tracing/address_names.h"

#include "net/tracemod.h"

namespace tracing {

void AddressNames::Want(const platform::IpAddress& address) {
  std::string key = net::AddressToText(address);
  // An address known to have no name counts as known and is not asked again.
  if (known_.contains(key) || asking_.contains(key)) return;
  asking_[key] = toolkit::Await(loop_, net::LookupHostName(names_, address),
                                [this, key](platform::NameLookup found) {
                                  const bool named = found.found();
                                  std::string name = net::HostNameOf(std::move(found));
                                  known_[key] = named ? std::optional(std::move(name)) : std::nullopt;
                                  // This drops the lookup, and this callback with it: nothing
                                  // of the callback is used after it.
                                  AddressNames* names = this;
                                  names->asking_.erase(key);
                                  if (names->onFound) names->onFound();
                                  if (names->asking_.empty() && names->onSettled) {
                                    names->onSettled();
                                  }
                                });
}

void AddressNames::Know(const platform::IpAddress& address, std::optional<std::string> name) {
  std::string key = net::AddressToText(address);
  // Dropping the lookup on its way keeps its later answer from overwriting the name given here.
  asking_.erase(key);
  known_[std::move(key)] = std::move(name);
}

std::optional<std::string> AddressNames::Find(const platform::IpAddress& address) const {
  const auto known = known_.find(net::AddressToText(address));
  return known == known_.end() ? std::nullopt : known->second;
}

}  // namespace tracing
