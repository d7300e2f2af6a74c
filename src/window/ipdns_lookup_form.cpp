#include "window/ipdns_lookup_form.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QToolButton>
#include <array>
#include <cstdio>

#include "lookup/lookup_panels.h"
#include "platform/system/executable_folder.h"
#include "platform/icmp/icmp_unavailable.h"
#include "settings/settings_switch.h"
#include "tracing/trace_rt.h"
#include "watch/watch_window.h"
#include "window/accessible_roles.h"
#include "window/close_request_filter.h"
#include "window/destination_box.h"
#include "window/drawn_frame.h"
#include "window/enter_presses_button.h"
#include "window/form_fonts.h"
#include "window/gradient_label.h"
#include "window/separator_line.h"
#include "window/skin.h"
#include "window/tab_stops.h"

namespace window {

namespace {

constexpr const char* kCaption = "IP/DNS LookUp/Trace Route";
constexpr const char* kWindowIcon = ":/icons/ipdns-lookup.svg";
constexpr const char* kSearchIcon = ":/icons/search.svg";
constexpr const char* kTraceIcon = ":/icons/trace.svg";
constexpr const char* kStopIcon = ":/icons/stop.svg";

// The window's outer size. The controls reach 7215 x 7455 twips into the window, more than
// is left of this once a window manager has drawn its caption, so all of it goes to the
// client area and the window manager's frame comes around it.
constexpr int kWidthTwips = 7305;
constexpr int kHeightTwips = 7635;
// Button pictures: a quarter inch on the big buttons, an eighth on the Stop button.
constexpr int kButtonIconTwips = 360;
constexpr int kSmallIconTwips = 180;
// How thick a separator line is drawn.
constexpr int kLineTwips = 30;

constexpr QRgb kPanelLabelBackground = qRgb(224, 224, 224);
constexpr QRgb kLabelText = qRgb(0, 0, 192);
constexpr QRgb kDisplayLabelText = qRgb(128, 0, 0);
constexpr QRgb kLookupText = qRgb(0, 0, 0);
constexpr QRgb kGradientFrom = qRgb(0, 0, 255);
constexpr QRgb kGradientTo = qRgb(0, 128, 0);
constexpr int kHeadingCaptionDepth = 1;

// Only text in a list: nothing is contacted until the user starts a trace.
// Opens a watch of the destination.
constexpr auto kWatchShortcut = Qt::CTRL | Qt::SHIFT | Qt::Key_W;

constexpr std::array<const char*, 3> kDefaultDestinations{"www.wikipedia.org", "www.debian.org",
                                                          "www.gnu.org"};
constexpr int kSelectedDestination = 1;

// Trace display columns: hop number, time, address, host name, in dialog template units.
constexpr std::array<int, 4> kDisplayTabStops{30, 54, 105, 182};

enum class Border { None, Single };

struct LabelLook {
  QRgb text;
  QRgb background;
  Border border;
  Qt::Alignment alignment;
};

// Each label's text colour is fixed, so its surface is fixed as well and the text reads the
// same on a dark desktop. The trace panel's labels sit on the light skin's window colour,
// which is the window's own in a light theme.
constexpr Qt::Alignment kLeftMiddle = Qt::AlignLeft | Qt::AlignVCenter;
constexpr LabelLook kPanelLabel{kLabelText, kPanelLabelBackground, Border::Single, kLeftMiddle};
constexpr LabelLook kTraceLabel{kLabelText, kLightSkin.window, Border::Single, kLeftMiddle};
// The display, made after this label, covers its last 15 twips: a pixel at 96 dpi, two at 192.
// Written from the top, the label's descenders stay clear of it at every resolution, where
// centred they reach under it from 144 dpi on.
constexpr LabelLook kDisplayLabel{kDisplayLabelText, kLightSkin.window, Border::None,
                                  Qt::AlignLeft | Qt::AlignTop};

// Text boxes: whether the user may edit them, and whether they carry a lookup's colours.
enum class Editing { Editable, ReadOnly };
enum class BoxLook { Plain, Lookup };

template <typename T>
T* Place(T* control, const char* name, const TwipsRect& twips, const TwipsScale& scale) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(scale.Rect(twips));
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, const TwipsRect& twips,
                  const TwipsScale& scale, const QFont& font, const LabelLook& look) {
  auto* label = Place(new QLabel(QString::fromLatin1(caption), parent), name, twips, scale);
  label->setFont(font);
  label->setAccessibleName(label->text().trimmed());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, look.text);
  palette.setColor(QPalette::Window, look.background);
  label->setPalette(palette);
  label->setAutoFillBackground(true);
  if (look.border == Border::Single) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
  }
  label->setAlignment(look.alignment);
  return label;
}

