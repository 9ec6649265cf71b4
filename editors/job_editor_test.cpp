// The job's property editor against a real daemon: a job made through it holds every property
// on the server and never shows its password again; only what changed is written; a refusal
// shows the server's text and keeps what was typed; a cancelled new job has no name; texts at
// their bounds open and save unchanged.
#include "editors/job_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "editors/editor_host.h"
#include "editors/testing/editor_test.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"
#include "store/password_scramble.h"

namespace orvex::console {
namespace {

using client::OrvexJobProxy;
using testing::AnswerNextModal;
using testing::Child;
using testing::Choose;
using testing::Confirm;
using testing::PublishEventLines;
using testing::PublishJobLines;

// Sets the text directly rather than typing it, so no key handling or field length limit applies.
void Type(QWidget* dialog, const QString& name, const QString& text) {
  Child<QLineEdit>(dialog, name).setText(text);
}

// Clicks the push button with that object name inside the dialog or editor.
void Press(QWidget* dialog, const QString& name) { Child<QPushButton>(dialog, name).click(); }

// Adds a row to the exit-code table through its dialog.
void AddExitCode(QWidget* editor, const QString& code, const QString& type, const QString& name) {
  // The answer is queued before the button is pressed because the exit-code dialog opens during
  // that press and must be filled and confirmed before the press returns.
  AnswerNextModal([=](QWidget* dialog) {
    Type(dialog, QStringLiteral("ExitCodeValue"), code);
    Choose(Child<QComboBox>(dialog, QStringLiteral("ExitCodeType")), type);
    Type(dialog, QStringLiteral("ExitCodeName"), name);
    Confirm(dialog, QStringLiteral("ExitCodeOkButton"), QStringLiteral("ExitCodeCancelButton"));
  });
  Press(editor, QStringLiteral("AddExitCode"));
}

// Reads one property through a proxy getter given as a member pointer, so one helper serves every
// getter of that signature.
template <typename T>
T Get(const OrvexJobProxy& job, HRESULT (OrvexJobProxy::*get)(T*) const) {
  // Value-initialized, so if the getter fails the non-fatal EXPECT records it and the caller still
  // gets zero or empty rather than garbage.
  T value{};
  EXPECT_EQ((job.*get)(&value), S_OK);
  return value;
}

std::string Text(const OrvexJobProxy& job, HRESULT (OrvexJobProxy::*get)(Bstr*) const) {
  return Get(job, get).str();
}

// Appends the pattern until the text is at least `length` long, then cuts it to exactly `length`;
// for example "ab" with 5 grows to "ababab" and becomes "ababa".
std::string Repeated(std::string_view pattern, size_t length) {
  std::string text;
  while (text.size() < length) text += pattern;
  text.resize(length);
  return text;
}

// These match the exit-code types the server stores: 1 for SUCCESS, 2 for FAILURE.
constexpr int kSuccess = 1;
constexpr int kFailure = 2;
// The engine number the server reports for JScript, checked against both the stored value and the
// combo's item data.
constexpr int kJScript = 2;

class JobEditorTest : public testing::EditorTest {
 protected:
  OrvexJobProxy JobNamed(const std::string& name) const {
    std::shared_ptr<client::RemoteObject> object;
    EXPECT_EQ(mgr_->GetJobFromName(Bstr(name), &object), S_OK);
    // The name is streamed so a failed lookup says which job was missing.
    EXPECT_NE(object, nullptr) << name;
    return OrvexJobProxy(object);
  }

