#pragma once

#include <string>
#include <string_view>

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
  // A modal message box with an OK button; returns once it is closed. Its text is plain text;
  // `details`, when given, is shown beneath it as the box's further information.
  virtual void ShowMessage(std::string_view text, MessageIcon icon, std::string_view title,
                           std::string_view details = {}) = 0;
  // The title used for message boxes that name none.
  [[nodiscard]] virtual std::string ApplicationTitle() const = 0;

  // A message box under the application's title.
  void ShowAppMessage(std::string_view text, MessageIcon icon = MessageIcon::None) {
    ShowMessage(text, icon, ApplicationTitle());
  }
};

}  // namespace toolkit