QLineEdit* MakeTextBox(QWidget* parent, const char* name, const char* role,
                       const TwipsRect& twips, const TwipsScale& scale, Editing editing,
                       BoxLook look) {
  auto* box = Place(new QLineEdit(parent), name, twips, scale);
  box->setFont(SansSerifFont(kSmallPoints, FontWeight::Bold));
  box->setAccessibleName(QString::fromLatin1(role));
  box->setReadOnly(editing == Editing::ReadOnly);
  if (look == BoxLook::Lookup) {
    // Black text on the light skin's button face, the system's button face in a light theme,
    // fixed together for the same reason as the labels' colours.
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, kLightSkin.button);
    palette.setColor(QPalette::Text, kLookupText);
    box->setPalette(palette);
  }
  return box;
}

// A button with a picture above its caption.
QToolButton* MakeButton(QWidget* parent, const char* name, const char* caption,
                        const char* icon, const TwipsRect& twips, const TwipsScale& scale,
                        double points) {
  auto* button = Place(new QToolButton(parent), name, twips, scale);
  button->setText(QString::fromLatin1(caption));
  button->setAccessibleName(button->text());
  button->setIcon(QIcon(QString::fromLatin1(icon)));
  button->setIconSize({scale.X(kButtonIconTwips), scale.Y(kButtonIconTwips)});
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setFont(SansSerifFont(points, FontWeight::Bold));
  return button;
}

GradientLabel* MakeHeading(QWidget* parent, const char* name, const char* caption,
                           const TwipsRect& twips, const TwipsScale& scale) {
  const GradientLabel::Look look{QColor(kGradientFrom), QColor(kGradientTo),
                                 kHeadingCaptionDepth};
  auto* heading =
      Place(new GradientLabel(QString::fromLatin1(caption), look, parent), name, twips, scale);
  heading->setFont(SansSerifFont(kLargePoints, FontWeight::Regular));
  return heading;
}

QFrame* MakeLine(QWidget* parent, const char* name, int top, int width, const TwipsScale& scale) {
  auto* line = Place(new SeparatorLine(parent), name, {0, top, width, kLineTwips}, scale);
  line->setAccessibleName(QStringLiteral("separator"));
  return line;
}

// Where a lookup panel's controls stand across the window.
constexpr int kPanelLabelLeft = 120;
constexpr int kPanelLabelWidth = 2415;
constexpr int kPanelBoxLeft = 2520;
constexpr int kPanelBoxWidth = 2055;
constexpr int kPanelRowHeight = 375;
constexpr int kSearchButtonLeft = 5160;
constexpr int kSearchButtonWidth = 1335;
constexpr int kSearchButtonHeight = 855;
constexpr int kLineWidth = 6960;

// A row of a lookup panel: a label and the text box it names.
struct PanelRow {
  const char* label;
  const char* caption;
  const char* box;
  const char* role;  // the box's accessible name
  QPointer<QLineEdit> QtControls::*control;
  int top;
};

// A lookup panel: a heading, the row of what to look up with the panel's Search button beside
// it, the row of what was found, and the line that closes the panel.
struct LookupPanel {
  const char* heading;
  const char* headingCaption;
  TwipsRect headingTwips;
  PanelRow query;
  const char* button;
  // Both buttons read "Search": each is named by its panel, which its name starts with.
  const char* buttonName;
  const char* buttonDescription;
  PanelRow answer;
  const char* line;
  int lineTop;
};

