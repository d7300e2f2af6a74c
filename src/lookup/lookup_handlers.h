#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "lookup/dispatch.h"
#include "lookup/lookup_events.h"
#include "toolkit/toolkit.h"

namespace lookup {

inline constexpr const char* kNameNotFoundPrefix = "The Domain name for :";
inline constexpr const char* kAddressNotFoundPrefix = "The IP Address for :";
inline constexpr const char* kNotFoundSuffix = " does not exist ";

// The window's handlers of a lookup panel: the Search click, which moves the input box's text
// to the lookup component (reached only by dispatch identifier) and starts its lookup, and the
// component's events: failures become message boxes, and once the lookup is complete the
// result property goes into the panel's result box. The handlers check nothing themselves:
// whatever the result property holds after a lookup is shown, failures come as events.
//
// A failure's box opens before the result box is written: the result property is read when the
// lookup completes, and written once every box of these handlers has been closed.
class LookupHandlers final : public LookupEvents {
 public:
  LookupHandlers(toolkit::Toolkit& ui, Dispatch& lookUp) : ui_(ui), lookUp_(lookUp) {}

  // "Search Domain Name": the name for the address in IPAddress, into DomainNameSearch.
  void SearchDomainClick();
  // "Search for IP Address": the address for the name in DomainName, into IPSearch.
  void SearchIPClick();

  // Called once a lookup these handlers started is complete and its answer shown.
  std::function<void()> onComplete;

  // Whether a box of these handlers is open, or an answer waits for one to close.
  [[nodiscard]] bool Waiting() const { return !boxes_.empty() || held_.has_value(); }
  // Gives up what waits for the open boxes: the answer they hold back is not written, and no
  // onComplete comes for it. The boxes stay open.
  void Abandon();

  void LookupMessage(std::int16_t& show, std::string& message) override;
  // The messages quote the input boxes as they read now, not what the component looked up.
  void NameNotFound(std::string_view address) override;
  void AddressNotFound(std::string_view name) override;
  void LookupComplete(std::uint32_t trigger) override;

 private:
  // An answer and the box it goes into.
  struct Answer {
    toolkit::Control box;
    std::string text;
  };

  void Show(std::string text, toolkit::MessageIcon icon);
  void Write(const Answer& answer);

  toolkit::Toolkit& ui_;
  Dispatch& lookUp_;
  std::list<toolkit::Handle> boxes_;  // the boxes open now
  std::optional<Answer> held_;        // the answer that waits for them
};

}  // namespace lookup
