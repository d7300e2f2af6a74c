#include "toolkit/memory_toolkit.h"

#include "toolkit/application_title.h"

namespace toolkit {

std::string MemoryToolkit::Text(Control control) const {
  return texts_[static_cast<std::size_t>(control)];
}

void MemoryToolkit::SetText(Control control, std::string_view text) {
  texts_[static_cast<std::size_t>(control)].assign(text);
  if (onTextChanged) onTextChanged(control, Change::Replaced, text);
}

void MemoryToolkit::Append(Control control, std::string_view text) {
  texts_[static_cast<std::size_t>(control)].append(text);
  if (onTextChanged) onTextChanged(control, Change::Appended, text);
}

void MemoryToolkit::ShowMessage(std::string_view text, MessageIcon icon, std::string_view title,
                                std::string_view details) {
  messages_.push_back({std::string(text), icon, std::string(title), std::string(details)});
  if (onMessage) onMessage(Message(messages_.back()));
}

std::string MemoryToolkit::ApplicationTitle() const { return kApplicationTitle; }

}  // namespace toolkit
