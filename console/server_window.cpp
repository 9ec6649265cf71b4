/*
 * Builds and runs one server's window: a tab bar of object kinds over the object list, an info
 * view beside it, and the server log pane below. FormInit binds to the server on the runner. Only
 * after that succeeds are the service manager, connection and message manager stored, the log pane
 * added, and the list and log filled for the first time. Later server calls also go through the
 * runner and finish back in the window, where generation counters drop answers that a newer
 * request has overtaken. Failures show in a status label above the splitters; the splitters are
 * restored on the first show and saved whenever they move.
 */
#include "console/server_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QShortcut>
#include <QLabel>
#include <QListView>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "automation/hresult.h"
#include "console/client_settings.h"
#include "console/icons.h"
#include "editors/prompts.h"
#include "editors/kind_calls.h"
#include "console/log_calls.h"
#include "console/object_info.h"
#include "console/object_drag.h"
#include "console/object_log_window.h"

namespace orvex::console {
namespace {

// Group, inside the server's settings, that holds the splitter positions.
const QString kDisplay = QStringLiteral("Display");

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The outcome of binding a window to its server.
struct Binding {
  // Set only when every step of Bind succeeded; otherwise failure holds the reason and the
  // pointers may be partly filled.
  bool ok = false;
  CallFailure failure;
  std::shared_ptr<client::OrvexSvcMgr> svc_mgr;
  std::shared_ptr<client::Connection> connection;
  std::shared_ptr<client::RemoteObject> message_mgr;
};

// Connects, takes the message manager and subscribes `on_message` to its MessageLogged and
// `on_update` to the manager's UpdateRequired.
Binding Bind(const std::string& server_name, client::EventCallback on_message,
             client::EventCallback on_update) {
  Binding binding;
  SysCon con;
  // A failed connect leaves every pointer empty, so there is nothing to close.
  if (!con.ConnectToServer(server_name)) {
    binding.failure = con.failure();
    return binding;
  }
  binding.svc_mgr = con.SvcMgr();
  binding.connection = binding.svc_mgr->connection();
  // Each later step runs only if every step before it succeeded, so hr ends up as the first
  // failure.
  HRESULT hr = binding.svc_mgr->GetMessageManager(&binding.message_mgr);
  if (Succeeded(hr)) {
    // The subscription cookie is not kept; only its HRESULT is used.
    HrOr<uint32_t> cookie = binding.message_mgr->Advise(std::move(on_message));
    hr = cookie.hr();
  }
  if (Succeeded(hr)) hr = binding.svc_mgr->Advise(std::move(on_update)).hr();
  if (Failed(hr)) {
    binding.failure = TakeFailure(hr);
    // A connection that got partway is closed, so that no half-subscribed session stays open.
    binding.connection->Close();
    return binding;
  }
  binding.ok = true;
  return binding;
}

}  // namespace

ServerWindow::ServerWindow(QString server_name, QWidget* parent)
    : QWidget(parent), server_name_(std::move(server_name)), runner_(std::make_unique<CallRunner>()) {
  setObjectName(QStringLiteral("SvrForm"));
  setWindowTitle(server_name_);
  setWindowIcon(ConsoleIcon("Server"));
  BuildLayout();
}

ServerWindow::~ServerWindow() {
  // Ends the calls under way at once, so that the runner's thread is free to end.
  if (connection_) connection_->Close();
  // Reset here, right after the close, so that the runner goes before the window's other members
  // are destroyed.
  runner_.reset();
}

void ServerWindow::BuildLayout() {
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("SysObjTabStrip"));
  // A tab's index is its position in kKinds, and SelectedKind and SelectKind both rely on that.
  for (const KindInfo& kind : kKinds) {
    const int index = tabs_->addTab(ConsoleIcon(kind.icon), QString::fromUtf8(kind.tab_caption.data(),
                                                                            kind.tab_caption.size()));
    tabs_->setTabData(index, QString::fromUtf8(kind.tab_key.data(), kind.tab_key.size()));
  }

  objects_ = new ObjectListModel(
      [this](const QString& name) {
        // The drag text carries this server's name, the current tab's kind and the item's name.
        return DragText({server_name_, SelectedKind(), name});
      },
      this);
  object_list_ = new ObjectListView(this);
  object_list_->setObjectName(QStringLiteral("ObjListView"));
  object_list_->setModel(objects_);
  object_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Labels are edited by the Rename command and by F2 only.
  object_list_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  // Every item change reaches Rename, an edited label included.
  connect(objects_, &QStandardItemModel::itemChanged, this, &ServerWindow::Rename);
  connect(object_list_, &ObjectListView::Dropped, this, &ServerWindow::DropObject);
  connect(object_list_, &ObjectListView::PropertiesRequested, this, &ServerWindow::EditProperties);
  connect(object_list_, &ObjectListView::DeleteRequested, this, &ServerWindow::DeleteSelected);
  // The New key works anywhere inside this window, not only in the list.
  auto* create_key = new QShortcut(QKeySequence::New, this);
  create_key->setContext(Qt::WidgetWithChildrenShortcut);
  connect(create_key, &QShortcut::activated, this, &ServerWindow::CreateNew);

