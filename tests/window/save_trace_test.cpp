// "Save Trace As…" of the trace display's context menu: the display as text, or the last run's
// trace document as JSON, through a file chooser that the test answers with a name and the
// filter chosen.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <string>
#include <string_view>

#include "window/form_fixture.h"

namespace window_tests {

namespace {

// Destination of every trace in these tests. The fixture types it into Combo1, and it appears
// again in the saved header and the JSON.
constexpr const char* kDestination = "192.0.2.9";

// Fixture that builds its own form whose file chooser is answered by the test, using the name and
// filter held in answer and answerForm.
struct SaveTrace : FormFixture {
  SaveTrace() {
    // The fixture's own form is destroyed first, so the old form and the new one never exist at
    // the same time.
    form.reset();
    window::FormServices services{sockets, echo, Names(), "", {}};
    // The chooser answers from the loop, as the dialog would once the user pressed Save.
    services.chooseSaveFile =
        [this](QWidget&, std::function<void(const QString&, window::SavedForm)> chosen) {
          // Counts calls to the chooser so that SaveAs can check that each trigger asked it
          // exactly once.
          ++asked;
          // The answer is deferred to the event loop, so the save happens after trigger() has
          // returned. answer and answerForm are read when the timer fires, so the values set just
          // before the trigger are the ones used.
          QTimer::singleShot(0, [this, chosen] { chosen(answer, answerForm); });
        };
    form = std::make_unique<window::IPDnsLookUpForm>(std::move(services));
    Find<QComboBox>("Combo1")->setEditText(kDestination);
    // Null if the form has no action with this object name. The first test asserts that it exists.
    saveAs = form->findChild<QAction*>(QStringLiteral("saveTraceAs"));
  }

  void Trace() {
    // Clicks Trace, then waits for the button to be enabled again, which marks the end of the run.
    auto* command1 = Find<QToolButton>("command1");
    command1->click();
    ASSERT_TRUE(RunUntil([command1] { return command1->isEnabled(); })) << "the run never ended";
  }

  // Saves as `as` to `name` in the temporary folder; the bytes of the file `saved` there
  // (`name` when empty).
  QByteArray SaveAs(const QString& name, window::SavedForm as, const QString& saved = {}) {
    // The chooser hands back a full path inside the temporary folder.
    answer = folder.filePath(name);
    answerForm = as;
    // The file to wait for can differ from the chooser's answer when an extension is added. For
    // example, "plain" chosen with the Text filter is written as plain.txt.
    const QString path = folder.filePath(saved.isEmpty() ? name : saved);
    const int before = asked;
    saveAs->trigger();
    EXPECT_EQ(asked, before + 1) << "the chooser was asked";
    // The save runs from the loop, so the helper waits for the file to appear rather than checking
    // right away.
    EXPECT_TRUE(RunUntil([&path] { return QFile::exists(path); }))
        << "nothing saved as " << path.toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // If the file cannot be opened, readAll gives empty bytes, which fails the caller's checks on
    // the content.
    return file.readAll();
  }

