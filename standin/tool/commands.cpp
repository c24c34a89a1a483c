#include "standin/tool/commands.h"

#include "standin/tool/array_tool.h"

namespace standin_tool {

int RunExtra(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "array")
        return RunArrayCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    return 2;
}

void ExtraUsage() { ArrayUsage(); }

}  // namespace standin_tool
