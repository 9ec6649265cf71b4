// The exit-code list of a predecessor job: the last exit codes of the job that satisfy its
// successor whatever the job's outcome. The server keeps it as text, each code in parentheses
// as the unsigned 32-bit number it compares the job's exit code as: "(0)(3)(4294967295)".
// People write it one code per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::console {

// The stored form of the codes in `lines`, one per line: a decimal number, negative ones
// counting from 2^32 down (-1 is 4294967295), or a hexadecimal one (0xC0000005). Blank lines are
// skipped and a code given twice is kept once. nullopt when a line is no exit code; `bad_line`
// then holds it, trimmed.
std::optional<std::string> StoredExitCodes(std::string_view lines, std::string* bad_line);

// The codes of a stored list, one per line: the text between each pair of parentheses, trimmed.
// Text outside the parentheses is no code and is left out.
std::string ExitCodeLines(std::string_view stored);

}  // namespace orvex::console
