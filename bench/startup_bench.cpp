// Start-up benchmark: the time and the SCSI commands of the library start-up on one stand-in host
// with 1, 8, 32 and 64 emulated modules, each with a LUN-lock table that is empty or holds 50 or
// 200 lines of other hosts' LUNs; then, in the same process, what a front end's first look at
// every module costs: the information records of the module, its controllers, LUNs, drive groups
// and drives, and the module's health check (commands per module and library time). Each start-up runs in a fresh process, as a program's would; the
// time inside the emulated devices (and the check of whether a path is an emulated node) is
// counted by the stand-in platform, the rest of the process's processor time is the library's; the
// commands are read from the arrays' request logs.
//
//   startup_bench [--locks N,N,...] [--runs N] [MODULES...]
//
// With --runs, each case is run N times and the run of the median library time is shown (the
// figures of a shared machine vary from run to run).
#include "corelib/base/bitset.h"
#include "corelib/health/hcr.h"
#include "corelib/health/healthcheck.h"
#include "corelib/info/controller.h"
#include "corelib/info/drive.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/info/module.h"
#include "corelib/library/startup.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "standin/emu/array_state.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "standin/host/host.h"
#include "standin/seam/host_platform.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Timing {
    std::uint64_t totalNs = 0;
    std::uint64_t cpuNs = 0;
    std::uint64_t emulationNs = 0;
    std::uint64_t emulationCpuNs = 0;
};

// The processor time of the start-up outside the emulated devices.
std::uint64_t LibraryCpuNs(const Timing& t) { return t.cpuNs - t.emulationCpuNs; }

// The commands of one start-up: in all, and the fewest and most any controller received.
struct Commands {
    std::size_t total = 0;
    std::size_t fewest = 0, most = 0;
};

// What one phase after the start-up cost, over all modules: the commands the arrays received and
// the processor time outside the emulated devices.
struct Phase {
    std::size_t commands = 0;
    std::uint64_t libraryCpuNs = 0;
    bool ok = true;
};

// What the child process reports to the benchmark.
struct ChildReport {
    Timing startUp;
    Commands startUpCommands;
    Phase records;
    Phase health;
};

std::uint64_t CpuNanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Fills the host's LUN-lock table with exclusive locks of other hosts: controller paths this
// host does not have (adapters from 0x40 on), a few LUNs each.
bool WriteForeignLocks(const std::string& root, int lines) {
    std::ofstream out(root + "/etc/raid/lunlocks", std::ios::trunc);
    for (int i = 0; i < lines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "7AB7%04X%04X~%d~1~FOREIGN%d\n", 0x40 + i / 8, i % 8,
                      i % 4, i / 8);
        out << line;
    }
    return static_cast<bool>(out);
}

bool MakeHost(const std::string& root, const std::string& arrays, int modules) {
    standin::HostOptions options;
    options.params = {{"System_MaxControllers", std::to_string(2 * modules)},
                      {"System_CatalogLanguage", "101"},
                      {"Notify_LogName", "vtlog.log"},
                      {"Viewer_Log_Opened", "vtlog.open"},
                      {"System_NamefileDirPath", "mnf"},
                      {"System_LunlocksDirPath", "lunlocks"},
                      {"System_TimestampDirPath", "timestamps"},
                      {"System_NametempDirPath", "nametmp"}};
    std::string error;
    if (!standin::CreateHost(root, options, &error)) {
        std::fprintf(stderr, "host: %s\n", error.c_str());
        return false;
    }
    for (int i = 0; i < modules; ++i) {
        const std::string name = "bench" + std::to_string(i);
        standin::ArrayModel model;
        if (!standin::ParseArrayDescription(standin::DefaultArrayDescription(), name, model, &error) ||
            !standin::CreateArrayStore(standin::ArrayDirectory(arrays, name), model, &error)) {
            std::fprintf(stderr, "array: %s\n", error.c_str());
            return false;
        }
        // Controllers A and B of module i take the next two adapter/target positions.
        for (int c = 0; c < 2; ++c) {
            const int slot = 2 * i + c;
            if (!standin::AttachController(standin::ArrayDirectory(arrays, name), root, c, slot / 16,
                                           slot % 16, {}, "/dev/rdsk", &error)) {
                std::fprintf(stderr, "attach: %s\n", error.c_str());
                return false;
            }
        }
    }
    return true;
}

