// "standin controller ROOT NAME": the controller record the library's controller information
// fills for controller A or B of a module on a stand-in host (NAME such as "m1.a").
#pragma once

#include <string>
#include <vector>

namespace standin_tool {

int RunControllerCommand(const std::vector<std::string>& args);
void ControllerCommandUsage();

}  // namespace standin_tool
