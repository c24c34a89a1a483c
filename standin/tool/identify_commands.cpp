// Physical identification run for a time: "identify ROOT MODULE drives LOCATION... --seconds N",
// "... lun LUN ...", "... group N ..." and "... module ...". The identify goes through the
// module's family slot as a front end would call it, with a stop callback that ends it once N
// seconds of the host's clock have passed; then the tool prints what reached the array: the VERIFY
// commands this process sent, per drive and per LUN, or the identify indicators that were on
// while it ran and whether any stayed on.
#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/identify/identify.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/naming.h"
#include "standin/emu/array_store.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "standin/seam/host_platform.h"
#include "standin/tool/commands.h"
#include "standin/tool/stop_signals.h"
#include "standin/tool/tool_checks.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

// The stop callback's view of the run; the callback takes no arguments, so it lives here.
struct Run {
    std::time_t end = 0;
    long calls = 0;
    std::uint64_t sleptAtLook = 0;  // this process's virtual seconds slept at its last look
    std::string arrayDir;
    // The indicators that were on while the identify waited (read from the array at the first
    // call of the callback).
    std::vector<standin::DriveLocation> indicatorsOn;
};
Run gRun;

// A drive identify asks after every drive location and a P-family identify asks without pause;
// the tool paces them at one second of the host's clock per this many questions, so that a run
// of N seconds makes about N passes over the drives. The LUN identify pauses by itself.
constexpr long kCallsPerSecond = 256;

std::int32_t StopWhenTimeIsUp() {
    standin::ArrayModel model;
    if (++gRun.calls == 1 && standin::LoadArrayModel(gRun.arrayDir, model, nullptr))
        gRun.indicatorsOn = model.ses.identify;
    if (StopSignals::Requested()) return 1;
    // A virtual clock moves only when a process of the host sleeps, so the callback looks at it
    // after each sleep of this process (its pacing below, the LUN identify's pauses), where
    // another process's sleeps show too; a look at every call would cost more than the identify.
    const std::uint64_t slept = standin::VirtualSecondsSlept();
    if (!standin::HostHasVirtualTime() || gRun.calls == 1 || slept != gRun.sleptAtLook) {
        gRun.sleptAtLook = slept;
        if (os::Time() >= gRun.end) return 1;
    }
    if (gRun.calls % kCallsPerSecond == 0) os::Sleep(1);
    return 0;
}

std::string At(int channel, int id) {
    std::string text = "[";
    return text.append(std::to_string(channel)).append(",").append(std::to_string(id)).append("]");
}

std::string Locations(const std::vector<standin::DriveLocation>& drives) {
    std::string out;
    for (const auto& d : drives) out.append(out.empty() ? "" : " ").append(At(d.channel, d.id));
    return out.empty() ? "none" : out;
}

// The array behind the module's controller: the node file of its device names it.
std::string ArrayOfModule(const std::string& module) {
    char controller[kDeviceNameSize] = {};
    if (ToControllerBaseName(module.c_str(), controller) != kOk) return "";
    char system[64] = {};
    if (ToSystemName(system, controller) == nullptr) return "";
    char dir[1024] = {};
    std::uint16_t length = 0;
    if (DeviceDirectory(dir, sizeof dir, &length) != kOk) return "";
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    std::ifstream in(os::HostPath(path + system + "s0"));
    std::stringstream text;
    text << in.rdbuf();
    standin::DiskNode node;
    return standin::ParseDiskNode(text.str(), node) ? node.arrayDir : "";
}

// "[1,0]" or "LUN 2", and the VERIFY bytes, of a VERIFY this process sent; false for any other
// command (a VERIFY to a drive may come wrapped in the vendor command 0xBE).
bool VerifyOf(const standin::RequestRecord& r, std::string& target, std::uint16_t& blocks,
              bool& vendor) {
    std::size_t at = 0;
    if (r.Opcode() == 0xBE) at = 2;
    if (r.cdb.size() < at + 10 || r.cdb[at] != kOpVerify) return false;
    blocks = static_cast<std::uint16_t>(r.cdb[at + 7] << 8 | r.cdb[at + 8]);
    vendor = (r.cdb[at + 1] & 0x08) != 0;
    if (r.drive.empty()) {
        target = "LUN " + std::to_string(r.lun);
    } else {
        const std::size_t colon = r.drive.find(':');
        target = "drive [" + r.drive.substr(0, colon) + "," + r.drive.substr(colon + 1) + "]";
    }
    return true;
}

