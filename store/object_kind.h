// The five kinds of scheduled object. The codes are bits, so a set of kinds is their OR; they
// appear as 16-bit values in the server log and as 32-bit values in events.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

enum class ObjectKind : int16_t {
  kEvent = 1,
  kAlert = 2,
  kResource = 4,
  kJob = 8,
  kJobQueue = 16,
};

inline constexpr std::array<ObjectKind, 5> kAllObjectKinds = {
    ObjectKind::kEvent, ObjectKind::kAlert, ObjectKind::kResource, ObjectKind::kJob,
    ObjectKind::kJobQueue};

constexpr int16_t KindCode(ObjectKind k) { return static_cast<int16_t>(k); }

// The kind with the given code; false for any value that is not exactly one kind code.
constexpr bool KindFromCode(int32_t code, ObjectKind* kind) {
  for (ObjectKind k : kAllObjectKinds) {
    if (KindCode(k) == code) {
      *kind = k;
      return true;
    }
  }
  return false;
}

}  // namespace orvex
