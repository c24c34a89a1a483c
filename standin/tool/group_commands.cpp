// The drive-group reconfigurations of the library run on a stand-in host, with their progress:
// "group expand ROOT MODULE GROUP LOCATION...", "group migrate ROOT MODULE GROUP LEVEL", and the
// reconstruction progress of a module's LUNs, "group progress ROOT MODULE".
#include "corelib/cmdcache.h"
#include "corelib/groupops/reconfig.h"
#include "corelib/info/groups.h"
#include "corelib/info/reconstruction.h"
#include "corelib/modelswitch.h"
#include "platform/os.h"
#include "standin/emu/description_words.h"
#include "standin/tool/commands.h"
#include "standin/tool/stop_signals.h"
#include "standin/tool/tool_checks.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

// Seconds of the host's clock between two looks at a running reconfiguration, and the most looks
// (a day of the host's clock) before the tool gives up waiting for its end.
constexpr unsigned kPollSeconds = 5;
// 86400 seconds over 5 gives 17280 looks. The time the looks themselves take is not counted, so
// the real wait can be somewhat longer.
constexpr int kMostPolls = 24 * 3600 / kPollSeconds;

// Lets a PageHandle give the page back on every way out of the function that holds it, including
// the early returns and an exception.
struct PageRelease {
    void operator()(DriveGroupPageRecord* page) const { DisposeDriveGroupPage(page); }
};
using PageHandle = std::unique_ptr<DriveGroupPageRecord, PageRelease>;

// Why the array refused a reconfiguration, and the status it failed with.
std::string Refusal(Status st) {
    // The texts fit the answer to the request that starts a change. kFailure has another meaning
    // while progress is polled, where it marks the end, so this function is not used there.
    switch (st) {
        case kReconfigurationRefused:
            return "the group cannot be changed now: " + StatusText(st);
        case kReconfigurationRefused8A:
            return "the group would not hold its LUNs: " + StatusText(st);
        case kCapacityExpansionRefused:
            return "each added drive must be an unassigned optimal drive: " + StatusText(st);
        case kFailure:
            return "no such drive group, or too many drives: " + StatusText(st);
        default:
            return StatusText(st);
    }
}

