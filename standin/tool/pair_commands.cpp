// "pair ROOT MODULE ACTION ...": the controller-pair operations of the library run on a module of
// a stand-in host, each followed by the LUN distribution as that host sees it through page 0x2C
// of each controller.
#include "corelib/pair/lundistrib.h"
#include "corelib/pair/pairops.h"
#include "standin/emu/description_words.h"
#include "standin/tool/commands.h"
#include "standin/tool/tool_checks.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

// The two mode bytes use different codes, so each has its own table: here 1 also tells that the
// alternate is passive and 2 means both are active. A code without a case reads as "unknown".
const char* OwnModeText(std::uint8_t mode) {
    switch (mode) {
        case 0: return "passive";
        case 1: return "active, alternate passive";
        case 2: return "both active";
        default: return "unknown";
    }
}

// Only 0, 1 and 4 have a text of their own; every other code, 2 included, reads as "both active".
const char* AlternateModeText(std::uint8_t mode) {
    switch (mode) {
        case 0: return "passive";
        case 1: return "active";
        case 4: return "failed";
        default: return "both active";
    }
}

// What each controller's page says: its identifier, the two modes and the LUNs it owns.
void ShowDistribution(const std::string& module) {
    std::printf("Module %s\n", module.c_str());
    for (std::uint16_t index = 0; index < 2; ++index) {
        char controller[32] = {};
        // A slot that yields no name is skipped without a line, whereas a controller that has a
        // name but gives no page is reported below.
        if (PairControllerName(module.c_str(), index, controller) != kOk) continue;
        std::uint8_t page[kPexaPageLength] = {};
        const Status st = GetPexaPage(controller, page);
        // This starts the line before the status is looked at; either the failure text or the
        // identifier and modes complete it.
        std::printf("  controller %c  ", index == 0 ? 'A' : 'B');
        if (st != kOk) {
            std::printf("does not answer (%s)\n", StatusText(st).c_str());
            continue;
        }
        const char* id = reinterpret_cast<const char*>(page + kPageOwnIdOffset);
        std::string luns;
        // Entry n of the ownership table stands for LUN n, and both kinds of local ownership
        // count. With entries 0 and 3 owned here the text becomes "0,3".
        for (int n = 0; n < kPageOwnershipEntries; ++n) {
            const std::uint8_t entry = page[kPageOwnershipOffset + n];
            if (entry == kOwnedHere || entry == kOwnedHereSpecial)
                luns.append(luns.empty() ? "" : ",").append(std::to_string(n));
        }
        // The precision of 16 bounds the read of the identifier, which points straight into the
        // page and need not end with a zero byte.
        std::printf("%.16s  mode: %s; alternate: %s\n", id, OwnModeText(page[kPageOwnModeOffset]),
                    AlternateModeText(page[kPageAlternateModeOffset]));
        std::printf("                LUNs: %s\n", luns.empty() ? "none" : luns.c_str());
    }
}

// Turns the fourth operand into the index that the pair operations take, 0 for a and 1 for b. The
// size check has to come first, because the operand may be absent.
std::uint16_t ControllerWord(const std::vector<std::string>& operands, const std::string& action) {
    if (operands.size() < 4) throw UsageError("missing controller (a or b) after " + action);
    if (operands[3] == "a" || operands[3] == "A") return 0;
    if (operands[3] == "b" || operands[3] == "B") return 1;
    throw UsageError("expected controller a or b after " + action + ", not \"" + operands[3] +
                     "\"");
}

// Keeps the LUNs in the order typed, so "1,0" gives 1 then 0. The range 0 to 63 makes the
// narrowing cast lossless, and since a repeated number is refused the list can hold at most 64
// entries.
std::vector<std::uint16_t> LunList(const std::string& text) {
    std::vector<std::uint16_t> luns;
    for (const std::string& item : standin::description::SplitItems(text, ',')) {
        const auto lun = static_cast<std::uint16_t>(NumberIn("LUN", item, 0, 63));
        if (std::find(luns.begin(), luns.end(), lun) != luns.end())
            throw UsageError("LUN " + std::to_string(lun) + " is named twice");
        luns.push_back(lun);
    }
    // Text that splits into no items ends here, so AssignLuns is not called with a count of zero.
    if (luns.empty()) throw UsageError("assign needs LUN numbers such as 0,1");
    return luns;
}

}  // namespace

