// What other objects read of a resource: its Type (1 user-defined, 2 system). The resource
// class implements it; the resource enumerator's Next2 reads it without the resource's lock.
#pragma once

#include <cstdint>

namespace orvex {

inline constexpr int16_t kResourceUserDefined = 1;
inline constexpr int16_t kResourceSystem = 2;

class ResourceView {
 public:
  virtual ~ResourceView() = default;
  virtual int16_t type() const = 0;
};

}  // namespace orvex
