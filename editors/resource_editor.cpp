/*
 * Adds the Resource tab: a choice between pool and system counter, each with its own group of
 * fields, plus flags. LoadKind reads everything with one GetGeneralProps call off the GUI thread.
 * It then takes two snapshots from the filled widgets: the type and counter path, and the five
 * numeric properties. SaveKind compares the shown values with those snapshots. When only numbers
 * changed, each changed property goes through its own put; when the type or the counter path
 * changed, everything goes in one SetGeneralProps call. Snapshots move only as writes succeed, so
 * a retried save sends what is still different.
 */
#include "editors/resource_editor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

#include "editors/counter_picker.h"
#include "editors/flag_boxes.h"
#include "editors/off_gui_call.h"
#include "orvex_proxies.h"

namespace orvex::console {
namespace {

// The type codes GetGeneralProps gives; they are also the type combo's item data.
constexpr int16_t kPool = 1;
constexpr int16_t kSystem = 2;

// The comparisons of a system resource, by their codes 0 to 5.
constexpr const char* kConditions[] = {"< ", "<= ", "== ", "> ", ">= ", "!= "};

// What GetGeneralProps gives but the name and the comment.
struct ResourceProps {
  // Set when GetGeneralProps failed; LoadKind checks it before using any other field.
  CallFailure failure;
  int16_t type = 0;
  int32_t current_qty = 0;
  int32_t max_qty = 0;
  std::string object;
  std::string instance;
  std::string counter;
  int32_t condition = 0;
  int32_t condition_value = 0;
  int32_t flags = 0;
};

// Runs on the worker thread. The name and the comment are read but dropped, since the base editor
// shows those.
ResourceProps ReadResourceProps(const std::shared_ptr<client::RemoteObject>& resource) {
  ResourceProps props;
  Bstr name;
  Bstr comment;
  Bstr object;
  Bstr instance;
  Bstr counter;
  const HRESULT hr = client::OrvexResourceProxy(resource).GetGeneralProps(
      &name, &comment, &props.type, &props.current_qty, &props.max_qty, &object, &instance,
      &counter, &props.condition, &props.condition_value, &props.flags);
  if (Failed(hr)) props.failure = TakeFailure(hr);
  props.object = object.str();
  props.instance = instance.str();
  props.counter = counter.str();
  return props;
}

QSpinBox* NumberBox(const QString& object_name, int minimum, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(object_name);
  // Every value an int32 can hold fits above `minimum`. Quantities start at 0, and the condition
  // value at the int32 minimum.
  box->setRange(minimum, std::numeric_limits<int32_t>::max());
  return box;
}

QLineEdit* TextBox(const QString& object_name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(object_name);
  edit->setMaxLength(32767);
  return edit;
}

QString QText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ResourceEditor::ResourceEditor(std::shared_ptr<client::OrvexSvcMgr> svc_mgr,
                               std::shared_ptr<client::RemoteObject> object, bool is_new,
                               QWidget* parent)
    : ObjectEditor(ObjectKind::kResource, std::move(svc_mgr), std::move(object), is_new, parent) {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("ResourcePage"));

  type_ = new QComboBox(page);
  type_->setObjectName(QStringLiteral("ResourceType"));
  type_->addItem(tr("Pool"), kPool);
  type_->addItem(tr("System Counter"), kSystem);

  pool_ = new QGroupBox(tr("Pool"), page);
  pool_->setObjectName(QStringLiteral("PoolGroup"));
  current_qty_ = NumberBox(QStringLiteral("CurrentQty"), 0, pool_);
  max_qty_ = NumberBox(QStringLiteral("MaxQty"), 0, pool_);
  auto* pool_form = new QFormLayout(pool_);
  pool_form->addRow(tr("&Current quantity:"), current_qty_);
  pool_form->addRow(tr("&Maximum quantity:"), max_qty_);

