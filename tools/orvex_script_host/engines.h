// The script engines of orvex-script-host. Each runs one script to its end in this process and
// says how it ended; which of them a build has is decided at configure time
// (script_engines.h, generated).
#pragma once

#include <string_view>

#include "exec/script_protocol.h"
#include "tools/orvex_script_host/script_automation.h"

namespace orvex::script_host {

// JScript in an embedded Duktape context. The script's globals are the language's own plus
// print(...), WScript.Echo(...) (their arguments as text, blank-separated, one line on standard
// output) and ActiveXObject(progId) (an object of the Orvex server, see script_automation.h).
ScriptOutcome RunJScript(std::string_view script, ScriptAutomation& automation);

// PerlScript in an embedded Perl interpreter with its whole library, plus the module
// Orvex::Automation (Orvex::Automation->new($progId)).
ScriptOutcome RunPerlScript(std::string_view script, ScriptAutomation& automation);

}  // namespace orvex::script_host
