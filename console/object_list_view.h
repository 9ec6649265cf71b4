// ObjectListView: the object list of a server window. Its items can be dragged to another
// server window's list, carrying DragText (object_drag.h), and renamed by editing their label;
// a drop of such a text is handed to the window (Dropped). Enter asks for the selected object's
// properties, Delete for its deletion, F2 starts the rename.
#pragma once

#include <QListView>
#include <QStandardItemModel>
#include <functional>

namespace orvex::console {

// The items' model: what a drag of an item carries.
class ObjectListModel : public QStandardItemModel {
  Q_OBJECT

 public:
  // `drag_text(name)` is the text of the item named `name`.
  ObjectListModel(std::function<QString(const QString& name)> drag_text, QObject* parent);

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  const std::function<QString(const QString&)> drag_text_;
};

class ObjectListView : public QListView {
  Q_OBJECT

 public:
  explicit ObjectListView(QWidget* parent);

 signals:
  // A text was dropped on the list.
  void Dropped(const QString& text);
  void PropertiesRequested();
  void DeleteRequested();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orvex::console
