// The stand-in tool's "array" commands: create emulated arrays, attach their controllers to
// stand-in hosts, arm and clear faults, show an array's state and its request log.
#pragma once

#include <string>
#include <vector>

namespace standin_tool {

// Runs "array ..." (args without the word "array"); 0, 1 on failure, 2 when misused.
int RunArrayCommand(const std::vector<std::string>& args);
void ArrayUsage();

}  // namespace standin_tool
