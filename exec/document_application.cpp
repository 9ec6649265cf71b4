/*
 * Builds the command that opens a document. It goes from the file name's MIME type to that type's
 * default application entry, splits the entry's Exec= into words and locates the first word as a
 * program. Each step that finds nothing returns a DocumentApplicationFailure whose kind tells
 * where the chain stopped.
 */
#include "exec/document_application.h"

#include "exec/desktop_entry.h"
#include "exec/mime_association.h"
#include "exec/program_file.h"

namespace orvex {

std::variant<std::vector<std::string>, DocumentApplicationFailure> DocumentApplication(
    const std::string& document, const LaunchContext& context) {
  using Kind = DocumentApplicationFailure::Kind;
  // With no "/" in the document, rfind gives npos and npos + 1 wraps to 0, so the whole string is
  // the name.
  const std::string_view name = std::string_view(document).substr(document.rfind('/') + 1);
  const std::optional<std::string> mime_type = MimeTypeOfFileName(name, context.data_dirs);
  if (!mime_type) return DocumentApplicationFailure{Kind::kNoAssociation, ""};
  const std::optional<std::string> entry_file =
      DefaultApplicationEntry(*mime_type, context.data_dirs, context.config_dirs);
  if (!entry_file) return DocumentApplicationFailure{Kind::kNoAssociation, ""};

  Result<DesktopEntry> entry = ReadDesktopEntry(*entry_file);
  // An unreadable entry and an entry without Exec= both report kBadFormat with the entry file. The
  // Exec= test is reached only after a successful read.
  if (!entry.ok() || !entry->exec) return DocumentApplicationFailure{Kind::kBadFormat, *entry_file};
  Result<std::vector<std::string>> words = SplitExecValue(*entry->exec);
  // An Exec= made only of blanks or field codes splits to no words and counts as bad.
  if (!words.ok() || words->empty()) {
    return DocumentApplicationFailure{Kind::kBadFormat, *entry_file};
  }
  std::optional<std::string> program = LocateProgram(words->front(), context.path);
  if (!program) return DocumentApplicationFailure{Kind::kProgramMissing, words->front()};
  // The located program replaces the bare first word, and the remaining words are kept as the
  // entry gave them.
  words->front() = std::move(*program);
  return std::move(*words);
}

}  // namespace orvex