// The name for an IP address, then the IP address for a name.
constexpr std::array<LookupPanel, 2> kLookupPanels{{
    {"Heading1", "Search Domain Name", {2400, 0, 2175, 375},
     {"Label1", " Enter IP address ", "IPAddress", "address to look up", &QtControls::IPAddress,
      360},
     "SearchDomain", "Search Domain Name", "Looks up the host name of the address",
     {"Label2", " Domain name  is ", "DomainNameSearch", "name found",
      &QtControls::DomainNameSearch, 840},
     "Line1", 1320},
    {"Heading2", "Search for IP Address", {2400, 1440, 2295, 375},
     {"Label3", " Enter Domain Name ", "DomainName", "name to look up", &QtControls::DomainName,
      1920},
     "SearchIP", "Search for IP Address", "Looks up the address of the host name",
     {"Label4", " IP address is", "IPSearch", "address found", &QtControls::IPSearch, 2400},
     "Line2", 2880},
}};

// Makes a lookup panel's controls, top to bottom and left to right, puts its text boxes in
// `controls` and returns its Search button.
QToolButton* MakeLookupPanel(QWidget* parent, const LookupPanel& panel, QtControls& controls,
                             const TwipsScale& scale) {
  const QFont labelFont = SansSerifFont(kLargePoints, FontWeight::Bold);
  const auto makeRow = [&](const PanelRow& row, Editing editing) {
    auto* label = MakeLabel(parent, row.label, row.caption,
                            {kPanelLabelLeft, row.top, kPanelLabelWidth, kPanelRowHeight}, scale,
                            labelFont, kPanelLabel);
    auto* box = MakeTextBox(parent, row.box, row.role,
                            {kPanelBoxLeft, row.top, kPanelBoxWidth, kPanelRowHeight}, scale,
                            editing, BoxLook::Lookup);
    label->setBuddy(box);
    controls.*row.control = box;
  };
  MakeHeading(parent, panel.heading, panel.headingCaption, panel.headingTwips, scale);
  makeRow(panel.query, Editing::Editable);
  auto* search = MakeButton(
      parent, panel.button, "Search", kSearchIcon,
      {kSearchButtonLeft, panel.query.top, kSearchButtonWidth, kSearchButtonHeight}, scale,
      kLargePoints);
  search->setAccessibleName(QString::fromLatin1(panel.buttonName));
  search->setAccessibleDescription(QString::fromLatin1(panel.buttonDescription));
  makeRow(panel.answer, Editing::ReadOnly);
  MakeLine(parent, panel.line, panel.lineTop, kLineWidth, scale);
  return search;
}

}  // namespace

IPDnsLookUpForm::IPDnsLookUpForm(FormServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  InstallAccessibleRoles(staticMetaObject);
  setObjectName(QStringLiteral("IPDnsLookUpForm"));
  // A tool window: caption and close button only, no minimise or maximise, no taskbar entry.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Qt takes a tool window for a helper of some main window and lets the application run on
  // when it closes; this one is the application.
  setAttribute(Qt::WA_QuitOnClose, true);
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));
  setFont(SansSerifFont(kSmallPoints, FontWeight::Regular));
  const TwipsScale scale = TwipsScale::Of(*this);
  setFixedSize(scale.X(kWidthTwips), scale.Y(kHeightTwips));

  // Start-up. A step that fails is skipped. The skin goes on before the controls are made,
  // so that each is made in its look.
  ApplyTheSkin();
  CheckSettingsSwitch();
  CreateControls();
  FillDestinations();
  ClearResults();
  SetDisplayTabStops();
  // Where the desktop leaves the frame to the window, the frame it would get from Qt offers
  // minimise and maximise as well; a fixed-size tool window draws a caption and close button.
  if (services_.frame == WindowFrame::Own) new DrawnFrame(*this);
  closeRequests_ = CloseRequestFilter::InstallFor(*this);
}

// Each step of the start-up announces itself first.
void IPDnsLookUpForm::Starting(StartupStep step) {
  if (services_.onStartupStep) services_.onStartupStep(step);
}

void IPDnsLookUpForm::ApplyTheSkin() {
  Starting(StartupStep::Skin);
  (void)ApplySkin(*this);
}

void IPDnsLookUpForm::SetDisplayTabStops() {
  Starting(StartupStep::TabStops);
  SetTabStops(*controls_.text4, kDisplayTabStops);
}

