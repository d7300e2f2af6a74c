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
  if (trigger == kDispIdFindName) {
    ui_.SetText(Control::DomainNameSearch, GetText(lookUp_, kDispIdHostName));
  } else {
    ui_.SetText(Control::IPSearch, GetText(lookUp_, kDispIdHostAddress));
  }
  if (onComplete) onComplete();
}

void LookupHandlers::LookupMessage(std::int16_t& show, std::string& message) {
  if (show == kVariantTrue) ui_.ShowAppMessage(message);
}

void LookupHandlers::NameNotFound(std::string_view /*address*/) {
  ui_.ShowAppMessage(kNameNotFoundPrefix + ui_.Text(Control::IPAddress) + kNotFoundSuffix,
                     toolkit::MessageIcon::Information);
}

void LookupHandlers::AddressNotFound(std::string_view /*name*/) {
  ui_.ShowAppMessage(kAddressNotFoundPrefix + ui_.Text(Control::DomainName) + kNotFoundSuffix,
                     toolkit::MessageIcon::Information);
}

}  // namespace lookup
