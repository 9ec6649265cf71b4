// Building a job's launch command (the contract is in launch_command.h).
//
// Design: the work runs in three steps over plain values, so that a test can give any inputs
// and read the outcome.
// 1. The command line and the working directory, from the job's fields or its shortcut, with
//    "%NAME%" references expanded. The pieces (program text, parameters, each link argument) are
//    expanded one by one and then joined, which gives the joined line's expansion as long as no
//    variable name holds a blank and a double quote.
// 2. The program: the first prefix of the application name, cut at a blank, that names a file
//    (not a folder), or the whole name. Relative paths are looked at from the job's working
//    directory, where the process runs and where execve will look for them. A shortcut's program
//    is its resolved target already.
// 3. How it runs: as it is, itself, or through the application associated with it as a
//    document. Only this step reports to the event log (besides a failed shortcut), so a line
//    that cannot be split into words is refused before any report is made.
#include "exec/launch_command.h"

#include <cerrno>
#include <functional>
#include <map>
#include <memory>

#include "exec/document_application.h"
#include "exec/program_file.h"
#include "exec/shell_words.h"
#include "exec/shortcut.h"
#include "exec/shortcut_path.h"
#include "platform/event_log.h"
#include "platform/process_environment.h"

namespace orvex {
namespace {

constexpr const char* kReportModule = "OrvexJob";

constexpr std::string_view kParseFailure =
    "Job Startup Failure.  OrvexSvc unable to parse command line.";

// The search path when the service has no PATH: the C library's default for execvp.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

LaunchCommandFailure ParseFailure(std::string_view explanation = "", int error_code = 0) {
  std::string text(kParseFailure);
  if (!explanation.empty()) text.append("  ").append(explanation);
  return LaunchCommandFailure{std::move(text), error_code};
}

// The program at the start of an application name: the program as found and how many bytes of
// the name it took.
struct NamedProgram {
  std::string program;
  size_t length = 0;
};

NamedProgram FindNamedProgram(const std::string& name, std::string_view search_path,
                              const std::string& folder) {
  for (size_t blank = name.find(' '); blank != std::string::npos;
       blank = name.find(' ', blank + 1)) {
    if (blank == 0) continue;
    if (auto found = LocateProgram(name.substr(0, blank), search_path, folder)) {
      return {std::move(*found), blank};
    }
  }
  return {LocateProgram(name, search_path, folder).value_or(name), name.size()};
}

// The command line, the working directory, the program and its arguments, before the program's
// kind is known.
struct CommandParts {
  LaunchCommand command;           // command_line and working_directory set
  std::string program;             // the program as found
  size_t program_text_length = 0;  // the bytes of the command line that name it
  std::vector<std::string> words;  // its arguments
};

using Expander = std::function<std::string(std::string_view)>;

std::variant<CommandParts, LaunchCommandFailure> ShortcutParts(const JobCommandFields& fields,
                                                               const LaunchContext& context,
                                                               const Expander& expand) {
  auto resolved = ResolveShortcut(fields.application_name, context.path);
  if (auto* failure = std::get_if<LaunchCommandFailure>(&resolved)) {
    ORVEX_REPORT(kReportError, failure->text);
    return std::move(*failure);
  }
  const ShortcutTarget& target = std::get<ShortcutTarget>(resolved);
  CommandParts parts;
  parts.command.working_directory = expand(target.working_directory);
  parts.program = expand(target.program);
  parts.program_text_length = parts.program.size();
  for (const std::string& argument : target.arguments) parts.words.push_back(expand(argument));
  parts.command.command_line =
      parts.words.empty() ? parts.program : parts.program + " " + JoinShellWords(parts.words);
  return parts;
}

std::variant<CommandParts, LaunchCommandFailure> NameParts(const JobCommandFields& fields,
                                                           const LaunchContext& context,
                                                           const Expander& expand) {
  CommandParts parts;
  parts.command.working_directory = expand(fields.working_directory);
  const std::string name = expand(fields.application_name);
  const std::string parameters = expand(fields.application_parameters);
  parts.command.command_line =
      fields.application_parameters.empty() ? name : name + " \"" + parameters + "\"";
  if (name.find_first_not_of(' ') == std::string::npos) {
    return ParseFailure("The job names no program.");
  }
  NamedProgram named = FindNamedProgram(name, context.path, parts.command.working_directory);
  parts.program = std::move(named.program);
  parts.program_text_length = named.length;
  const std::string_view name_rest =
      named.length < name.size() ? std::string_view(name).substr(named.length + 1) : "";
  Result<std::vector<std::string>> name_words = SplitShellWords(name_rest);
  if (!name_words.ok()) {
    return ParseFailure("In the application name, " + name_words.status().message() + ".");
  }
  Result<std::vector<std::string>> parameter_words = SplitShellWords(parameters);
  if (!parameter_words.ok()) {
    return ParseFailure("In the parameters, " + parameter_words.status().message() + ".");
  }
  parts.words = std::move(*name_words);
  parts.words.insert(parts.words.end(), parameter_words->begin(), parameter_words->end());
  return parts;
}

// How a program runs.
struct Runner {
  bool as_is = false;                    // executed as written, without looking at it
  std::vector<std::string> application;  // a document's application; empty for a program
};

// A program without "." in its path, or one that does not exist, is used as it is: the start of
// the process then tells what is wrong with it. An executable file runs itself; anything else
// is a document. Relative paths are taken from `folder`.
std::variant<Runner, LaunchCommandFailure> FindRunner(const std::string& program,
                                                      const std::string& folder,
                                                      const LaunchContext& context) {
  if (program.find('.') == std::string::npos) return Runner{true, {}};
  const PathProbe probe = ProbePath(program, folder);
  if (probe.kind == PathProbe::Kind::kMissing) return Runner{true, {}};
  if (probe.kind == PathProbe::Kind::kUnreachable) {
    const bool bad_path =
        probe.sys_errno == ENOTDIR || probe.sys_errno == ELOOP || probe.sys_errno == ENAMETOOLONG;
    ORVEX_REPORT(kReportWarning, bad_path ? "GetExpandedCmdLine: Path not found."
                                          : "GetExpandedCmdLine: Unknown error.");
    return ParseFailure("", probe.sys_errno);
  }
  if (probe.executable || StartsWithInterpreterLine(program, folder)) return Runner{false, {}};

  auto found = DocumentApplication(program, context);
  if (auto* application = std::get_if<std::vector<std::string>>(&found)) {
    return Runner{false, std::move(*application)};
  }
  const DocumentApplicationFailure& failure = std::get<DocumentApplicationFailure>(found);
  switch (failure.kind) {
    case DocumentApplicationFailure::Kind::kNoAssociation:
      ORVEX_REPORT(kReportWarning, "GetExpandedCmdLine: No association found.");
      return ParseFailure();
    case DocumentApplicationFailure::Kind::kBadFormat:
      ORVEX_REPORT(kReportWarning, "GetExpandedCmdLine: Error Bad format.");
      return ParseFailure();
    case DocumentApplicationFailure::Kind::kProgramMissing:
      break;
  }
  return ParseFailure(
      "The program " + failure.detail + " of the application associated with it is not found.",
      ENOENT);
}

// The folders of an XDG folder list ("a:b:c"); relative entries are invalid there and skipped.
std::vector<std::string> FolderList(std::string_view list) {
  std::vector<std::string> folders;
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view folder = list.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
  }
  return folders;
}

}  // namespace

