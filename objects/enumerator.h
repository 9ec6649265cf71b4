// ObjectEnumerator: the five enumerator classes (EnumOrvexEvent, EnumOrvexAlert,
// EnumOrvexResource, EnumOrvexJob, EnumOrvexJobQueue), one class parameterised by the kind it
// lists. An enumerator hands out, in batches, the names of the published objects of its kind
// that the caller may READ (the query form of the trustee check); the others are visited and
// passed over silently. Count counts every published object of the kind.
//
// Position. The catalogue's tables are hash maps that clients change between two calls, so the
// position is not a table iterator but the ID of the last object visited: every Next walks the
// kind's objects with a greater ID in ascending ID order, taken from a fresh snapshot of the
// table. IDs are never reused and only grow, so an object published during a walk comes after
// everything already visited, a deleted one is simply absent from the next snapshot, and no
// object is visited twice in one walk. With the consumed count the position tells three states
// apart: not started (no position, nothing consumed: the next walk starts at the lowest ID),
// walking (a position), and at the end (no position, something consumed: every Next answers
// S_FALSE until Reset). A walk reaches the end when a Next visits the last object of its
// snapshot.
//
// Threading: calls on one enumerator are serialised by its own lock, which is held while the
// visited objects' trustee checks and resource types are read (those take only the objects'
// leaf locks) and never while another enumerator or the runtime is called.
#pragma once

#include <cstdint>
#include <optional>

#include "automation/server/automation_object.h"
#include "automation/server/class_factory.h"
#include "objects/object_runtime.h"
#include "platform/mutex.h"
#include "store/object_kind.h"

namespace orvex {

class ObjectEnumerator : public AutomationObject {
 public:
  ObjectEnumerator(ObjectRuntime& runtime, ObjectKind kind);

  // Runs the generated stub of the kind's enumerator interface on the typed member functions
  // below.
  HRESULT Invoke(const MemberInfo& member, InvokeArgs& args) override;

  // --- The typed member functions of the five enumerator interfaces (Next2: resources only).
  HRESULT Next(int32_t wanted, Variant* names, int32_t* count);
  HRESULT Next2(int32_t wanted, Variant* names, Variant* types, int32_t* count);
  HRESULT Skip(int32_t elements);  // E_NOTIMPL
  HRESULT Reset();
  HRESULT Clone(DispatchPtr* copy);
  HRESULT Count(int32_t* count);

  ObjectKind kind() const { return kind_; }

  // The enumerator class of a kind, as the type library lists it.
  static const ClassInfo& Class(ObjectKind kind);

 private:
  struct Position {
    std::optional<int32_t> last_id;  // the last ID visited; empty before the start and at the end
    int32_t consumed = 0;            // objects visited since creation or Reset
  };

  // Next, and Next2 when `types` is not null.
  HRESULT NextBatch(int32_t wanted, Variant* names_out, Variant* types_out, int32_t* count);
  void set_position(const Position& position);

  ObjectRuntime& runtime_;
  const ObjectKind kind_;

  Mutex lock_;
  Position position_ GUARDED_BY(lock_);
};

// Registers the factories of the five enumerator classes, each making a new enumerator on
// `runtime` (which must outlive the table's use).
void RegisterEnumeratorClasses(ClassFactoryTable& factories, ObjectRuntime& runtime);

}  // namespace orvex
