// The LUN operations of the library run on a module of a stand-in host: "lun delete", "lun tune",
// "lun segment" (with a progress display while the array changes the segment size) and
// "lun segsizes". The LUN record itself is the "lun ROOT MODULE:LUN" command.
#include "corelib/info/reconstruction.h"
#include "corelib/capabilities.h"
#include "corelib/info/lun.h"
#include "corelib/lunops/lunops.h"
#include "standin/seam/os.h"
#include "standin/tool/commands.h"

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
    throw UsageError(option + ": expected on or off, not \"" + value + "\"");
}

std::string StatusText(Status st) { return "status " + std::to_string(st); }

}  // namespace

int LunDelete(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LUN"}, true);
    RequireHost(line.Operands()[0]);
    const std::string& module = line.Operands()[1];
    std::vector<std::uint16_t> luns;
    for (std::size_t i = 2; i < line.Operands().size(); ++i)
        luns.push_back(LunWord(line.Operands()[i]));
    OpenHost(line.Operands()[0]);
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
    RequireHost(line.Operands()[0]);
    const std::string& module = line.Operands()[1];
    const std::uint16_t lun = LunWord(line.Operands()[2]);
    LunDefinition request;
    request.owner = kTuneKeepOwner;
    request.rebuildRate = kTuneKeepRate;
    request.writeCache = request.cacheFlagA = request.cacheFlagB = kTuneKeepFlag;
    if (auto v = line.Value("--owner"))
        request.owner = static_cast<std::int16_t>(NumberIn("--owner", *v, 0, 1023));
    if (auto v = line.Value("--rate"))
        request.rebuildRate = static_cast<std::uint16_t>(NumberIn("--rate", *v, 0, 4));
    if (auto v = line.Value("--write-cache")) request.writeCache = Switch("--write-cache", *v);
    if (auto v = line.Value("--cache-a")) request.cacheFlagA = Switch("--cache-a", *v);
    if (auto v = line.Value("--cache-b")) request.cacheFlagB = Switch("--cache-b", *v);
    OpenHost(line.Operands()[0]);
    if (Status st = TuneLun(module.c_str(), lun, &request); st != kOk)
        return Fail("the tuning of LUN " + std::to_string(lun) + " of " + module +
                    " failed with " + StatusText(st));
    std::printf("LUN %u of %s is tuned\n", lun, module.c_str());
    return 0;
}

int LunSegment(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LUN", "SIZE"});
    RequireHost(line.Operands()[0]);
    const std::string& module = line.Operands()[1];
    const std::uint16_t lun = LunWord(line.Operands()[2]);
    const auto size = static_cast<std::uint32_t>(NumberIn("SIZE", line.Operands()[3], 1, 0xFFFF));
    OpenHost(line.Operands()[0]);
    if (Status st = PerformSegmentSizeMigration(module.c_str(), lun, size); st != kOk)
        return Fail("the segment-size change of LUN " + std::to_string(lun) + " of " + module +
                    " failed with " + StatusText(st) +
                    (st == 69 || st == 70 || st == 76 ? " (refused by the array)" : ""));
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
        os::Sleep(kProgressPollSeconds);
    }
    ComponentRecord r;
    if (Status st = UnitInfo(&r, module.c_str(), lun, 1); st != kOk)
        return Fail("no record of LUN " + std::to_string(lun) + ": " + StatusText(st));
    std::printf("LUN %u of %s: segment size %u blocks\n", lun, module.c_str(),
                r.parms.lun.segmentSize);
    return 0;
}

int LunSegSizes(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE", "LUN"});
    RequireHost(line.Operands()[0]);
    const std::string& module = line.Operands()[1];
    const std::uint16_t lun = LunWord(line.Operands()[2]);
    OpenHost(line.Operands()[0]);
    std::uint32_t sizes[2] = {};
    std::uint16_t count = 0;
    const Status st = GetLegalSegSizeChanges(module.c_str(), lun, sizes, &count);
    if (st == kSegmentSizeNotOnLadder)
        return Fail("the segment size of LUN " + std::to_string(lun) +
                    " is not one of the controller's sizes (status 71)");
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
