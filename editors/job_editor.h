// JobEditor: the property editor of a job. Besides "General" and "Security" it has
// - "Program": the application, its parameters and working directory, the account and its
//   password, the environment block (one NAME=value per line), the window state, the priority
//   and the maximum run time;
// - "Options": the flags, the retries and their interval, the keystrokes;
// - "Exit Codes": the table that classifies the program's exit codes;
// - "Links": the attached events, the resources with the quantity the job takes of each, and
//   the predecessor jobs;
// - "Script": the job's script, its engine and when it runs.
//
// The password is never read back: its field starts empty and is written only when the user
// typed one. Everything else is written only when it differs from what the server holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editors/attached_objects.h"
#include "editors/object_editor.h"
#include "editors/property_writes.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

namespace orvex::console {

class AttachedList;
class FlagBoxes;
class PredecessorJobList;

// One row of a job's exit-code table.
struct ExitCodeRow {
  uint32_t code = 0;  // as the server orders and compares it
  int32_t type = 0;   // 1 SUCCESS, 2 FAILURE, anything else unknown
  std::string name;
  std::string comment;  // not shown; kept as it is
  bool operator==(const ExitCodeRow&) const = default;
};

// The job's script and how it runs.
struct ScriptValues {
  int16_t engine = 0;
  int16_t condition = 0;
  std::string text;
  bool operator==(const ScriptValues&) const = default;
};

// Everything the job's own tabs show, but the password, in the form it is written in.
struct JobValues {
  PropertyValues properties;  // in the order they are written
  ScriptValues script;
  std::vector<ExitCodeRow> exit_codes;
  std::vector<AttachedEntry> events;
  std::vector<AttachedEntry> resources;  // the quantity in `flags`
  std::vector<AttachedEntry> predecessors;
};

class JobEditor : public ObjectEditor {
  Q_OBJECT

 public:
  JobEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
            std::shared_ptr<client::RemoteObject> object, bool is_new, QWidget* parent = nullptr);

 protected:
  CallFailure LoadKind() override;
  CallFailure SaveKind() override;

 private:
  QWidget* MakeProgramPage();
  QWidget* MakeOptionsPage();
  QWidget* MakeExitCodesPage();
  QWidget* MakeLinksPage();
  QWidget* MakeScriptPage();

  // Shows the exit-code dialog for `row`, or for a new code when row is -1.
  void EditExitCode(int row);
  void ShowExitCode(int row, const ExitCodeRow& entry);
  std::vector<ExitCodeRow> ExitCodesShown() const;
  void AddResourceRow(const AttachedEntry& entry);
  std::vector<AttachedEntry> ResourcesShown() const;
  JobValues Shown() const;

  JobValues stored_;              // what the server holds, as Shown() gives it
  std::string password_written_;  // the password this editor last wrote

  QLineEdit* application_name_;
  QLineEdit* application_parameters_;
  QLineEdit* working_directory_;
  QLineEdit* account_;
  QLineEdit* password_;
  QPlainTextEdit* environment_block_;
  QComboBox* window_state_;
  QComboBox* priority_;
  QSpinBox* max_runtime_;

  FlagBoxes* flags_;
  QSpinBox* retry_count_;
  QSpinBox* retry_interval_;
  QLineEdit* key_strokes_;

  QTableWidget* exit_codes_;

  AttachedList* events_;
  QTableWidget* resources_;
  QComboBox* resource_choice_;
  PredecessorJobList* predecessors_;

  QPlainTextEdit* script_;
  QComboBox* script_engine_;
  QComboBox* script_condition_;
};

}  // namespace orvex::console
