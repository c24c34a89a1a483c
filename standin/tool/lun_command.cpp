#include "standin/tool/lun_command.h"

#include "corelib/info/lun.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "solLib/naming.h"
#include "standin/seam/os.h"
#include "standin/tool/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace standin_tool {
namespace {

// "[1,0] [2,0]" for the drives of a set (channel first, then SCSI id); "none" for none.
std::string Drives(const std::uint16_t* set) {
    std::string out;
    // The set holds one word per SCSI id, with a bit per channel, so the list runs by id and then
    // by channel. Bit 0 is not looked at. With set[0] = 0x0006 and the rest zero the text is
    // "[1,0] [2,0]".
    for (int id = 0; id < 16; ++id)
        for (int channel = 1; channel < 16; ++channel)
            if (set[id] & (1u << channel))
                out += (out.empty() ? "[" : " [") + std::to_string(channel) + "," +
                       std::to_string(id) + "]";
    return out.empty() ? "none" : out;
}

}  // namespace

int RunLunCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const std::string& name = args[1];
    // Filled from the number in the name, so "m1:0" leaves 0 here.
    std::uint16_t lun = 0;
    if (DevSpecifiesLUN(name.c_str(), &lun) != 1)
        return Fail("name a LUN as MODULE:LUN, such as m1:0");
    ::setenv(os::kHostRootVariable, args[0].c_str(), 1);
    // Must follow the setenv, since the reload is what makes the new root count.
    os::ReloadHost();
    SetVirtualServices();
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    // Run for the registry it builds; the list and count it hands back are not used.
    if (Status st = ModuleList(&modules, 1, &count); st != kOk)
        return Fail("the registry build failed with status " + std::to_string(st));
    ComponentRecord r;
    if (Status st = UnitInfo(&r, name.c_str(), lun, 1); st != kOk)
        return Fail("no record of " + name + ": status " + std::to_string(st));
    const LunParms& p = r.parms.lun;
    std::uint16_t module = 0;
    LunGetModuleNumber(&r, &module);
    std::printf("LUN %u of %s\n", r.number, name.c_str());
    std::printf("  device name   %s\n", r.name[0] != '\0' ? r.name : "(none)");
    std::printf("  state         %u %s\n", static_cast<unsigned>(r.state), r.stateText);
    std::printf("  module        position %u in the module list\n", module);
    std::printf("  owner         controller %s%s\n", (r.belongsTo.controllers & 1) ? "A" : "B",
                p.accessible ? "" : " (not active: inaccessible)");
    std::printf("  drives        %s\n", Drives(r.contains.drives).c_str());
    std::printf("  RAID level    %u\n", p.raidLevel);
    std::printf("  capacity      %u MB, segment %u blocks, block length %u bytes\n",
                p.capacityMB, p.segmentSize, p.blockLength);
    std::printf("  rebuild rate  %u (of 0 slowest to 4 fastest)\n", p.rebuildRate);
    std::printf("  cache         write cache %u, flags A %u B %u C %u\n", p.writeCache,
                p.cacheFlagA, p.cacheFlagB, p.cacheFlagC);
    return 0;
}

void LunCommandUsage() {
    std::fputs("       standin lun ROOT MODULE:LUN  (the LUN record the library fills)\n", stderr);
}

}  // namespace standin_tool