  counter_group_ = new QGroupBox(tr("Performance Counter"), page);
  counter_group_->setObjectName(QStringLiteral("CounterGroup"));
  object_name_ = TextBox(QStringLiteral("ObjectName"), counter_group_);
  counter_name_ = TextBox(QStringLiteral("CounterName"), counter_group_);
  instance_name_ = TextBox(QStringLiteral("InstanceName"), counter_group_);
  auto* browse = new QPushButton(tr("&Browse..."), counter_group_);
  browse->setObjectName(QStringLiteral("BrowseCounters"));
  connect(browse, &QPushButton::clicked, this, &ResourceEditor::PickCounter);
  condition_ = new QComboBox(counter_group_);
  condition_->setObjectName(QStringLiteral("Condition"));
  for (int code = 0; code < static_cast<int>(std::size(kConditions)); ++code) {
    // The item data is the condition code, so findData and currentData map between the server's
    // code and the combo.
    condition_->addItem(QString::fromLatin1(kConditions[code]), code);
  }
  condition_value_ = NumberBox(QStringLiteral("ConditionValue"),
                               std::numeric_limits<int32_t>::min(), counter_group_);
  auto* object_row = new QHBoxLayout;
  object_row->addWidget(object_name_, 1);
  object_row->addWidget(browse);
  auto* condition_row = new QHBoxLayout;
  condition_row->addWidget(condition_);
  condition_row->addWidget(condition_value_, 1);
  auto* counter_form = new QFormLayout(counter_group_);
  counter_form->addRow(tr("&Object:"), object_row);
  counter_form->addRow(tr("C&ounter:"), counter_name_);
  counter_form->addRow(tr("&Instance:"), instance_name_);
  counter_form->addRow(tr("Jobs may start while the value is"), condition_row);

  auto* flags_group = new QGroupBox(tr("Flags"), page);
  flags_group->setObjectName(QStringLiteral("FlagsGroup"));
  flags_ = new FlagBoxes({{0x1, QStringLiteral("FlagEnabled"), tr("Enabled")},
                          {0x2, QStringLiteral("FlagLogHistory"), tr("Log history")}},
                         1, flags_group);
  flags_->setObjectName(QStringLiteral("ResourceFlags"));
  auto* flags_layout = new QVBoxLayout(flags_group);
  flags_layout->addWidget(flags_);

  auto* type_form = new QFormLayout;
  type_form->addRow(tr("&Type:"), type_);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(type_form);
  layout->addWidget(pool_);
  layout->addWidget(counter_group_);
  layout->addWidget(flags_group);
  layout->addStretch();
  AddTab(page, tr("Resource"));

