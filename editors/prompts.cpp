/*
 * Supplies the default Prompts as modal Qt message and input boxes, and lets a test swap in
 * another implementation through one file-level pointer. CurrentPrompts returns the installed one
 * when set, otherwise a static message-box instance.
 */
#include "editors/prompts.h"

#include <QInputDialog>
#include <QMessageBox>

namespace orvex::console {
namespace {

const QString kTitle = QStringLiteral("Orvex");

class MessageBoxPrompts final : public Prompts {
 public:
  void Inform(QWidget* parent, const QString& text) override {
    QMessageBox::information(parent, kTitle, text);
  }
  bool AskYesNo(QWidget* parent, const QString& question) override {
    return QMessageBox::question(parent, kTitle, question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  std::optional<QString> AskText(QWidget* parent, const QString& question) override {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, kTitle, question, QLineEdit::Normal, {}, &ok);
    if (!ok) return std::nullopt;
    return text;
  }
};

Prompts* installed = nullptr;

}  // namespace

Prompts& CurrentPrompts() {
  static MessageBoxPrompts message_boxes;
  // The pointer is read on each call, so InstallPrompts takes effect from the next prompt.
  return installed != nullptr ? *installed : message_boxes;
}

void InstallPrompts(Prompts* prompts) { installed = prompts; }

}  // namespace orvex::console