IPDnsLookUpForm::~IPDnsLookUpForm() {
  // A watch reads the loop and the services, which go before the widgets' children do.
  for (const QPointer<watch::WatchWindow>& watch : watches_) delete watch.data();
  // A run or lookup in progress is given up quietly: its handle, session and requests close.
  removeEnded_.reset();
  ended_.reset();
  run_.reset();
  lookups_.reset();
}

void IPDnsLookUpForm::CheckSettingsSwitch() {
  Starting(StartupStep::SettingsSwitch);
  if (services_.applicationFolder.empty()) return;
  settingsStatus_ =
      settings::SettingsStatus(settings::SettingsPath(services_.applicationFolder));
  if (settings::IsSwitchedOff(settingsStatus_)) settings::EndProcessSwitchedOff();
}

void IPDnsLookUpForm::CreateControls() {
  const TwipsScale scale = TwipsScale::Of(*this);
  controls_.window = this;
  CreateLookupPanels(scale);
  CreatePanelTrace(scale);
  SetTabOrder();

  ui_ = std::make_unique<QtToolkit>(controls_);
  saver_ = new TraceSaver(*controls_.text4, report_, *ui_, services_.chooseSaveFile);
  using lookup::LookupPanels;
  lookups_ = std::make_unique<LookupPanels>(
      *ui_, loop_, services_.names,
      [this](LookupPanels::Panel panel, LookupPanels::Activity activity) {
        (panel == LookupPanels::Panel::SearchDomain ? SearchDomain_ : SearchIP_)
            ->setEnabled(activity == LookupPanels::Activity::Over);
      });
  connect(SearchDomain_, &QToolButton::clicked, this, [this] { lookups_->SearchDomainClick(); });
  connect(SearchIP_, &QToolButton::clicked, this, [this] { lookups_->SearchIPClick(); });
  connect(command1_, &QToolButton::clicked, this, &IPDnsLookUpForm::TraceClick);
  connect(StopTrace_, &QToolButton::clicked, this, &IPDnsLookUpForm::StopClick);
  CreateWatchAction();
  // A shortcut rather than the button's own: it acts at once, where a button's shortcut
  // presses it only after a short animation.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &IPDnsLookUpForm::EscapePressed);
  auto* enter = new EnterPressesButton(this);
  for (QToolButton* button : {SearchDomain_, SearchIP_, command1_, StopTrace_}) {
    button->installEventFilter(enter);
  }
  // Enter in a field presses the button the field is for. A button is disabled while its command
  // runs, and a disabled button ignores the click: Enter starts nothing then.
  connect(controls_.IPAddress.data(), &QLineEdit::returnPressed, SearchDomain_,
          &QToolButton::click);
  connect(controls_.DomainName.data(), &QLineEdit::returnPressed, SearchIP_, &QToolButton::click);
  connect(controls_.Combo1->lineEdit(), &QLineEdit::returnPressed, command1_, &QToolButton::click);
}

// Panels 1 and 2, each with the line below it.
void IPDnsLookUpForm::CreateLookupPanels(const TwipsScale& scale) {
  SearchDomain_ = MakeLookupPanel(this, kLookupPanels[0], controls_, scale);
  SearchIP_ = MakeLookupPanel(this, kLookupPanels[1], controls_, scale);
}

// Panel 3: the route to a host, made row by row from the top.
void IPDnsLookUpForm::CreatePanelTrace(const TwipsScale& scale) {
  MakeHeading(this, "Heading3", "Trace Route of Host Name ", {2160, 3000, 2775, 375}, scale);
  CreateDestinationRow(scale);
  CreateResolvedRow(scale);
  CreateTraceDisplay(scale);
}

