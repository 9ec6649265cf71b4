// The classes this server serves, each making its objects on the runtime given: the service
// manager, the five kinds of scheduled object, their enumerators and the calendar. (The message
// manager, of which there is one per service, is the service host's own.)
#pragma once

#include "automation/server/class_factory.h"
#include "objects/object_runtime.h"

namespace orvex {

void RegisterServedClasses(ClassFactoryTable& factories, ObjectRuntime& runtime);

}  // namespace orvex