  info_ = new QStandardItemModel(this);
  info_->setHorizontalHeaderLabels({tr("Property"), tr("Value")});
  info_view_ = new QTreeView(this);
  info_view_->setObjectName(QStringLiteral("ObjInfoView"));
  info_view_->setModel(info_);
  info_view_->setRootIsDecorated(false);
  info_view_->setSortingEnabled(true);
  // Column -1 keeps the rows in the order they were added, while the header can still be clicked
  // to sort.
  info_view_->sortByColumn(-1, Qt::AscendingOrder);
  info_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* list_pane = new QWidget(this);
  auto* list_layout = new QVBoxLayout(list_pane);
  list_layout->setContentsMargins(0, 0, 0, 0);
  list_layout->setSpacing(0);
  list_layout->addWidget(tabs_);
  list_layout->addWidget(object_list_);

  splitter_v_ = new QSplitter(Qt::Horizontal, this);
  splitter_v_->setObjectName(QStringLiteral("imgSplitterV"));
  splitter_v_->addWidget(list_pane);
  splitter_v_->addWidget(info_view_);

  log_pane_ = new QWidget(this);
  log_pane_->setObjectName(QStringLiteral("LogPane"));
  splitter_h_ = new QSplitter(Qt::Vertical, this);
  splitter_h_->setObjectName(QStringLiteral("imgSplitterH"));
  splitter_h_->addWidget(splitter_v_);
  splitter_h_->addWidget(log_pane_);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("ConnectionStatus"));
  status_->setWordWrap(true);
  status_->setStyleSheet(QStringLiteral("color: #b00000"));
  // Hidden until ShowFailure has something to report.
  status_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(status_);
  layout->addWidget(splitter_h_);

  // Either splitter's move saves both positions.
  connect(splitter_v_, &QSplitter::splitterMoved, this, [this] { SaveSplitters(); });
  connect(splitter_h_, &QSplitter::splitterMoved, this, [this] { SaveSplitters(); });
  connect(tabs_, &QTabBar::currentChanged, this, [this] { RefreshObjectList(); });
  // Selecting an object reads its info; an invalid current index, as after the list is cleared,
  // reads nothing.
  connect(object_list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) ShowObjectInfo(current.data(Qt::UserRole).toString());
          });
  object_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(object_list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowObjectMenu(object_list_->viewport()->mapToGlobal(at)); });
  SetViewMode(ObjectViewMode::kIcon);
}

// Called only after a successful bind, because the pane needs the service manager and its replay
// uses the message manager.
void ServerWindow::AddLogPane() {
  log_ = new LogPane(
      LogView::kServerLog, server_name_, *runner_, svc_mgr_,
      [message_mgr = message_mgr_](const LogFilters& filters) {
        return ReplayServerLog(*message_mgr, filters);
      },
      log_pane_);
  auto* layout = new QVBoxLayout(log_pane_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(log_);
  connect(log_, &LogPane::Refreshed, this, [this](const CallFailure& failure) {
    // Only failed refreshes touch the status label; a successful one leaves an earlier message
    // showing.
    if (Failed(failure.hr)) ShowFailure(failure);
  });
  QTableView* list = log_->list();
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("PopupMenu_LogList"));
    QAction* refresh = menu.addAction(tr("&Refresh Now"), log_, &LogPane::Refresh);
    refresh->setObjectName(QStringLiteral("PopupMenu_LogList_RefreshNow"));
    menu.exec(list->viewport()->mapToGlobal(at));
  });
  // The Refresh key applies only while the log list itself has focus.
  auto* refresh_key = new QShortcut(QKeySequence::Refresh, list);
  refresh_key->setContext(Qt::WidgetShortcut);
  connect(refresh_key, &QShortcut::activated, log_, &LogPane::Refresh);
}

