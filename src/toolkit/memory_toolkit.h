#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit {

// The window's controls held in memory: for tests and for the headless command.
class MemoryToolkit final : public Toolkit {
 public:
  struct Message {
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::string title;
    std::string details;
  };

  [[nodiscard]] std::string Text(Control control) const override;
  void SetText(Control control, std::string_view text) override;
  void Append(Control control, std::string_view text) override;
  [[nodiscard]] bool IsResolveChecked() const override { return resolveChecked_; }
  void ShowMessage(std::string_view text, MessageIcon icon, std::string_view title,
                   std::string_view details = {}) override;
  [[nodiscard]] std::string ApplicationTitle() const override;

  void SetResolveChecked(bool checked) { resolveChecked_ = checked; }
  [[nodiscard]] const std::vector<Message>& Messages() const { return messages_; }

  // How a control's text changed.
  enum class Change {
    Replaced,  // by SetText: the text given is the whole new text
    Appended,  // by Append: the text given is the piece added at the end
  };
  // Called after every change of a control's text, with what changed.
  std::function<void(Control, Change, std::string_view text)> onTextChanged;
  // Called for every message box, after it is recorded, as long as the box is open.
  std::function<void(const Message&)> onMessage;

 private:
  static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::IPSearch) + 1;

  std::array<std::string, kControlCount> texts_{};
  bool resolveChecked_ = false;
  std::vector<Message> messages_;
};

}  // namespace toolkit
