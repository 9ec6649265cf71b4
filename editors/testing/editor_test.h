// What the editors' tests share: a daemon of the test's own with a manager connected to it,
// prompts that record what the editors say, and the widgets of an open dialog by name.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/svc_mgr.h"
#include "editors/testing/console_fixture.h"
#include "editors/testing/scripted_prompts.h"

namespace orvex::console::testing {

// The child of `parent` named `name`. A missing one fails the test and ends the program: a
// dialog the test cannot fill would never close.
template <typename Widget>
Widget& Child(const QWidget* parent, const QString& name) {
  Widget* child = parent->findChild<Widget*>(name);
  if (child == nullptr) {
    ADD_FAILURE() << parent->objectName().toStdString() << " has no "
                  << Widget::staticMetaObject.className() << " named " << name.toStdString();
    std::abort();
  }
  return *child;
}

// Chooses the item of `box` with that text.
inline void Choose(QComboBox& box, const QString& text) {
  box.setCurrentIndex(box.findText(text));
  EXPECT_EQ(box.currentText(), text) << box.objectName().toStdString();
}

// Presses OK in `dialog`; when the dialog refused to close (the server refused a value), presses
// Cancel, so that the test goes on to report what was refused instead of waiting forever.
inline void Confirm(QWidget* dialog, const QString& ok = QStringLiteral("OkButton"),
                    const QString& cancel = QStringLiteral("CancelButton")) {
  Child<QPushButton>(dialog, ok).click();
  if (dialog->isVisible()) {
    ADD_FAILURE() << dialog->objectName().toStdString() << " stayed open";
    Child<QPushButton>(dialog, cancel).click();
  }
}

class EditorTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartServer();
    if (HasFatalFailure()) return;
    mgr_ = std::make_shared<client::OrvexSvcMgr>();
    ASSERT_EQ(mgr_->SetTargetComputer(Bstr("")), S_OK);
  }

  // Runs orvexctl script lines with the service manager in $m.
  std::string CtlWithManager(const std::string& lines) {
    return Ctl("$m = new OrvexSvc.OrvexSvcMgrInternal\n" + lines);
  }

  std::shared_ptr<client::OrvexSvcMgr> mgr_;
  ScriptedPrompts prompts_;
};

}  // namespace orvex::console::testing
