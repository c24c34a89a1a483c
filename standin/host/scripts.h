// The stand-in scripts and commands of a host: the failover side's module-name scripts, the
// notification script `vtscript` and the unit registration script `tvregister` in "/etc/raid/bin",
// and the driver configuration command `drvconfig` in "/usr/sbin". Each is a small shell script
// that hands its argument vector, untouched, to the stand-in tool, which records it with the
// script's input in the host. The notification stand-in also keeps the event line of the file it
// is handed; the registration stand-in also creates the device nodes of new LUNs.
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

// The notification stand-in's part: appends the event line of the file it was handed (a path as
// the operating system sees it) to the host's ".standin/events".
bool KeepEventLine(const std::string& root, const std::string& eventFile, std::string* error);
// Every event line the notification stand-in kept, oldest first, without the newline.
std::vector<std::string> ReadEventLines(const std::string& root);

// The registration stand-in's part: creates the node files (slices 0-7) of every LUN that exists
// on an array the host has attached but has no node yet on that controller's path (no slice 0:
// the slices are written whole and slice 0 last, so a LUN whose writing was cut short is written
// again). With a node name ("c%dt%dd%ds0") only that controller path and LUN are looked at. The
// names created, or false with a reason.
bool RegisterNewNodes(const std::string& root, const std::string& nodeName,
                      std::vector<std::string>* created, std::string* error);

// The built stand-in tool the scripts call (TV_STANDIN_TOOL overrides the build's own).
std::string BuiltToolPath();

}  // namespace standin
