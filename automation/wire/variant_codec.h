// Wire encoding of Variants and lists of Variants (layout in messages.h).
//
// The encoding is canonical: every Variant has exactly one encoding, and a payload that decodes
// re-encodes to the same bytes. For that, the decoder refuses the few byte sequences the encoder
// never writes (a presence flag other than 0 or 1, a null object that names an interface).
#pragma once

#include <cstddef>
#include <vector>

#include "automation/variant.h"
#include "automation/wire/encoding.h"

namespace orvex::wire {

// Bytes EncodeVariant writes, for reserving the frame before encoding it.
size_t EncodedSize(const Variant& value);
size_t EncodedSize(const std::vector<Variant>& values);

// A VT_DISPATCH value that holds no WireHandle (or handle 0) is written as the null object.
void EncodeVariant(WireWriter& out, const Variant& value);
// u32 count + the Variants.
void EncodeVariants(WireWriter& out, const std::vector<Variant>& values);

// Decode into `out`; on failure they return false with the reason recorded in `in`. `nesting`
// is the number of arrays around the value (0 for a message field); an array more than
// kMaxNesting levels deep is refused.
bool DecodeVariant(WireReader& in, int nesting, Variant& out);
bool DecodeVariants(WireReader& in, std::vector<Variant>& out);

}  // namespace orvex::wire
