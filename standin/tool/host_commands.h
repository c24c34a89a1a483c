// Commands of the stand-in tool that work on a stand-in host as a whole: the parts of the
// notification and registration stand-ins beyond recording their runs, and a look at what the
// library's controller discovery and module registry find on the host.
#pragma once

#include <string>
#include <vector>

namespace standin_tool {

// "keep-event ROOT FILE": keeps the event line of FILE in the host (the notification stand-in).
int RunKeepEventCommand(const std::vector<std::string>& args);
// "register-nodes ROOT [NODE]": creates the node files of new LUNs (the registration stand-in).
int RunRegisterNodesCommand(const std::vector<std::string>& args);
// "events ROOT": the event lines the notification stand-in kept.
int RunEventsCommand(const std::vector<std::string>& args);
// "discover ROOT": runs the library's controller discovery on the host and prints the list.
int RunDiscoverCommand(const std::vector<std::string>& args);
// "modules ROOT": builds the library's module registry on the host (rescanning it, writing the
// master module file and the labels as a program's start-up does) and prints the modules.
int RunModulesCommand(const std::vector<std::string>& args);
void HostCommandsUsage();

}  // namespace standin_tool
