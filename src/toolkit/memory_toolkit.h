#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"

namespace toolkit {

// The window's controls held in memory: for tests and for the headless command. A message box
// stays open until CloseMessage closes it, as a user would, in any order; or, with a loop to
// close them on, each box closes on its own right after it opened, as if OK were pressed at once.
class MemoryToolkit final : public Toolkit {
 public:
  using Message = toolkit::Message;

  MemoryToolkit() = default;
  explicit MemoryToolkit(Reactor& closesBoxes) : closesBoxes_(&closesBoxes) {}
  MemoryToolkit(const MemoryToolkit&) = delete;
  MemoryToolkit& operator=(const MemoryToolkit&) = delete;

  [[nodiscard]] std::string Text(Control control) const override;
  void SetText(Control control, std::string_view text) override;
  void Append(Control control, std::string_view text) override;
  [[nodiscard]] bool IsResolveChecked() const override { return resolveChecked_; }
  [[nodiscard]] Handle ShowMessage(Message message, std::function<void()> closed) override;
  [[nodiscard]] std::string ApplicationTitle() const override;

  void SetResolveChecked(bool checked) { resolveChecked_ = checked; }
  // Every box shown, open or closed, in the order they opened.
  [[nodiscard]] const std::vector<Message>& Messages() const { return messages_; }
  // The boxes open now, in the order they opened.
  [[nodiscard]] std::vector<Message> OpenMessages() const;
  // Closes the box at `index` of OpenMessages(), as its OK button would; what follows that box
  // runs before this returns.
  void CloseMessage(std::size_t index = 0);

  // How a control's text changed.
  enum class Change {
    Replaced,  // by SetText: the text given is the whole new text
    Appended,  // by Append: the text given is the piece added at the end
  };
  // Called after every change of a control's text, with what changed.
  std::function<void(Control, Change, std::string_view text)> onTextChanged;
  // Called for every message box as it opens.
  std::function<void(const Message&)> onMessage;

 private:
  static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::IPSearch) + 1;

  struct OpenBox {
    std::uint64_t id = 0;
    Message message;
    std::function<void()> closed;  // the trigger of the box's follow-up
    Handle closing;                // the loop's own close, when it closes boxes
  };
  void Close(std::list<OpenBox>::iterator box);

  Reactor* closesBoxes_ = nullptr;
  std::array<std::string, kControlCount> texts_{};
  bool resolveChecked_ = false;
  std::vector<Message> messages_;
  std::list<OpenBox> open_;
  std::uint64_t nextBox_ = 0;
};

}  // namespace toolkit
