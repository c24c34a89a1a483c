// Timed-identify benchmark: the processor time (user and system) of the stand-in tool's timed
// identify of one drive, "standin identify ROOT MODULE drives 1:0 --seconds N", on a fresh
// stand-in host with virtual time and the default array. The identify asks after the drive 256
// times a second of the host's clock and sleeps a second of it between, so its cost is mostly that
// of the questions, the clock and the emulated drive; the real time it takes is mostly its yields.
//
//   identify_bench [--tool PATH] [--seconds N] [--runs N]
//
// --tool names the stand-in tool to measure (default: the one built beside this program), so that
// two builds can be compared on one machine; each of the --runs (default 5) is a fresh process,
// and the median is shown with every run (the figures of a shared machine vary from run to run).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    int status = -1;  // the exit status; -1 when it did not exit normally
    double cpuSeconds = 0;  // user and system time
    double realSeconds = 0;
    std::string out;
};

// Runs the tool with `args`, its output in a file, and measures it.
Run RunTool(const std::string& tool, const std::vector<std::string>& args, const fs::path& out) {
    Run run;
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(126);
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    if (child < 0) return run;
    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    run.out = text.str();
    return run;
}

// A positive number of at most `most`, or 0 for a malformed one.
long PositiveNumber(const char* text, long most) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= most ? value : 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: identify_bench [--tool PATH] [--seconds N (at most 3600)] [--runs N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tool = (fs::canonical("/proc/self/exe").parent_path() / "standin").string();
    long seconds = 600, runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("usage: identify_bench [--tool PATH] [--seconds N (at most 3600)] [--runs N]\n");
            return 0;
        }
        if (a == "--tool" && i + 1 < argc) {
            tool = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            if ((seconds = PositiveNumber(argv[++i], 3600)) == 0) return Usage();
        } else if (a == "--runs" && i + 1 < argc) {
            if ((runs = PositiveNumber(argv[++i], 1000)) == 0) return Usage();
        } else {
            return Usage();
        }
    }
    char dirName[] = "/tmp/tvidbench-XXXXXX";
    if (::mkdtemp(dirName) == nullptr) return 1;
    const fs::path dir = dirName;
    const std::string root = (dir / "host").string();
    ::setenv("TV_ARRAYS_DIR", (dir / "arrays").c_str(), 1);
    fs::create_directories(dir / "arrays");
    const fs::path out = dir / "out";
    const std::vector<std::vector<std::string>> setUp = {
        {"host", "create", root},
        {"array", "create", "demo"},
        {"array", "attach", "demo", root, "a=c1t5", "b=c2t5"},
        {"modules", root},
    };
    for (const auto& words : setUp) {
        const Run run = RunTool(tool, words, out);
        if (run.status != 0) {
            std::fprintf(stderr, "identify_bench: %s %s failed:\n%s", tool.c_str(),
                         words[0].c_str(), run.out.c_str());
            fs::remove_all(dir);
            return 1;
        }
    }
    std::printf("Timed identify of one drive for %ld seconds of the host's clock (%s)\n", seconds,
                tool.c_str());
    std::printf("  run   processor s   real s\n");
    std::vector<double> cpu;
    for (long r = 0; r < runs; ++r) {
        const Run run = RunTool(tool, {"identify", root, "standin_001", "drives", "1:0", "--seconds",
                                       std::to_string(seconds)},
                                out);
        if (run.status != 0) {
            std::fprintf(stderr, "identify_bench: the identify failed:\n%s", run.out.c_str());
            fs::remove_all(dir);
            return 1;
        }
        std::printf("  %3ld   %11.3f   %6.2f\n", r + 1, run.cpuSeconds, run.realSeconds);
        cpu.push_back(run.cpuSeconds);
    }
    std::sort(cpu.begin(), cpu.end());
    const double median = cpu[cpu.size() / 2];
    std::printf("median processor time: %.3f s, %.1f us per second of the host's clock\n", median,
                median / static_cast<double>(seconds) * 1e6);
    fs::remove_all(dir);
    return 0;
}
