#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "toolkit/reactor.h"

// The operations the trace and lookup code need of the window, kept free of any widget type
// so that the same code runs in the window, in the headless command and in tests.
namespace toolkit {

// The controls whose text the core reads or writes.
enum class Control {
  Combo1,            // trace destination (editable, with a list)
  Text1,             // resolved destination address
  Text3,             // hidden payload size
  text4,             // trace display
  IPAddress,         // address whose name is looked up
  DomainNameSearch,  // name found
  DomainName,        // name whose address is looked up
  IPSearch,          // address found
};

enum class MessageIcon { None, Exclamation, Information };

// A message box as the user sees it. Its text is plain text; `details`, when not empty, is
// shown beneath it as the box's further information, line by line as written.
struct Message {
  std::string text;
  MessageIcon icon = MessageIcon::None;
  std::string title;
  std::string details;
};

// How the trace display's text separates its lines.
inline constexpr std::string_view kDisplayLineBreak = "\r\n";

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // The control's whole current text, including what the user typed.
  [[nodiscard]] virtual std::string Text(Control control) const = 0;
  // Replaces the control's whole text at once.
  virtual void SetText(Control control, std::string_view text) = 0;
  // Adds `text` at the end of the control's text; what is there, the user's own text and
  // selection included, stays as it is.
  virtual void Append(Control control, std::string_view text) = 0;
  // Whether "Resolve Host  IP Addresses" shows its check mark.
  [[nodiscard]] virtual bool IsResolveChecked() const = 0;
  // Opens a message box with an OK button, modal to the window, and returns at once: the loop
  // goes on while it is open, and so may other boxes. `closed` is called once the box has been
  // closed, from the loop and never from inside this call. Dropping the handle, also from inside
  // `closed`, withdraws `closed`; the box stays open for the user to read.
  [[nodiscard]] virtual Handle ShowMessage(Message message, std::function<void()> closed) = 0;
  // The title used for message boxes that name none.
  [[nodiscard]] virtual std::string ApplicationTitle() const = 0;

  // A message box under the application's title.
  [[nodiscard]] Handle ShowAppMessage(std::string_view text, MessageIcon icon,
                                      std::function<void()> closed) {
    return ShowMessage({std::string(text), icon, ApplicationTitle(), {}}, std::move(closed));
  }
};

}  // namespace toolkit
