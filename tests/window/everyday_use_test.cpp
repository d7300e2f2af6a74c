// What a user meets in everyday use of the window: Enter in the fields, long values in the
// result boxes, the trace's message boxes, a selection in the display while a trace runs, and
// Escape giving up the panel lookups.

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <ostream>
#include <string>

#include "platform/system/executable_folder.h"
#include "platform/icmp/icmp_unavailable.h"
#include "window/form_fixture.h"

namespace window_tests {

namespace {

using namespace std::chrono_literals;

// Long enough for a lookup given up by mistake to answer after all, once its gate is open.
constexpr auto kLateAnswers = 1s;
// How much later each hop of a path answers than the one before it.
constexpr auto kHopSpacing = 50ms;
// An IPv6 address in its canonical text, wider than the lookup panels' result boxes.
constexpr const char* kLongAddress = "2001:db8:1111:2222:3333:4444:aaaa:bbbb";

// A row goes by its name, in test names and in failure messages.
template <typename Row>
std::string Name(const testing::TestParamInfo<Row>& row) {
  return row.param.name;
}
template <typename Row>
  requires requires(const Row& row) { std::string(row.name); }
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The window shown and active, as a user has it.
template <typename Row>
struct ShownForm : FormFixture, testing::WithParamInterface<Row> {
  ShownForm() { EXPECT_TRUE(ShowActive(*form)); }

  // Runs the window's events for `span`, whatever happens.
  static void RunFor(std::chrono::milliseconds span) {
    RunUntil([] { return false; }, span);
  }

  QToolButton* Button(const char* name) const { return Find<QToolButton>(name); }
  QLineEdit* Box(const char* name) const { return Find<QLineEdit>(name); }
};

// ---- Enter in a field presses the button the field is for, unless that command runs.

enum class Field { TraceRouteTo, EnterIPAddress, EnterDomainName };
enum class Before { Idle, CommandRunning };

struct EnterRow {
  const char* name;
  Field field;
  Qt::Key key;
  Before before;
};

struct EnterInAField : ShownForm<EnterRow> {
  // Where the user types, the button Enter stands for, what is typed, a value that keeps the
  // command waiting, and the box its answer lands in with the answer.
  struct Panel {
    QWidget* input;
    QToolButton* button;
    const char* typed;
    const char* held;
    QLineEdit* result;
    const char* answer;
  };

  Panel Of(Field field) const {
    switch (field) {
      case Field::TraceRouteTo:
        return {Find<QComboBox>("Combo1"), Button("command1"), "192.0.2.9", "held.test",
                Box("Text1"), "192.0.2.9"};
      case Field::EnterIPAddress:
        return {Box("IPAddress"), Button("SearchDomain"), "192.0.2.8", "192.0.2.77",
                Box("DomainNameSearch"), "name-of-192.0.2.8"};
      case Field::EnterDomainName: break;
    }
    return {Box("DomainName"), Button("SearchIP"), "gw.example", "held.test", Box("IPSearch"),
            "192.0.2.7"};
  }

