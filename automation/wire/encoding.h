// Little-endian primitives of the wire protocol (see messages.h for the byte layout).
//
// WireWriter appends to one caller-owned string, which the caller sizes beforehand with
// reserve(), so that encoding a frame allocates once. WireReader walks one frame's payload and
// never reads past its end: every read checks the bytes left first and, when they do not
// suffice, records the failure and returns false; the caller then returns false too, adding
// where it was (Within), so that the first failure comes out as one readable reason such as
// "frame truncated in Invoke.args[2]".
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvex::wire {

template <typename T>
concept WireScalar = std::is_arithmetic_v<T> &&
    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

namespace internal {

template <size_t N>
struct UintOfSize;
template <>
struct UintOfSize<1> {
  using type = uint8_t;
};
template <>
struct UintOfSize<2> {
  using type = uint16_t;
};
template <>
struct UintOfSize<4> {
  using type = uint32_t;
};
template <>
struct UintOfSize<8> {
  using type = uint64_t;
};

template <WireScalar T>
void StoreLittleEndian(T value, char* out) {
  using U = typename UintOfSize<sizeof(T)>::type;
  U bits = std::bit_cast<U>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, sizeof bits);
  } else {
    for (size_t i = 0; i < sizeof bits; ++i) {
      out[i] = static_cast<char>(bits & 0xFF);
      bits = static_cast<U>(bits >> 8);
    }
  }
}

template <WireScalar T>
T LoadLittleEndian(const char* in) {
  using U = typename UintOfSize<sizeof(T)>::type;
  U bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, in, sizeof bits);
  } else {
    for (size_t i = sizeof bits; i-- > 0;) {
      bits = static_cast<U>((bits << 8) | static_cast<uint8_t>(in[i]));
    }
  }
  return std::bit_cast<T>(bits);
}

}  // namespace internal

class WireWriter {
 public:
  explicit WireWriter(std::string& out) : out_(out) {}

  template <WireScalar T>
  void Put(T value) {
    char bytes[sizeof(T)];
    internal::StoreLittleEndian(value, bytes);
    out_.append(bytes, sizeof bytes);
  }

  // Values one after the other, without a count.
  template <WireScalar T>
  void PutAll(std::span<const T> values) {
    if constexpr (std::endian::native == std::endian::little) {
      out_.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
    } else {
      for (const T value : values) Put(value);
    }
  }

  // u32 byte length + the bytes.
  void PutText(std::string_view text) {
    Put(static_cast<uint32_t>(text.size()));
    out_.append(text);
  }

 private:
  std::string& out_;
};

// Bytes that PutText writes.
inline size_t TextSize(std::string_view text) { return 4 + text.size(); }

class WireReader {
 public:
  // `max_values`: how many array elements and list values the whole frame may decode to (each
  // becomes an object in memory much larger than its wire form).
  explicit WireReader(std::string_view data, uint64_t max_values = UINT64_MAX)
      : next_(data.data()), end_(data.data() + data.size()), values_left_(max_values) {}

  size_t remaining() const { return static_cast<size_t>(end_ - next_); }

  // True when `count` items of at least `min_size` bytes each can fit in what is left, checked
  // before anything is allocated for them.
  bool CanHold(uint64_t count, size_t min_size) const { return count <= remaining() / min_size; }

  // Takes `count` values from the frame's budget; false (with the reason) when it runs out.
  bool TakeValues(uint64_t count) {
    if (count > values_left_) return Fail("more values than one frame may carry");
    values_left_ -= count;
    return true;
  }

  template <WireScalar T>
  bool Get(T& out) {
    if (remaining() < sizeof(T)) return Truncated();
    out = internal::LoadLittleEndian<T>(next_);
    next_ += sizeof(T);
    return true;
  }

  // values.size() values, one after the other.
  template <WireScalar T>
  bool GetAll(std::span<T> values) {
    if (remaining() / sizeof(T) < values.size()) return Truncated();
    if (values.empty()) return true;  // data() may be null, which memcpy must not get
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(values.data(), next_, values.size_bytes());
    } else {
      for (size_t i = 0; i < values.size(); ++i) {
        values[i] = internal::LoadLittleEndian<T>(next_ + i * sizeof(T));
      }
    }
    next_ += values.size_bytes();
    return true;
  }

  // The next `size` bytes, in place; `out` points into the payload.
  bool GetBytes(size_t size, std::string_view& out) {
    if (remaining() < size) return Truncated();
    out = std::string_view(next_, size);
    next_ += size;
    return true;
  }

  // A u32 length and that many bytes; `out` points into the payload.
  bool GetText(std::string_view& out) {
    uint32_t length = 0;
    return Get(length) && GetBytes(length, out);
  }

  // Records why decoding stops (the first reason wins) and returns false.
  bool Fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
  }
  // Puts `where` in front of the location of the failure, from the innermost field outwards
  // ("[2]", then ".args", then "Invoke"); returns false.
  bool Within(std::string_view where) {
    where_.insert(0, where);
    return false;
  }
  // "frame truncated in Invoke.args[2]".
  std::string FailureMessage() const {
    return where_.empty() ? reason_ : reason_ + " in " + where_;
  }

 private:
  bool Truncated() { return Fail("frame truncated"); }

  const char* next_;
  const char* end_;
  uint64_t values_left_;
  std::string reason_;
  std::string where_;
};

}  // namespace orvex::wire
