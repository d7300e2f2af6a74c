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
  };

  [[nodiscard]] std::string Text(Control control) const override;
  void SetText(Control control, std::string_view text) override;
  [[nodiscard]] bool IsResolveChecked() const override { return resolveChecked_; }
  void ShowMessage(std::string_view text, MessageIcon icon, std::string_view title) override;
  void DoEvents() override;
  // Waits in ppoll, without events; ends early when `stop` is set or wakeDescriptor turns
  // readable.
  bool WaitForReadable(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>& stop) override;
  [[nodiscard]] std::string ApplicationTitle() const override;

  void SetResolveChecked(bool checked) { resolveChecked_ = checked; }
  [[nodiscard]] const std::vector<Message>& Messages() const { return messages_; }
  [[nodiscard]] int EventRounds() const { return eventRounds_; }
  [[nodiscard]] int Waits() const { return waits_; }

  // Called with the text before and after every SetText.
  std::function<void(Control, std::string_view before, std::string_view after)> onTextChanged;
  // Called for every message box, after it is recorded.
  std::function<void(const Message&)> onMessage;
  // What "pending events" are: runs inside every DoEvents.
  std::function<void()> onEvents;
  // Runs as each wait begins, as a window event that comes during it would.
  std::function<void()> onWait;
  // A descriptor that turns readable once `stop` has been set from elsewhere, such as a signal
  // handler, and ends every wait: also one that began after the flag was set but before ppoll
  // could see it. -1 for none.
  int wakeDescriptor = -1;

 private:
  static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::IPSearch) + 1;

  std::array<std::string, kControlCount> texts_{};
  bool resolveChecked_ = false;
  std::vector<Message> messages_;
  int eventRounds_ = 0;
  int waits_ = 0;
};

}  // namespace toolkit