  // The messages the job has logged, oldest first.
  static std::vector<std::string> Logged(const OrvexJobProxy& job) {
    Variant times, run_times, texts, flags;
    int32_t count = 0;
    // Each property write adds a message to this log, so comparing the log before and after an
    // edit shows whether anything was written.
    EXPECT_EQ(job.ReplayLog(0, 0, 0, &times, &run_times, &texts, &flags, &count), S_OK);
    return TextsOf(&texts);
  }
};

TEST_F(JobEditorTest, NewJobGetsEveryPropertyAndItsPasswordIsNeverShown) {
  // Publishes an event "Nightly", a resource "Tapes" and a job "Extract" so the Links tab has
  // something to attach.
  CtlWithManager(PublishEventLines("Nightly", "1") +
                 "$r = $m.CreateResource 0\n"
                 "$r.SetGeneralProps str:Tapes str: i2:1 5 5 str: str: str: 0 0 1\n$r.Publish\n" +
                 PublishJobLines("Extract", "0x21"));

  // Queued first because CreateWithEditor opens the editor modally and returns only after it
  // closes.
  AnswerNextModal([&](QWidget* editor) {
    EXPECT_EQ(editor->objectName(), QStringLiteral("JobEditor"));
    Type(editor, QStringLiteral("Name"), QStringLiteral("Load"));
    Child<QPlainTextEdit>(editor, QStringLiteral("Comment"))
        .setPlainText(QStringLiteral("Loads the warehouse"));
    // Program
    Type(editor, QStringLiteral("ApplicationName"), QStringLiteral("/bin/sh"));
    Type(editor, QStringLiteral("ApplicationParameters"), QStringLiteral("-c 'exit 3'"));
    Type(editor, QStringLiteral("WorkingDirectory"), QStringLiteral("/tmp"));
    Type(editor, QStringLiteral("Account"), QStringLiteral("root"));
    Type(editor, QStringLiteral("Password"), QStringLiteral("s3cret!"));
    Child<QPlainTextEdit>(editor, QStringLiteral("EnvironmentBlock"))
        .setPlainText(QStringLiteral("GREETING=hello world\nPATH=/usr/bin:/bin"));
    Choose(Child<QComboBox>(editor, QStringLiteral("InitialWindowState")),
           QStringLiteral("Maximized"));
    Choose(Child<QComboBox>(editor, QStringLiteral("Priority")), QStringLiteral("High"));
    Child<QSpinBox>(editor, QStringLiteral("MaxRuntime")).setValue(90);
    // Options: a new job is interactive and logs its history.
    Child<QCheckBox>(editor, QStringLiteral("FlagEnabled")).setChecked(true);
    Child<QCheckBox>(editor, QStringLiteral("FlagInteractive")).setChecked(false);
    Child<QCheckBox>(editor, QStringLiteral("FlagAutoTerminate")).setChecked(true);
    Child<QCheckBox>(editor, QStringLiteral("FlagCaptureOutput")).setChecked(true);
    Child<QSpinBox>(editor, QStringLiteral("RetryCount")).setValue(2);
    Child<QSpinBox>(editor, QStringLiteral("RetryInterval")).setValue(5);
    Type(editor, QStringLiteral("KeyStrokes"), QStringLiteral("Hello{ENTER}"));
    // Exit codes; -1 is the code 2^32 - 1, the same code given again takes its row.
    AddExitCode(editor, QStringLiteral("0"), QStringLiteral("SUCCESS"), QStringLiteral("OK"));
    AddExitCode(editor, QStringLiteral("3"), QStringLiteral("SUCCESS"), QStringLiteral("Bad"));
    AddExitCode(editor, QStringLiteral("-1"), QStringLiteral("FAILURE"), QStringLiteral("Crashed"));
    // 0x3 is the same code as 3, so it replaces that row's type and name instead of adding a
    // fourth row.
    AddExitCode(editor, QStringLiteral("0x3"), QStringLiteral("FAILURE"), QStringLiteral("Bad"));
    EXPECT_EQ(Child<QTableWidget>(editor, QStringLiteral("ExitCodeTable")).rowCount(), 3);
    // Links
    Child<QComboBox>(editor, QStringLiteral("EventsChoice"))
        .setCurrentText(QStringLiteral("Nightly"));
    Press(editor, QStringLiteral("EventsAdd"));
    Child<QComboBox>(editor, QStringLiteral("ResourcesChoice"))
        .setCurrentText(QStringLiteral("Tapes"));
    Press(editor, QStringLiteral("ResourcesAdd"));
    auto& resources = Child<QTableWidget>(editor, QStringLiteral("Resources"));
    ASSERT_EQ(resources.rowCount(), 1);
    // Column 1 of the resources table holds the quantity spin box; 2 here is what the server must
    // report as the quantity.
    qobject_cast<QSpinBox*>(resources.cellWidget(0, 1))->setValue(2);
    AnswerNextModal([](QWidget* dialog) {
      Child<QComboBox>(dialog, QStringLiteral("PredecessorJob"))
          .setCurrentText(QStringLiteral("Extract"));
      Child<QCheckBox>(dialog, QStringLiteral("OutcomeFailure")).setChecked(true);
      Child<QPlainTextEdit>(dialog, QStringLiteral("ExitCodes"))
          .setPlainText(QStringLiteral("0\n-1\n\n0x10\n"));
      Confirm(dialog, QStringLiteral("PredecessorOkButton"),
              QStringLiteral("PredecessorCancelButton"));
    });
    Press(editor, QStringLiteral("AddPredecessorJob"));
    // Script
    Choose(Child<QComboBox>(editor, QStringLiteral("ScriptEngine")), QStringLiteral("JScript"));
    Choose(Child<QComboBox>(editor, QStringLiteral("ScriptCondition")),
           QStringLiteral("Before the program starts"));
    Child<QPlainTextEdit>(editor, QStringLiteral("Script"))
        .setPlainText(QStringLiteral("print('before');"));
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> created =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kJob, nullptr);
  ASSERT_TRUE(created.ok());
  // gtest streams the message only when the check fails, so front() is called only when the list
  // is not empty.
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();

  const OrvexJobProxy job(*created);
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_Name), "Load");
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_Comment), "Loads the warehouse");
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_ApplicationName), "/bin/sh");
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_ApplicationParameters), "-c 'exit 3'");
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_WorkingDirectory), "/tmp");
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_Account), "root");
  Bstr password;
  EXPECT_EQ(job.get_Password(Bstr(""), &password), S_OK);
  // With an empty key the server returns the password scrambled, so it is compared with the
  // scramble of the typed text rather than the text itself.
  EXPECT_EQ(password.str(), PasswordScramble(std::string_view("s3cret!")));
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_EnvironmentBlock),
            "GREETING=hello world\nPATH=/usr/bin:/bin");
  // These are the numbers the server stores for the chosen combo entries "Maximized" and "High".
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_InitialWindowState), 3);
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_Priority), 128);
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_MaxRuntime), 90);
  // Compared as one combined value, so any extra or missing bit fails the check.
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_Flags), 0x1 | 0x20 | 0x80 | 0x100);
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_RetryCount), 2);
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_RetryInterval), 5);
  // The keystrokes typed as "Hello{ENTER}" are expected back in lower case.
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_KeyStrokes), "hello{enter}");

  Variant codes, types, names, comments;
  int32_t count = 0;
  ASSERT_EQ(job.GetExitCodes(&codes, &types, &names, &comments, &count), S_OK);
  // The server reports codes as signed 32-bit values, so the code entered as -1 and shown as
  // 4294967295 reads back as -1; rows keep the order they were added.
  EXPECT_EQ(LongsOf(&codes), (std::vector<int32_t>{0, 3, -1}));
  // The second row is FAILURE because the later 0x3 entry overwrote the type first given for code
  // 3.
  EXPECT_EQ(LongsOf(&types), (std::vector<int32_t>{kSuccess, kFailure, kFailure}));
  EXPECT_EQ(TextsOf(&names), (std::vector<std::string>{"OK", "Bad", "Crashed"}));

  Variant events;
  ASSERT_EQ(job.GetEventNames(&events, &count), S_OK);
  EXPECT_EQ(TextsOf(&events), std::vector<std::string>{"Nightly"});
  Variant resource_names, quantities, resource_types;
  ASSERT_EQ(job.GetResourceNames(&resource_names, &quantities, &resource_types, &count), S_OK);
  EXPECT_EQ(TextsOf(&resource_names), std::vector<std::string>{"Tapes"});
  EXPECT_EQ(LongsOf(&quantities), std::vector<int32_t>{2});
  Variant jobs, outcomes, exit_codes;
  ASSERT_EQ(job.GetPredecessorJobs(&jobs, &outcomes, &exit_codes, &count), S_OK);
  EXPECT_EQ(TextsOf(&jobs), std::vector<std::string>{"Extract"});
  // The outcome mask the test expects when only the failure outcome was checked.
  EXPECT_EQ(LongsOf(&outcomes), std::vector<int32_t>{0x4});
  EXPECT_EQ(TextsOf(&exit_codes), std::vector<std::string>{"(0)(4294967295)(16)"});

  int16_t engine = 0, condition = 0;
  Bstr script;
  ASSERT_EQ(job.GetActiveScriptValues(&engine, &condition, &script), S_OK);
  EXPECT_EQ(engine, kJScript);
  // The condition number stored for "Before the program starts".
  EXPECT_EQ(condition, 2);
  EXPECT_EQ(script.str(), "print('before');");

  // Everything Publish asks for is there.
  int32_t id = 0;
  // Publishing succeeds only if the job holds every property the server requires, which checks
  // that the editor wrote them all.
  ASSERT_EQ(job.Publish(&id), S_OK);

  // Opened again, it shows what it holds but the password; OK without a change writes nothing.
  const std::vector<std::string> logged = Logged(job);
  AnswerNextModal([&](QWidget* editor) {
    const auto& password_field = Child<QLineEdit>(editor, QStringLiteral("Password"));
    EXPECT_EQ(password_field.text(), QString());
    // The empty field with this placeholder is how the editor marks that a password exists but is
    // not read back.
    EXPECT_EQ(password_field.placeholderText(), QStringLiteral("(unchanged)"));
    EXPECT_EQ(Child<QLineEdit>(editor, QStringLiteral("ApplicationParameters")).text(),
              QStringLiteral("-c 'exit 3'"));
    // The editor shows the stored code unsigned, unlike the signed value the proxy returned above.
    EXPECT_EQ(Child<QTableWidget>(editor, QStringLiteral("ExitCodeTable")).item(2, 0)->text(),
              QStringLiteral("4294967295"));
    EXPECT_EQ(Child<QComboBox>(editor, QStringLiteral("ScriptEngine")).currentData().toInt(),
              kJScript);
    Confirm(editor);
  });
  // Opened by the lowercase name "load" and still expected to succeed, so the lookup must not
  // depend on case.
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJob, "load", nullptr), S_OK);
  EXPECT_EQ(Logged(job), logged);

  // A change writes that property alone.
  AnswerNextModal([&](QWidget* editor) {
    Child<QSpinBox>(editor, QStringLiteral("MaxRuntime")).setValue(45);
    Confirm(editor);
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJob, "Load", nullptr), S_OK);
  std::vector<std::string> expected = logged;
  // Exactly one new log line proves that only the changed maximum run time was written.
  expected.push_back("Max Runtime Modified.");
  EXPECT_EQ(Logged(job), expected);
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_MaxRuntime), 45);
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(JobEditorTest, RefusalShowsTheServersTextAndKeepsWhatWasTyped) {
  CtlWithManager(PublishJobLines("Extract", "0x20"));
  const OrvexJobProxy job = JobNamed("Extract");

  struct Case {
    QString field;
    HRESULT (OrvexJobProxy::*get)(Bstr*) const;
    QString refused;
    std::string refusal;
    QString accepted;
  };
  // Each case pairs a value the server refuses, its exact refusal text and a value it then
  // accepts; the account's domain part has 17 characters, two over the limit of 15.
  const Case cases[] = {
      {QStringLiteral("ApplicationName"), &OrvexJobProxy::get_ApplicationName, QString(),
       "The Application Name is invalid.", QStringLiteral("/bin/false")},
      {QStringLiteral("WorkingDirectory"), &OrvexJobProxy::get_WorkingDirectory, QString(),
       "The Working Directory must not be empty.", QStringLiteral("/tmp")},
      {QStringLiteral("Account"), &OrvexJobProxy::get_Account,
       QStringLiteral("ABCDEFGHIJKLMNOPQ\\root"),
       "The Account Name is too long: the domain may have at most 15 and the user name at most "
       "255 characters.",
       QStringLiteral("nobody")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.toStdString());
    const std::string before = Text(job, c.get);
    // A value unique to each case, so a parameters write left over from an earlier case cannot
    // pass for this one.
    const QString parameters = QStringLiteral("--after-%1").arg(c.field);
    // Cleared so the count checks below see only this case's prompts.
    prompts_.shown.clear();
    AnswerNextModal([&](QWidget* editor) {
      Type(editor, QStringLiteral("ApplicationParameters"), parameters);
      Type(editor, c.field, c.refused);
      Press(editor, QStringLiteral("OkButton"));
      // The refusal must show as one prompt while the editor stays open with both typed values and
      // the server's value untouched.
      ASSERT_EQ(prompts_.shown.size(), 1u);
      EXPECT_EQ(prompts_.shown[0].toStdString(), c.refusal);
      EXPECT_TRUE(editor->isVisible());
      EXPECT_EQ(Child<QLineEdit>(editor, c.field).text(), c.refused);
      EXPECT_EQ(Child<QLineEdit>(editor, QStringLiteral("ApplicationParameters")).text(),
                parameters);
      // The refused field is compared with the value read before this edit.
      EXPECT_EQ(Text(job, c.get), before);
      // Put right, OK writes what is still to write.
      Type(editor, c.field, c.accepted);
      Confirm(editor);
    });
    ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJob, "Extract", nullptr), S_OK);
    // Still one prompt: the second OK raised no new refusal.
    EXPECT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(Text(job, c.get), c.accepted.toStdString());
    // The parameters typed before the refusal are written on the second OK, so the refusal must
    // not drop pending changes.
    EXPECT_EQ(Text(job, &OrvexJobProxy::get_ApplicationParameters), parameters.toStdString());
  }
}

