// The LUN operations of the library run on a module of a stand-in host: "lun delete", "lun tune",
// "lun segment" (with a progress display while the array changes the segment size) and
// "lun segsizes". The LUN record itself is the "lun ROOT MODULE:LUN" command.
#include "corelib/base/devnames.h"
#include "corelib/capabilities.h"
#include "corelib/info/lun.h"
#include "corelib/info/reconstruction.h"
#include "corelib/lunops/lunops.h"
#include "corelib/names.h"
#include "platform/os.h"
#include "solLib/discovery.h"
#include "standin/tool/commands.h"
#include "standin/tool/stop_signals.h"
#include "standin/tool/tool_checks.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

// Seconds of the host's clock between two looks at a running segment-size change, and the most
// looks the display makes before it stops waiting.
constexpr unsigned kProgressPollSeconds = 10;
constexpr int kProgressPolls = 100000;

std::uint16_t LunWord(const std::string& text) {
    return static_cast<std::uint16_t>(NumberIn("LUN", text, 0, 63));
}

// "on" 1, "off" 0.
std::uint32_t Switch(const std::string& option, const std::string& value) {
    if (value == "on") return 1;
    if (value == "off") return 0;
    throw UsageError(option + " takes on or off, not \"" + value + "\"");
}

// The position in the host's controller list of the module's controller A (0) or B (1), as
// --owner takes it.
std::int16_t ControllerPosition(const std::string& module, int index) {
    const char letter = index == 0 ? 'A' : 'B';
    char controller[kDeviceNameSize] = {};
    const std::string name = module + (index == 0 ? ".a" : ".b");
    if (ToControllerBaseName(name.c_str(), controller) != kOk || controller[0] == '\0')
        throw CommandFailed(module + " has no controller " + letter);
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 0, &count); st != kOk)
        throw CommandFailed("the host's controller list cannot be read: " + StatusText(st));
    for (std::uint16_t i = 0; i < count; ++i)
        if (SameDeviceName(list[i].name, controller)) return static_cast<std::int16_t>(i);
    throw CommandFailed(std::string("controller ") + letter + " of " + module +
                        " is not in the host's controller list");
}

// Stops the command unless `position` (given as --owner WORD) is the position of one of the
// module's controllers in the host's controller list: the library would take any position and
// fail only at the array.
void RequireOwnPosition(const std::string& module, const std::string& word,
                        std::int16_t position) {
    std::string places;
    for (int index = 0; index < 2; ++index) {
        std::int16_t at = -1;
        try {
            at = ControllerPosition(module, index);
        } catch (const CommandFailed&) {
            continue;  // a slot the module does not fill
        }
        if (at == position) return;
        places.append(places.empty() ? "" : ", ")
            .append(index == 0 ? "A is at " : "B is at ")
            .append(std::to_string(at));
    }
    throw UsageError("--owner " + word + " is not the position of a controller of " + module +
                     " in the host's controller list (" +
                     (places.empty() ? std::string("it has none there") : places) + ")");
}

int ChangeSegmentSize(const Words& words);

// Whether the module's controllers report a segment-size range that holds a size: the first
// supported capability entry of the range kind, starting above 0 and ending no lower.
bool OffersSegmentSizeRange(const std::string& module) {
    Characteristics c;
    if (T7_Characteristics(module.c_str(), &c) != kOk) return true;
    for (const CapabilityEntry& entry : c.capabilities)
        if (entry.supported == 1 && entry.capKind == 1)
            return entry.param1 != 0 && entry.param2 >= entry.param1;
    return false;
}

}  // namespace

int LunDelete(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LUN"}, true);
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    std::vector<std::uint16_t> luns;
    for (std::size_t i = 2; i < line.Operands().size(); ++i) {
        const std::uint16_t lun = LunWord(line.Operands()[i]);
        // The library would delete it and then fail on it again.
        if (std::find(luns.begin(), luns.end(), lun) != luns.end())
            throw UsageError("LUN " + std::to_string(lun) + " is named twice");
        luns.push_back(lun);
    }
    OpenModule(line.Operands()[0], module);
    const Status st =
        DeleteLuns(module.c_str(), static_cast<std::uint16_t>(luns.size()), luns.data());
    if (st != kOk)
        return Fail("the deletion of LUNs of " + module + " failed with " + StatusText(st) +
                    " (the status of the last LUN that could not be deleted; every LUN was tried)");
    for (std::uint16_t lun : luns) std::printf("LUN %u of %s is deleted\n", lun, module.c_str());
    return 0;
}