  // The temporary folder is removed together with its files when the fixture is destroyed.
  QTemporaryDir folder;
  QString answer;
  // Text is the default, which the write-failure test relies on because it sets no form.
  window::SavedForm answerForm = window::SavedForm::Text;
  int asked = 0;
  QAction* saveAs = nullptr;
};

TEST_F(SaveTrace, SavesTheDisplayAsTextAndTheLastRunAsJson) {
  ASSERT_NE(saveAs, nullptr);
  EXPECT_EQ(saveAs->text(), QString::fromUtf8("Save Trace As\u2026"));
  // Before any run the action is disabled, since there is no trace to save yet.
  EXPECT_FALSE(saveAs->isEnabled()) << "no run to save yet";
  // Checking Check1 makes the run look up hop names, which the JSON checks below read back as
  // host_name.
  Find<QCheckBox>("Check1")->setChecked(true);
  // The third argument, 25, is the round-trip time that rtt_ms reports below.
  echo->AnswerAsPath({"10.0.1.1"}, kDestination, 25);
  Trace();
  ASSERT_TRUE(saveAs->isEnabled());
  const QString display = Find<QPlainTextEdit>("text4")->toPlainText();

  const QString text =
      QString::fromUtf8(SaveAs(QStringLiteral("trace.txt"), window::SavedForm::Text));
  const auto firstBreak = text.indexOf(QLatin1Char('\n'));
  ASSERT_GT(firstBreak, 0);
  // The first line is a header with the destination and an ISO 8601 timestamp that ends in Z or a
  // ±hh:mm offset.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                  "^Trace Route to 192\\.0\\.2\\.9 \\(192\\.0\\.2\\.9\\) on "
                  "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"))
                  .match(text.left(firstBreak))
                  .hasMatch())
      << text.left(firstBreak).toStdString();
  // Everything after the header is the display's text, unchanged.
  EXPECT_EQ(text.mid(firstBreak + 1), display);

  const QJsonDocument document =
      QJsonDocument::fromJson(SaveAs(QStringLiteral("trace.JSON"), window::SavedForm::Document));
  ASSERT_TRUE(document.isObject());
  const QJsonObject trace = document.object();
  EXPECT_EQ(trace[QStringLiteral("format")].toString(), QStringLiteral("ipdns-trace"));
  EXPECT_EQ(trace[QStringLiteral("tool")][QStringLiteral("name")].toString(),
            QStringLiteral("ipdns-lookup"));
  EXPECT_EQ(trace[QStringLiteral("destination")][QStringLiteral("address")].toString(),
            QString::fromLatin1(kDestination));
  EXPECT_EQ(trace[QStringLiteral("stop_reason")].toString(), QStringLiteral("complete"));
  const QJsonArray hops = trace[QStringLiteral("hops")].toArray();
  ASSERT_EQ(hops.size(), 2);
  const QJsonObject first = hops[0].toObject()[QStringLiteral("replies")].toArray()[0].toObject();
  EXPECT_EQ(first[QStringLiteral("address")].toString(), QStringLiteral("10.0.1.1"));
  EXPECT_EQ(first[QStringLiteral("rtt_ms")].toDouble(), 25.0);
  EXPECT_EQ(first[QStringLiteral("host_name")].toString(), QStringLiteral("name-of-10.0.1.1"));
}

// The filter chosen decides what is written, whatever the name ends in; a name without an
// extension gets the filter's.
TEST_F(SaveTrace, TheFilterChosenDecidesTheFormAndItsExtensionIsAdded) {
  echo->AnswerAsPath({}, kDestination);
  Trace();
  struct Case {
    const char* typed;
    window::SavedForm form;
    const char* saved;
  };
  // The filter decides the content, and .txt or .json is added only when the typed name has no
  // extension of its own.
  const Case cases[] = {
      {"plain", window::SavedForm::Text, "plain.txt"},
      {"document", window::SavedForm::Document, "document.json"},
      {"text-named.json", window::SavedForm::Text, "text-named.json"},
      {"document.log", window::SavedForm::Document, "document.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " as " +
                 (c.form == window::SavedForm::Document ? "the document" : "text"));
    const QByteArray saved =
        SaveAs(QString::fromLatin1(c.typed), c.form, QString::fromLatin1(c.saved));
    if (c.form == window::SavedForm::Document) {
      EXPECT_TRUE(QJsonDocument::fromJson(saved).isObject()) << saved.left(80).toStdString();
    } else {
      EXPECT_TRUE(saved.startsWith("Trace Route to 192.0.2.9 (192.0.2.9) on "))
          << saved.left(80).toStdString();
    }
    // Fails only when a file exists under the name as typed and that name differs from the saved
    // one. For example, no file named plain may exist beside plain.txt.
    EXPECT_FALSE(QFile::exists(folder.filePath(QString::fromLatin1(c.typed))) &&
                 std::string_view(c.typed) != c.saved)
        << "nothing under the name as typed";
  }
}

// A file that cannot be written is said so, and nothing else changes.
TEST_F(SaveTrace, FailureToWriteIsShownInABox) {
  echo->AnswerAsPath({}, kDestination);
  Trace();
  // The subfolder does not exist, so the write fails. The answer is set directly because SaveAs
  // would wait for a file that never appears.
  answer = folder.filePath(QStringLiteral("missing/trace.txt"));
  MessageBoxAnswerer answerer;
  saveAs->trigger();
  // The failure is reported in a message box, which is collected by the answerer.
  ASSERT_TRUE(RunUntil([&] { return !answerer.Seen().empty(); }));
  EXPECT_TRUE(answerer.Seen()[0].text.startsWith(
      QStringLiteral("Unable to save the trace to ") + answer))
      << answerer.Seen()[0].text.toStdString();
}

}  // namespace

}  // namespace window_tests