  // Each change of type shows only that type's group. The direct call sets the groups for the
  // initial state, for which no signal fires.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] { ShowTypeFields(); });
  ShowTypeFields();
}

void ResourceEditor::ShowTypeFields() {
  const QVariant type = type_->currentData();
  // With no current item the data is invalid and both groups are hidden.
  pool_->setVisible(type.isValid() && type.toInt() == kPool);
  counter_group_->setVisible(type.isValid() && type.toInt() == kSystem);
}

void ResourceEditor::PickCounter() {
  CounterPicker picker(object(),
                       {object_name_->text(), counter_name_->text(), instance_name_->text()}, this);
  if (picker.exec() != QDialog::Accepted) return;
  const CounterPath picked = picker.Picked();
  object_name_->setText(picked.object);
  counter_name_->setText(picked.counter);
  instance_name_->setText(picked.instance);
}

CallFailure ResourceEditor::LoadKind() {
  const ResourceProps props =
      RunOffGuiThread([object = object()] { return ReadResourceProps(object); });
  if (Failed(props.failure.hr)) return props.failure;
  loaded_type_ = props.type;
  loaded_condition_ = props.condition;
  // findData gives -1 for a type code with no item, which leaves the combo without a selection;
  // ShownCounter then falls back to loaded_type_.
  type_->setCurrentIndex(type_->findData(props.type));
  current_qty_->setValue(props.current_qty);
  max_qty_->setValue(props.max_qty);
  object_name_->setText(QText(props.object));
  counter_name_->setText(QText(props.counter));
  instance_name_->setText(QText(props.instance));
  condition_->setCurrentIndex(condition_->findData(props.condition));
  condition_value_->setValue(props.condition_value);
  flags_->SetValue(props.flags);
  // The snapshots come from the widgets after they are filled, so an editor closed with OK and no
  // edits compares equal and writes nothing here.
  stored_counter_ = ShownCounter();
  stored_ = AsProperties(ShownValues());
  // A new resource has no type yet; it becomes a pool unless the user chooses otherwise.
  if (is_new() && type_->currentIndex() < 0) type_->setCurrentIndex(0);
  return {};
}

ResourceEditor::Counter ResourceEditor::ShownCounter() const {
  const QVariant type = type_->currentData();
  // An invalid selection falls back to the loaded type, so an untouched unknown type counts as
  // unchanged.
  return {type.isValid() ? static_cast<int16_t>(type.toInt()) : loaded_type_,
          object_name_->text().toStdString(), instance_name_->text().toStdString(),
          counter_name_->text().toStdString()};
}

ResourceEditor::Values ResourceEditor::ShownValues() const {
  const QVariant condition = condition_->currentData();
  return {current_qty_->value(), max_qty_->value(),
          condition.isValid() ? condition.toInt() : loaded_condition_, condition_value_->value(),
          flags_->Value()};
}

PropertyValues ResourceEditor::AsProperties(const Values& values) {
  // This order is the order WriteChangedProperties writes them in; each is sent as a 4-byte
  // integer.
  return {
      {"CurrentQty", Variant::FromI4(values.current_qty)},
      {"MaxQty", Variant::FromI4(values.max_qty)},
      {"Condition", Variant::FromI4(values.condition)},
      {"ConditionValue", Variant::FromI4(values.condition_value)},
      {"Flags", Variant::FromI4(values.flags)},
  };
}

CallFailure ResourceEditor::SaveKind() {
  const Counter counter = ShownCounter();
  const Values values = ShownValues();
  const PropertyValues shown = AsProperties(values);
  // Same type and path: only the numeric properties that changed are written, each through its own
  // put.
  if (counter == stored_counter_) {
    // Works on a copy and moves it back even on failure. WriteChangedProperties updates the copy
    // after each successful put, so stored_ keeps the puts that succeeded before a later one
    // failed.
    PropertyValues stored = stored_;
    // The by-reference captures stay valid because RunOffGuiThread joins the worker before it
    // returns.
    const CallFailure failure = RunOffGuiThread(
        [&, object = object()] { return WriteChangedProperties(*object, shown, stored); });
    stored_ = std::move(stored);
    return failure;
  }
  // The type or the counter changed: everything goes in one call, with the name as typed (a
  // new resource is named by it) and the comment as the server holds it now.
  const Bstr name(typed_name().toStdString());
  const CallFailure failure = RunOffGuiThread([&, object = object()]() -> CallFailure {
    const client::OrvexResourceProxy resource(object);
    Bstr comment;
    HRESULT hr = resource.get_Comment(&comment);
    // If reading the comment fails, SetGeneralProps is not called and the read's failure is
    // returned.
    if (Succeeded(hr)) {
      hr = resource.SetGeneralProps(name, comment, counter.type, values.current_qty, values.max_qty,
                                    Bstr(counter.object), Bstr(counter.instance),
                                    Bstr(counter.counter), values.condition, values.condition_value,
                                    values.flags);
    }
    return Failed(hr) ? TakeFailure(hr) : CallFailure{};
  });
  // On failure both snapshots stay as they were, so the next OK attempts the full write again.
  if (Succeeded(failure.hr)) {
    stored_counter_ = counter;
    stored_ = shown;
  }
  return failure;
}

}  // namespace orvex::console
