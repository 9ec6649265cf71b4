/*
 * Gives the object list its drag and drop and its keys. The model turns a dragged item's name (its
 * UserRole data) into text through the callback it was given. The view accepts any plain-text
 * drag, hands a dropped text on as Dropped, and turns Return, Enter and Delete into signals
 * outside label editing.
 */
#include "console/object_list_view.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace orvex::console {

ObjectListModel::ObjectListModel(std::function<QString(const QString& name)> drag_text,
                                 QObject* parent)
    : QStandardItemModel(parent), drag_text_(std::move(drag_text)) {}

QStringList ObjectListModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* ObjectListModel::mimeData(const QModelIndexList& indexes) const {
  // Only the first index counts, since the list allows one selection; with no indexes there is
  // nothing to drag.
  if (indexes.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setText(drag_text_(indexes.first().data(Qt::UserRole).toString()));
  return data;
}

ObjectListView::ObjectListView(QWidget* parent) : QListView(parent) {
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
}

void ObjectListView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void ObjectListView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void ObjectListView::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText()) return;
  event->acceptProposedAction();
  emit Dropped(event->mimeData()->text());
}

void ObjectListView::keyPressEvent(QKeyEvent* event) {
  // Outside label editing, Return, Enter and Delete end here and never reach the base class; every
  // other key, and every key while editing, keeps the list's own handling.
  if (state() != QAbstractItemView::EditingState) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        emit PropertiesRequested();
        return;
      case Qt::Key_Delete:
        emit DeleteRequested();
        return;
      default:
        break;
    }
  }
  QListView::keyPressEvent(event);
}

}  // namespace orvex::console