LaunchContext ServiceLaunchContext() {
  // A snapshot: later changes of the service's environment are not seen, and lookups never
  // race with them.
  auto variables = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (const std::string& entry : ProcessEnvironment()) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    variables->emplace(entry.substr(0, equals), entry.substr(equals + 1));  // the first counts
  }
  LaunchContext context;
  context.environment = [variables](std::string_view name) -> std::optional<std::string> {
    const auto it = variables->find(name);
    if (it == variables->end()) return std::nullopt;
    return it->second;
  };
  context.path = context.environment("PATH").value_or(kDefaultSearchPath);
  if (auto dirs = FolderList(context.environment("XDG_DATA_DIRS").value_or("")); !dirs.empty()) {
    context.data_dirs = std::move(dirs);
  }
  if (auto dirs = FolderList(context.environment("XDG_CONFIG_DIRS").value_or("")); !dirs.empty()) {
    context.config_dirs = std::move(dirs);
  }
  return context;
}

std::variant<LaunchCommand, LaunchCommandFailure> BuildLaunchCommand(const JobCommandFields& fields,
                                                                     const LaunchContext& context) {
  const Expander expand = [&context](std::string_view text) {
    return context.environment ? ExpandEnvironmentReferences(text, context.environment)
                               : std::string(text);
  };
  auto parts = NamesShortcut(fields.application_name) ? ShortcutParts(fields, context, expand)
                                                      : NameParts(fields, context, expand);
  if (auto* failure = std::get_if<LaunchCommandFailure>(&parts)) return std::move(*failure);
  CommandParts& p = std::get<CommandParts>(parts);

  auto runner = FindRunner(p.program, p.command.working_directory, context);
  if (auto* failure = std::get_if<LaunchCommandFailure>(&runner)) return std::move(*failure);
  const Runner& r = std::get<Runner>(runner);

  LaunchCommand& command = p.command;
  command.argv = r.application;
  command.argv.push_back(p.program);
  command.argv.insert(command.argv.end(), p.words.begin(), p.words.end());
  command.program = command.argv.front();
  if (r.as_is) {
    command.expanded_line = command.command_line;
  } else {
    // The program as found, then the rest of the command line as written there.
    command.expanded_line = QuoteShellWord(p.program);
    if (!r.application.empty())
      command.expanded_line.insert(0, JoinShellWords(r.application) + " ");
    if (command.command_line.size() > p.program_text_length) {
      command.expanded_line += command.command_line.substr(p.program_text_length);
    }
  }
  return std::move(command);
}

std::string HomeOrRoot(const std::string& home) {
  return !home.empty() && ProbePath(home).kind == PathProbe::Kind::kFolder ? home : "/";
}

}  // namespace orvex
