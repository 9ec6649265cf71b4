/*
 * Base dialog for every object editor: General and Security tabs, OK and Cancel buttons, and
 * subclass tabs placed between them. Load reads name, comment, owner and trustees off the GUI
 * thread, fills the widgets, remembers the loaded values and then calls LoadKind. Save compares
 * the widgets with those values and writes only what changed, in this order: comment (plus name
 * for an existing object), SaveKind, owner and trustees, and finally the name of a new object. It
 * stops at the first failure and shows it. Each successful step updates the loaded values, so a
 * repeated OK writes only what is outstanding.
 */
#include "editors/object_editor.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "automation/safearray.h"
#include "editors/off_gui_call.h"
#include "editors/prompts.h"

namespace orvex::console {
namespace {

// Columns 1 to 3 map to kRightBits[column - 1]: Read is 1, Write 2, Execute 4.
constexpr int kRightBits[] = {1, 2, 4};  // READ, WRITE, EXECUTE: the columns after the account

QString QText(const std::string& text) { return QString::fromStdString(text); }

// What General and Security show.
struct Shared {
  // Set by the first failing read; only that call's explanation is kept.
  CallFailure failure;
  std::string name;
  std::string comment;
  std::string owner;
  std::vector<Trustee> trustees;
};

// A text property or the text a method returns; fails with the call's failure.
bool ReadText(client::RemoteObject& object, std::string_view member, MemberKind kind,
              std::string& out, CallFailure& failure) {
  client::InvokeResult got = object.Invoke(member, kind, {});
  if (Failed(got.hr)) {
    failure = TakeFailure(got.hr);
    return false;
  }
  const Bstr* text = got.result.GetBstr();
  // A null text result reads as an empty string, not as a failure.
  out = text != nullptr ? text->str() : std::string();
  return true;
}

// Name, comment and owner are read in that order, and the first failure stops the rest.
Shared ReadShared(client::RemoteObject& object) {
  Shared shared;
  if (!ReadText(object, "Name", MemberKind::kPropertyGet, shared.name, shared.failure) ||
      !ReadText(object, "Comment", MemberKind::kPropertyGet, shared.comment, shared.failure) ||
      !ReadText(object, "GetOwner", MemberKind::kMethod, shared.owner, shared.failure)) {
    return shared;
  }
  client::InvokeResult trustees = object.Invoke("GetTrustees", MemberKind::kMethod, {});
  if (Failed(trustees.hr)) {
    // Only owners and administrators may see the trustees of some objects; the others edit the
    // rest and leave the trustees alone.
    if (trustees.hr != E_ACCESSDENIED) shared.failure = TakeFailure(trustees.hr);
    return shared;
  }
  // Fewer than two outputs, or outputs that are not arrays, give an empty trustee list.
  if (trustees.outputs.size() < 2) return shared;
  const SafeArray* accounts = trustees.outputs[0].array();
  const SafeArray* flags = trustees.outputs[1].array();
  const std::span<const Bstr> names =
      accounts ? accounts->BstrElements().value_or(std::span<const Bstr>()) : std::span<const Bstr>();
  const std::span<const int32_t> rights =
      flags ? flags->I4Elements().value_or(std::span<const int32_t>()) : std::span<const int32_t>();
  // Accounts and rights are paired up to the shorter array. Example: three names with two rights
  // yield two trustees.
  for (size_t i = 0; i < std::min(names.size(), rights.size()); ++i) {
    shared.trustees.push_back({names[i].str(), rights[i]});
  }
  return shared;
}

CallFailure Put(client::RemoteObject& object, std::string_view property, const std::string& text) {
  client::InvokeResult put =
      object.Invoke(property, MemberKind::kPropertyPut, {Variant::FromBstr(Bstr(text))});
  return Failed(put.hr) ? TakeFailure(put.hr) : CallFailure{};
}

CallFailure WriteTrustees(client::RemoteObject& object, const std::vector<Trustee>& trustees) {
  // An empty table removes every trustee through RemoveAllTrusteeAccess instead of passing empty
  // arrays.
  if (trustees.empty()) {
    client::InvokeResult cleared = object.Invoke("RemoveAllTrusteeAccess", MemberKind::kMethod, {});
    return Failed(cleared.hr) ? TakeFailure(cleared.hr) : CallFailure{};
  }
  std::vector<Bstr> accounts;
  std::vector<int32_t> rights;
  for (const Trustee& trustee : trustees) {
    accounts.emplace_back(trustee.account);
    rights.push_back(trustee.rights);
  }
  HrOr<SafeArray> account_array = SafeArray::FromBstrs(std::move(accounts));
  HrOr<SafeArray> rights_array = SafeArray::FromI4s(std::move(rights));
  // A failure to build either array reports E_OUTOFMEMORY with a text, and nothing is sent.
  if (!account_array.ok() || !rights_array.ok()) return {E_OUTOFMEMORY, "Too many trustees."};
  client::InvokeResult set = object.Invoke(
      "SetMultipleTrusteeAccess", MemberKind::kMethod,
      {Variant::FromArray(std::move(*account_array)), Variant::FromArray(std::move(*rights_array)),
       Variant::FromBool(true)});
  return Failed(set.hr) ? TakeFailure(set.hr) : CallFailure{};
}

}  // namespace

ObjectEditor::ObjectEditor(ObjectKind kind, std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                           std::shared_ptr<client::RemoteObject> object, bool is_new,
                           QWidget* parent)
    : QDialog(parent),
      kind_(kind),
      svc_mgr_(std::move(svc_mgr)),
      object_(std::move(object)),
      is_new_(is_new) {
  // The kind's word names the dialog and titles it. Example: "Job" gives object name "JobEditor"
  // and the title "New Job" or "Job Properties".
  const QString word = QString::fromUtf8(InfoOf(kind).word.data(),
                                         static_cast<qsizetype>(InfoOf(kind).word.size()));
  setObjectName(word + QStringLiteral("Editor"));
  setWindowTitle(is_new ? tr("New %1").arg(word) : tr("%1 Properties").arg(word));

  auto* general = new QWidget(this);
  general->setObjectName(QStringLiteral("GeneralPage"));
  name_ = new QLineEdit(general);
  name_->setObjectName(QStringLiteral("Name"));
  name_->setMaxLength(255);
  comment_ = new QPlainTextEdit(general);
  comment_->setObjectName(QStringLiteral("Comment"));
  auto* general_form = new QFormLayout(general);
  general_form->addRow(tr("&Name:"), name_);
  general_form->addRow(tr("&Comment:"), comment_);

  auto* security = new QWidget(this);
  security->setObjectName(QStringLiteral("SecurityPage"));
  owner_ = new QLineEdit(security);
  owner_->setObjectName(QStringLiteral("Owner"));
  owner_->setPlaceholderText(tr("DOMAIN\\user"));
  trustees_ = new QTableWidget(0, 4, security);
  trustees_->setObjectName(QStringLiteral("Trustees"));
  trustees_->setHorizontalHeaderLabels({tr("Account"), tr("Read"), tr("Write"), tr("Execute")});
  trustees_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  trustees_->verticalHeader()->hide();
  auto* add = new QPushButton(tr("&Add Trustee"), security);
  add->setObjectName(QStringLiteral("AddTrustee"));
  auto* remove = new QPushButton(tr("&Remove Trustee"), security);
  remove->setObjectName(QStringLiteral("RemoveTrustee"));
  // A new row starts as "Everyone" with only Read checked, and opens its account cell for typing.
  connect(add, &QPushButton::clicked, this, [this] {
    const int row = trustees_->rowCount();
    trustees_->insertRow(row);
    trustees_->setItem(row, 0, new QTableWidgetItem(QStringLiteral("Everyone")));
    for (int column = 1; column <= 3; ++column) {
      auto* right = new QTableWidgetItem;
      right->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      right->setCheckState(column == 1 ? Qt::Checked : Qt::Unchecked);
      trustees_->setItem(row, column, right);
    }
    trustees_->editItem(trustees_->item(row, 0));
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (trustees_->currentRow() >= 0) trustees_->removeRow(trustees_->currentRow());
  });
  auto* trustee_buttons = new QHBoxLayout;
  trustee_buttons->addWidget(add);
  trustee_buttons->addWidget(remove);
  trustee_buttons->addStretch();
  auto* security_layout = new QFormLayout(security);
  security_layout->addRow(tr("&Owner:"), owner_);
  security_layout->addRow(new QLabel(tr("Trustees and their rights:"), security));
  security_layout->addRow(trustees_);
  security_layout->addRow(trustee_buttons);

  tabs_ = new QTabWidget(this);
  tabs_->addTab(general, tr("General"));
  tabs_->addTab(security, tr("Security"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OkButton"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
  // OK goes through Accept rather than straight to accept, so a failed save keeps the dialog open
  // with everything typed.
  connect(buttons, &QDialogButtonBox::accepted, this, &ObjectEditor::Accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  resize(620, 560);
}

ObjectEditor::~ObjectEditor() = default;

void ObjectEditor::AddTab(QWidget* page, const QString& title) {
  // Inserts before the last tab, which is Security. Example: General, Security, then
  // AddTab(Queue), then AddTab(Jobs) gives General, Queue, Jobs, Security.
  tabs_->insertTab(tabs_->count() - 1, page, title);
}

QString ObjectEditor::typed_name() const { return name_->text(); }

// Defaults for kinds with no pages of their own; each has nothing to load or save.
CallFailure ObjectEditor::LoadKind() { return {}; }
CallFailure ObjectEditor::SaveKind() { return {}; }

bool ObjectEditor::Load() {
  // Blocks until the read finishes. On failure the widgets and loaded values are left untouched.
  Shared shared = RunOffGuiThread([object = object_] { return ReadShared(*object); });
  if (Failed(shared.failure.hr)) {
    last_failure_ = shared.failure;
    return false;
  }
  loaded_name_ = QText(shared.name);
  loaded_comment_ = QText(shared.comment);
  loaded_owner_ = QText(shared.owner);
  loaded_trustees_ = shared.trustees;
  name_->setText(loaded_name_);
  comment_->setPlainText(loaded_comment_);
  owner_->setText(loaded_owner_);
  trustees_->setRowCount(0);
  for (const Trustee& trustee : shared.trustees) {
    const int row = trustees_->rowCount();
    trustees_->insertRow(row);
    auto* account = new QTableWidgetItem(QText(trustee.account));
    account->setData(Qt::UserRole, trustee.rights);  // keeps the bits no column shows
    trustees_->setItem(row, 0, account);
    for (int column = 1; column <= 3; ++column) {
      auto* right = new QTableWidgetItem;
      right->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      right->setCheckState((trustee.rights & kRightBits[column - 1]) != 0 ? Qt::Checked
                                                                          : Qt::Unchecked);
      trustees_->setItem(row, column, right);
    }
  }
  // LoadKind runs after General and Security are filled; its failure still makes Load return
  // false.
  last_failure_ = LoadKind();
  return Succeeded(last_failure_.hr);
}

std::vector<Trustee> ObjectEditor::TrusteesShown() const {
  std::vector<Trustee> shown;
  for (int row = 0; row < trustees_->rowCount(); ++row) {
    const QTableWidgetItem* account = trustees_->item(row, 0);
    // Rows with a blank or whitespace-only account are dropped rather than sent.
    if (account == nullptr || account->text().trimmed().isEmpty()) continue;
    // Unshown bits survive and the three shown bits come from the checkboxes. Example: stored 0x1D
    // with Read and Write checked gives 0x18 | 1 | 2 = 0x1B. A row added here has no stored data
    // and starts from 0.
    int32_t rights = account->data(Qt::UserRole).toInt() & ~(1 | 2 | 4);
    for (int column = 1; column <= 3; ++column) {
      const QTableWidgetItem* right = trustees_->item(row, column);
      if (right != nullptr && right->checkState() == Qt::Checked) rights |= kRightBits[column - 1];
    }
    shown.push_back({account->text().trimmed().toStdString(), rights});
  }
  return shown;
}

bool ObjectEditor::Save() {
  // Both change flags are computed before any write, from what is on screen at OK.
  const std::string owner = owner_->text().trimmed().toStdString();
  const bool owner_changed = owner_->text().trimmed() != loaded_owner_;
  const std::vector<Trustee> trustees = TrusteesShown();
  const bool trustees_changed = trustees != loaded_trustees_;
  // Writes the name and the comment where they changed; what was written counts as loaded, so a
  // second OK after a refusal writes only what is still outstanding.
  const auto write_texts = [this](bool name_too) {
    const std::string name = name_->text().toStdString();
    const std::string comment = comment_->toPlainText().toStdString();
    // For a new object name_too is false, so the first call writes only the comment.
    const bool name_changed = name_too && name_->text() != loaded_name_;
    const bool comment_changed = comment_->toPlainText() != loaded_comment_;
    CallFailure failure = RunOffGuiThread([&, object = object_]() -> CallFailure {
      if (comment_changed) {
        if (CallFailure f = Put(*object, "Comment", comment); Failed(f.hr)) return f;
      }
      if (name_changed) return Put(*object, "Name", name);
      return {};
    });
    // The loaded values move only on success. A failed Name write therefore leaves loaded_comment_
    // unchanged, and the next OK writes the comment again.
    if (Succeeded(failure.hr)) {
      loaded_comment_ = comment_->toPlainText();
      if (name_too) loaded_name_ = name_->text();
    }
    return failure;
  };
  // A new object is named last, once everything else was accepted: a new object whose editor
  // is then cancelled has no name, and nobody is asked to publish it.
  last_failure_ = write_texts(!is_new_);
  // SaveKind runs only once the texts were accepted, and its failure skips owner, trustees and the
  // final naming.
  if (Succeeded(last_failure_.hr)) last_failure_ = SaveKind();
  if (Succeeded(last_failure_.hr) && (owner_changed || trustees_changed)) {
    last_failure_ = RunOffGuiThread([&, object = object_]() -> CallFailure {
      if (owner_changed) {
        client::InvokeResult set = object->Invoke("SetOwner", MemberKind::kMethod,
                                                  {Variant::FromBstr(Bstr(owner))});
        if (Failed(set.hr)) return TakeFailure(set.hr);
      }
      if (trustees_changed) return WriteTrustees(*object, trustees);
      return {};
    });
    if (Succeeded(last_failure_.hr)) {
      loaded_owner_ = owner_->text().trimmed();
      loaded_trustees_ = trustees;
    }
  }
  // The comment was already made loaded at the first call, so this second call writes only the
  // name.
  if (Succeeded(last_failure_.hr) && is_new_) last_failure_ = write_texts(true);
  if (Failed(last_failure_.hr)) {
    // The dialog stays open; Accept calls accept only when this returns true.
    ShowFailure(last_failure_);
    return false;
  }
  return true;
}

void ObjectEditor::Accept() {
  if (Save()) accept();
}

void ObjectEditor::ShowFailure(const CallFailure& failure) {
  QString text = QText(failure.text);
  // A disconnected object gets a fixed explanation. An empty server text gets the HRESULT as eight
  // zero-padded hex digits, for example "error 0x80070005".
  if (failure.hr == RPC_E_DISCONNECTED) {
    text = tr("This %1 no longer exists on the server: someone deleted it while it was open here.")
               .arg(QString::fromUtf8(InfoOf(kind_).word.data(),
                                      static_cast<qsizetype>(InfoOf(kind_).word.size())));
  } else if (text.isEmpty()) {
    text = tr("The server refused the change (error 0x%1).")
               .arg(static_cast<uint32_t>(failure.hr), 8, 16, QLatin1Char('0'));
  }
  CurrentPrompts().Inform(this, text);
}

}  // namespace orvex::console