// Reads the module's drive-group page, asks for the change `send` makes to group `group`, and
// shows its progress on the group's first LUN until it ends; then the group's record.
int ReconfigureAndWait(
    const std::string& root, const std::string& module, const std::string& group, const char* what,
    const std::function<Status(const DriveGroupPageRecord&, std::uint16_t)>& send) {
    // The number is checked before the host is opened, and its range of 0 to 63 makes the cast to
    // 16 bits lossless.
    const auto n = static_cast<std::uint16_t>(NumberIn("a group number", group, 0, 63));
    OpenModule(root, module);
    DriveGroupPageRecord* read = nullptr;
    if (Status st = GetDriveGroupPage(module.c_str(), &read, kScsiNoCache); st != kOk)
        return Fail("the drive-group page of " + module + " could not be read: " +
                    StatusText(st));
    PageHandle page(read);
    // The order matters: the index is checked against the page's size before the pair is touched,
    // and the descriptor against null before its type byte is read. The kind of group sits in the
    // low four bits of that byte, so the high four are masked off before the comparison. The
    // callbacks passed as `send` rely on these checks.
    if (n >= kDriveGroupPairs || page->pairs[n].descriptor == nullptr ||
        (page->pairs[n].descriptor[kDescType] & 0x0F) != kDescAssigned) {
        return Fail("drive group " + group + " of " + module + " is no assigned drive group",
                    GroupTable(module));
    }
    // Taken before the change starts, because the LUN identifies the group afterwards even if its
    // number moves. A negative result means the group holds none.
    const int lun = FirstLunOfPair(page->pairs[n]);
    // The page has to stay alive through this call, as the callbacks pass its address on to the
    // library.
    if (Status st = send(*page, n); st != kOk)
        return Fail(std::string("the ") + what + " of drive group " + group + " failed: " +
                    Refusal(st));
    std::printf("The %s of drive group %s of %s has begun\n", what, group.c_str(),
                module.c_str());
    // Without a LUN there is nothing to poll, so the command succeeds as soon as the change has
    // begun, without waiting for its end or printing the group's record.
    if (lun < 0) {
        std::printf("The group holds no LUN that could show its progress\n");
        return 0;
    }
    // No 16-bit percentage equals -1, so the first look prints a bar even at 0%.
    int shown = -1;
    for (int poll = 0;; ++poll) {
        std::uint16_t percent = 0;
        const Status st = GetLunReconfigProgress(module.c_str(), static_cast<std::uint16_t>(lun),
                                                 &percent);
        // This test must come before the general one below, which would otherwise report the
        // normal end of a change as an error.
        if (st == kFailure) break;  // it no longer runs
        if (st != kOk)
            return Fail("the progress of LUN " + std::to_string(lun) + " could not be read: " +
                        StatusText(st));
        // Poll 17280 comes after 17280 sleeps of 5 seconds, a full day. Giving up ends the wait
        // and sends the array nothing.
        if (poll >= kMostPolls) return Fail(std::string("the ") + what + " has not ended");
        if (percent != shown) {
            // The bar has 50 cells of 2% each, rounded down: 47% gives 23 marks and 27 dots. It
            // relies on a percentage of at most 100, since the count of dots is cast to an
            // unsigned size.
            const int filled = percent / 2;
            std::printf("%s [%s%s] %3u%%\n", what,
                        std::string(static_cast<std::size_t>(filled), '#').c_str(),
                        std::string(static_cast<std::size_t>(50 - filled), '.').c_str(),
                        static_cast<unsigned>(percent));
            // Output to a pipe or file is buffered in blocks, so without the flush a reader there
            // would not see the progress as it happens.
            std::fflush(stdout);
            shown = percent;
        }
        // Looked at once per round, after the progress is shown and before the next sleep. The
        // status is 1 because the end was not seen.
        if (StopSignals::Requested()) {
            std::printf("Stopped waiting: the %s goes on in the array\n", what);
            return 1;
        }
        os::Sleep(kPollSeconds);
    }
    std::printf("The %s has ended\n", what);
    // The group's number may have changed (an expansion can use up the unassigned drives): it is
    // the group that holds the LUN.
    InvalidateCache(module.c_str());
    // Searches upward from group 0 and stops at the first number whose record cannot be read.
    for (std::uint16_t g = 0; g < kDriveGroupPairs; ++g) {
        ComponentRecord r;
        if (GroupInfo(&r, module.c_str(), g, 0) != kOk) break;
        // `luns` is a bit mask with one bit per LUN: for LUN 3 the mask is shifted right by 3 and
        // its lowest bit tested. The shift needs a LUN that is not negative, which the early
        // return above ensures. Group then prints the record, and its status becomes the
        // command's.
        if (r.parms.group.groupKind == kGroupAssigned && (r.contains.luns >> lun & 1u))
            return Group({root, module, std::to_string(g)});
    }
    // The change did end, so finding no group with the LUN still counts as success; just the
    // closing record is left out.
    return 0;
}

// ReconfigureAndWait, of which a stop signal ends the wait.
int Reconfigure(const std::string& root, const std::string& module, const std::string& group,
                const char* what,
                const std::function<Status(const DriveGroupPageRecord&, std::uint16_t)>& send) {
    // The lambda holds references to this function's parameters, so it must run before Reconfigure
    // returns.
    return RunStoppable("standin stops waiting; the array goes on with the change",
                        [&] { return ReconfigureAndWait(root, module, group, what, send); });
}

}  // namespace

