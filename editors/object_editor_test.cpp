// What every kind's editor shares, against a real daemon: the owner and trustees written back,
// and an object deleted by someone else while its editor is open.
#include "editors/object_editor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>

#include "automation/error_info.h"
#include "editors/editor_host.h"
#include "editors/testing/editor_test.h"

namespace orvex::console {
namespace {

using testing::AnswerNextModal;
using testing::Child;
using testing::Confirm;

class ObjectEditorTest : public testing::EditorTest {};

TEST_F(ObjectEditorTest, OwnerAndTrusteesAreWrittenBack) {
  // Publishes an event named Start, so EditByName below has an object to open.
  CtlWithManager(testing::PublishEventLines("Start", "1"));
  // Registered before EditByName, the call that opens the editor; the callback then drives the
  // dialog while it is shown.
  AnswerNextModal([](QWidget* editor) {
    Child<QLineEdit>(editor, QStringLiteral("Owner")).setText(QStringLiteral("ops\\Admin"));
    auto& trustees = Child<QTableWidget>(editor, QStringLiteral("Trustees"));
    Child<QPushButton>(editor, QStringLiteral("AddTrustee")).click();
    trustees.item(0, 0)->setText(QStringLiteral("ops\\Carol"));
    // Column 2 is Write. A new row already has Read ticked, so the rights become READ 1 + WRITE 2
    // = 3, which the saAccessFlags check below expects.
    trustees.item(0, 2)->setCheckState(Qt::Checked);  // Write beside the Read ticked for a new row
    Confirm(editor);
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kEvent, "Start", nullptr), S_OK);
  // No prompt means the save was not refused. The message is streamed only when the expectation
  // fails, so front() is reached only on a non-empty list.
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();
  const std::string out = CtlWithManager(
      "$e = $m.GetEventFromName str:Start\nprint $e.GetOwner\nprint $e.GetTrustees\n");
  // Expects the daemon's spelling of the account, not the typed "ops\Admin", with the backslash
  // doubled as the print shows it.
  EXPECT_NE(out.find("bszOwner = \"OPS\\\\admin\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"OPS\\\\carol\""), std::string::npos) << out;
  EXPECT_NE(out.find("saAccessFlags = [3]"), std::string::npos) << out;
}

TEST_F(ObjectEditorTest, EditByIdOpensThatObjectAndAnUnknownIdOrNameIsRefused) {
  CtlWithManager(testing::PublishEventLines("Start", "1"));
  QString shown_name;
  AnswerNextModal([&](QWidget* editor) {
    shown_name = Child<QLineEdit>(editor, QStringLiteral("Name")).text();
    Child<QPushButton>(editor, QStringLiteral("CancelButton")).click();
  });
  // Expects the editor to show "Start" for id 1, below. An id with no object, or a name looked up
  // under the wrong kind, gives E_INVALIDARG, and the error text names the kind asked for.
  ASSERT_EQ(EditorHost(mgr_).EditByID(ObjectKind::kEvent, 1, nullptr), S_OK);
  EXPECT_EQ(shown_name, QStringLiteral("Start"));
  EXPECT_EQ(EditorHost(mgr_).EditByID(ObjectKind::kEvent, 7, nullptr), E_INVALIDARG);
  EXPECT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kJob, "Start", nullptr), E_INVALIDARG);
  const std::optional<ErrorInfo> error = GetErrorInfo();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description, "There is no Job named 'Start'.");
}

TEST_F(ObjectEditorTest, AnObjectDeletedWhileItsEditorIsOpenIsNamedAsSuch) {
  CtlWithManager(testing::PublishEventLines("Start", "1"));
  QString typed;
  AnswerNextModal([&](QWidget* editor) {
    // Deletes the event through another session while its editor is open, so the OK below writes
    // to an object that is gone.
    CtlWithManager("$m.DeleteEvent str:Start\n");
    Child<QPlainTextEdit>(editor, QStringLiteral("Comment")).setPlainText(QStringLiteral("late"));
    Child<QPushButton>(editor, QStringLiteral("OkButton")).click();
    // The refused save leaves the dialog open with the typed comment still in it, read back on the
    // next line.
    EXPECT_TRUE(editor->isVisible()) << "the editor stays open";
    typed = Child<QPlainTextEdit>(editor, QStringLiteral("Comment")).toPlainText();
    Child<QPushButton>(editor, QStringLiteral("CancelButton")).click();
  });
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kEvent, "Start", nullptr), S_OK);
  EXPECT_EQ(typed, QStringLiteral("late"));
  // Exactly one prompt: the deleted-object message, not the server's generic refusal.
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0],
            QStringLiteral("This Event no longer exists on the server: someone deleted it while it "
                           "was open here."));
}

}  // namespace
}  // namespace orvex::console
