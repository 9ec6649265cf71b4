// LogPane: a filtered log list with its filter toolbars, as the lower pane of a server window
// (the server log: "LLVToolBar1" to "LLVToolBar3" over "LogListView") and as the body of an
// object-log window ("OLToolBar1" and "OLToolBar3" over "ObjLogList").
//
// Refresh clears the list and fills it from a replay of the log, which runs on the window's
// CallRunner, through the filters; live messages are added through the same filters. The
// filters are loaded from the server's settings when the pane is made and saved whenever a
// toolbar changes them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "automation/hresult.h"
#include "client/svc_mgr.h"
#include "console/call_runner.h"
#include "console/log_filters.h"
#include "console/log_list_model.h"
#include "console/log_record.h"
#include "console/sys_con.h"

class QLabel;
class QTableView;

namespace orvex::console {

class LogPane : public QWidget {
  Q_OBJECT

 public:
  // Reads the log's records for the filters (their kinds and dates); runs on the runner.
  using Replay = std::function<HrOr<std::vector<LogRecord>>(const LogFilters&)>;

  // `runner` must outlive the pane; `svc_mgr` answers the server's time for the time window.
  LogPane(LogView view, const QString& server_name, CallRunner& runner,
          std::shared_ptr<client::OrvexSvcMgr> svc_mgr, Replay replay, QWidget* parent = nullptr);

  // Clears the list and fills it again from the replay.
  void Refresh();
  // Adds the messages that pass the filters (on the GUI thread).
  void AddLive(std::vector<LogRecord> records);

  LogListModel* model() const { return model_; }
  QTableView* list() const { return list_; }
  const LogFilters& filters() const { return filters_; }

 signals:
  // A refresh has filled the list (or failed: then `failure` says why).
  void Refreshed(const CallFailure& failure);

 private:
  // The server's time now, from the offset measured at the last refresh.
  QDateTime ServerNow() const;
  void SaveFilters();
  void ShowNote();

  const LogView view_;
  const QString server_name_;
  const QString section_;
  CallRunner& runner_;
  const std::shared_ptr<client::OrvexSvcMgr> svc_mgr_;
  const Replay replay_;
  LogFilters filters_;
  qint64 server_offset_ms_ = 0;  // the server's clock minus ours
  int generation_ = 0;           // only the latest refresh fills the list
  LogListModel* model_;
  QTableView* list_;
  QLabel* note_;
};

}  // namespace orvex::console
