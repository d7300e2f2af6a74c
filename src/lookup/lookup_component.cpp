/*
 * Implements the lookup component over Dispatch: the two text properties live in hostName_ and
 * hostAddress_, and assigning True to a trigger runs FindName or FindAddress. Those clear the
 * result property, then either post an Invalid completion to the loop or await the name service,
 * keeping the handle in pending_. The answer arrives in NameFound or AddressFound, which sort it
 * into an outcome and end in Complete. Complete is the only place outcome_ is set and events are
 * raised.
 */
#include "lookup/lookup_component.h"

#include <string_view>

#include "platform/address/ip_address.h"
#include "platform/names/lookup_result.h"
#include "platform/system/trimmed.h"

namespace lookup {

IPDNSLookUp::IPDNSLookUp(platform::NameService names, toolkit::Reactor& loop)
    : names_(std::move(names)), loop_(loop) {}

DispatchStatus IPDNSLookUp::GetProperty(DispId id, DispatchValue& value) {
  switch (id) {
    case kDispIdHostName: value = hostName_; return DispatchStatus::Ok;
    case kDispIdHostAddress: value = hostAddress_; return DispatchStatus::Ok;
    case kDispIdFindName:
    // Reading either trigger gives False, whatever was last assigned to it.
    case kDispIdFindAddress: value = VariantBool{kVariantFalse}; return DispatchStatus::Ok;
    default: return DispatchStatus::MemberNotFound;
  }
}

DispatchStatus IPDNSLookUp::PutProperty(DispId id, const DispatchValue& value) {
  switch (id) {
    case kDispIdHostName:
    case kDispIdHostAddress: {
      const auto* text = std::get_if<std::string>(&value);
      // A value that is not text leaves the property as it was.
      if (text == nullptr) return DispatchStatus::TypeMismatch;
      (id == kDispIdHostName ? hostName_ : hostAddress_) = *text;
      return DispatchStatus::Ok;
    }
    case kDispIdFindName:
    case kDispIdFindAddress: {
      const auto* flag = std::get_if<VariantBool>(&value);
      if (flag == nullptr) return DispatchStatus::TypeMismatch;
      // Only -1 starts a lookup; 1 or 0 is accepted with Ok and does nothing.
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
  // show is a local, so a sink that changes it or the message changes nothing here.
  std::int16_t show = kVariantTrue;
  if (sink_ != nullptr) sink_->LookupMessage(show, message);
}

// The answer is in place before any event goes out, and the events get copies of their own: a
// handler may start another lookup on this component, which changes both properties.
void IPDNSLookUp::Complete(DispId trigger, LookupOutcome outcome,
                           const std::function<void()>& failure) {
  // Cleared before any event, so Busy() is false inside the handlers, and a lookup that a handler
  // starts keeps its own pending_.
  pending_.reset();
  outcome_ = outcome;
  if (failure) failure();
  if (sink_ != nullptr) sink_->LookupComplete(trigger);
}

// Input that needs no name service is answered on the loop all the same, as every answer is.
void IPDNSLookUp::FindName() {
  const std::string input(platform::Trimmed(hostAddress_));
  // Cleared at once, so a failed lookup leaves empty text rather than the previous name.
  hostName_.clear();
  const auto address = platform::ParseIpAddress(input);
  if (input.empty() || !address) {
    // Posted rather than answered inline, so events never arrive inside PutProperty. Example:
    // "10.1" gives "10.1 is not an IP address", and "  " gives the enter-an-address prompt.
    pending_ = loop_.Post([this, input] {
      Complete(kDispIdFindName, LookupOutcome::Invalid, [this, input] {
        Tell(input.empty() ? std::string(kEnterAddressMessage) : input + kNotAnAddressMessage);
      });
    });
    return;
  }
  pending_ = toolkit::Await(loop_, names_.NameOf(*address),
                            [this, input](platform::NameLookup found) {
                              NameFound(input, std::move(found));
                            });
}

void IPDNSLookUp::NameFound(std::string input, platform::NameLookup found) {
  if (found.status == platform::LookupStatus::NoAnswer) {
    return Complete(kDispIdFindName, LookupOutcome::NoAnswer,
                    [this, input] { Tell(platform::kNoAnswerMessage + input); });
  }
  // A found status with an empty name counts as NotFound.
  if (!found.found() || found.value.empty()) {
    return Complete(kDispIdFindName, LookupOutcome::NotFound, [this, input] {
      if (sink_ != nullptr) sink_->NameNotFound(input);
    });
  }
  hostName_ = std::move(found.value);
  Complete(kDispIdFindName, LookupOutcome::Found);
}

void IPDNSLookUp::FindAddress() {
  const std::string input(platform::Trimmed(hostName_));
  hostAddress_.clear();
  if (input.empty()) {
    // FindAddress checks only for emptiness; any other text, an address included, goes to the
    // resolver.
    pending_ = loop_.Post([this] {
      Complete(kDispIdFindAddress, LookupOutcome::Invalid, [this] { Tell(kEnterNameMessage); });
    });
    return;
  }
  pending_ = toolkit::Await(loop_, names_.Resolve(input),
                            [this, input](platform::AddressLookup found) {
                              AddressFound(input, std::move(found));
                            });
}

void IPDNSLookUp::AddressFound(std::string input, platform::AddressLookup found) {
  if (found.status == platform::LookupStatus::NoAnswer) {
    return Complete(kDispIdFindAddress, LookupOutcome::NoAnswer,
                    [this, input] { Tell(platform::kNoAnswerMessage + input); });
  }
  if (!found.found()) {
    return Complete(kDispIdFindAddress, LookupOutcome::NotFound, [this, input] {
      if (sink_ != nullptr) sink_->AddressNotFound(input);
    });
  }
  hostAddress_ = platform::FormatIpAddress(found.value);
  Complete(kDispIdFindAddress, LookupOutcome::Found);
}

}  // namespace lookup
