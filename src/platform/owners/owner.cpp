/*
 * Renders an Owner as one short line: the special word, else the AS or network, then the country.
 */
#include "platform/owners/owner.h"

namespace platform {

std::string OwnerText(const Owner& owner) {
  if (!owner.special.empty()) return owner.special;
  std::string text = owner.asn ? "AS" + std::to_string(*owner.asn) : owner.network;
  // The AS name follows only an AS number, never a network.
  if (owner.asn && owner.asName) text.append(" ").append(*owner.asName);
  if (owner.country) text.append(" (").append(*owner.country).append(")");
  return text;
}

}  // namespace platform
