// Commands of the stand-in tool beyond the host ones: the emulated driver and arrays add theirs
// here.
#pragma once

#include <string>
#include <vector>

namespace standin_tool {

// Runs a command that is not a "host" command; 2 when it is unknown or misused.
int RunExtra(const std::vector<std::string>& args);
void ExtraUsage();

// Says why a command failed, on standard error; the command's exit status 1.
int Fail(const std::string& why);

}  // namespace standin_tool