void ServerWindow::RestoreSplitters() {
  std::unique_ptr<QSettings> settings = ServerSettings(server_name_);
  settings->beginGroup(kDisplay);
  bool ok_v = false;
  bool ok_h = false;
  // Positions are stored as strings, so toInt's ok flag tells a missing or damaged value from a
  // real number.
  const int v = settings->value(QStringLiteral("SplitterV")).toString().toInt(&ok_v);
  const int h = settings->value(QStringLiteral("SplitterH")).toString().toInt(&ok_h);
  settings->endGroup();
  // A position is where the first pane ends, in pixels; anything else (damaged, negative or
  // absurd) keeps the default layout.
  // The second pane gets the rest of the splitter's length, which it has once shown.
  const auto place = [](QSplitter* splitter, bool ok, int position) {
    const int length = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
    // Example: for a 600-pixel splitter with a 5-pixel handle and a stored 200, rest is 395 and
    // the sizes become {200, 395}; a stored 600 makes rest negative and the layout stays as it is.
    const int rest = length - position - splitter->handleWidth();
    if (ok && position > 0 && rest > 0) splitter->setSizes({position, rest});
  };
  place(splitter_v_, ok_v, v);
  place(splitter_h_, ok_h, h);
}

void ServerWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only on the first show, because the splitters have no real length before it and place would
  // reject every position.
  if (!splitters_restored_) {
    splitters_restored_ = true;
    RestoreSplitters();
  }
}

void ServerWindow::SaveSplitters() {
  std::unique_ptr<QSettings> settings = ServerSettings(server_name_);
  settings->beginGroup(kDisplay);
  // Only the first pane's size is stored for each splitter; value(0) gives 0 for a splitter
  // without panes.
  settings->setValue(QStringLiteral("SplitterV"), QString::number(splitter_v_->sizes().value(0)));
  settings->setValue(QStringLiteral("SplitterH"), QString::number(splitter_h_->sizes().value(0)));
  settings->endGroup();
}

void ServerWindow::FormInit() {
  // Both callbacks run on the connection's event thread, which ends before the runner does.
  CallRunner* runner = runner_.get();
  // The QPointer turns null once the window is destroyed, so work delivered after that does
  // nothing.
  const QPointer<QObject> self(this);
  client::EventCallback on_message = [runner, self, inbox = inbox_](const client::EventCall& event) {
    std::optional<LogRecord> record = RecordOfEvent(event);
    // A delivery is queued only when Add returns true, and the delivered closure hands whatever
    // Take returns to the log pane.
    if (record && inbox->Add(std::move(*record))) {
      runner->Deliver(self, [self, inbox] {
        if (auto* window = qobject_cast<ServerWindow*>(self.data())) {
          window->log_->AddLive(inbox->Take());
        }
      });
    }
  };
  client::EventCallback on_update = [runner, self](const client::EventCall&) {
    runner->Deliver(self, [self] {
      // A server's UpdateRequired makes the whole log replay instead of patching it.
      if (auto* window = qobject_cast<ServerWindow*>(self.data())) window->log_->Refresh();
    });
  };
  // Bind runs on the runner with copies of the name and both callbacks; the second lambda gets its
  // Binding back in the window.
  runner_->Run(
      this,
      [name = server_name_.toStdString(), on_message = std::move(on_message),
       on_update = std::move(on_update)] { return Bind(name, on_message, on_update); },
      [this](Binding binding) {
        // On failure nothing is stored and no log pane is built, so connected() stays false;
        // failure_ keeps the reason.
        if (!binding.ok) {
          failure_ = binding.failure;
          emit Initialized(false);
          return;
        }
        svc_mgr_ = std::move(binding.svc_mgr);
        connection_ = std::move(binding.connection);
        message_mgr_ = std::move(binding.message_mgr);
        // The pane is built before Initialized is emitted, so a listener of that signal finds it.
        AddLogPane();
        emit Initialized(true);
        RefreshObjectList();
        log_->Refresh();
      });
}

bool ServerWindow::connected() const { return connection_ && connection_->connected(); }

ObjectKind ServerWindow::SelectedKind() const {
  // With no current tab, currentIndex is -1, and the clamp to 0 picks the first kind.
  return kKinds[static_cast<size_t>(std::max(0, tabs_->currentIndex()))].kind;
}

void ServerWindow::SelectKind(ObjectKind kind) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    // Setting the current tab fires currentChanged, which refreshes the list; choosing the kind
    // that is already selected fires nothing.
    if (kKinds[i].kind == kind) tabs_->setCurrentIndex(static_cast<int>(i));
  }
}

