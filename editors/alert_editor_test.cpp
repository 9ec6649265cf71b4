// The alert editor against a real daemon: a mail alert with its job properties and predecessor
// jobs made through it, a text the server refuses as too long kept as typed, and the exit-code
// lists that people write one code per line and the server stores in parentheses.
#include "editors/alert_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "editors/editor_host.h"
#include "editors/exit_code_list.h"
#include "editors/testing/editor_test.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

using testing::AnswerNextModal;
using testing::Child;
using testing::Choose;
using testing::Confirm;

// Tests run against the daemon that EditorTest provides, through mgr_ and the recorded prompts_.
class AlertEditorTest : public testing::EditorTest {
 protected:
  // Fills the predecessor dialog that `button` of the editor opens.
  static void Predecessor(QWidget* editor, const char* button, const QString& job,
                          std::vector<const char*> outcomes, const QString& exit_codes) {
    // Set up before the button is clicked below, so that it is ready to answer the modal dialog
    // the click opens.
    AnswerNextModal([=](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName(), "PredecessorJobDialog");
      auto& jobs = Child<QComboBox>(dialog, "PredecessorJob");
      // The job box can be disabled, as when an existing row is edited and its job stays; then the
      // test only checks that it already shows `job`.
      if (jobs.isEnabled()) Choose(jobs, job);
      EXPECT_EQ(jobs.currentText(), job);
      // All four outcome boxes are set, ticked only when named in `outcomes`, so the states an
      // edited row had before do not carry over.
      for (const char* outcome :
           {"OutcomeUnknown", "OutcomeSuccess", "OutcomeFailure", "OutcomeTerminated"}) {
        Child<QCheckBox>(dialog, outcome)
            .setChecked(std::find(outcomes.begin(), outcomes.end(), std::string_view(outcome)) !=
                        outcomes.end());
      }
      Child<QPlainTextEdit>(dialog, "ExitCodes").setPlainText(exit_codes);
      Confirm(dialog, "PredecessorOkButton", "PredecessorCancelButton");
    });
    Child<QPushButton>(editor, button).click();
  }
};

