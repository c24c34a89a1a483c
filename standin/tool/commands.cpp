#include "standin/tool/commands.h"

namespace standin_tool {

int RunExtra(const std::vector<std::string>&) { return 2; }

void ExtraUsage() {}

}  // namespace standin_tool