  void Type(const Panel& panel, const char* text) const {
    if (auto* combo = qobject_cast<QComboBox*>(panel.input)) {
      combo->setEditText(QString::fromLatin1(text));
    } else {
      qobject_cast<QLineEdit*>(panel.input)->setText(QString::fromLatin1(text));
    }
  }
};

TEST_P(EnterInAField, PressesThatFieldsButton) {
  const EnterRow& row = GetParam();
  const Panel panel = Of(row.field);
  echo->AnswerAsPath({"10.0.1.1"}, "192.0.2.9");
  MessageBoxAnswerer answerer;
  if (row.before == Before::CommandRunning) {
    Type(panel, panel.held);
    panel.button->click();
    RunFor(50ms);
    ASSERT_FALSE(panel.button->isEnabled());
  }
  Type(panel, panel.typed);
  panel.input->setFocus();
  ASSERT_TRUE(panel.input->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), row.key,
                  row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

  if (row.before == Before::Idle) {
    EXPECT_FALSE(panel.button->isEnabled()) << "Enter started the command";
    ASSERT_TRUE(RunUntil([&] { return panel.button->isEnabled(); }));
    EXPECT_EQ(panel.result->text(), panel.answer);
  } else {
    RunFor(kLateAnswers);
    EXPECT_FALSE(panel.button->isEnabled()) << "the first command is still on its way";
    EXPECT_EQ(panel.result->text(), "") << "Enter started no second command";
    QTest::keyClick(form.get(), Qt::Key_Escape);
    ASSERT_TRUE(RunUntil([&] { return panel.button->isEnabled(); }));
    RunFor(kLateAnswers);
    EXPECT_EQ(panel.result->text(), "");
  }
  EXPECT_EQ(sockets->startups, row.field == Field::TraceRouteTo ? 1 : 0) << "traces started";
  EXPECT_TRUE(answerer.Seen().empty());
}

const EnterRow kEnterRows[] = {
    {"ReturnInTraceRouteToTraces", Field::TraceRouteTo, Qt::Key_Return, Before::Idle},
    {"KeypadEnterInTraceRouteToTraces", Field::TraceRouteTo, Qt::Key_Enter, Before::Idle},
    {"ReturnInEnterIPAddressSearchesItsName", Field::EnterIPAddress, Qt::Key_Return,
     Before::Idle},
    {"ReturnInEnterDomainNameSearchesItsAddress", Field::EnterDomainName, Qt::Key_Return,
     Before::Idle},
    {"ReturnInTraceRouteToWhileATraceRuns", Field::TraceRouteTo, Qt::Key_Return,
     Before::CommandRunning},
    {"ReturnInEnterIPAddressWhileItsLookupRuns", Field::EnterIPAddress, Qt::Key_Return,
     Before::CommandRunning},
    {"KeypadEnterInEnterDomainNameWhileItsLookupRuns", Field::EnterDomainName, Qt::Key_Enter,
     Before::CommandRunning},
};
INSTANTIATE_TEST_SUITE_P(Rows, EnterInAField, testing::ValuesIn(kEnterRows), Name<EnterRow>);

// ---- A value wider than its box shows from its start, and whole in its tool tip and to
// assistive technology.

enum class Width { WiderThanTheBox, MayFit };

struct LongValueRow {
  const char* name;
  const char* box;
  const char* input;   // the control the value to look up or trace to is typed in
  const char* button;  // pressed with it
  std::string value;   // what the box comes to hold
  Width width;         // of the value in the box's font
};

using LongValue = ShownForm<LongValueRow>;

TEST_P(LongValue, ShowsItsStartAndIsWholeInTheToolTipAndToAssistiveTechnology) {
  const LongValueRow& row = GetParam();
  echo->AnswerAsPath({}, kLongAddress);
  if (auto* combo = form->findChild<QComboBox*>(QString::fromLatin1(row.input))) {
    combo->setEditText(QString::fromLatin1(kLongAddress));
  } else {
    Box(row.input)->setText(QString::fromLatin1(kLongAddress));
  }
  MessageBoxAnswerer answerer;
  QToolButton* button = Button(row.button);
  button->click();
  ASSERT_TRUE(RunUntil([&] { return button->isEnabled(); }));
  ASSERT_TRUE(answerer.Seen().empty()) << answerer.Seen()[0].text.toStdString();

  QLineEdit* box = Box(row.box);
  const QString value = QString::fromStdString(row.value);
  ASSERT_EQ(box->text(), value);
  if (row.width == Width::WiderThanTheBox) {
    ASSERT_GT(box->fontMetrics().horizontalAdvance(value), box->contentsRect().width())
        << "the value fits the box";
  }
  EXPECT_EQ(box->cursorPosition(), 0);
  EXPECT_EQ(box->toolTip(), value);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Value), value);
}

// "Resolved Host IP" holds the longest IPv6 address whole in some fonts, not in others: it shows
// a value from its start all the same.
const LongValueRow kLongValueRows[] = {
    {"IPAddressIs", "IPSearch", "DomainName", "SearchIP", kLongAddress, Width::WiderThanTheBox},
    {"DomainNameIs", "DomainNameSearch", "IPAddress", "SearchDomain",
     std::string("name-of-") + kLongAddress, Width::WiderThanTheBox},
    {"ResolvedHostIP", "Text1", "Combo1", "command1", kLongAddress, Width::MayFit},
};
INSTANTIATE_TEST_SUITE_P(Rows, LongValue, testing::ValuesIn(kLongValueRows), Name<LongValueRow>);

// ---- A trace that cannot start says why in a box; the ICMP failure adds the remedy beneath.

enum class Cause { NoIcmpSocket, SilentNameServer, NameNotFound };

struct TraceBoxRow {
  const char* name;
  const char* destination;
  Cause cause;
  const char* text;
};

using TraceMessageBox = ShownForm<TraceBoxRow>;

// What a rich-text part of a box reads as, as plain text.
QString AsPlainText(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  return document.toPlainText();
}

