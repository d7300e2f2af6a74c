#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "platform/icmp/echo_service.h"
#include "platform/owners/owners.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "watch/save_chooser.h"
#include "window/desktop_frame.h"
#include "window/qt_reactor.h"
#include "tracing/trace_report.h"
#include "window/qt_toolkit.h"
#include "window/trace_saver.h"
#include "window/twips.h"

class QCloseEvent;
class QToolButton;

namespace lookup {
class LookupPanels;
}
namespace tracing {
class TraceRT;
}
namespace watch {
class WatchWindow;
}

namespace window {

class CloseRequestFilter;

// The steps of the window's start-up, in the order they run.
enum class StartupStep { Skin, SettingsSwitch, Destinations, ClearResults, TabStops };

// What the window's commands reach outside the window.
struct FormServices {
  std::shared_ptr<platform::SocketSession> sockets;
  std::shared_ptr<platform::EchoService> echo;
  platform::NameService names;
  // The folder whose settings.ini may switch the tool off; empty text skips that check.
  std::string applicationFolder;
  // Told of each start-up step as it runs.
  std::function<void(StartupStep)> onStartupStep;
  // Who frames the window.
  WindowFrame frame = FrameForThisDesktop();
  // Where "Save Trace As…" asks for the file's name.
  SaveFileChooser chooseSaveFile = SaveFileDialog();
  // Where a watch window asks for the names of its files.
  watch::SaveChooser chooseWatchFile = watch::SaveFileDialog();
};

// The tool's only window: three panels (the name for an address, the address for a name,
// the route to a host) on one fixed-size tool window.
class IPDnsLookUpForm final : public QWidget {
  Q_OBJECT

 public:
  // Runs the start-up: the skin, the settings switch (which may end the process here, before
  // anything is shown), the default destinations, empty results and the display's tab stops.
  explicit IPDnsLookUpForm(FormServices services, QWidget* parent = nullptr);
  ~IPDnsLookUpForm() override;

  // The value the settings switch had at start-up.
  [[nodiscard]] const std::string& SettingsStatus() const { return settingsStatus_; }

 protected:
  // Closing stops a run in progress and closes every other window, an open message box too; it
  // is never refused.
  void closeEvent(QCloseEvent* event) override;

 private:
  void Starting(StartupStep step);
  void ApplyTheSkin();
  void CheckSettingsSwitch();
  void CreateControls();
  void CreateLookupPanels(const TwipsScale& scale);
  void CreatePanelTrace(const TwipsScale& scale);
  void CreateDestinationRow(const TwipsScale& scale);
  void CreateResolvedRow(const TwipsScale& scale);
  void CreateTraceDisplay(const TwipsScale& scale);
  void SetTabOrder();
  void FillDestinations();
  void ClearResults();
  void SetDisplayTabStops();

  // Each command starts and returns; the window's event loop carries it on to its end.
  void TraceClick();
  void TraceFinished();
  void StopClick();
  void CreateWatchAction();
  void WatchClick();
  const platform::Owners* Owners();
  // Escape: stops the trace in progress, or else gives up the lookups that wait.
  void EscapePressed();

  FormServices services_;
  std::string settingsStatus_;
  QtControls controls_;
  QToolButton* SearchDomain_ = nullptr;
  QToolButton* SearchIP_ = nullptr;
  QToolButton* command1_ = nullptr;
  QToolButton* StopTrace_ = nullptr;

  // The loop every command waits on and the toolkit they work through, then the commands:
  // they go first when the window goes.
  QtReactor loop_;
  std::unique_ptr<QtToolkit> ui_;
  std::unique_ptr<lookup::LookupPanels> lookups_;
  // The record of the last run, which "Save Trace As…" writes as JSON; it outlives the runs.
  tracing::TraceReport report_;
  TraceSaver* saver_ = nullptr;  // owned by the display
  std::unique_ptr<tracing::TraceRT> run_;
  // A run that has ended, until the loop removes it.
  std::unique_ptr<tracing::TraceRT> ended_;
  toolkit::Handle removeEnded_;
  // The watch windows opened, while they are open, and the location database they share.
  std::vector<QPointer<watch::WatchWindow>> watches_;
  std::unique_ptr<platform::Owners> owners_;
  bool ownersOpened_ = false;
  // The window manager's close button, also while a message box is open.
  std::unique_ptr<CloseRequestFilter> closeRequests_;
};

}  // namespace window
