/*
 * Shows a run's captured output in a read-only, unwrapped, fixed-width text box with one OK button
 * that accepts the dialog. The text is set once in the constructor; because the box cannot be
 * edited, text() gives back exactly that text.
 */
#include "console/stdout_form.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex::console {

StdoutForm::StdoutForm(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("StdoutForm"));
  setWindowTitle(title);
  stdout_text_ = new QPlainTextEdit(this);
  stdout_text_->setObjectName(QStringLiteral("StdoutText"));
  stdout_text_->setReadOnly(true);
  stdout_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  // Asks for Courier New first; when the system cannot supply exactly that font, it falls back to
  // the platform's fixed-width font so that columns of output still line up.
  if (!font.exactMatch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  stdout_text_->setFont(font);
  stdout_text_->setPlainText(text);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // The text box takes whatever size the window is given.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(stdout_text_, 1);
  layout->addWidget(ok, 0, Qt::AlignRight);
  resize(760, 520);
}

QString StdoutForm::text() const { return stdout_text_->toPlainText(); }

}  // namespace orvex::console
