// Commands of the stand-in tool for the emulated failover-driver node and the stand-in scripts.
#pragma once

#include <string>
#include <vector>

namespace standin_tool {

// "pexa create|arm|clear|show ..." (args after "pexa"); 2 when misused.
int RunPexaCommand(const std::vector<std::string>& args);
// "scripts ROOT": shows what the stand-in scripts received.
int RunScriptsCommand(const std::vector<std::string>& args);
// "script-record ROOT NAME ARGS...": what each stand-in script runs to record itself.
int RunScriptRecordCommand(const std::vector<std::string>& args);
void PexaUsage();

}  // namespace standin_tool
