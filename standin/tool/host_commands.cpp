#include "standin/tool/host_commands.h"

#include "corelib/registry.h"
#include "solLib/controllerlist.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "standin/host/scripts.h"
#include "standin/seam/os.h"
#include "standin/tool/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace standin_tool {
namespace {

// "0,2,5" for the LUN bits of a mask; "none" for an empty one.
std::string LunList(std::uint32_t mask) {
    std::string out;
    for (int n = 0; n < 32; ++n)
        if (mask & (1u << n)) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out.empty() ? "none" : out;
}

// Makes this process a process of the host, as a program started there with TV_HOST_ROOT is.
void UseHost(const std::string& root) {
    ::setenv(os::kHostRootVariable, root.c_str(), 1);
    os::ReloadHost();
}

}  // namespace

int RunKeepEventCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    std::string error;
    return standin::KeepEventLine(args[0], args[1], &error) ? 0 : Fail(error);
}

int RunRegisterNodesCommand(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return 2;
    std::string error;
    // The library waits for the script and ignores its output: it creates the nodes silently.
    return standin::RegisterNewNodes(args[0], args.size() == 2 ? args[1] : "", nullptr, &error)
               ? 0
               : Fail(error);
}

int RunEventsCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    for (const auto& line : standin::ReadEventLines(args[0])) std::printf("%s\n", line.c_str());
    return 0;
}

int RunDiscoverCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    UseHost(args[0]);
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 1, &count); st != kOk)
        return Fail("the scan failed with status " + std::to_string(st));
    const ControllerListState& s = ControllerList();
    std::printf("%u controller%s found\n", count, count == 1 ? "" : "s");
    for (std::uint16_t row = 0; row < count; ++row) {
        const ArrayListEntry& e = list[row];
        char node[kSysNameSize + 8] = "?";
        ToSystemName(node, e.name);
        std::printf("  %-16s c%ut%u (node %ss0)  LUN mask 0x%08X (LUNs %s)  special LUN %s  %s%s\n",
                    e.name, s.DevCoords[row].adapter, s.DevCoords[row].target, node, e.lunMask,
                    LunList(e.lunMask).c_str(),
                    e.specialLun == kNoSpecialLun ? "none" : std::to_string(e.specialLun).c_str(),
                    s.ContType[row].state == kControllerFailed ? "failed" : "usable",
                    e.release4 != 0 ? "  release 4" : "");
    }
    return 0;
}

int RunModulesCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    UseHost(args[0]);
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ModuleList(&list, 1, &count); st != kOk)
        return Fail("the registry build failed with status " + std::to_string(st));
    std::printf("%u module%s\n", count, count == 1 ? "" : "s");
    for (std::uint16_t i = 0; i < count; ++i) {
        const MasterModuleEntry& e = Registry().MasterList[i];
        auto slot = [](const char* letter, const ArrayListEntry& c, std::int16_t active,
                       const char* device) {
            if (c.name[0] == '\0') return std::string();
            return std::string("  ") + letter + " " + c.name + " (" +
                   (device[0] != '\0' ? device : "no device") + ", " +
                   (active == 1 ? "active" : "inactive") + ", LUNs " + LunList(c.lunMask) + ")";
        };
        std::printf("  %-16s number %d%s%s%s\n", e.moduleName, e.moduleNumber,
                    slot("A", e.ctlA, e.activeA, e.sysNameA).c_str(),
                    slot("B", e.ctlB, e.activeB, e.sysNameB).c_str(),
                    e.indCtlFlag == 1 ? "  independent" : "");
    }
    return 0;
}

void HostCommandsUsage() {
    std::fputs(
        "       standin discover ROOT      (the controllers the library's scan finds)\n"
        "       standin modules ROOT       (the modules the library's registry build makes)\n"
        "       standin events ROOT        (the event lines the notification script kept)\n",
        stderr);
}

}  // namespace standin_tool