void ServerWindow::SetViewMode(ObjectViewMode mode) {
  view_mode_ = mode;
  // Only kIcon uses 32-pixel icons and a 96 by 64 grid; the other modes use 16-pixel icons and no
  // fixed grid.
  const bool large = mode == ObjectViewMode::kIcon;
  object_list_->setViewMode(large ? QListView::IconMode : QListView::ListMode);
  object_list_->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
  object_list_->setMovement(QListView::Static);
  object_list_->setResizeMode(QListView::Adjust);
  switch (mode) {
    case ObjectViewMode::kIcon:
    case ObjectViewMode::kSmallIcon:
      object_list_->setFlow(QListView::LeftToRight);
      object_list_->setWrapping(true);
      break;
    case ObjectViewMode::kList:
      object_list_->setFlow(QListView::TopToBottom);
      object_list_->setWrapping(true);
      break;
    case ObjectViewMode::kReport:
      object_list_->setFlow(QListView::TopToBottom);
      object_list_->setWrapping(false);
      break;
  }
  object_list_->setGridSize(large ? QSize(96, 64) : QSize());
}

void ServerWindow::RefreshObjectList() {
  // Cleared at once, even when not bound, so that the old kind's objects never show under the new
  // tab.
  objects_->clear();
  info_->removeRows(0, info_->rowCount());
  if (!svc_mgr_) return;
  // Each refresh takes a new number, and an answer is applied only if no refresh started after it.
  // For example, two quick tab switches give generations 1 and 2, and the answer for 1 is dropped.
  const int generation = ++list_generation_;
  const ObjectKind kind = SelectedKind();
  runner_->Run(
      this,
      [mgr = svc_mgr_, kind]() -> std::pair<std::vector<ListedObject>, CallFailure> {
        HrOr<std::vector<ListedObject>> listed = ListObjects(*mgr, kind);
        if (!listed.ok()) return {{}, TakeFailure(listed.hr())};
        return {std::move(*listed), {}};
      },
      [this, generation, kind](std::pair<std::vector<ListedObject>, CallFailure> outcome) {
        if (generation != list_generation_) return;  // a later refresh is on its way
        // A failure is shown, yet the list still gets whatever objects came back (none on
        // failure), and ObjectListRefreshed fires either way.
        if (Failed(outcome.second.hr)) ShowFailure(outcome.second);
        const KindInfo& info = InfoOf(kind);
        for (const ListedObject& object : outcome.first) {
          const std::string_view icon = object.enabled ? info.icon : info.disabled_icon;
          auto* item = new QStandardItem(ConsoleIcon(icon), Text(object.name));
          // The name is also kept in UserRole, so drags, info and menus keep using the server's
          // name even while the label is being edited.
          item->setData(Text(object.name), Qt::UserRole);
          item->setData(QString::fromUtf8(icon.data(), static_cast<qsizetype>(icon.size())),
                        kIconKeyRole);
          objects_->appendRow(item);
        }
        emit ObjectListRefreshed();
      });
}

QString ServerWindow::SelectedName() const {
  const QModelIndex current = object_list_->currentIndex();
  return current.isValid() ? current.data(Qt::UserRole).toString() : QString();
}

void ServerWindow::ShowObjectMenu(const QPoint& at) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("PopupMenu_ObjectList"));
  // An empty name means that no object is selected.
  const bool selected = !SelectedName().isEmpty();
  const ObjectKind kind = SelectedKind();
  const struct {
    const char* name;
    QString text;
    QKeySequence keys;
    void (ServerWindow::*command)();
    bool enabled;
  } entries[] = {
      {"PopupMenu_ObjectList_CreateNew", tr("Create &New..."), QKeySequence::New,
       &ServerWindow::CreateNew, true},
      {"PopupMenu_ObjectList_Properties", tr("&Properties..."), QKeySequence(Qt::Key_Return),
       &ServerWindow::EditProperties, selected},
      {"PopupMenu_ObjectList_Clone", tr("&Clone..."), QKeySequence(), &ServerWindow::CloneSelected,
       selected},
      {"PopupMenu_ObjectList_Rename", tr("&Rename"), QKeySequence(Qt::Key_F2),
       &ServerWindow::StartRename, selected},
      {"PopupMenu_ObjectList_DeleteSelected", tr("&Delete"), QKeySequence::Delete,
       &ServerWindow::DeleteSelected, selected},
      {"PopupMenu_ObjectList_RunNow", tr("R&un Now"), QKeySequence(), &ServerWindow::RunNow,
       selected && kind == ObjectKind::kJob},
      {"PopupMenu_ObjectList_Terminate", tr("&Terminate"), QKeySequence(),
       &ServerWindow::TerminateSelected, selected && kind == ObjectKind::kJob},
      {"PopupMenu_ObjectList_ViewUsage", tr("View &Usage..."), QKeySequence(),
       &ServerWindow::ViewUsage, selected && kind == ObjectKind::kEvent},
  };
  // Every entry is added, and one that does not apply is disabled rather than hidden. The menu
  // runs modally, so the shortcuts mostly label the entries; the keys themselves work through the
  // list and the window's shortcut.
  for (const auto& entry : entries) {
    QAction* action = menu.addAction(entry.text, this, entry.command);
    action->setObjectName(QString::fromLatin1(entry.name));
    action->setShortcut(entry.keys);
    action->setEnabled(entry.enabled);
  }
  menu.addSeparator();
  const QString name = SelectedName();
  QAction* view_log = menu.addAction(ConsoleIcon("Info"), tr("View Message &Log"), this,
                                     [this, name] { OpenObjectLog(name); });
  view_log->setObjectName(QStringLiteral("PopupMenu_ObjectList_ViewMsgLog"));
  view_log->setEnabled(selected);
  menu.exec(at);
}

