// "standin lun ROOT NAME": the LUN record the library's LUN information fills for a LUN of a
// module on a stand-in host (NAME is the LUN device name, such as "m1:0").
#pragma once

#include <string>
#include <vector>

namespace standin_tool {

int RunLunCommand(const std::vector<std::string>& args);
void LunCommandUsage();

}  // namespace standin_tool
