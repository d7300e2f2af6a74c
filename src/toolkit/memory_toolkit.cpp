/*
 * Keeps the toolkit's state in memory: one text per control, every message ever shown in
 * messages_, and the boxes still open in open_, each with the trigger of its follow-up. Callbacks
 * report each text change and each message.
 */
#include "toolkit/memory_toolkit.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "toolkit/application_title.h"
#include "toolkit/follow_up.h"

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

Handle MemoryToolkit::ShowMessage(Message message, std::function<void()> closed) {
  auto followUp = std::make_unique<FollowUp>(std::move(closed));
  // Recorded before `message` is moved into open_ below, so onMessage reads this copy.
  messages_.push_back(message);
  const std::uint64_t id = nextBox_++;
  open_.push_back({id, std::move(message), followUp->Trigger(), nullptr});
  if (closesBoxes_ != nullptr) {
    // The posted close looks the box up by id, since it may already have been closed by hand.
    open_.back().closing = closesBoxes_->Post([this, id] {
      const auto box = std::find_if(open_.begin(), open_.end(),
                                    [id](const OpenBox& open) { return open.id == id; });
      if (box != open_.end()) Close(box);
    });
  }
  if (onMessage) onMessage(Message(messages_.back()));
  return followUp;
}

std::vector<Message> MemoryToolkit::OpenMessages() const {
  std::vector<Message> open;
  for (const OpenBox& box : open_) open.push_back(box.message);
  return open;
}

void MemoryToolkit::CloseMessage(std::size_t index) {
  // Indexes count open boxes only, in the order they were shown.
  if (index >= open_.size()) throw std::out_of_range("no such open message box");
  Close(std::next(open_.begin(), static_cast<std::ptrdiff_t>(index)));
}

// The box is gone before what follows it runs, which may open the next one.
void MemoryToolkit::Close(std::list<OpenBox>::iterator box) {
  // Taken out of the node first, so that the trigger survives the erase.
  const auto closed = std::move(box->closed);
  open_.erase(box);
  closed();
}

std::string MemoryToolkit::ApplicationTitle() const { return kApplicationTitle; }

}  // namespace toolkit