void ServerWindow::ShowObjectInfo(const QString& name) {
  const ObjectKind kind = SelectedKind();
  // Same generation scheme as the list: only the answer for the most recent selection is shown.
  const int generation = ++info_generation_;
  runner_->Run(
      this,
      [mgr = svc_mgr_, kind, name = name.toStdString()]() -> std::pair<std::vector<InfoRow>, CallFailure> {
        HrOr<std::vector<InfoRow>> rows = ReadObjectInfo(*mgr, kind, name);
        if (!rows.ok()) return {{}, TakeFailure(rows.hr())};
        return {std::move(*rows), {}};
      },
      [this, generation, kind](std::pair<std::vector<InfoRow>, CallFailure> outcome) {
        if (generation != info_generation_) return;  // another object was selected since
        // The whole model is cleared, headers included, because job queues get a third Last State
        // column.
        info_->clear();
        QStringList headers{tr("Property"), tr("Value")};
        if (kind == ObjectKind::kJobQueue) headers << tr("Last State");
        info_->setHorizontalHeaderLabels(headers);
        if (Failed(outcome.second.hr)) ShowFailure(outcome.second);
        for (const InfoRow& row : outcome.first) {
          QList<QStandardItem*> items{
              new QStandardItem(ConsoleIcon(row.icon), Text(row.property)),
              new QStandardItem(Text(row.value))};
          items[0]->setData(Text(row.icon), kIconKeyRole);
          if (kind == ObjectKind::kJobQueue) {
            auto* state = new QStandardItem(Text(row.last_state));
            // A running entry's state is drawn in green.
            if (row.running) state->setForeground(QColor(0, 128, 0));
            items << state;
          }
          info_->appendRow(items);
        }
        info_view_->resizeColumnToContents(0);
        emit ObjectInfoShown();
      });
}

void ServerWindow::OpenObjectLog(const QString& name) {
  // Needs a selected name and a bound server; without either, nothing happens and no wait cursor
  // is set.
  if (name.isEmpty() || !svc_mgr_) return;
  const ObjectKind kind = SelectedKind();
  // The cursor is restored in the result handler, which runs on success and on failure alike.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  runner_->Run(
      this,
      [mgr = svc_mgr_, kind, name = name.toStdString()]()
          -> std::pair<std::shared_ptr<client::RemoteObject>, CallFailure> {
        HrOr<std::shared_ptr<client::RemoteObject>> object = GetObjectFromName(*mgr, kind, name);
        if (!object.ok()) return {nullptr, TakeFailure(object.hr())};
        return {*object, {}};
      },
      [this, kind, name](std::pair<std::shared_ptr<client::RemoteObject>, CallFailure> found) {
        QApplication::restoreOverrideCursor();
        if (!found.first) {
          // A failed lookup is reported in a message box, not in the status label.
          if (Failed(found.second.hr)) CurrentPrompts().Inform(this, Text(found.second.text));
          return;
        }
        auto* window = new ObjectLogWindow(server_name_, kind, name, std::move(found.first),
                                           svc_mgr_, *runner_, this);
        object_logs_.append(window);
        window->show();
        // Shown first; Start then subscribes to the object's events and fills the list through the
        // runner.
        window->Start();
        emit ObjectLogOpened(window);
      });
}

void ServerWindow::ShowFailure(const CallFailure& failure) {
  // When the connection itself is gone, the message says so and tells how to reconnect, instead of
  // showing only the bare failure text.
  if (!connected()) {
    status_->setText(tr("The connection to %1 was lost: %2  Select the server again to reconnect.")
                         .arg(server_name_, Text(failure.text)));
  } else {
    status_->setText(Text(failure.text));
  }
  status_->show();
}

}  // namespace orvex::console
