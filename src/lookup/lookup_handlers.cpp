/*
 * Clicks copy the input box into the component's input property and only then assign True, since
 * the lookup reads that property when triggered. Failure events open message boxes tracked in
 * boxes_. LookupComplete reads the answer at once but parks it in held_ while any box is open, and
 * the last box to close writes it and calls onComplete.
 */
#include "lookup/lookup_handlers.h"

#include "lookup/lookup_component.h"

namespace lookup {

using toolkit::Control;

void LookupHandlers::SearchDomainClick() {
  lookUp_.PutProperty(kDispIdHostAddress, ui_.Text(Control::IPAddress));
  lookUp_.PutProperty(kDispIdFindName, VariantBool{kVariantTrue});
}

void LookupHandlers::SearchIPClick() {
  lookUp_.PutProperty(kDispIdHostName, ui_.Text(Control::DomainName));
  lookUp_.PutProperty(kDispIdFindAddress, VariantBool{kVariantTrue});
}

void LookupHandlers::LookupComplete(std::uint32_t trigger) {
  Answer answer = trigger == kDispIdFindName
                      ? Answer{Control::DomainNameSearch, GetText(lookUp_, kDispIdHostName)}
                      : Answer{Control::IPSearch, GetText(lookUp_, kDispIdHostAddress)};
  // Example: a NotFound lookup opens a box, then completes with empty text; that empty text is
  // written only after the box closes.
  if (!boxes_.empty()) {
    held_ = std::move(answer);
    return;
  }
  Write(answer);
}

void LookupHandlers::Write(const Answer& answer) {
  ui_.SetText(answer.box, answer.text);
  if (onComplete) onComplete();
}

void LookupHandlers::Show(std::string text, toolkit::MessageIcon icon) {
  // List iterators survive other erasures, so each close callback removes exactly its own entry.
  const auto box = boxes_.emplace(boxes_.end());
  *box = ui_.ShowAppMessage(text, icon, [this, box] {
    boxes_.erase(box);
    if (!boxes_.empty() || !held_) return;
    const Answer answer = std::move(*held_);
    held_.reset();
    Write(answer);
  });
}

void LookupHandlers::Abandon() {
  boxes_.clear();
  held_.reset();
}

void LookupHandlers::LookupMessage(std::int16_t& show, std::string& message) {
  if (show == kVariantTrue) Show(message, toolkit::MessageIcon::None);
}

void LookupHandlers::NameNotFound(std::string_view /*address*/) {
  Show(kNameNotFoundPrefix + ui_.Text(Control::IPAddress) + kNotFoundSuffix,
       toolkit::MessageIcon::Information);
}

void LookupHandlers::AddressNotFound(std::string_view /*name*/) {
  Show(kAddressNotFoundPrefix + ui_.Text(Control::DomainName) + kNotFoundSuffix,
       toolkit::MessageIcon::Information);
}

}  // namespace lookup
