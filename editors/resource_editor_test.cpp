// The resource editor against a real daemon: a system resource whose counter is picked from
// the server's lists, and a pool whose quantities the server refuses until they fit.
#include "editors/resource_editor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "editors/editor_host.h"
#include "editors/testing/editor_test.h"
#include "editors/variant_lists.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

using testing::AnswerNextModal;
using testing::Child;
using testing::Choose;
using testing::Confirm;
using testing::PumpUntil;

// What GetGeneralProps returns.
struct ResourceProps {
  // The fields in the order GetGeneralProps fills them; the texts arrive as Bstr and PropsOf
  // copies them in afterwards.
  std::string name;
  std::string comment;
  int16_t type = 0;
  int32_t current_qty = 0;
  int32_t max_qty = 0;
  std::string object;
  std::string instance;
  std::string counter;
  int32_t condition = 0;
  int32_t condition_value = 0;
  int32_t flags = 0;
};

// Reads every general property in one call. A failing call fails the test without stopping it
// (EXPECT, not ASSERT), and the props are still returned.
ResourceProps PropsOf(const std::shared_ptr<client::RemoteObject>& resource) {
  ResourceProps props;
  Bstr name, comment, object, instance, counter;
  EXPECT_EQ(client::OrvexResourceProxy(resource).GetGeneralProps(
                &name, &comment, &props.type, &props.current_qty, &props.max_qty, &object,
                &instance, &counter, &props.condition, &props.condition_value, &props.flags),
            S_OK);
  props.name = name.str();
  props.comment = comment.str();
  props.object = object.str();
  props.instance = instance.str();
  props.counter = counter.str();
  return props;
}

// Each test gets its own daemon and a manager connected to it from EditorTest, with prompts_
// recording every message the editor shows.
class ResourceEditorTest : public testing::EditorTest {};