TEST_P(TraceMessageBox, SaysWhatFailedAndTheRemedyWhereThereIsOne) {
  const TraceBoxRow& row = GetParam();
  echo->failOpen = row.cause == Cause::NoIcmpSocket;
  Find<QComboBox>("Combo1")->setEditText(QString::fromLatin1(row.destination));
  MessageBoxAnswerer answerer;
  QToolButton* trace = Button("command1");
  trace->click();
  if (row.cause == Cause::SilentNameServer) {
    RunFor(kLateAnswers);
    ASSERT_TRUE(answerer.Seen().empty()) << "still waiting for the name service";
    delays->OpenTheGate();
  }
  ASSERT_TRUE(RunUntil([&] { return trace->isEnabled(); }));

  ASSERT_EQ(answerer.Seen().size(), 1u);
  const SeenMessage& box = answerer.Seen()[0];
  EXPECT_EQ(box.text, row.text);
  EXPECT_EQ(box.title, "The Velmaron");
  if (row.cause != Cause::NoIcmpSocket) {
    EXPECT_EQ(box.informativeText, "");
    return;
  }
  // The words `ipdns` prints on standard error, lines and indentation kept.
  const std::string hint = platform::IcmpUnavailableHint(echo->openFailure,
                                                         platform::ExecutablePath());
  const std::string informative = AsPlainText(box.informativeText).toStdString();
  EXPECT_EQ(informative + "\n", hint);
  EXPECT_NE(informative.find("socket(SOCK_DGRAM, IPPROTO_ICMP): Permission denied\n"),
            std::string::npos)
      << "the failing call and its error: " << informative;
  EXPECT_NE(informative.find("net.ipv4.ping_group_range"), std::string::npos) << informative;
  EXPECT_NE(informative.find("sudo setcap cap_net_raw+p "), std::string::npos) << informative;
}

const TraceBoxRow kTraceBoxRows[] = {
    {"NoIcmpSocket", "192.0.2.9", Cause::NoIcmpSocket, "Unable to Open an Icmp File Handle"},
    {"SilentNameServer", "held.test", Cause::SilentNameServer,
     "No answer from the name service for held.test"},
    {"NameNotFound", "late-missing.test", Cause::NameNotFound,
     "Unable to resolve late-missing.test"},
};
INSTANTIATE_TEST_SUITE_P(Rows, TraceMessageBox, testing::ValuesIn(kTraceBoxRows),
                         Name<TraceBoxRow>);

// ---- A selection made in the display while a trace runs survives the hop lines after it.

enum class Direction { Forwards, Backwards };

struct SelectionRow {
  const char* name;
  const char* from;  // the selection runs from the start of this text
  const char* to;    // to the end of this one
  Direction direction;
};

using SelectionInTheDisplay = ShownForm<SelectionRow>;

TEST_P(SelectionInTheDisplay, SurvivesNewHopLines) {
  const SelectionRow& row = GetParam();
  auto* display = Find<QPlainTextEdit>("text4");
  echo->AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, "192.0.2.9");
  // Each hop after the first answers a little later than the one before, so that its line comes
  // after the user has selected.
  const auto responder = echo->responder;
  echo->responder = [responder](const fakes::Probe& probe) {
    return responder(probe).After(kHopSpacing * (probe.ttl - 1));
  };
  QString selected;
  QString textWhenSelected;
  int anchor = -1;
  int position = -1;
  const auto select = [&] {
    textWhenSelected = display->toPlainText();
    const auto start = textWhenSelected.indexOf(QString::fromLatin1(row.from));
    const auto toAt = textWhenSelected.indexOf(QString::fromLatin1(row.to));
    ASSERT_GE(start, 0) << textWhenSelected.toStdString();
    ASSERT_GE(toAt, 0) << textWhenSelected.toStdString();
    const auto end = toAt + static_cast<qsizetype>(std::char_traits<char>::length(row.to));
    anchor = static_cast<int>(row.direction == Direction::Forwards ? start : end);
    position = static_cast<int>(row.direction == Direction::Forwards ? end : start);
    QTextCursor cursor(display->document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    display->setTextCursor(cursor);
    selected = display->textCursor().selectedText();
  };
  // The user selects between two of the window's events, once hop 1's line is there.
  bool selecting = false;
  const auto watch = QObject::connect(display, &QPlainTextEdit::textChanged, display, [&] {
    if (selecting || !display->toPlainText().contains(QStringLiteral("10.0.1.1"))) return;
    selecting = true;
    QTimer::singleShot(0, display, select);
  });
  Find<QComboBox>("Combo1")->setEditText(QStringLiteral("192.0.2.9"));
  QToolButton* trace = Button("command1");
  trace->click();
  const bool ended = RunUntil([&] { return trace->isEnabled(); });
  QObject::disconnect(watch);
  ASSERT_TRUE(ended);

  ASSERT_FALSE(selected.isEmpty()) << "the selection was made";
  EXPECT_FALSE(textWhenSelected.contains(QStringLiteral("10.0.2.1")))
      << "selected before hop 2's line came: " << textWhenSelected.toStdString();
  EXPECT_EQ(display->toPlainText(),
            "Tracing Route to 192.0.2.9:\n\n"
            "Hop #\t1\t<10 ms\t10.0.1.1\n"
            "Hop #\t2\t<10 ms\t10.0.2.1\n"
            "Hop #\t3\t<10 ms\t10.0.3.1\n"
            "Hop #\t4\t<10 ms\t192.0.2.9\n"
            "\nTrace Route Complete");
  const QTextCursor now = display->textCursor();
  EXPECT_EQ(now.anchor(), anchor);
  EXPECT_EQ(now.position(), position);
  EXPECT_EQ(now.selectedText(), selected);
}

