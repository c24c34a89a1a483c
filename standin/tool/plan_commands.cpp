// New drive group planning run on a stand-in host: "plan ROOT MODULE [GROUP [GROUP]]" prints the
// options the library offers for a new drive group and the LUNs the module can still take;
// "validdrives ROOT MODULE LEVEL LOCATION..." checks a drive list for a RAID level.
#include "corelib/capabilities.h"
#include "corelib/modelswitch.h"
#include "corelib/planning/planning.h"
#include "standin/tool/commands.h"
#include "standin/tool/tool_checks.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

// The drives of a set as the system shows drive locations, "[channel,id]", in SCSI id order.
std::string DriveList(const std::uint16_t* set) {
    std::string out;
    // Each word of the set belongs to one SCSI id and each of its bits to a channel. A value of 5
    // in word 2 has bits 0 and 2 set and gives " [0,2] [2,2]". Every entry brings its own leading
    // blank, and an empty set gives an empty string.
    for (unsigned id = 0; id < kDriveSetWords; ++id)
        for (unsigned channel = 0; channel < 16; ++channel)
            if ((set[id] >> channel) & 1u)
                out += " [" + std::to_string(channel) + "," + std::to_string(id) + "]";
    return out;
}

const char* CreatableReason(std::uint16_t reason) {
    switch (reason) {
        case kCreatableLunLimit: return "the controllers' LUN limit is reached";
        case kCreatableNoRegister: return "the host cannot register more LUNs";
        case kCreatableNoAnswer: return "the module, a lock query or its characteristics did not answer";
        default: return "no reason given";
    }
}

const char* ValidDrivesReason(std::uint16_t reason) {
    switch (reason) {
        case kValidDrivesCount: return "the drive count is outside the RAID level's range";
        case kValidDrivesOddMirror: return "RAID 1 needs an even drive count";
        case kValidDrivesChannel: return "two drives that must lie on different channels share one";
        default: return "no reason given";
    }
}

}  // namespace

int PlanGroups(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"}, true);
    const auto& operands = line.Operands();
    if (operands.size() > 4) throw UsageError("unexpected word \"" + operands[4] + "\"");
    const std::string module = ModuleOperand(operands[1]);
    RequireHost(operands[0]);
    // Without a group operand the planning starts from group 0, and that default is not put
    // through RequireGroup below; only numbers that were typed are.
    const auto a = static_cast<std::uint16_t>(
        operands.size() > 2 ? NumberIn("a group number", operands[2], 0, 63) : 0);
    // The marker for an absent second group lets the library call and the heading below tell "no
    // second group" from group 0.
    const auto b = static_cast<std::uint16_t>(
        operands.size() > 3 ? NumberIn("a group number", operands[3], 0, 63) : kNoSecondGroup);
    OpenModule(operands[0], module);
    // The planning takes any group number; a number the module does not have would plan from
    // no drives at all.
    if (operands.size() > 2) RequireGroup(module, a);
    if (operands.size() > 3) RequireGroup(module, b);

    // The table is indexed by drive count first and RAID level second: options[n][level] is the
    // option for n drives at that level. It needs all kOptionRows rows, because the loops below
    // visit every one.
    std::vector<GroupingOptionRow> options(kOptionRows);
    std::uint16_t count = 0, largest = 0;
    GroupingOptions(module.c_str(), a, b, &count, &largest, options.data());
    // The temporary string with the second group lives until the end of the whole printf
    // statement, so its c_str() stays valid for the call. Groups 1 and 2 print as "from group 1
    // and group 2:".
    std::printf("New drive groups of %s from group %u%s:\n", module.c_str(), a,
                b == kNoSecondGroup ? "" : (" and group " + std::to_string(b)).c_str());
    std::printf("  RAID  drives  capacity MB  drive set\n");
    // The level runs in the outer loop, against the table's layout, so that the options come out
    // grouped by RAID level with rising drive counts.
    for (unsigned level = 0; level < kOptionColumns; ++level)
        for (unsigned n = 0; n < kOptionRows; ++n) {
            // A capacity of 0 marks a combination without an option, and such entries are left
            // out.
            const GroupingOption& o = options[n][level];
            if (o.capacityMB != 0)
                std::printf("  %-4u  %-6u  %-11u %s\n", level, n, o.capacityMB,
                            DriveList(o.drives).c_str());
        }
    std::printf("%u options, largest drive count %u\n", count, largest);

    // The reason is shown only when the count is 0; with a positive count it is ignored.
    std::uint16_t reason = 0;
    const std::uint16_t luns = NbrOfLunsCreatable(module.c_str(), &reason);
    if (luns == 0)
        std::printf("LUNs creatable: 0 (reason %u: %s)\n", reason, CreatableReason(reason));
    else
        std::printf("LUNs creatable: %u\n", luns);
    return 0;
}

// Builds a LUN definition that holds just a RAID level and a drive list, lets the module's own
// family judge it, and prints the verdict.
int ValidDrives(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LEVEL", "LOCATION"}, true);
    const auto& operands = line.Operands();
    const std::string module = ModuleOperand(operands[1]);
    RequireHost(operands[0]);
    LunDefinition definition;
    definition.raidLevel = static_cast<std::uint16_t>(NumberIn("a RAID level", operands[2], 0, 6));
    // One slot is held back for the 255 that ends the list, so even the longest list accepted here
    // is still terminated.
    const std::size_t most = std::size(definition.driveOrder) - 1;
    // The subtraction relies on Expect having refused fewer than four operands; otherwise the
    // unsigned result would wrap to a huge number.
    if (operands.size() - 3 > most)
        throw UsageError("more than " + std::to_string(most) + " drive locations");
    // Filling every slot with 255 first ends the list right after the last drive, whatever its
    // length: with three locations, slots 0 to 2 are overwritten and slot 3 still holds 255.
    std::fill(std::begin(definition.driveOrder), std::end(definition.driveOrder),
              std::uint16_t{255});
    for (std::size_t i = 3; i < operands.size(); ++i) {
        const int location = LocationOperand(operands[i]);
        // 255 ends the drive list the check reads.
        if (location == 255)
            throw UsageError("drive 15:15 (location 255) cannot be judged: 255 ends the list");
        // The locations start at operand 3, so operand 3 fills slot 0, and the order typed is the
        // order judged.
        definition.driveOrder[i - 3] = static_cast<std::uint16_t>(location);
    }
    OpenModule(operands[0], module);

    std::uint32_t flag = 0;
    std::uint16_t reason = 0;
    // The returned value is a verdict and is not compared with kOk as elsewhere: 1 means
    // acceptable, and any other value is printed as a refusal with its reason.
    const Status valid = CallFamilySlot(module.c_str(), &RaidSwitchRow::validDrives, module.c_str(),
                                        &definition, &flag, &reason);
    if (valid == 1)
        std::printf("RAID %u over %zu drives: acceptable (flag %u)\n", definition.raidLevel,
                    operands.size() - 3, flag);
    else
        std::printf("RAID %u over %zu drives: not acceptable, reason %u: %s (flag %u)\n",
                    definition.raidLevel, operands.size() - 3, reason, ValidDrivesReason(reason),
                    flag);
    // Both verdicts return 0, so a script has to read the printed line to tell them apart.
    return 0;
}

}  // namespace standin_tool
