/*
 * Puts only the shown values that differ from the stored ones, one property put per value. After
 * each successful put it updates the stored list, so a retry after a failure writes only what is
 * still different.
 */
#include "editors/property_writes.h"

#include <algorithm>

namespace orvex::console {

CallFailure WriteChangedProperties(client::RemoteObject& object, const PropertyValues& shown,
                                   PropertyValues& stored) {
  for (const PropertyValue& wanted : shown) {
    auto held = std::find_if(stored.begin(), stored.end(), [&](const PropertyValue& value) {
      return value.property == wanted.property;
    });
    if (held != stored.end() && held->value == wanted.value) continue;
    client::InvokeResult put =
        object.Invoke(wanted.property, MemberKind::kPropertyPut, {wanted.value});
    if (Failed(put.hr)) return TakeFailure(put.hr);
    if (held != stored.end()) {
      held->value = wanted.value;
    } else {
      stored.push_back(wanted);
    }
  }
  return {};
}

}  // namespace orvex::console