// The destination box, its label and the Trace button.
void IPDnsLookUpForm::CreateDestinationRow(const TwipsScale& scale) {
  const QFont smallBold = SansSerifFont(kSmallPoints, FontWeight::Bold);
  auto* label5 = MakeLabel(this, "Label5", " Trace Route To:", {120, 3480, 1695, 375}, scale,
                           smallBold, kTraceLabel);
  auto* combo = Place(new DestinationBox(this), "Combo1", {1920, 3480, 3495, 315}, scale);
  combo->setEditable(true);
  // What the user types is the destination of one run, not a new entry of the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setFont(smallBold);
  combo->setAccessibleName(QStringLiteral("destination host name"));
  // The edit field takes the keyboard focus for the box, and a screen reader names it then.
  combo->lineEdit()->setAccessibleName(combo->accessibleName());
  combo->view()->setAccessibleName(QStringLiteral("destinations"));
  controls_.Combo1 = combo;
  label5->setBuddy(combo);

  command1_ = MakeButton(this, "command1", "Trace", kTraceIcon, {5760, 3480, 1335, 855}, scale,
                         kSmallPoints);
  command1_->setAccessibleDescription(QStringLiteral("Traces the route to the destination host"));
}

// The resolved address with its label, and the Stop button under the Trace button.
void IPDnsLookUpForm::CreateResolvedRow(const TwipsScale& scale) {
  const QFont smallBold = SansSerifFont(kSmallPoints, FontWeight::Bold);
  auto* label6 = MakeLabel(this, "Label6", "Resolved Host IP", {120, 3960, 1695, 375}, scale,
                           smallBold, kTraceLabel);
  controls_.Text1 = MakeTextBox(this, "Text1", "resolved destination address",
                                {1920, 3960, 3495, 405}, scale, Editing::Editable,
                                BoxLook::Plain);
  label6->setBuddy(controls_.Text1);

  StopTrace_ = Place(new QToolButton(this), "StopTrace", {5760, 4365, 1335, 285}, scale);
  StopTrace_->setText(QStringLiteral("Stop"));
  StopTrace_->setAccessibleName(StopTrace_->text());
  StopTrace_->setAccessibleDescription(QStringLiteral("Stops the trace route in progress (Esc)"));
  StopTrace_->setIcon(QIcon(QString::fromLatin1(kStopIcon)));
  StopTrace_->setIconSize({scale.X(kSmallIconTwips), scale.Y(kSmallIconTwips)});
  StopTrace_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  StopTrace_->setFont(smallBold);
  StopTrace_->setEnabled(false);
}

// The Resolve check box, the display of hop lines with its label, and the hidden payload size.
void IPDnsLookUpForm::CreateTraceDisplay(const TwipsScale& scale) {
  auto* check = Place(new QCheckBox(QStringLiteral("Resolve Host  IP Addresses"), this), "Check1",
                      {120, 4440, 2895, 255}, scale);
  check->setFont(SansSerifFont(kSmallPoints, FontWeight::Bold));
  check->setAccessibleName(check->text());
  SkinCheckBox(*check);
  controls_.Check1 = check;

  MakeLabel(this, "Label7", "Trace Route Display", {3000, 4440, 2055, 255}, scale,
            ComicFont(kLargePoints, FontWeight::Bold), kDisplayLabel);

  auto* display = Place(new QPlainTextEdit(this), "text4", {120, 4680, 7095, 2775}, scale);
  display->setLineWrapMode(QPlainTextEdit::NoWrap);
  display->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  display->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  display->setAccessibleName(QStringLiteral("trace display"));
  // Tab moves on to the next control; the hop lines carry their tabs all the same.
  display->setTabChangesFocus(true);
  controls_.text4 = display;

  auto* payload = new QLineEdit(this);
  payload->setObjectName(QStringLiteral("Text3"));
  payload->setAccessibleName(QStringLiteral("payload size"));
  payload->hide();
  controls_.Text3 = payload;
}