Commands CountCommands(const std::string& arrays, int modules) {
    std::map<std::pair<int, int>, std::size_t> perController;
    for (int i = 0; i < modules; ++i) {
        perController[{i, 0}] = 0;
        perController[{i, 1}] = 0;
        for (const auto& r :
             standin::ReadRequestLog(standin::ArrayDirectory(arrays, "bench" + std::to_string(i))))
            ++perController[{i, r.controller}];
    }
    Commands c;
    c.fewest = perController.empty() ? 0 : perController.begin()->second;
    for (const auto& [controller, count] : perController) {
        c.total += count;
        c.fewest = std::min(c.fewest, count);
        c.most = std::max(c.most, count);
    }
    return c;
}

// Reads every information record of every module of the list, as a front end's first look does:
// the module, its controllers, LUNs, drive groups and drives. False when a module's own record
// cannot be read; the other records' failures only count as read.
bool ReadAllRecords() {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ModuleList(&list, 0, &count) != kOk) return false;
    for (std::uint16_t position = 0; position < count; ++position) {
        ComponentRecord module;
        if (ModuleInfo(&module, position, 1) != kOk) return false;
        const char* name = module.name;
        ComponentRecord r;
        for (std::uint16_t index = 0; index < 2; ++index)
            if ((module.contains.controllers >> index) & 1u) ControllerInfo(&r, name, index, 1);
        for (std::uint16_t lun = 0; lun < 32; ++lun)
            if (GetBitsInSet(&module.contains.luns, 1, lun)) UnitInfo(&r, name, lun, 1);
        for (std::uint16_t group = 0; group < 64; ++group)
            if (GetBitsInSet(module.contains.groups, 1, group)) GroupInfo(&r, name, group, 1);
        for (std::uint16_t location = 0; location < 256; ++location)
            if (wGetBitsInSet(module.contains.drives, 1, location))
                DriveInfo(&r, name, location, 1);
    }
    return true;
}

// Runs the health check of every module of the list through its model family. False when a
// check cannot run; what it finds does not matter here.
bool CheckAllModules() {
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (ModuleList(&list, 0, &count) != kOk) return false;
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < count; ++i) names.emplace_back(list[i].name);
    std::vector<HcrEntry> records(kHcrMaxRecords);
    for (const std::string& name : names) {
        std::uint16_t found = 0;
        if (CallFamilySlot(name.c_str(), &RaidSwitchRow::healthCheck, name.c_str(), &found,
                           records.data()) != kOk)
            return false;
    }
    return true;
}

// Runs `work` and notes its commands and library processor time in `phase`.
template <typename Work>
void Measure(const std::string& arrays, int modules, Phase& phase, Work work) {
    const std::size_t commandsBefore = CountCommands(arrays, modules).total;
    const std::uint64_t cpuBefore = CpuNanoseconds();
    const std::uint64_t emulationBefore = standin::EmulationCpuNanoseconds();
    phase.ok = work();
    const std::uint64_t cpu = CpuNanoseconds() - cpuBefore;
    const std::uint64_t emulation = standin::EmulationCpuNanoseconds() - emulationBefore;
    phase.libraryCpuNs = cpu > emulation ? cpu - emulation : 0;
    phase.commands = CountCommands(arrays, modules).total - commandsBefore;
}