TEST_F(JobEditorTest, ExitCodeThatIsNoNumberIsRefusedInItsDialog) {
  CtlWithManager(PublishJobLines("Extract", "0x20"));
  AnswerNextModal([&](QWidget* editor) {
    AnswerNextModal([&](QWidget* dialog) {
      // The spaces around the word are kept in the field but trimmed in the prompt's text.
      Type(dialog, QStringLiteral("ExitCodeValue"), QStringLiteral(" seven "));
      Press(dialog, QStringLiteral("ExitCodeOkButton"));
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(Child<QLineEdit>(dialog, QStringLiteral("ExitCodeValue")).text(),
                QStringLiteral(" seven "));
      // 2^32 is one past the largest code a 32-bit unsigned value holds, so it is refused too.
      Type(dialog, QStringLiteral("ExitCodeValue"), QStringLiteral("4294967296"));
      Press(dialog, QStringLiteral("ExitCodeOkButton"));
      EXPECT_TRUE(dialog->isVisible());
      Press(dialog, QStringLiteral("ExitCodeCancelButton"));
    });
    Press(editor, QStringLiteral("AddExitCode"));
    // Cancelling the dialog after the refusals adds no row.
    EXPECT_EQ(Child<QTableWidget>(editor, QStringLiteral("ExitCodeTable")).rowCount(), 0);
    Press(editor, QStringLiteral("CancelButton"));
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJob, "Extract", nullptr), S_OK);
  // The refusals are shown as prompts, in the order they happened.
  EXPECT_EQ(prompts_.shown,
            (std::vector<QString>{
                QStringLiteral("'seven' is not an exit code. Write one whole number."),
                QStringLiteral("'4294967296' is not an exit code. Write one whole number.")}));
}

