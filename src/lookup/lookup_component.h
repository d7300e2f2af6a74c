#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lookup/dispatch.h"
#include "lookup/lookup_events.h"
#include "platform/names/name_service.h"
#include "toolkit/reactor.h"

namespace lookup {

// Dispatch identifiers of the component's members.
inline constexpr DispId kDispIdHostName = 0x68030000;     // text: the name side
inline constexpr DispId kDispIdHostAddress = 0x68030001;  // text: the address side
inline constexpr DispId kDispIdFindName = 0x68030002;     // Boolean: True finds HostName
inline constexpr DispId kDispIdFindAddress = 0x68030003;  // Boolean: True finds HostAddress

// Appended to the input when FindName is given text that is no IP address.
inline constexpr const char* kNotAnAddressMessage = " is not an IP address";
// When there is nothing to look up.
inline constexpr const char* kEnterAddressMessage = "Enter an IP address to find its host name.";
inline constexpr const char* kEnterNameMessage = "Enter a host name to find its IP address.";

// What became of a lookup.
enum class LookupOutcome {
  Found,     // the result property holds the answer
  Invalid,   // nothing to look up, or FindName on text that is no address
  NoAnswer,  // the name service gave no answer
  NotFound,  // the name service knows no answer
};

// The name and address lookup component. Assigning True (-1) to FindName looks up the name of
// HostAddress (an IPv4 or IPv6 address) and leaves it in HostName; assigning True to
// FindAddress looks up the address of HostName (its first IPv4 address, or its first IPv6
// address when it has none) and leaves it, as dotted or canonical IPv6 text, in HostAddress.
// The assignment starts the lookup and returns; the answer comes on the host's event loop, which
// then finds it in the result property and hears LookupComplete. Any other value starts
// nothing; reading either trigger gives False. A lookup started while another is on its way
// replaces it: the earlier one is given up without an event.
//
// Blanks around the input are ignored. After a failed lookup the result property holds empty
// text, never the previous answer. A failure raises exactly one event, after the result
// property has been set:
//  - Empty text (or only blanks): LookupMessage with show = True asking for an address or a
//    name. The resolver is not asked.
//  - FindName on text that is neither four decimal numbers 0..255 joined by full stops nor an
//    IPv6 address (such as "example.org" or "10.1"): LookupMessage with show = True and the
//    text "<input> is not an IP address". The resolver is not asked.
//  - A lookup the name service gave no answer to (no server reachable, a timeout, a server
//    failure): LookupMessage with show = True and "No answer from the name service for <input>".
//  - FindName on an address the name service knows no name for: NameNotFound.
//  - FindAddress on a name the name service knows no address for: AddressNotFound. An address
//    as the name is its own answer.
// A lookup given up with Abandon raises no event.
class IPDNSLookUp final : public Dispatch {
 public:
  IPDNSLookUp(platform::NameService names, toolkit::Reactor& loop);

  // The host's event sink; null stops the events. The sink must outlive the component or be
  // withdrawn first.
  void Advise(LookupEvents* sink) { sink_ = sink; }

  [[nodiscard]] DispatchStatus GetProperty(DispId id, DispatchValue& value) override;
  DispatchStatus PutProperty(DispId id, const DispatchValue& value) override;

  // Whether a lookup is on its way.
  [[nodiscard]] bool Busy() const { return pending_ != nullptr; }
  // What became of the last lookup that completed; nothing before the first.
  [[nodiscard]] std::optional<LookupOutcome> outcome() const { return outcome_; }
  // Gives up the lookup on its way, if any: no event comes for it, its result property stays
  // empty.
  void Abandon() { pending_.reset(); }

 private:
  void FindName();
  void FindAddress();
  void NameFound(std::string input, platform::NameLookup found);
  void AddressFound(std::string input, platform::AddressLookup found);
  // Raises LookupMessage with show = True.
  void Tell(std::string message);
  // Raises LookupComplete for `trigger`, after the failure event of `failure`, if any.
  void Complete(DispId trigger, LookupOutcome outcome, const std::function<void()>& failure = {});

  platform::NameService names_;
  toolkit::Reactor& loop_;
  toolkit::Handle pending_;
  LookupEvents* sink_ = nullptr;
  std::string hostName_;
  std::string hostAddress_;
  std::optional<LookupOutcome> outcome_;
};

}  // namespace lookup
