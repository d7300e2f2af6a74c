#pragma once

#include <string>

#include "lookup/dispatch.h"
#include "lookup/lookup_events.h"
#include "platform/name_service.h"

namespace lookup {

// Dispatch identifiers of the component's members.
inline constexpr DispId kDispIdHostName = 0x68030000;     // text: the name side
inline constexpr DispId kDispIdHostAddress = 0x68030001;  // text: the address side
inline constexpr DispId kDispIdFindName = 0x68030002;     // Boolean: True finds HostName
inline constexpr DispId kDispIdFindAddress = 0x68030003;  // Boolean: True finds HostAddress

// Appended to the input when FindName is given text that is no IP address.
inline constexpr const char* kNotAnAddressMessage = " is not an IP address";

// The name and address lookup component. Assigning True (-1) to FindName looks up the name of
// HostAddress (an IPv4 or IPv6 address) and leaves it in HostName; assigning True to
// FindAddress looks up the address of HostName (its first IPv4 address, or its first IPv6
// address when it has none) and leaves it, as dotted or canonical IPv6 text, in HostAddress.
// The lookup runs inside the assignment, which returns once the answer is in place. Any other
// value starts nothing; reading either trigger gives False.
//
// Blanks around the input are ignored. After a failed lookup the result property holds empty
// text, never the previous answer. A failure raises exactly one event, after the result
// property has been set:
//  - FindName on empty text, or on an address without a name: NameNotFound.
//  - FindName on text that is neither four decimal numbers 0..255 joined by full stops nor an
//    IPv6 address (such as "example.org" or "10.1"): LookupMessage with show = True and the
//    text "<input> is not an IP address". The resolver is not asked.
//  - FindAddress on empty text, or on a name the resolver knows no address for:
//    AddressNotFound. An address as the name is its own answer.
class IPDNSLookUp final : public Dispatch {
 public:
  explicit IPDNSLookUp(platform::NameService names);

  // The host's event sink; null stops the events. The sink must outlive the component or be
  // withdrawn first.
  void Advise(LookupEvents* sink) { sink_ = sink; }

  [[nodiscard]] DispatchStatus GetProperty(DispId id, DispatchValue& value) override;
  DispatchStatus PutProperty(DispId id, const DispatchValue& value) override;

 private:
  void FindName();
  void FindAddress();

  platform::NameService names_;
  LookupEvents* sink_ = nullptr;
  std::string hostName_;
  std::string hostAddress_;
};

}  // namespace lookup
