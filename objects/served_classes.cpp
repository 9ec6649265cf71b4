/*
 * Fills the factory table with one factory per served class. When the table calls a factory, it
 * builds a new object and returns it as a shared AutomationObject. Every class but Calendar is
 * built on the runtime given, and the enumerator classes are registered by their own function.
 */
#include "objects/served_classes.h"

#include <memory>

#include "objects/alert.h"
#include "objects/calendar.h"
#include "objects/enumerator.h"
#include "objects/event.h"
#include "objects/job.h"
#include "objects/job_queue.h"
#include "objects/resource.h"
#include "objects/svc_mgr_internal.h"

namespace orvex {
namespace {

// Serves the class of T: each creation makes a new T on the runtime.
template <typename T>
void Serve(ClassFactoryTable& factories, ObjectRuntime& runtime) {
  // The lambda captures the runtime by reference, so the runtime must outlive every call the table
  // makes to this factory.
  factories.Register(T::Class(), [&runtime]() -> HrOr<std::shared_ptr<AutomationObject>> {
    return std::shared_ptr<AutomationObject>(std::make_shared<T>(runtime));
  });
}

}  // namespace

void RegisterServedClasses(ClassFactoryTable& factories, ObjectRuntime& runtime) {
  // Calendar's constructor takes no runtime, so its factory captures nothing.
  factories.Register(Calendar::Class(), []() -> HrOr<std::shared_ptr<AutomationObject>> {
    return std::shared_ptr<AutomationObject>(std::make_shared<Calendar>());
  });
  Serve<SvcMgrInternal>(factories, runtime);
  Serve<Event>(factories, runtime);
  Serve<JobQueue>(factories, runtime);
  Serve<Alert>(factories, runtime);
  Serve<Resource>(factories, runtime);
  Serve<Job>(factories, runtime);
  RegisterEnumeratorClasses(factories, runtime);
}

}  // namespace orvex
