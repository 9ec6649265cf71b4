// The lists that the server's list getters return (GetEventNames, GetPredecessorJobs,
// GetObjectList, ...) as plain vectors. What the server sent is taken as it is: a value that is
// missing, not an array or an array of another element type gives an empty list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/variant.h"

namespace orvex::console {

// The elements of an array of BSTR.
std::vector<std::string> TextsOf(const Variant* value);
// The elements of an array of long.
std::vector<int32_t> LongsOf(const Variant* value);

}  // namespace orvex::console
