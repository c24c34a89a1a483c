/*
 * Gives each test a host directory of its own, points this process at it through the host root
 * variable, and runs built programs in child processes. SetUp creates the host and then resets the
 * process state; moving to another host or recreating it ends with the same reset, so that state
 * kept from the previous host is dropped. The sleep gate, the sleep log and the clock are files
 * under the host root, through which a test steers and observes other processes of that host.
 * Programs run to their end with their standard streams on temporary files.
 */
#include "tests/support/test_host.h"

#include "corelib/library/state.h"
#include "platform/os.h"
#include "standin/seam/host_clock.h"
#include "standin/seam/host_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

void ResetProcessState() {
    os::ReloadHost();
    ResetLibraryState();
}

standin::HostOptions TestHostOptions() {
    standin::HostOptions options;
    options.completeParams = false;
    return options;
}

void StandinHostTest::SetUp() {
    char dir[] = "/tmp/tvhost-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    // Kept apart from root_, which may later move to a subdirectory; teardown removes this
    // directory and with it the hosts made inside.
    tempDir_ = dir;
    std::string error;
    ASSERT_TRUE(standin::CreateHost(root_, TestHostOptions(), &error)) << error;
    ::setenv(os::kHostRootVariable, root_.c_str(), 1);
    ResetProcessState();
}

void StandinHostTest::TearDown() {
    ::unsetenv(os::kHostRootVariable);
    ResetProcessState();
    std::error_code ec;
    // With an error code given, a failed removal is reported there instead of thrown out of the
    // teardown.
    std::filesystem::remove_all(tempDir_, ec);
}

void StandinHostTest::MoveToHostNamed(const std::string& name) {
    root_ = tempDir_ + "/" + name;
    std::string error;
    ASSERT_TRUE(standin::CreateHost(root_, TestHostOptions(), &error)) << error;
    ::setenv(os::kHostRootVariable, root_.c_str(), 1);
    ResetProcessState();
}

void StandinHostTest::RecreateHost(const standin::HostOptions& options) {
    std::error_code ec;
    // The path stays the same, so the environment variable set earlier names the new host too.
    std::filesystem::remove_all(root_, ec);
    std::filesystem::create_directories(root_, ec);
    std::string error;
    ASSERT_TRUE(standin::CreateHost(root_, options, &error)) << error;
    ResetProcessState();
}

std::string StandinHostTest::ReadFile(const std::string& systemPath) const {
    return standin::ReadHostFile(root_, systemPath);
}

void StandinHostTest::WriteFile(const std::string& systemPath, const std::string& text) const {
    ASSERT_TRUE(standin::WriteHostFile(root_, systemPath, text));
}

void StandinHostTest::HoldSleepsFrom(int n) const {
    WriteFile(standin_files::kSleepGate, std::to_string(n) + "\n");
}

void StandinHostTest::LiftSleepGate() const {
    std::filesystem::remove(Real(standin_files::kSleepGate));
}

int StandinHostTest::LoggedWith(const std::string& text) const {
    int count = 0;
    for (const auto& record : standin::ReadSysLog(root_))
        if (record.text.find(text) != std::string::npos) ++count;
    return count;
}

int StandinHostTest::SleepsOf(pid_t pid) const {
    std::istringstream lines(ReadFile(standin_files::kSleepLog));
    // The tab closes the number: without it, process 12 would also count the lines of process 123.
    const std::string prefix = std::to_string(pid) + "\t";
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

ProgramResult StandinHostTest::Tool(const std::vector<std::string>& words) {
    return RunBuiltProgram("standin", words, "");
}

void HoldHostClock(const std::string& root) {
    standin_clock::HostClock clock;
    const std::string path = root + standin_files::kClock;
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&clock), sizeof clock);
    // The real time is shifted by the virtual sleeps before it is compared with the host's time.
    // With now 1000, slept 50 and a real time of 900, real is 950, the larger is 1000 and the
    // clock is set to 87400; slept is written back unchanged.
    const std::int64_t real = static_cast<std::int64_t>(std::time(nullptr)) + clock.slept;
    WriteHostClock(root, std::max(clock.now, real) + 24 * 60 * 60, clock.slept);
}

void WriteHostClock(const std::string& root, std::int64_t now, std::int64_t slept) {
    const standin_clock::HostClock clock{now, slept};
    const std::string path = root + standin_files::kClock;
    // Written whole under another name and renamed into place: no process finds it short.
    const std::string written = path + ".held";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&clock), sizeof clock);
        ASSERT_TRUE(out.flush()) << written;
    }
    // Both names lie in one directory, so the rename stays on one file system and replaces the old
    // file in a single step.
    ASSERT_EQ(std::rename(written.c_str(), path.c_str()), 0) << path;
}

bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The condition is looked at before the deadline, so one that already holds returns true
    // without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string BuiltProgramPath(const std::string& program) {
    return std::string(TV_BIN_DIR) + "/" + program;
}

namespace {
std::string Drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}
}  // namespace

namespace {

// Runs the program at `path`; TV_HOST_ROOT is set to hostRoot, or unset when there is none.
ProgramResult RunProgram(std::string path, const std::vector<std::string>& args,
                         const std::optional<std::string>& hostRoot,
                         const std::string& stdinText) {
    ProgramResult result;
    char outName[] = "/tmp/tvout-XXXXXX";
    char errName[] = "/tmp/tverr-XXXXXX";
    char inName[] = "/tmp/tvin-XXXXXX";
    int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName), inFd = ::mkstemp(inName);
    if (outFd < 0 || errFd < 0 || inFd < 0) return result;
    // The input is stored whole before the fork, and the output goes to files too, so neither side
    // can block on a full pipe while the parent waits.
    [[maybe_unused]] ssize_t w = ::write(inFd, stdinText.data(), stdinText.size());
    ::lseek(inFd, 0, SEEK_SET);

    std::vector<char*> argv{path.data()};
    // execv takes pointers to mutable characters, so the arguments are copied; the copies must
    // stay unchanged once argv points into them.
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Changed in the child only, so the test's own host stays selected in this process.
        if (!hostRoot) ::unsetenv(os::kHostRootVariable);
        else ::setenv(os::kHostRootVariable, hostRoot->c_str(), 1);
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    // The child shared these file offsets and left them at the end of its output, hence the rewind
    // before reading.
    result.out = Drain(outFd);
    result.err = Drain(errFd);
    for (int fd : {outFd, errFd, inFd}) ::close(fd);
    for (const char* name : {outName, errName, inName}) ::unlink(name);
    return result;
}

}  // namespace

ProgramResult RunBuiltProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& hostRoot, const std::string& stdinText) {
    return RunProgram(BuiltProgramPath(program), args,
                      hostRoot.empty() ? std::nullopt : std::optional<std::string>(hostRoot),
                      stdinText);
}

ProgramResult RunBuiltProgramWithHostRoot(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& hostRoot) {
    // The string converts to an optional that holds a value even when the string is empty, so the
    // variable is set rather than unset.
    return RunProgram(BuiltProgramPath(program), args, hostRoot, "");
}

ProgramResult RunProgramAt(const std::string& path, const std::vector<std::string>& args) {
    return RunProgram(path, args, std::nullopt, "");
}

}  // namespace testsupport