TEST_F(JobEditorTest, CancelledNewJobKeepsNoName) {
  AnswerNextModal([&](QWidget* editor) {
    Type(editor, QStringLiteral("Name"), QStringLiteral("Draft"));
    Type(editor, QStringLiteral("ApplicationName"), QStringLiteral("/bin/true"));
    Press(editor, QStringLiteral("CancelButton"));
  });
  // A cancelled new editor still returns an object; what matters is that nothing typed reached it.
  HrOr<std::shared_ptr<client::RemoteObject>> created =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kJob, nullptr);
  ASSERT_TRUE(created.ok());
  const OrvexJobProxy job(*created);
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_Name), "");
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_ApplicationName), "");
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(JobEditorTest, TextsAtTheirBoundsOpenAndSaveUnchanged) {
  CtlWithManager(PublishJobLines("Extract", "0x20"));
  const OrvexJobProxy job = JobNamed("Extract");
  // Both texts are 32767 characters long, and the keystrokes are 1023.
  const std::string comment = Repeated("A comment of the longest kind.\n", 32767);
  const std::string parameters = Repeated("--option=value ", 32767);
  const std::string key_strokes = Repeated("type this{tab}", 1023);
  // Written straight through the proxy, so the editor has to load the long values and not only
  // save them.
  ASSERT_EQ(job.put_Comment(Bstr(comment)), S_OK);
  ASSERT_EQ(job.put_ApplicationParameters(Bstr(parameters)), S_OK);
  ASSERT_EQ(job.put_KeyStrokes(Bstr(key_strokes)), S_OK);

  AnswerNextModal([&](QWidget* editor) {
    EXPECT_EQ(Child<QPlainTextEdit>(editor, QStringLiteral("Comment")).toPlainText().toStdString(),
              comment);
    EXPECT_EQ(
        Child<QLineEdit>(editor, QStringLiteral("ApplicationParameters")).text().toStdString(),
        parameters);
    auto& keys = Child<QLineEdit>(editor, QStringLiteral("KeyStrokes"));
    EXPECT_EQ(keys.text().toStdString(), key_strokes);
    // The field takes no more than the server does.
    keys.end(false);
    QTest::keyClicks(&keys, QStringLiteral("x"));
    // Unchanged text means the field accepts at most 1023 characters.
    EXPECT_EQ(keys.text().toStdString(), key_strokes);
    // The only change, so saving must leave the three long texts exactly as they were.
    Child<QSpinBox>(editor, QStringLiteral("MaxRuntime")).setValue(7);
    Confirm(editor);
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJob, "Extract", nullptr), S_OK);
  EXPECT_TRUE(prompts_.shown.empty());
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_Comment), comment);
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_ApplicationParameters), parameters);
  EXPECT_EQ(Text(job, &OrvexJobProxy::get_KeyStrokes), key_strokes);
  EXPECT_EQ(Get(job, &OrvexJobProxy::get_MaxRuntime), 7);
}

}  // namespace
}  // namespace orvex::console
