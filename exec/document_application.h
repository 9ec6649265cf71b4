// The command that opens a document: the default application for the document's MIME type (see
// mime_association.h), as its desktop entry's Exec= gives it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "exec/launch_command.h"

namespace orvex {

struct DocumentApplicationFailure {
  enum class Kind {
    kNoAssociation,   // no MIME type, or no installed application for it
    kBadFormat,       // the application's entry cannot be read, or has no usable Exec=
    kProgramMissing,  // the Exec= program is not found
  };
  Kind kind;
  std::string detail;  // the entry file (kBadFormat) or the program (kProgramMissing)
};

// The application's program (a name without "/" found in context.path) and its own arguments
// with the field codes dropped; the caller adds the document and its arguments.
std::variant<std::vector<std::string>, DocumentApplicationFailure> DocumentApplication(
    const std::string& document, const LaunchContext& context);

}  // namespace orvex
