// Start-up benchmark: the time and the SCSI commands of the library start-up on one stand-in host
// with 1, 8, 32 and 64 emulated modules. Each start-up runs in a fresh process, as a program's
// would; the time inside the emulated devices is counted by the seam, the commands are read from
// the arrays' request logs.
#include "corelib/startup.h"
#include "solLib/output.h"
#include "standin/emu/array_state.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "standin/host/host.h"
#include "standin/seam/os.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Timing {
    std::uint64_t totalNs = 0;
    std::uint64_t emulationNs = 0;
};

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
        VtStartUp();
        Timing t;
        t.totalNs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count());
        t.emulationNs = os::EmulationNanoseconds();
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1, 8, 32, 64};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    }
    std::printf("%8s %12s %10s %12s %12s %12s %12s\n", "modules", "controllers", "commands",
                "per ctl", "total ms", "library ms", "emulated ms");
    for (int modules : sizes) {
        char hostDir[] = "/tmp/tvbench-host-XXXXXX";
        char arraysDir[] = "/tmp/tvbench-arrays-XXXXXX";
        if (::mkdtemp(hostDir) == nullptr || ::mkdtemp(arraysDir) == nullptr) return 1;
        Timing timing;
        bool ok = MakeHost(hostDir, arraysDir, modules) && RunStartUp(hostDir, arraysDir, timing);
        std::size_t commands = 0;
        for (int i = 0; i < modules && ok; ++i)
            commands += standin::ReadRequestLog(
                            standin::ArrayDirectory(arraysDir, "bench" + std::to_string(i)))
                            .size();
        std::error_code ec;
        fs::remove_all(hostDir, ec);
        fs::remove_all(arraysDir, ec);
        if (!ok) {
            std::fprintf(stderr, "start-up with %d modules failed\n", modules);
            return 1;
        }
        const int controllers = 2 * modules;
        std::printf("%8d %12d %10zu %12.1f %12.1f %12.1f %12.1f\n", modules, controllers, commands,
                    static_cast<double>(commands) / controllers, timing.totalNs / 1e6,
                    (timing.totalNs - timing.emulationNs) / 1e6, timing.emulationNs / 1e6);
    }
    return 0;
}
