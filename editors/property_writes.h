// What an editor writes back: the values of the properties it shows, each with the type its
// property declares, compared with what the server holds so that only what changed is written.
#pragma once

#include <string_view>
#include <vector>

#include "automation/variant.h"
#include "client/remote_object.h"
#include "editors/call_failure.h"

namespace orvex::console {

struct PropertyValue {
  std::string_view property;  // the property's name in the object's interface
  Variant value;
};
// In the order the properties are to be written.
using PropertyValues = std::vector<PropertyValue>;

// Writes, through its put, each value of `shown` that differs from the same property's value in
// `stored`, in the order of `shown`. `stored` takes every value written, so that after a failure
// it still tells what the server holds. Stops at the first failure and returns it.
CallFailure WriteChangedProperties(client::RemoteObject& object, const PropertyValues& shown,
                                   PropertyValues& stored);

}  // namespace orvex::console