void PrintVerifies(const std::string& arrayDir) {
    std::map<std::string, long> counts;
    long total = 0;
    const int pid = static_cast<int>(::getpid());
    for (const auto& r : standin::ReadRequestLog(arrayDir)) {
        std::string target;
        std::uint16_t blocks = 0;
        bool vendor = false;
        if (r.pid != pid || r.outcome != "ok" || !VerifyOf(r, target, blocks, vendor)) continue;
        ++counts[target + ": VERIFY of " + std::to_string(blocks) + " blocks" +
                 (vendor ? ", vendor bit set" : "")];
        ++total;
    }
    std::printf("VERIFY commands sent: %ld\n", total);
    for (const auto& [what, n] : counts) std::printf("  %s: %ld\n", what.c_str(), n);
}

int IdentifyUntilStopped(const CommandLine& line);

}  // namespace

bool IsTimedIdentify(const std::string& form) {
    return form == "drives" || form == "lun" || form == "group" || form == "module";
}

int TimedIdentify(const CommandLine& line) {
    return RunStoppable("the identify stops", [&] { return IdentifyUntilStopped(line); });
}

namespace {

int IdentifyUntilStopped(const CommandLine& line) {
    const auto& w = line.Operands();
    const std::string& form = w[2];
    if (form == "drives") {
        line.Expect({"ROOT", "MODULE", "drives", "LOCATION"}, true);
    } else if (form == "lun") {
        line.Expect({"ROOT", "MODULE", "lun", "LUN"});
    } else if (form == "group") {
        line.Expect({"ROOT", "MODULE", "group", "N"});
    } else {
        line.Expect({"ROOT", "MODULE", "module"});
    }
    if (!line.Has("--seconds")) throw UsageError("the " + form + " form needs --seconds N");
    const long seconds = NumberIn("--seconds", *line.Value("--seconds"), 1, 3600);
    std::uint16_t drives[kDriveSetWords] = {};
    std::string what;
    long number = 0;
    if (form == "drives") {
        for (std::size_t i = 3; i < w.size(); ++i) {
            const int location = LocationOperand(w[i]);
            drives[location / 16] |= static_cast<std::uint16_t>(1u << (location % 16));
            what += (what.empty() ? "drives " : " ") + At(location % 16, location / 16);
        }
    } else if (form == "lun") {
        number = NumberIn("LUN", w[3], 0, standin::kArrayLuns - 1);
        what = "LUN " + w[3];
    } else if (form == "group") {
        number = NumberIn("drive group", w[3], 0, 63);
        what = "drive group " + w[3];
    } else {
        what = "every drive";
    }
    const std::string module = ModuleOperand(w[1]);
    RequireHost(w[0]);
    OpenModule(w[0], module);
    if (form == "group") RequireGroup(module, static_cast<std::uint16_t>(number));
    gRun = Run{};
    gRun.arrayDir = ArrayOfModule(module);
    const std::uint32_t type = NameToType(module.c_str());
    const RaidSwitchRow& row = RaidSwitch[type];
    gRun.end = os::Time() + seconds;
    const auto n = static_cast<std::uint16_t>(number);
    Status st = kOk;
    if (form == "drives") st = row.pingIndividualDrives(module.c_str(), drives, StopWhenTimeIsUp);
    if (form == "lun") st = row.lunIdentify(module.c_str(), n, StopWhenTimeIsUp);
    if (form == "group") st = row.groupIdentify(module.c_str(), n, StopWhenTimeIsUp);
    if (form == "module") st = row.moduleIdentify(module.c_str(), StopWhenTimeIsUp);
    std::printf("Identify of %s of %s for %ld seconds (%s): %s\n", what.c_str(),
                module.c_str(), seconds,
                type == kRowPFamily ? "enclosure identify indicators" : "VERIFY commands",
                StatusText(st).c_str());
    if (StopSignals::Requested())
        std::printf("The identify was stopped by a signal before its time was up\n");
    if (gRun.arrayDir.empty()) return Fail("the array of " + module + " cannot be found");
    if (type == kRowPFamily) {
        std::printf("Identify indicators on while it ran: %s\n",
                    Locations(gRun.indicatorsOn).c_str());
        standin::ArrayModel model;
        if (standin::LoadArrayModel(gRun.arrayDir, model, nullptr))
            std::printf("Identify indicators on now: %s\n", Locations(model.ses.identify).c_str());
    } else {
        PrintVerifies(gRun.arrayDir);
    }
    if (st != kOk) return Fail("the identify ended with " + StatusText(st));
    return 0;
}

}  // namespace

}  // namespace standin_tool
