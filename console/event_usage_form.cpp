/*
 * Fills a modal dialog with one row for each object that uses an event, showing the object's name
 * and its kind, and adds an OK button that accepts the dialog.
 */
#include "console/event_usage_form.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/icons.h"

namespace orvex::console {

EventUsageForm::EventUsageForm(const QString& event_name,
                               const std::vector<std::pair<QString, int>>& users, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmEventUsage"));
  setWindowTitle(tr("Objects using %1").arg(event_name));
  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("UsageList"));
  for (const auto& [name, code] : users) {
    // A code that KindOfCode does not know still gets a row. Its number is shown in place of the
    // kind's word and the row has no icon, so an unknown code 7 reads "Name  (7)".
    const std::optional<ObjectKind> kind = KindOfCode(code);
    const QString word = kind ? QString::fromUtf8(InfoOf(*kind).word.data(),
                                                  static_cast<qsizetype>(InfoOf(*kind).word.size()))
                              : QString::number(code);
    // Giving the item the list as its parent appends it, so the rows keep the order of `users`.
    auto* item = new QListWidgetItem(name + QStringLiteral("  (") + word + QLatin1Char(')'), list);
    if (kind) item->setIcon(ConsoleIcon(InfoOf(*kind).icon));
  }
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("bOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
  layout->addWidget(ok, 0, Qt::AlignRight);
  resize(380, 320);
}

}  // namespace orvex::console
