#include "standin/tool/commands.h"

#include "standin/tool/array_tool.h"
#include "standin/tool/host_commands.h"
#include "standin/tool/lun_command.h"
#include "standin/tool/pexa_commands.h"

#include <cstdio>

namespace standin_tool {

int RunExtra(const std::vector<std::string>& args) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "array") return RunArrayCommand(rest);
    if (args[0] == "pexa") return RunPexaCommand(rest);
    if (args[0] == "scripts") return RunScriptsCommand(rest);
    if (args[0] == "script-record") return RunScriptRecordCommand(rest);
    if (args[0] == "keep-event") return RunKeepEventCommand(rest);
    if (args[0] == "register-nodes") return RunRegisterNodesCommand(rest);
    if (args[0] == "events") return RunEventsCommand(rest);
    if (args[0] == "discover") return RunDiscoverCommand(rest);
    if (args[0] == "modules") return RunModulesCommand(rest);
    if (args[0] == "lun") return RunLunCommand(rest);
    return 2;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "standin: %s\n", why.c_str());
    return 1;
}

void ExtraUsage() {
    PexaUsage();
    ArrayUsage();
    HostCommandsUsage();
    LunCommandUsage();
}

}  // namespace standin_tool