TEST_F(ResourceEditorTest, CreatesASystemResourceWithTheCounterPickedFromTheServer) {
  // The explain text the picker must show for the counter chosen below.
  std::shared_ptr<client::RemoteObject> browser;
  // A resource made only to ask the server for the explain text; it is never published, so it does
  // not take the id checked at the end.
  ASSERT_EQ(mgr_->CreateResource(0, &browser), S_OK);
  Bstr explain;
  ASSERT_EQ(client::OrvexResourceProxy(browser).GetObjectItemExplain(
                Bstr("Processor"), Bstr("% Processor Time"), Bstr("_Total"), &explain),
            S_OK);
  const QString expected_explain = QString::fromStdString(explain.str());
  // An empty text would let the picker's wait below pass before the label was ever filled.
  ASSERT_FALSE(expected_explain.isEmpty());

  QString explain_shown;
  // The editor's exec() blocks inside CreateWithEditor below, so its answer is queued first; the
  // picker, opened from within it, gets its own answer queued before BrowseCounters is clicked.
  AnswerNextModal([&](QWidget* editor) {
    Child<QLineEdit>(editor, "Name").setText("CPU below 90%");
    Child<QPlainTextEdit>(editor, "Comment").setPlainText("Heavy jobs wait for a quiet machine");
    Choose(Child<QComboBox>(editor, "ResourceType"), "System Counter");
    AnswerNextModal([&](QWidget* picker) {
      EXPECT_EQ(picker->objectName(), "CounterPicker");
      auto& objects = Child<QComboBox>(picker, "PickObject");
      // The picker fills its lists from the server, so each item is waited for before it is
      // chosen; the counters and instances are waited for only after the object is chosen.
      EXPECT_TRUE(PumpUntil([&] { return objects.findText("Processor") >= 0; }));
      Choose(objects, "Processor");
      auto& counters = Child<QComboBox>(picker, "PickCounter");
      auto& instances = Child<QComboBox>(picker, "PickInstance");
      EXPECT_TRUE(PumpUntil([&] {
        return counters.findText("% Processor Time") >= 0 && instances.findText("_Total") >= 0;
      }));
      Choose(counters, "% Processor Time");
      Choose(instances, "_Total");
      // The label is filled from the server after the choices, so the wait is for the exact text;
      // the streamed text shows what the label held when the wait ran out.
      const auto& text = Child<QLabel>(picker, "CounterExplain");
      EXPECT_TRUE(PumpUntil([&] { return text.text() == expected_explain; }))
          << text.text().toStdString();
      explain_shown = text.text();
      Confirm(picker, "PickerOkButton", "PickerCancelButton");
    });
    // click() returns only once the picker has closed, so the picked names can be checked in the
    // line edits right away.
    Child<QPushButton>(editor, "BrowseCounters").click();
    EXPECT_EQ(Child<QLineEdit>(editor, "ObjectName").text(), "Processor");
    EXPECT_EQ(Child<QLineEdit>(editor, "CounterName").text(), "% Processor Time");
    EXPECT_EQ(Child<QLineEdit>(editor, "InstanceName").text(), "_Total");
    // Items are matched by their exact text, trailing space included; this one is stored as
    // condition 1, checked below.
    Choose(Child<QComboBox>(editor, "Condition"), "<= ");
    Child<QSpinBox>(editor, "ConditionValue").setValue(90);
    Child<QCheckBox>(editor, "FlagEnabled").setChecked(true);
    Child<QCheckBox>(editor, "FlagLogHistory").setChecked(true);
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> resource =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kResource, nullptr);
  ASSERT_TRUE(resource.ok());
  // gtest evaluates the streamed message only when the check fails, so front() is never read from
  // an empty list.
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown.front().toStdString();
  EXPECT_EQ(explain_shown, expected_explain);

  const ResourceProps props = PropsOf(*resource);
  EXPECT_EQ(props.name, "CPU below 90%");
  EXPECT_EQ(props.comment, "Heavy jobs wait for a quiet machine");
  // "System Counter" is stored as type 2, as "Pool" is stored as 1 in the next test.
  EXPECT_EQ(props.type, 2);
  EXPECT_EQ(props.object, "Processor");
  EXPECT_EQ(props.counter, "% Processor Time");
  EXPECT_EQ(props.instance, "_Total");
  EXPECT_EQ(props.condition, 1);
  EXPECT_EQ(props.condition_value, 90);
  // 0x3 is the two flags checked above, with no other bit set.
  EXPECT_EQ(props.flags, 0x3);
  // The server registers the counter when it is published.
  int32_t id = 0;
  EXPECT_EQ(client::OrvexResourceProxy(*resource).Publish(&id), S_OK);
  // 1 because nothing else was published on the test's own daemon.
  EXPECT_EQ(id, 1);
}

// A current quantity of 10 above a maximum of 5 is refused when OK is pressed: the dialog stays
// open with what was typed, and the server's text is the last prompt shown.
TEST_F(ResourceEditorTest, RefusalShowsTheServersTextAndKeepsWhatWasTyped) {
  std::string after_refusal;
  AnswerNextModal([&](QWidget* editor) {
    // A new resource is a pool unless the user chooses otherwise.
    EXPECT_EQ(Child<QComboBox>(editor, "ResourceType").currentText(), "Pool");
    Child<QLineEdit>(editor, "Name").setText("Tape drives");
    Child<QSpinBox>(editor, "CurrentQty").setValue(10);
    auto& max = Child<QSpinBox>(editor, "MaxQty");
    max.setValue(5);
    // A plain click, not Confirm, which would record a failure when the dialog stays open, as it
    // must here.
    Child<QPushButton>(editor, "OkButton").click();

    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(Child<QLineEdit>(editor, "Name").text(), "Tape drives");
    EXPECT_EQ(Child<QSpinBox>(editor, "CurrentQty").value(), 10);
    EXPECT_EQ(max.value(), 5);
    // Read only when a prompt was shown, so that no prompt fails the check below instead of
    // reading an empty list.
    if (!prompts_.shown.empty()) after_refusal = prompts_.shown.back().toStdString();

    // With a maximum of 12, at least the current 10, the same values are accepted and Confirm
    // closes the dialog.
    max.setValue(12);
    Confirm(editor);
  });
  HrOr<std::shared_ptr<client::RemoteObject>> resource =
      EditorHost(mgr_).CreateWithEditor(ObjectKind::kResource, nullptr);
  ASSERT_TRUE(resource.ok());
  EXPECT_EQ(after_refusal, "'Current Quantity' must be less than or equal to 'Max Quantity'.");
  const ResourceProps props = PropsOf(*resource);
  EXPECT_EQ(props.name, "Tape drives");
  EXPECT_EQ(props.type, 1);
  EXPECT_EQ(props.current_qty, 10);
  EXPECT_EQ(props.max_qty, 12);
}

TEST_F(ResourceEditorTest, EditingAPoolWritesOnlyWhatChanged) {
  // Type i2:1 (a pool), current 2, maximum 4 and flags 0x3; the empty str: values stand in the
  // comment, object, instance and counter positions of GetGeneralProps.
  CtlWithManager(
      "$r = $m.CreateResource 0\n"
      "$r.SetGeneralProps \"str:Tape drives\" str: i2:1 2 4 str: str: str: 0 0 0x3\n"
      "$r.Publish\n");
  AnswerNextModal([](QWidget* editor) {
    EXPECT_EQ(Child<QSpinBox>(editor, "MaxQty").value(), 4);
    Child<QSpinBox>(editor, "MaxQty").setValue(6);
    Confirm(editor);
  });
  // Opens the editor of the published resource; the answer above changes only the maximum, from 4
  // to 6.
  ASSERT_EQ(EditorHost(mgr_).EditByName(ObjectKind::kResource, "Tape drives", nullptr), S_OK);

  std::shared_ptr<client::RemoteObject> resource;
  ASSERT_EQ(mgr_->GetResourceFromName(Bstr("Tape drives"), &resource), S_OK);
  EXPECT_EQ(PropsOf(resource).max_qty, 6);
  Variant log_times, run_times, texts, log_flags;
  int32_t count = 0;
  ASSERT_EQ(client::OrvexResourceProxy(resource).ReplayLog(0, 0, 0, &log_times, &run_times, &texts,
                                                           &log_flags, &count),
            S_OK);
  std::vector<std::string> changes;
  for (const std::string& text : TextsOf(&texts)) {
    // Only the texts ending in "Modified." are kept; these are the entries the test compares.
    if (text.ends_with("Modified.")) changes.push_back(text);
  }
  // Exactly one entry: the maximum, the only value changed, was written and nothing else was.
  EXPECT_EQ(changes, std::vector<std::string>{"Maximum Quantity Modified."});
}

}  // namespace
}  // namespace orvex::console