int LunTune(const Words& words) {
    CommandLine line(words, {{"--owner", true},
                             {"--rate", true},
                             {"--write-cache", true},
                             {"--cache-a", true},
                             {"--cache-b", true}});
    line.Expect({"ROOT", "MODULE", "LUN"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    const std::uint16_t lun = LunWord(line.Operands()[2]);
    LunDefinition request;
    request.owner = kTuneKeepOwner;
    request.rebuildRate = kTuneKeepRate;
    request.writeCache = request.cacheFlagA = request.cacheFlagB = kTuneKeepFlag;
    const auto owner = line.Value("--owner");
    int ownerLetter = -1;  // 0 for "a", 1 for "b"
    if (owner && (*owner == "a" || *owner == "A")) ownerLetter = 0;
    if (owner && (*owner == "b" || *owner == "B")) ownerLetter = 1;
    if (owner && ownerLetter < 0) {
        try {
            request.owner = static_cast<std::int16_t>(NumberIn("--owner", *owner, 0, 1023));
        } catch (const UsageError&) {
            throw UsageError("--owner takes a or b, or a position in the host's controller list "
                             "(0 to 1023), not \"" + *owner + "\"");
        }
    }
    if (auto v = line.Value("--rate"))
        request.rebuildRate = static_cast<std::uint16_t>(NumberIn("--rate", *v, 0, 4));
    if (auto v = line.Value("--write-cache")) request.writeCache = Switch("--write-cache", *v);
    if (auto v = line.Value("--cache-a")) request.cacheFlagA = Switch("--cache-a", *v);
    if (auto v = line.Value("--cache-b")) request.cacheFlagB = Switch("--cache-b", *v);
    if (!owner && !line.Has("--rate") && !line.Has("--write-cache") && !line.Has("--cache-a") &&
        !line.Has("--cache-b"))
        throw UsageError("nothing to tune: give --owner, --rate, --write-cache, --cache-a or "
                         "--cache-b");
    const std::string registered = OpenModule(line.Operands()[0], module);
    if (ownerLetter >= 0) request.owner = ControllerPosition(registered, ownerLetter);
    if (owner && ownerLetter < 0) RequireOwnPosition(registered, *owner, request.owner);
    if (Status st = TuneLun(module.c_str(), lun, &request); st != kOk)
        return Fail("the tuning of LUN " + std::to_string(lun) + " of " + module +
                    " failed with " + StatusText(st));
    std::printf("LUN %u of %s is tuned\n", lun, module.c_str());
    return 0;
}

int LunSegment(const Words& words) {
    return RunStoppable("standin stops waiting; the array goes on with the change",
                        [&] { return ChangeSegmentSize(words); });
}

namespace {

int ChangeSegmentSize(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LUN", "SIZE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    const std::uint16_t lun = LunWord(line.Operands()[2]);
    const auto size = static_cast<std::uint32_t>(NumberIn("SIZE", line.Operands()[3], 1, 0xFFFF));
    OpenModule(line.Operands()[0], module);
    if (Status st = PerformSegmentSizeMigration(module.c_str(), lun, size); st != kOk)
        return Fail("the segment-size change of LUN " + std::to_string(lun) + " of " + module +
                    " failed with " + StatusText(st));
    // The array changes the size while the LUN stays on line; its progress is shown until the
    // LUN's group reports no modification any more, a line each time it moves on.
    int shown = -1;
    for (int poll = 0;; ++poll) {
        std::uint16_t percent = 0;
        const Status st = GetLunReconfigProgress(module.c_str(), lun, &percent);
        if (st == kFailure) break;
        if (st != kOk)
            return Fail("the progress of LUN " + std::to_string(lun) + " cannot be read: " +
                        StatusText(st));
        if (poll == kProgressPolls)
            return Fail("the segment-size change of LUN " + std::to_string(lun) + " did not end");
        if (percent != shown) {
            std::printf("LUN %u: changing the segment size, %3u%% done\n", lun, percent);
            std::fflush(stdout);
            shown = percent;
        }
        if (StopSignals::Requested()) {
            std::printf("Stopped waiting: the segment-size change of LUN %u goes on in the array\n",
                        lun);
            return 1;
        }
        os::Sleep(kProgressPollSeconds);
    }
    ComponentRecord r;
    if (Status st = UnitInfo(&r, module.c_str(), lun, 1); st != kOk)
        return Fail("no record of LUN " + std::to_string(lun) + ": " + StatusText(st));
    std::printf("LUN %u of %s: segment size %u blocks\n", lun, module.c_str(),
                r.parms.lun.segmentSize);
    return 0;
}

}  // namespace

int LunSegSizes(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LUN"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    const std::uint16_t lun = LunWord(line.Operands()[2]);
    OpenModule(line.Operands()[0], module);
    std::uint32_t sizes[2] = {};
    std::uint16_t count = 0;
    const Status st = GetLegalSegSizeChanges(module.c_str(), lun, sizes, &count);
    if (st == kSegmentSizeNotOnLadder)
        return Fail("the segment size of LUN " + std::to_string(lun) +
                    " is not one of the controller's sizes: " + StatusText(st));
    if (st == kFailure && !OffersSegmentSizeRange(module))
        return Fail("the controllers of " + module +
                    " report no range of segment sizes (capability page 0xC6), so the sizes "
                    "LUN " + std::to_string(lun) + " may change to cannot be listed");
    if (st != kOk)
        return Fail("the segment sizes of LUN " + std::to_string(lun) + " of " + module +
                    " cannot be listed: " + StatusText(st));
    std::printf("LUN %u of %s may change its segment size to:", lun, module.c_str());
    if (count == 0) std::printf(" no other size");
    for (std::uint16_t i = 0; i < count; ++i) std::printf(" %u", sizes[i]);
    std::printf(" (blocks)\n");
    return 0;
}

}  // namespace standin_tool