const SelectionRow kSelectionRows[] = {
    {"WithinTheHeader", "Route to", "192.0.2.9", Direction::Forwards},
    {"FromTheHeaderIntoHopOne", "Tracing", "10.0.1.1", Direction::Forwards},
    {"HopOneBackwards", "Hop #\t1", "10.0.1.1", Direction::Backwards},
};
INSTANTIATE_TEST_SUITE_P(Rows, SelectionInTheDisplay, testing::ValuesIn(kSelectionRows),
                         Name<SelectionRow>);

// ---- Escape with no trace running gives up the panel lookups that wait: their Search buttons
// come back at once, their result boxes are emptied of an earlier query's answer, and a late
// answer shows nowhere. A panel with nothing on its way keeps its answer. With a trace running,
// Escape stops only the trace.

// What the result boxes show from an earlier query.
constexpr const char* kEarlierName = "earlier.example";
constexpr const char* kEarlierAddress = "192.0.2.200";

struct EscapeRow {
  const char* name;
  const char* address;  // searched for its name first, or nullptr
  const char* host;     // searched for its address first, or nullptr
  const char* traceTo;  // traced to first, or nullptr
  const char* nameFound;
  const char* addressFound;
};

using EscapeKey = ShownForm<EscapeRow>;

TEST_P(EscapeKey, GivesUpTheLookupsThatWaitUnlessATraceRuns) {
  const EscapeRow& row = GetParam();
  QToolButton* searchDomain = Button("SearchDomain");
  QToolButton* searchIP = Button("SearchIP");
  QToolButton* trace = Button("command1");
  MessageBoxAnswerer answerer;
  Box("DomainNameSearch")->setText(kEarlierName);
  Box("IPSearch")->setText(kEarlierAddress);
  if (row.traceTo != nullptr) {
    Find<QComboBox>("Combo1")->setEditText(QString::fromLatin1(row.traceTo));
    trace->click();
  }
  if (row.address != nullptr) {
    Box("IPAddress")->setText(QString::fromLatin1(row.address));
    searchDomain->click();
  }
  if (row.host != nullptr) {
    Box("DomainName")->setText(QString::fromLatin1(row.host));
    searchIP->click();
  }
  RunFor(50ms);

  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(trace->isEnabled());
  EXPECT_EQ(searchDomain->isEnabled(), row.traceTo == nullptr || row.address == nullptr);
  EXPECT_EQ(searchIP->isEnabled(), row.traceTo == nullptr || row.host == nullptr);
  const bool gaveUp = row.traceTo == nullptr;
  EXPECT_EQ(Box("DomainNameSearch")->text(),
            gaveUp && row.address != nullptr ? "" : kEarlierName);
  EXPECT_EQ(Box("IPSearch")->text(), gaveUp && row.host != nullptr ? "" : kEarlierAddress);

  delays->OpenTheGate();
  ASSERT_TRUE(RunUntil([&] { return searchDomain->isEnabled() && searchIP->isEnabled(); }));
  RunFor(kLateAnswers);
  EXPECT_EQ(Box("DomainNameSearch")->text(), row.nameFound);
  EXPECT_EQ(Box("IPSearch")->text(), row.addressFound);
  EXPECT_TRUE(answerer.Seen().empty()) << answerer.Seen()[0].text.toStdString();
}

const EscapeRow kEscapeRows[] = {
    {"SearchDomainNameGivenUp", "192.0.2.77", nullptr, nullptr, "", kEarlierAddress},
    {"SearchForIPAddressGivenUp", nullptr, "held.test", nullptr, kEarlierName, ""},
    {"BothPanelsGivenUp", "192.0.2.77", "held.test", nullptr, "", ""},
    {"ATraceRunningStopsAndTheLookupsGoOn", "192.0.2.50", "slow.test", "held.test", "slow-name",
     "192.0.2.50"},
};
INSTANTIATE_TEST_SUITE_P(Rows, EscapeKey, testing::ValuesIn(kEscapeRows), Name<EscapeRow>);

}  // namespace

}  // namespace window_tests