// All words and options are checked before OpenModule, so a misused command ends before a pair
// operation runs. Each action then leaves its result in one status, and only a successful one goes
// on to read the distribution back from the controllers.
int Pair(const Words& words) {
    CommandLine line(words, {{"--restore", false}, {"--no-poll", false}, {"--label-first", false}});
    line.Expect({"ROOT", "MODULE", "ACTION"}, true);
    const std::vector<std::string>& ops = line.Operands();
    const std::string module = ModuleOperand(ops[1]);
    RequireHost(ops[0]);
    const std::string& action = ops[2];
    static const char* const kActions[] = {"show",       "balance", "dual",   "active",
                                           "passive",    "fail",    "revive", "assign",
                                           "force-fail", "save",    "restore"};
    // Checking the action first matters for the operand count below, which would treat an unknown
    // word as an action that takes a controller.
    if (std::find(std::begin(kActions), std::end(kActions), action) == std::end(kActions))
        throw UsageError("unknown action \"" + action + "\"");
    // The count includes ROOT, MODULE and ACTION: 3 for actions on the whole module, 4 with a
    // controller, and 5 for assign, as in "ROOT MODULE assign a 0,1".
    const std::size_t expected =
        action == "show" || action == "balance" || action == "dual" || action == "restore"
            ? 3
            : action == "assign" ? 5 : 4;
    // This comes before ControllerWord, so a bare "assign" gets a message that names both missing
    // words.
    if (ops.size() < expected && action == "assign")
        throw UsageError("missing LUN list after assign a|b");
    std::uint16_t index = 0;
    if (expected >= 4) index = ControllerWord(ops, action);
    // Too few operands have been refused by now, so a larger count means that ops[expected] is the
    // first surplus word.
    if (ops.size() > expected) throw UsageError("unexpected word \"" + ops[expected] + "\"");
    std::vector<std::uint16_t> luns;
    if (action == "assign") luns = LunList(ops[4]);
    if ((line.Has("--restore") || line.Has("--no-poll")) && action != "revive")
        throw UsageError("--restore and --no-poll belong to revive");
    if (line.Has("--label-first") && action != "restore")
        throw UsageError("--label-first belongs to restore");

    OpenModule(ops[0], module);
    const char* m = module.c_str();
    // "show" has an empty branch and leaves this status as it is, which leads straight to the
    // display.
    Status st = kOk;
    if (action == "show") {
    } else if (action == "balance") {
        st = BalanceLuns(m);
    } else if (action == "dual") {
        st = MakeDualActive(m);
    } else if (action == "active") {
        st = MakeActive(m, index);
    } else if (action == "passive") {
        st = MakePassive(m, index);
    } else if (action == "fail") {
        st = FailController(m, index);
    } else if (action == "force-fail") {
        st = ForceFailController(m, index);
    } else if (action == "revive") {
        // The two switches are independent bits; giving both passes their union.
        std::uint32_t flags = 0;
        if (line.Has("--restore")) flags |= kUnfailRestore;
        if (line.Has("--no-poll")) flags |= kUnfailNoPoll;
        st = UnFailController(m, index, flags);
    } else if (action == "assign") {
        st = AssignLuns(m, index, static_cast<std::uint16_t>(luns.size()), luns.data());
    } else if (action == "save") {
        st = SaveLunDistrib(m, index);
    } else if (action == "restore") {
        st = RestoreLunDistrib(m, line.Has("--label-first") ? kRestoreLabelFirst : 0);
    } else {
        // Reached only when a word is added to kActions without a branch here; the two lists must
        // be kept in step.
        throw UsageError("unknown action \"" + action + "\"");
    }
    if (st != kOk)
        return Fail("pair " + action + " of " + module + " failed with " + StatusText(st));
    ShowDistribution(module);
    return 0;
}

}  // namespace standin_tool