// Two jobs are published first so that the editor offers them as predecessor choices.
TEST_F(AlertEditorTest, CreatesAMailAlertWithEveryPropertyOnTheServer) {
  CtlWithManager(testing::PublishJobLines("Nightly backup", "0x21") +
                 testing::PublishJobLines("Report", "0x21"));
  AnswerNextModal([](QWidget* editor) {
    Child<QLineEdit>(editor, "Name").setText("Backup trouble");
    Child<QPlainTextEdit>(editor, "Comment").setPlainText("Mails the operators");
    Choose(Child<QComboBox>(editor, "AlertType"), "Send mail");
    Child<QLineEdit>(editor, "MsgSubject").setText("Nightly backup failed");
    Child<QPlainTextEdit>(editor, "MsgText").setPlainText("Look at the tape.\nThen call Sam.");
    Child<QLineEdit>(editor, "MsgRecipients").setText("ops@example.com");
    Child<QLineEdit>(editor, "MsgFrom").setText("orvex@example.com");
    for (const char* property : {"JobPropJobName", "JobPropExitCode", "JobPropJobStdout"}) {
      Child<QCheckBox>(editor, property).setChecked(true);
    }
    Child<QCheckBox>(editor, "FlagEnabled").setChecked(true);
    Child<QCheckBox>(editor, "FlagLogHistory").setChecked(true);

    // The blank lines in this list are skipped, leaving the codes 3 and 17.
    Predecessor(editor, "AddPredecessorJob", "Nightly backup", {"OutcomeFailure"}, "3\n\n17\n");
    Predecessor(editor, "AddPredecessorJob", "Report", {"OutcomeSuccess"}, "");
    // Edited: the job stays, its outcomes and codes change.
    auto& table = Child<QTableWidget>(editor, "PredecessorJobs");
    EXPECT_EQ(table.rowCount(), 2);
    table.selectRow(0);
    // Editing keeps the job and replaces its codes: -1 becomes 4294967295 and 0x10 becomes 16,
    // which the table's third column lists separated by commas.
    Predecessor(editor, "EditPredecessorJob", "Nightly backup",
                {"OutcomeFailure", "OutcomeTerminated"}, "3\n17\n-1\n0x10");
    EXPECT_EQ(table.item(0, 2)->text(), "3, 17, 4294967295, 16");
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> alert =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kAlert, nullptr);
  ASSERT_TRUE(alert.ok());
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();

  Bstr name, comment, subject, text, recipients, from;
  int16_t type = 0;
  int32_t flags = 0;
  int32_t job_prop_flags = 0;
  ASSERT_EQ(
      client::OrvexAlertProxy(*alert).GetGeneralProps(
          &name, &comment, &type, &flags, &job_prop_flags, &subject, &text, &recipients, &from),
      S_OK);
  EXPECT_EQ(name.str(), "Backup trouble");
  EXPECT_EQ(comment.str(), "Mails the operators");
  // Type 1 is the "Send mail" item; flags 0x3 is both boxes; the job-property bits are those of
  // the three boxes ticked above.
  EXPECT_EQ(type, 1);
  EXPECT_EQ(flags, 0x3);
  EXPECT_EQ(job_prop_flags, 0x80 | 0x10 | 0x100000);
  EXPECT_EQ(subject.str(), "Nightly backup failed");
  EXPECT_EQ(text.str(), "Look at the tape.\nThen call Sam.");
  EXPECT_EQ(recipients.str(), "ops@example.com");
  EXPECT_EQ(from.str(), "orvex@example.com");

  Variant jobs, interface_flags, exit_codes;
  int32_t count = 0;
  ASSERT_EQ(client::OrvexAlertProxy(*alert).GetPredecessorJobs(&jobs, &interface_flags, &exit_codes,
                                                               &count),
            S_OK);
  EXPECT_EQ(TextsOf(&jobs), (std::vector<std::string>{"Nightly backup", "Report"}));
  // The outcome boxes arrive as interface flags: failure and terminated give 0x4 | 0x8, success
  // alone gives 0x2.
  EXPECT_EQ(LongsOf(&interface_flags), (std::vector<int32_t>{0x4 | 0x8, 0x2}));
  // Each code is stored in its own parentheses, and a row with no codes stores an empty string.
  EXPECT_EQ(TextsOf(&exit_codes), (std::vector<std::string>{"(3)(17)(4294967295)(16)", ""}));
  int32_t id = 0;
  // Publishing the alert that the editor saved must also succeed.
  EXPECT_EQ(client::OrvexAlertProxy(*alert).Publish(&id), S_OK);
}

TEST_F(AlertEditorTest, RefusalShowsTheServersTextAndKeepsWhatWasTyped) {
  // A text one character over the bound is refused; at the bound it is taken.
  const QString too_long(32768, QLatin1Char('x'));
  // Stays empty unless a prompt was shown after the refused save.
  std::string after_refusal;
  AnswerNextModal([&](QWidget* editor) {
    // The name (255 characters) and subject (32767 characters) are taken as typed; only the text
    // is too long.
    Child<QLineEdit>(editor, "Name").setText(QString(255, QLatin1Char('n')));
    Choose(Child<QComboBox>(editor, "AlertType"), "None");
    auto& text = Child<QPlainTextEdit>(editor, "MsgText");
    text.setPlainText(too_long);
    Child<QLineEdit>(editor, "MsgSubject").setText(QString(32767, QLatin1Char('s')));
    // The first save is refused, so the editor must stay open with everything typed still in
    // place.
    Child<QPushButton>(editor, "OkButton").click();

    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(text.toPlainText(), too_long);
    EXPECT_EQ(Child<QLineEdit>(editor, "Name").text().size(), 255);
    // The last prompt is the server's refusal, compared word for word after the editor closes.
    if (!prompts_.shown.empty()) after_refusal = prompts_.shown.back().toStdString();

    // Cut to exactly the bound, after which the save goes through.
    text.setPlainText(too_long.left(32767));
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> alert =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kAlert, nullptr);
  ASSERT_TRUE(alert.ok());
  EXPECT_EQ(after_refusal, "The message text is longer than 32767 characters.");
  Bstr text;
  Bstr subject;
  Bstr name;
  ASSERT_EQ(client::OrvexAlertProxy(*alert).get_MsgText(&text), S_OK);
  ASSERT_EQ(client::OrvexAlertProxy(*alert).get_MsgSubject(&subject), S_OK);
  ASSERT_EQ(client::OrvexAlertProxy(*alert).get_Name(&name), S_OK);
  EXPECT_EQ(text.str().size(), 32767u);
  EXPECT_EQ(subject.str().size(), 32767u);
  EXPECT_EQ(name.str(), std::string(255, 'n'));
}

TEST(AlertEditorExitCodeList, LinesBecomeTheStoredForm) {
  // Each case gives the typed lines, the stored form or nullopt when the list is refused, and the
  // line that StoredExitCodes reports as bad. The examples show that spaces and CRLF are trimmed,
  // repeats are dropped, hex is accepted, and values below the 32-bit signed range or above the
  // unsigned range are refused.
  const struct {
    const char* lines;
    std::optional<std::string> stored;
    std::string bad_line;
  } cases[] = {
      {"", "", ""},
      {"0", "(0)", ""},
      {" 3 \n\n17\r\n3\n", "(3)(17)", ""},                  // blanks and repeats
      {"-1\n-2147483648", "(4294967295)(2147483648)", ""},  // negative codes wrap
      {"4294967295\n0xC0000005", "(4294967295)(3221225477)", ""},
      {"4294967296", std::nullopt, "4294967296"},
      {"-2147483649", std::nullopt, "-2147483649"},
      {"3\n  two \n4", std::nullopt, "two"},
      {"3,4", std::nullopt, "3,4"},
      {"(3)", std::nullopt, "(3)"},
      {"0x", std::nullopt, "0x"},
      {"-0x1", std::nullopt, "-0x1"},
      {"+-1", std::nullopt, "+-1"},
  };
  // bad_line must stay empty whenever the list is accepted.
  for (const auto& c : cases) {
    std::string bad_line;
    EXPECT_EQ(StoredExitCodes(c.lines, &bad_line), c.stored) << c.lines;
    EXPECT_EQ(bad_line, c.bad_line) << c.lines;
  }
}

TEST(AlertEditorExitCodeList, StoredFormBecomesOneCodePerLine) {
  // The reverse direction: a stored form turned back into the lines the user edits.
  const struct {
    const char* stored;
    const char* lines;
  } cases[] = {
      {"", ""},
      {"(3)(17)(4294967295)", "3\n17\n4294967295"},
      {" (3) , ( 17 )", "3\n17"},  // text outside the parentheses is no code
      {"()(5)", "5"},
      {"(5)(6", "5"},   // an unclosed parenthesis ends the list
      {"((7))", "(7"},  // kept as written; saving it again asks for a number
  };
  for (const auto& c : cases) EXPECT_EQ(ExitCodeLines(c.stored), c.lines) << c.stored;
}

}  // namespace
}  // namespace orvex::console
