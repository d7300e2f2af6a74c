#include "platform/names/name_service.h"

#include <mutex>

#include "platform/names/resolver.h"
#include "platform/names/resolver_pool.h"

namespace platform {

namespace {

// Runs `call` on the resolver pool for `state`, unless its asker has given up by then.
template <typename T, typename Call>
void Ask(const std::shared_ptr<RequestState<T>>& state, Call call) {
  RunOnResolverPool([state, call = std::move(call)] {
    if (state->abandoned.load()) return;
    state->Finish(call());
  });
}

// The two halves of a resolution asked at once, and the rule that picks its answer: the IPv4
// answer when it found an address, else the IPv6 one, unless neither found one and the IPv4
// lookup got no answer, which says more than "not found".
struct BothFamilies {
  std::shared_ptr<RequestState<AddressLookup>> state;
  std::mutex mutex;
  std::optional<AddressLookup> ipv4;
  std::optional<AddressLookup> ipv6;

  void Arrived(AddressFamily family, AddressLookup answer) {
    std::optional<AddressLookup> decided;
    {
      const std::lock_guard lock(mutex);
      (family == AddressFamily::Ipv4 ? ipv4 : ipv6) = std::move(answer);
      if (ipv4 && ipv4->found()) {
        decided = *ipv4;
      } else if (ipv4 && ipv6) {
        decided = !ipv6->found() && ipv4->status == LookupStatus::NoAnswer ? *ipv4 : *ipv6;
      }
    }
    if (decided) state->Finish(std::move(*decided));
  }
};

}  // namespace

NameService NameService::System() {
  NameService names(
      [](const std::string& name, AddressFamily family) -> AddressLookup {
        if (family == AddressFamily::Ipv6) return ResolveIpv6(name);
        const auto found = ResolveIpv4(name);
        if (!found.found()) return {found.status, {}};
        return AddressLookup::Found(IpAddress::Ipv4(found.value));
      },
      [](const IpAddress& address) { return ReverseLookup(address); });
  names.textAlone_ = AddressFromTextAlone;
  return names;
}

std::unique_ptr<AddressRequest> NameService::AddressOf(std::string_view name,
                                                       AddressFamily family) const {
  if (textAlone_) {
    if (auto decided = textAlone_(name, family)) return AddressRequest::Answered(*decided);
  }
  auto state = std::make_shared<RequestState<AddressLookup>>();
  Ask(state, [forward = forward_, name = std::string(name), family] {
    return forward(name, family);
  });
  return std::make_unique<AddressRequest>(std::move(state));
}

std::unique_ptr<AddressRequest> NameService::Resolve(std::string_view name,
                                                     std::optional<AddressFamily> only) const {
  if (only) return AddressOf(name, *only);
  auto both = std::make_shared<BothFamilies>();
  both->state = std::make_shared<RequestState<AddressLookup>>();
  for (const auto family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
    std::optional<AddressLookup> decided;
    if (textAlone_) decided = textAlone_(name, family);
    if (decided) {
      both->Arrived(family, std::move(*decided));
      continue;
    }
    RunOnResolverPool([both, family, forward = forward_, copy = std::string(name)] {
      if (both->state->abandoned.load()) return;
      both->Arrived(family, forward(copy, family));
    });
  }
  return std::make_unique<AddressRequest>(both->state);
}

std::unique_ptr<NameRequest> NameService::NameOf(const IpAddress& address) const {
  auto state = std::make_shared<RequestState<NameLookup>>();
  Ask(state, [reverse = reverse_, address] { return reverse(address); });
  return std::make_unique<NameRequest>(std::move(state));
}

}  // namespace platform
