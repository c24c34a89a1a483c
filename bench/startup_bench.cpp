// Start-up benchmark: the time and the SCSI commands of the library start-up on one stand-in host
// with 1, 8, 32 and 64 emulated modules, each with a LUN-lock table that is empty or holds 50 or
// 200 lines of other hosts' LUNs. Each start-up runs in a fresh process, as a program's would; the
// time inside the emulated devices (and the seam's check of whether a path is an emulated node)
// is counted by the seam, the rest of the process's processor time is the library's; the
// commands are read from the arrays' request logs.
//
//   startup_bench [--locks N,N,...] [--runs N] [MODULES...]
//
// With --runs, each case is run N times and the run of the median library time is shown (the
// figures of a shared machine vary from run to run).
#include "corelib/startup.h"
#include "solLib/output.h"
#include "standin/emu/array_state.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "standin/host/host.h"
#include "standin/seam/os.h"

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

// Runs one start-up in a child process on the host and returns its timing.
bool RunStartUp(const std::string& root, const std::string& arrays, Timing& timing) {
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
        Timing t;
        t.cpuNs = CpuNanoseconds() - cpuStart;
        t.totalNs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count());
        t.emulationNs = os::EmulationNanoseconds();
        t.emulationCpuNs = os::EmulationCpuNanoseconds();
        [[maybe_unused]] ssize_t w = ::write(pipeFd[1], &t, sizeof t);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    bool ok = ::read(pipeFd[0], &timing, sizeof timing) == static_cast<ssize_t>(sizeof timing);
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The commands of one start-up: in all, and the fewest and most any controller received.
struct Commands {
    std::size_t total = 0;
    std::size_t fewest = 0, most = 0;
};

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
    std::printf("%7s %6s %8s %8s %8s %8s %10s %10s %10s %10s\n", "modules", "locks", "commands",
                "per ctl", "ctl min", "ctl max", "wall ms", "lib cpu ms", "emu ms", "emu cpu ms");
    for (int modules : sizes) {
        for (int locks : lockLines) {
            std::vector<std::pair<Timing, Commands>> results;
            for (int run = 0; run < runs; ++run) {
                char hostDir[] = "/tmp/tvbench-host-XXXXXX";
                char arraysDir[] = "/tmp/tvbench-arrays-XXXXXX";
                if (::mkdtemp(hostDir) == nullptr || ::mkdtemp(arraysDir) == nullptr) return 1;
                Timing timing;
                bool ok = MakeHost(hostDir, arraysDir, modules) &&
                          WriteForeignLocks(hostDir, locks) &&
                          RunStartUp(hostDir, arraysDir, timing);
                const Commands commands = ok ? CountCommands(arraysDir, modules) : Commands{};
                std::error_code ec;
                fs::remove_all(hostDir, ec);
                fs::remove_all(arraysDir, ec);
                if (!ok) {
                    std::fprintf(stderr, "start-up with %d modules and %d lock lines failed\n",
                                 modules, locks);
                    return 1;
                }
                results.emplace_back(timing, commands);
            }
            std::sort(results.begin(), results.end(), [](const auto& x, const auto& y) {
                return LibraryCpuNs(x.first) < LibraryCpuNs(y.first);
            });
            const auto& [timing, commands] = results[results.size() / 2];
            std::printf("%7d %6d %8zu %8.1f %8zu %8zu %10.1f %10.1f %10.1f %10.1f\n", modules,
                        locks, commands.total, static_cast<double>(commands.total) / (2 * modules),
                        commands.fewest, commands.most, timing.totalNs / 1e6,
                        LibraryCpuNs(timing) / 1e6, timing.emulationNs / 1e6,
                        timing.emulationCpuNs / 1e6);
            std::fflush(stdout);
        }
    }
    return 0;
}
