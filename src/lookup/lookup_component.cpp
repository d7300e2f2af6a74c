#include "lookup/lookup_component.h"

#include <string_view>

#include "platform/ip_address.h"

namespace lookup {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

IPDNSLookUp::IPDNSLookUp(platform::NameService names, platform::WaitReadable wait)
    : names_(std::move(names)), wait_(std::move(wait)) {}

DispatchStatus IPDNSLookUp::GetProperty(DispId id, DispatchValue& value) {
  switch (id) {
    case kDispIdHostName: value = hostName_; return DispatchStatus::Ok;
    case kDispIdHostAddress: value = hostAddress_; return DispatchStatus::Ok;
    case kDispIdFindName:
    case kDispIdFindAddress: value = VariantBool{kVariantFalse}; return DispatchStatus::Ok;
    default: return DispatchStatus::MemberNotFound;
  }
}

DispatchStatus IPDNSLookUp::PutProperty(DispId id, const DispatchValue& value) {
  switch (id) {
    case kDispIdHostName:
    case kDispIdHostAddress: {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) return DispatchStatus::TypeMismatch;
      (id == kDispIdHostName ? hostName_ : hostAddress_) = *text;
      return DispatchStatus::Ok;
    }
    case kDispIdFindName:
    case kDispIdFindAddress: {
      const auto* flag = std::get_if<VariantBool>(&value);
      if (flag == nullptr) return DispatchStatus::TypeMismatch;
      if (flag->value != kVariantTrue) return DispatchStatus::Ok;
      if (id == kDispIdFindName) {
        FindName();
      } else {
        FindAddress();
      }
      return DispatchStatus::Ok;
    }
    default: return DispatchStatus::MemberNotFound;
  }
}

void IPDNSLookUp::Tell(std::string message) {
  std::int16_t show = kVariantTrue;
  if (sink_ != nullptr) sink_->LookupMessage(show, message);
}

// The events go out last and the copies they get are their own: a handler may show a modal
// box in which another lookup on this component runs and changes both properties.
void IPDNSLookUp::FindName() {
  const std::string input(Trimmed(hostAddress_));
  hostName_.clear();
  if (input.empty()) return Tell(kEnterAddressMessage);
  const auto address = platform::ParseIpAddress(input);
  if (!address) return Tell(input + kNotAnAddressMessage);
  auto found = names_.nameOf(*address, wait_);
  if (found.status == platform::LookupStatus::Abandoned) return;
  if (found.status == platform::LookupStatus::NoAnswer) return Tell(kNoAnswerMessage + input);
  if (!found.found() || found.value.empty()) {
    if (sink_ != nullptr) sink_->NameNotFound(input);
    return;
  }
  hostName_ = std::move(found.value);
}

void IPDNSLookUp::FindAddress() {
  const std::string input(Trimmed(hostName_));
  hostAddress_.clear();
  if (input.empty()) return Tell(kEnterNameMessage);
  const auto found = names_.Resolve(input, wait_);
  if (found.status == platform::LookupStatus::Abandoned) return;
  if (found.status == platform::LookupStatus::NoAnswer) return Tell(kNoAnswerMessage + input);
  if (!found.found()) {
    if (sink_ != nullptr) sink_->AddressNotFound(input);
    return;
  }
  hostAddress_ = platform::FormatIpAddress(found.value);
}

}  // namespace lookup