int GroupExpand(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "GROUP", "LOCATION"}, true);
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    std::vector<std::uint16_t> added;
    // Operands from index 3 on are drives. They are all parsed before the change is requested, so
    // a mistake in the last one leaves the group untouched.
    for (std::size_t i = 3; i < line.Operands().size(); ++i) {
        const auto where = standin::description::ParseLocation(line.Operands()[i]);
        if (!where)
            throw UsageError("a drive is CHANNEL:ID, such as 1:2, not \"" + line.Operands()[i] +
                             "\"");
        // Packs channel and ID into one number, the ID in the low four bits: 1:2 becomes 1 * 16 +
        // 2 = 18.
        const auto drive = static_cast<std::uint16_t>(where->channel << 4 | where->id);
        // Compares the packed numbers, not the words as typed.
        if (std::find(added.begin(), added.end(), drive) != added.end())
            throw UsageError("drive " + line.Operands()[i] + " is named twice");
        added.push_back(drive);
    }
    return Reconfigure(line.Operands()[0], module, line.Operands()[2], "expansion",
                       [&](const DriveGroupPageRecord& page, std::uint16_t n) {
                           // The group's drives as the page lists them, then the added ones.
                           const std::uint8_t* d = page.pairs[n].descriptor;
                           // The library gets the complete new drive list, not just the additions:
                           // a group of three drives expanded by one passes four entries, the
                           // added one last.
                           std::vector<std::uint16_t> drives;
                           // Each drive takes two bytes in the descriptor and the second is the
                           // one used, so the offsets from kDescDrives are 1, 3, 5 and so on.
                           for (unsigned i = 0; i < d[kDescDriveCount]; ++i)
                               drives.push_back(d[kDescDrives + 2 * i + 1]);
                           drives.insert(drives.end(), added.begin(), added.end());
                           // The count is passed as 16 bits and would wrap beyond 65535. Refusal
                           // words this status as too many drives.
                           if (drives.size() > 0xFFFF) return kFailure;
                           return PerformCapacityExpansion(
                               module.c_str(), &page, n, drives.data(),
                               static_cast<std::uint16_t>(drives.size()));
                       });
}

int GroupMigrate(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "GROUP", "LEVEL"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    // This checks the range alone; whether the group can take the level is decided by the library,
    // whose refusal is reported through Refusal.
    const auto level = static_cast<std::uint16_t>(NumberIn("a RAID level", line.Operands()[3], 0, 6));
    return Reconfigure(line.Operands()[0], module, line.Operands()[2], "migration",
                       [&](const DriveGroupPageRecord& page, std::uint16_t n) {
                           return PerformRAIDMigration(module.c_str(), &page, n, level);
                       });
}

int GroupProgress(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], module);
    std::uint32_t all = 0xFFFFFFFF;
    // Zeroed so that no entry is indeterminate when the loop below reads it.
    std::uint16_t progress[kProgressLuns] = {};
    // The module's name is given twice: first to find the row of its model family, then as the
    // first argument of the function in that row's slot.
    if (Status st = CallFamilySlot(module.c_str(), &RaidSwitchRow::reconstructProgress,
                                   module.c_str(), &all, progress);
        st != kOk)
        return Fail("the reconstruction progress of " + module + " could not be read: " +
                    StatusText(st));
    std::printf("Reconstruction progress of %s:\n", module.c_str());
    for (int lun = 0; lun < kProgressLuns; ++lun) {
        const std::uint16_t code = progress[lun];
        if (code == kProgressNoSuchLun) continue;
        std::string text;
        // Codes without a name of their own are percentages, so 40 reads "40% reconstructed". The
        // raw code is printed beside the text in either case.
        switch (code) {
            case kProgressOptimal: text = "optimal"; break;
            case kProgressDegraded: text = "degraded, no drive of it is being reconstructed"; break;
            case kProgressNotExamined: text = "not examined"; break;
            case kProgressUnknown: text = "no progress can be given"; break;
            case kProgressWaiting: text = "waiting for a reconstruction"; break;
            default: text = std::to_string(code) + "% reconstructed"; break;
        }
        std::printf("  LUN %-2d %5u  %s\n", lun, static_cast<unsigned>(code), text.c_str());
    }
    return 0;
}

}  // namespace standin_tool
