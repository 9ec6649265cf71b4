// What a job's process is started with, built from the job's ApplicationName,
// ApplicationParameters and WorkingDirectory.
//
// The command line is built as users see it in messages: ApplicationName alone, or followed by a
// blank and the parameter text in double quotes; for a shortcut (a name containing ".lnk" or
// ".desktop", any case) the link's target followed by a blank and its arguments, and the
// link's folder as working directory. "%NAME%" references are expanded from the service's
// environment (an undefined name stays as written) in the working directory, then in the line.
//
// The program is then found by walking the line from its start: at each blank the text before
// it is tried as a file name (a name without "/" is looked up in PATH); the first that exists is
// the program, else the whole line is. A program whose path has no "." is used as it is (code
// 22). Otherwise an executable file (x bit, or a "#!" script) runs itself and a document runs
// through the application its MIME type is associated with in the desktop database (code 21);
// "No association found" and the other lookup failures are reported to the event log (Warning)
// and fail the launch (code 5).
//
// The argument vector is the program (or, for a document, the associated application, then the
// document), then the words that followed the program in the name (or the link's arguments),
// then the parameter text split into words by POSIX shell quoting: quotes and backslashes
// group, nothing is expanded, globbed or redirected. So parameters -c 'echo hi; exit 3' reach
// /bin/sh as two arguments. Unbalanced quotes fail the launch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvex {

// Looks a variable of the service's environment up; nullopt when it is not defined.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Where the lookups happen: the service's environment and the desktop database's folders.
struct LaunchContext {
  EnvironmentLookup environment;
  std::string path;  // the service's PATH, searched for program names without "/"
  // Base folders of the desktop database (XDG data folders: applications/ with
  // mimeapps.list, mimeinfo.cache and *.desktop; mime/ with globs2) and of mimeapps.list
  // (XDG config folders), in order of precedence.
  std::vector<std::string> data_dirs = {"/usr/local/share", "/usr/share"};
  std::vector<std::string> config_dirs = {"/etc/xdg"};
};

// The context of the running service: its own environment and PATH, the system's folders.
LaunchContext ServiceLaunchContext();

struct JobCommandFields {
  std::string application_name;
  std::string application_parameters;
  std::string working_directory;
};

struct LaunchCommand {
  std::string command_line;       // as built and expanded (what messages show)
  std::string expanded_line;      // the line that runs: code 21's line, else command_line
  std::string program;            // the file executed
  std::vector<std::string> argv;  // argv[0] is `program`
  std::string working_directory;  // expanded; empty when none was given
};

struct LaunchCommandFailure {
  // The startup failure's text ("Job Startup Failure.  ...": the shortcut's own texts, or the
  // command line's parse failure).
  std::string text;
  int error_code = 0;  // the errno of the failing step, 0 when none
};

// Builds what the job's process starts with, or why it cannot start.
std::variant<LaunchCommand, LaunchCommandFailure> BuildLaunchCommand(const JobCommandFields& fields,
                                                                     const LaunchContext& context);

// The job's EnvironmentBlock as the process's complete environment: references expanded, one
// "NAME=value" entry per line (CR LF or LF); empty lines and lines without "=" or with an empty
// name are left out. Nothing of the service's environment is added.
std::vector<std::string> JobEnvironment(std::string_view block,
                                        const EnvironmentLookup& environment);

// Where a job's process or script runs when the job names no folder: its account's home folder,
// or "/" when the account has none.
std::string HomeOrRoot(const std::string& home);

// "%NAME%" references of `text` expanded; an undefined name and a lone "%" stay as written.
std::string ExpandEnvironmentReferences(std::string_view text,
                                        const EnvironmentLookup& environment);

}  // namespace orvex