// Runs one start-up in a child process on the host, then the records and the health check of
// every module, and returns what they cost.
bool RunStartUp(const std::string& root, const std::string& arrays, int modules,
                ChildReport& report) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return false;
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv(os::kHostRootVariable, root.c_str(), 1);
        ::setenv(standin::kArraysDirVariable, arrays.c_str(), 1);
        os::ReloadHost();
        char name[] = "startup_bench";
        char* argv[] = {name, nullptr};
        Argv = argv;
        auto start = std::chrono::steady_clock::now();
        const std::uint64_t cpuStart = CpuNanoseconds();
        VtStartUp();
        ChildReport r;
        Timing& t = r.startUp;
        t.cpuNs = CpuNanoseconds() - cpuStart;
        t.totalNs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count());
        t.emulationNs = standin::EmulationNanoseconds();
        t.emulationCpuNs = standin::EmulationCpuNanoseconds();
        r.startUpCommands = CountCommands(arrays, modules);
        Measure(arrays, modules, r.records, ReadAllRecords);
        Measure(arrays, modules, r.health, CheckAllModules);
        [[maybe_unused]] ssize_t w = ::write(pipeFd[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    bool ok = ::read(pipeFd[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<int> NumberList(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p != '\0';) {
        out.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (p == nullptr) break;
        ++p;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    std::vector<int> lockLines = {0, 50, 200};
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--locks") == 0 && i + 1 < argc) lockLines = NumberList(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (runs < 1) runs = 1;
    if (sizes.empty()) sizes = {1, 8, 32, 64};
    std::printf("%7s %6s %8s %8s %8s %8s %10s %10s %10s %10s | %8s %10s | %8s %10s\n", "modules",
                "locks", "commands", "per ctl", "ctl min", "ctl max", "wall ms", "lib cpu ms",
                "emu ms", "emu cpu ms", "rec/mod", "rec ms/mod", "hc/mod", "hc ms/mod");
    for (int modules : sizes) {
        for (int locks : lockLines) {
            std::vector<ChildReport> results;
            for (int run = 0; run < runs; ++run) {
                char hostDir[] = "/tmp/tvbench-host-XXXXXX";
                char arraysDir[] = "/tmp/tvbench-arrays-XXXXXX";
                if (::mkdtemp(hostDir) == nullptr || ::mkdtemp(arraysDir) == nullptr) return 1;
                ChildReport report;
                bool ok = MakeHost(hostDir, arraysDir, modules) &&
                          WriteForeignLocks(hostDir, locks) &&
                          RunStartUp(hostDir, arraysDir, modules, report) && report.records.ok &&
                          report.health.ok;
                std::error_code ec;
                fs::remove_all(hostDir, ec);
                fs::remove_all(arraysDir, ec);
                if (!ok) {
                    std::fprintf(stderr, "start-up with %d modules and %d lock lines failed\n",
                                 modules, locks);
                    return 1;
                }
                results.push_back(report);
            }
            std::sort(results.begin(), results.end(), [](const auto& x, const auto& y) {
                return LibraryCpuNs(x.startUp) < LibraryCpuNs(y.startUp);
            });
            const ChildReport& r = results[results.size() / 2];
            const Timing& timing = r.startUp;
            const Commands& commands = r.startUpCommands;
            const auto perModule = [modules](double value) { return value / modules; };
            std::printf("%7d %6d %8zu %8.1f %8zu %8zu %10.1f %10.1f %10.1f %10.1f | %8.1f %10.2f | "
                        "%8.1f %10.2f\n",
                        modules, locks, commands.total,
                        static_cast<double>(commands.total) / (2 * modules), commands.fewest,
                        commands.most, timing.totalNs / 1e6, LibraryCpuNs(timing) / 1e6,
                        timing.emulationNs / 1e6, timing.emulationCpuNs / 1e6,
                        perModule(static_cast<double>(r.records.commands)),
                        perModule(r.records.libraryCpuNs / 1e6),
                        perModule(static_cast<double>(r.health.commands)),
                        perModule(r.health.libraryCpuNs / 1e6));
            std::fflush(stdout);
        }
    }
    return 0;
}
