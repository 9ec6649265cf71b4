// Array arguments for tests: one-dimensional SAFEARRAYs in VARIANTs, as clients send them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "automation/safearray.h"
#include "automation/variant.h"

namespace orvex::testing {

// VT_ARRAY|VT_BSTR with the given lower bound.
inline Variant BstrArray(const std::vector<std::string>& values, int32_t lbound = 0) {
  return Variant::FromArray(
      SafeArray::FromBstrs(std::vector<Bstr>(values.begin(), values.end()), lbound).value());
}

// VT_ARRAY|VT_I4 with the given lower bound.
inline Variant I4Array(std::vector<int32_t> values, int32_t lbound = 0) {
  return Variant::FromArray(SafeArray::FromI4s(std::move(values), lbound).value());
}

}  // namespace orvex::testing
