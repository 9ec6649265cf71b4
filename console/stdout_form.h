// StdoutForm: the output a job's run captured, in a read-only fixed-width text window.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace orvex::console {

class StdoutForm : public QDialog {
  Q_OBJECT

 public:
  StdoutForm(const QString& title, const QString& text, QWidget* parent = nullptr);

  QString text() const;

 private:
  QPlainTextEdit* stdout_text_;
};

}  // namespace orvex::console