// Panel by panel, top to bottom; left to right within a row.
void IPDnsLookUpForm::SetTabOrder() {
  const std::array<QWidget*, 12> order{
      controls_.IPAddress, SearchDomain_, controls_.DomainNameSearch,
      controls_.DomainName, SearchIP_, controls_.IPSearch,
      controls_.Combo1, command1_, controls_.Text1,
      StopTrace_, controls_.Check1, controls_.text4};
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void IPDnsLookUpForm::FillDestinations() {
  Starting(StartupStep::Destinations);
  for (const char* host : kDefaultDestinations) {
    controls_.Combo1->addItem(QString::fromLatin1(host));
  }
  controls_.Combo1->setCurrentIndex(kSelectedDestination);
}

void IPDnsLookUpForm::ClearResults() {
  Starting(StartupStep::ClearResults);
  controls_.Text1->clear();
  controls_.text4->clear();
}

// The Trace command: the button goes off, the run starts and the click returns; the run ends
// on the window's loop, which then calls TraceFinished.
void IPDnsLookUpForm::TraceClick() {
  if (run_) return;
  command1_->setEnabled(false);
  StopTrace_->setEnabled(true);
  saver_->SetAvailable(false);
  tracing::TraceServices services{*services_.sockets, *services_.echo, services_.names};
  services.observers = {&report_};
  // A desktop user never sees standard error: the box itself names the failing call and the
  // remedies, in the words `ipdns` prints.
  services.icmpUnavailableDetails = [echo = services_.echo] {
    const auto error = echo->OpenError();
    return error ? platform::IcmpUnavailableHint(*error, platform::ExecutablePath())
                 : std::string();
  };
  run_ = std::make_unique<tracing::TraceRT>(*ui_, loop_, std::move(services),
                                            [this](tracing::StopReason) { TraceFinished(); });
  run_->Start();
}

// The run has ended and says so last, maybe from inside its own calls: it goes once they have
// returned to the loop.
void IPDnsLookUpForm::TraceFinished() {
  ended_ = std::move(run_);
  removeEnded_ = loop_.Post([this] {
    ended_.reset();
    removeEnded_.reset();
  });
  StopTrace_->setEnabled(false);
  command1_->setEnabled(true);
  saver_->SetAvailable(true);
}

// "Watch Route…": in the display's menu, and its shortcut anywhere in the app.
void IPDnsLookUpForm::CreateWatchAction() {
  auto* action = new QAction(QStringLiteral("Watch Route\u2026"), this);
  action->setObjectName(QStringLiteral("watchRoute"));
  action->setShortcut(QKeySequence(kWatchShortcut));
  // From a watch window too: a keyboard user opens the next watch without going back here.
  action->setShortcutContext(Qt::ApplicationShortcut);
  addAction(action);
  saver_->AddAction(action);
  connect(action, &QAction::triggered, this, &IPDnsLookUpForm::WatchClick);
  const QString told = QStringLiteral("Traces the route to the destination host; %1 watches it")
                           .arg(QKeySequence(kWatchShortcut).toString(QKeySequence::NativeText));
  command1_->setToolTip(told);
  command1_->setAccessibleDescription(told);
}

// A watch of the destination in a window of its own, which runs beside everything else here.
void IPDnsLookUpForm::WatchClick() {
  const std::string destination = controls_.Combo1->currentText().trimmed().toStdString();
  if (destination.empty()) return;
  std::erase_if(watches_, [](const QPointer<watch::WatchWindow>& watch) { return watch.isNull(); });
  auto* opened = new watch::WatchWindow(
      loop_, tracing::WatchServices{*services_.sockets, *services_.echo, services_.names},
      destination, services_.chooseWatchFile, Owners(), this);
  watches_.emplace_back(opened);
  opened->show();
}

// The location database, opened at the first watch, once: without one the watches show no
// owners, and whoever started the app from a terminal reads why there.
const platform::Owners* IPDnsLookUpForm::Owners() {
  if (!ownersOpened_) {
    ownersOpened_ = true;
    auto opened = platform::Owners::Open(platform::LocationDatabasePath());
    if (auto* owners = std::get_if<platform::Owners>(&opened)) {
      owners_ = std::make_unique<platform::Owners>(std::move(*owners));
    } else {
      std::fprintf(stderr, "ipdns-lookup: %s\n",
                   std::get<platform::OwnersProblem>(opened).Describe().c_str());
    }
  }
  return owners_.get();
}

void IPDnsLookUpForm::StopClick() {
  if (run_) run_->Stop();
}

void IPDnsLookUpForm::EscapePressed() {
  if (run_) {
    run_->Stop();
  } else {
    lookups_->AbandonLookups();
  }
}

void IPDnsLookUpForm::closeEvent(QCloseEvent* event) {
  StopClick();
  lookups_->AbandonLookups();
  const auto others = QApplication::topLevelWidgets();
  for (QWidget* other : others) {
    if (other != this && other->isVisible()) other->close();
  }
  event->accept();
}

}  // namespace window
