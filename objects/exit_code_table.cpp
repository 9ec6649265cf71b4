/*
 * Converts between a job's exit-code table and the four parallel automation arrays that clients
 * exchange. ReadExitCodeArrays first checks every array's variant type, then checks that all four
 * share their bounds, and only then reads the rows. SizeAfterWriting predicts the table size a
 * write would leave, so a limit can be enforced before anything changes. ExitCodeArrays flattens
 * the table into four arrays in ascending code order, or reports the first array it could not
 * build.
 */
#include "objects/exit_code_table.h"

#include <array>
#include <set>
#include <utility>

#include "automation/safearray.h"
#include "platform/text.h"

namespace orvex {

ExitCodeRows ReadExitCodeArrays(const Variant& codes, const Variant& types, const Variant& names,
                                const Variant& comments) {
  ExitCodeRows out;
  // One list drives both loops below, so a type fault in any array is reported before any bounds
  // mismatch, even when the counts differ too.
  const std::array<std::pair<const Variant*, VARTYPE>, 4> expected = {{
      {&codes, VT_ARRAY | VT_I4},
      {&types, VT_ARRAY | VT_I4},
      {&names, VT_ARRAY | VT_BSTR},
      {&comments, VT_ARRAY | VT_BSTR},
  }};
  for (const auto& [value, vt] : expected) {
    // A missing array is refused like a wrong type, so the code below can dereference every array
    // without checking again.
    if (value->vt() != vt || value->array() == nullptr) {
      out.error = ExitCodeArraysError::kWrongTypes;
      return out;
    }
  }
  const SafeArray& first = *codes.array();
  for (const auto& [value, vt] : expected) {
    const SafeArray& array = *value->array();
    // Every array is compared with the codes array, so equal counts are not enough: codes bounded
    // 5..7 and comments bounded 4..6 both hold three elements, yet the call is refused with
    // kBoundsDiffer.
    if (array.GetLBound() != first.GetLBound() || array.GetUBound() != first.GetUBound()) {
      out.error = ExitCodeArraysError::kBoundsDiffer;
      return out;
    }
  }
  // The types were checked above, so every element view exists.
  const auto code_values = *codes.array()->I4Elements();
  const auto type_values = *types.array()->I4Elements();
  const auto name_values = *names.array()->BstrElements();
  const auto comment_values = *comments.array()->BstrElements();
  // The bounds matched, so all four views have the same length and one index walks them in step,
  // from the lower bound upwards.
  out.rows.reserve(code_values.size());
  for (size_t i = 0; i < code_values.size(); ++i) {
    out.rows.push_back(
        ExitCodeRow{static_cast<uint32_t>(code_values[i]),
                    ExitCodeEntry{type_values[i], TrimWhitespace(name_values[i].str()),
                                  comment_values[i].str()}});
  }
  return out;
}

size_t SizeAfterWriting(const ExitCodeTable& table, const std::vector<ExitCodeRow>& rows,
                        bool delete_existing) {
  // A set, so a code repeated in the rows counts once. Example: the table holds {1, 2} and the
  // rows hold {2, 3, 3}. Without deleting, only 3 is new, giving 2 + 1 = 3. With delete_existing,
  // {2, 3} is counted against an emptied table, giving 2.
  std::set<uint32_t> added;
  for (const ExitCodeRow& row : rows) {
    if (delete_existing || !table.contains(row.code)) added.insert(row.code);
  }
  return (delete_existing ? 0 : table.size()) + added.size();
}

ExitCodeArraysResult ExitCodeArrays(const ExitCodeTable& table) {
  std::vector<int32_t> codes;
  std::vector<int32_t> types;
  std::vector<Bstr> names;
  std::vector<Bstr> comments;
  // The map yields codes in ascending unsigned order. The cast back to int32 puts 0xFFFFFFFF last,
  // where it reads as -1.
  for (const auto& [code, entry] : table) {
    codes.push_back(static_cast<int32_t>(code));
    types.push_back(entry.type);
    names.emplace_back(entry.name);
    comments.emplace_back(entry.comment);
  }
  ExitCodeArraysResult out;
  auto code_array = SafeArray::FromI4s(std::move(codes));
  // On a failure the result holds empty arrays and the index of the first array that failed; any
  // arrays already built are dropped.
  if (!code_array.ok()) return {{}, 0};
  auto type_array = SafeArray::FromI4s(std::move(types));
  if (!type_array.ok()) return {{}, 1};
  auto name_array = SafeArray::FromBstrs(std::move(names));
  if (!name_array.ok()) return {{}, 2};
  auto comment_array = SafeArray::FromBstrs(std::move(comments));
  if (!comment_array.ok()) return {{}, 3};
  // The variants are filled only after all four arrays were built, so a result holds either every
  // array or none.
  out.arrays.codes = Variant::FromArray(std::move(code_array.value()));
  out.arrays.types = Variant::FromArray(std::move(type_array.value()));
  out.arrays.names = Variant::FromArray(std::move(name_array.value()));
  out.arrays.comments = Variant::FromArray(std::move(comment_array.value()));
  return out;
}

}  // namespace orvex
