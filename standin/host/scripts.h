// The stand-in scripts and commands of a host: the failover side's module-name scripts in
// "/etc/raid/bin" and the driver configuration command `drvconfig` in "/usr/sbin". Each is a small
// shell script that hands its argument vector, untouched, to the stand-in tool, which records it
// with the script's input in the host.
#pragma once

#include <string>
#include <vector>

namespace standin {

// One run of a stand-in script as the host recorded it.
struct ScriptRun {
    std::string name;               // the script's file name ("pexa_name_change")
    std::vector<std::string> args;  // its arguments, without the name
    std::string input;              // what it could read on its standard input
};

// Installs the stand-in scripts in the host.
bool InstallStandinScripts(const std::string& root, std::string* error);
// Appends one run to the host's record.
bool RecordScriptRun(const std::string& root, const ScriptRun& run);
// Every recorded run, oldest first.
std::vector<ScriptRun> ReadScriptRuns(const std::string& root);

// The built stand-in tool the scripts call (TV_STANDIN_TOOL overrides the build's own).
std::string BuiltToolPath();

}  // namespace standin
