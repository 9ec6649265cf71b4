// ExitCodeTable: what a job's exit codes mean. One entry per exit code, holding its type
// (kExitCodeSuccess, kExitCodeFailure; any other value is kept as given and classifies as
// unknown), a name and a comment. An empty table, the default, classifies every exit code as
// unknown.
//
// Clients exchange the table as four parallel arrays (codes, types, names, comments) in
// VARIANTs: ReadExitCodeArrays checks and reads what SetExitCodes receives, ExitCodeArrays
// builds what GetExitCodes returns. The table has no lock of its own; its owner guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "automation/variant.h"

namespace orvex {

inline constexpr int32_t kExitCodeSuccess = 1;
inline constexpr int32_t kExitCodeFailure = 2;

struct ExitCodeEntry {
  int32_t type = 0;
  std::string name;
  std::string comment;

  bool operator==(const ExitCodeEntry&) const = default;
};

// Entries in ascending order of the code read as unsigned, as process exit codes are.
using ExitCodeTable = std::map<uint32_t, ExitCodeEntry>;

// The most entries a job's table may hold; SetExitCodes refuses a change that would go beyond.
inline constexpr size_t kMaxExitCodes = 1024;

// The four arrays of SetExitCodes, read in index order from the lower to the upper bound.
struct ExitCodeRow {
  uint32_t code;
  ExitCodeEntry entry;  // the name already trimmed of blanks at both ends
};

enum class ExitCodeArraysError {
  kWrongTypes,    // not VT_ARRAY|VT_I4 (codes, types) and VT_ARRAY|VT_BSTR (names, comments)
  kBoundsDiffer,  // the four arrays do not share their lower and upper bounds
};

// The rows of SetExitCodes' arrays, or why they are refused.
struct ExitCodeRows {
  std::vector<ExitCodeRow> rows;
  std::optional<ExitCodeArraysError> error;
};
ExitCodeRows ReadExitCodeArrays(const Variant& codes, const Variant& types, const Variant& names,
                                const Variant& comments);

// How many entries `table` holds once `rows` are written into it (after emptying it first when
// `delete_existing`).
size_t SizeAfterWriting(const ExitCodeTable& table, const std::vector<ExitCodeRow>& rows,
                        bool delete_existing);

// The table as GetExitCodes returns it: four zero-based arrays in table order. nullopt names the
// first array that could not be made: 0 codes, 1 types, 2 names, 3 comments.
struct ExitCodeArrayValues {
  Variant codes;
  Variant types;
  Variant names;
  Variant comments;
};
struct ExitCodeArraysResult {
  ExitCodeArrayValues arrays;
  std::optional<size_t> failed_array;
};
ExitCodeArraysResult ExitCodeArrays(const ExitCodeTable& table);

}  // namespace orvex
