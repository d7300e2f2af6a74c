#include "platform/names/name_service.h"

#include <mutex>

#include "platform/names/resolver.h"

namespace platform {

namespace {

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

NameService::NameService(Forward forward, Reverse reverse)
    : asker_(std::make_shared<BlockingAsker>(std::move(forward), std::move(reverse))) {}

NameService NameService::System() {
  return NameService(
      // Asked only for text that LookupText took for a name.
      [](const std::string& name, AddressFamily family) { return ResolveName(name, family); },
      [](const IpAddress& address) { return ReverseLookup(address); });
}

std::unique_ptr<AddressRequest> NameService::AddressOf(std::string_view name,
                                                       AddressFamily family) const {
  if (auto decided = LookupText::Read(name).AnswerFor(family)) {
    return AddressRequest::Answered(std::move(*decided));
  }
  auto state = std::make_shared<RequestState<AddressLookup>>();
  asker_->AddressOf(std::string(name), family, Reply<AddressLookup>::To(state));
  return std::make_unique<AddressRequest>(std::move(state));
}

std::unique_ptr<AddressRequest> NameService::Resolve(std::string_view name,
                                                     std::optional<AddressFamily> only) const {
  if (only) return AddressOf(name, *only);
  auto both = std::make_shared<BothFamilies>();
  both->state = std::make_shared<RequestState<AddressLookup>>();
  auto request = std::make_unique<AddressRequest>(both->state);
  const std::shared_ptr<Interest> interest(both->state, &both->state->interest);
  const LookupText text = LookupText::Read(name);
  for (const auto family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
    if (auto decided = text.AnswerFor(family)) {
      both->Arrived(family, std::move(*decided));
      continue;
    }
    asker_->AddressOf(
        std::string(name), family,
        Reply<AddressLookup>(
            [both, family](AddressLookup answer) { both->Arrived(family, std::move(answer)); },
            interest));
  }
  return request;
}

std::unique_ptr<NameRequest> NameService::NameOf(const IpAddress& address) const {
  auto state = std::make_shared<RequestState<NameLookup>>();
  asker_->NameOf(address, Reply<NameLookup>::To(state));
  return std::make_unique<NameRequest>(std::move(state));
}

}  // namespace platform
