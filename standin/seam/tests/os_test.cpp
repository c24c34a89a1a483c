#include "platform/os.h"

#include "standin/host/host.h"
#include "standin/seam/host_clock.h"
#include "standin/seam/host_files.h"
#include "standin/seam/host_platform.h"
#include "tests/support/test_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using SeamTest = testsupport::StandinHostTest;

TEST_F(SeamTest, PathsAreMappedOnceUnderTheHostRoot) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"absolute", "/etc/raid/vtparams", root_ + "/etc/raid/vtparams"},
        {"dev null stays", "/dev/null", "/dev/null"},
        {"relative stays", "lunlocks", "lunlocks"},
        {"already mapped", root_ + "/etc/raid", root_ + "/etc/raid"},
        {"root prefix of another name", root_ + "x/y", root_ + root_ + "x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::HostPath(c.in), c.out);
    }
    EXPECT_EQ(os::SystemPath(root_ + "/etc/raid/vtparams"), "/etc/raid/vtparams");
}

// A path as one word of a shell command: on a stand-in host the root put before it reaches the
// shell whole, whatever it holds; on a real host the path is given as it stands.
TEST_F(SeamTest, ShellPathsReachTheShellWholeWhateverTheRootHolds) {
    MoveToHostNamed("a b'c $HOME \"d\"");
    std::string command = "printf '%s|' ";
    command.append(os::ShellPath("/etc/raid/x y")).append(" ").append(os::ShellPath(root_ + "/tmp"));
    command.append(" > ").append(os::ShellPath("/out"));
    os::RunShell(command);
    EXPECT_EQ(ReadFile("/out"), root_ + "/etc/raid/x|y|" + root_ + "/tmp|")
        << "only the root is quoted: the rest is as the caller wrote it";
    EXPECT_EQ(os::ShellPath("/dev/null"), "/dev/null");
    EXPECT_EQ(os::ShellPath("relative"), "relative");
    ::unsetenv(os::kHostRootVariable);
    os::ReloadHost();
    EXPECT_EQ(os::ShellPath("/etc/raid/bin/vtscript"), "/etc/raid/bin/vtscript");
    ::setenv(os::kHostRootVariable, root_.c_str(), 1);
    os::ReloadHost();
}

TEST_F(SeamTest, FileCallsLandInsideTheHost) {
    int fd = os::Open("/etc/raid/probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(os::Write(fd, "x", 1), 1);
    os::Close(fd);
    EXPECT_TRUE(std::filesystem::exists(Real("/etc/raid/probe")));
    EXPECT_FALSE(std::filesystem::exists("/etc/raid/probe"));
    ASSERT_EQ(os::Rename("/etc/raid/probe", "/etc/raid/probe2"), 0);
    struct stat st {};
    EXPECT_EQ(os::Stat("/etc/raid/probe2", &st), 0);
    os::Dir dir("/etc/raid");
    ASSERT_TRUE(dir.IsOpen());
    bool seen = false;
    while (auto name = dir.Next()) seen = seen || *name == "probe2";
    EXPECT_TRUE(seen);
}

TEST_F(SeamTest, LinkTargetsComeBackAsSystemPaths) {
    // A link made by a tool outside the system holds the real (mapped) target.
    std::filesystem::create_symlink(Real("/opt/raid/vtparams"), Real("/etc/raid/abs"));
    std::filesystem::create_symlink("../../opt/raid/vtparams", Real("/etc/raid/rel"));
    char buf[512];
    ssize_t n = os::Readlink("/etc/raid/abs", buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "/opt/raid/vtparams");
    n = os::Readlink("/etc/raid/rel", buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "../../opt/raid/vtparams");
}

TEST_F(SeamTest, VirtualSleepAdvancesTheClockAndIsRecorded) {
    std::time_t before = os::Time();
    os::Sleep(60);
    os::Sleep(1);
    EXPECT_GE(os::Time() - before, 61);
    EXPECT_EQ(standin::VirtualSecondsSlept(), 61u);
    std::string sleeps = ReadFile("/.standin/sleeps");
    EXPECT_NE(sleeps.find("\t60\n"), std::string::npos);
}

// A host's processes share its clock: a sleep of one moves it for all. It catches up with real
// time when a process first reads it, and the time a process spends working does not move it, so
// that what a run sees does not depend on the machine's speed.
TEST_F(SeamTest, AHostsProcessesShareOneClockThatWorkDoesNotMove) {
    const std::time_t start = os::Time();
    const pid_t child = os::Fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        os::Sleep(100);
        os::ExitChild(0);
    }
    int status = 0;
    ASSERT_EQ(os::WaitPid(child, &status, 0), child);
    EXPECT_EQ(os::Time(), start + 100);
    // Working across a second of real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(os::Time(), start + 100);
    os::ReloadHost();  // as a new process of the host
    EXPECT_GE(os::Time(), start + 101);
    EXPECT_EQ(standin::VirtualSecondsSlept(), 0u);
}

// A real sleep cut short by signals (a user's repeated Ctrl-C during a download's poll) still
// lasts the whole time asked: a poll that came early would find the controller still resetting
// and cost a whole further poll. A timer interrupts the sleep every 0.2 s; the sleep must not end
// before its second is up on the monotonic clock (a floor the sleep guarantees, whatever the
// machine's load).
TEST_F(SeamTest, ARealSleepInterruptedBySignalsStillSleepsTheWholeTime) {
    standin::HostOptions options = testsupport::TestHostOptions();
    options.virtualTime = false;
    RecreateHost(options);
    static volatile std::sig_atomic_t interruptions = 0;
    interruptions = 0;
    struct sigaction action {}, saved {};
    action.sa_handler = [](int) { interruptions = interruptions + 1; };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
    const itimerval every{{0, 200000}, {0, 200000}}, off{};
    const auto start = std::chrono::steady_clock::now();
    ::setitimer(ITIMER_REAL, &every, nullptr);
    os::Sleep(1);
    const auto slept = std::chrono::steady_clock::now() - start;
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved, nullptr);
    EXPECT_GE(interruptions, 1);
    EXPECT_GE(slept, std::chrono::seconds(1));
}

// The host's clock file as a process of the host writes it; sleeps past the largest signed number
// come out negative, as a file rewritten by hand may hold them.
std::string ClockBytes(std::int64_t now, std::uint64_t slept) {
    const standin_clock::HostClock clock{now, static_cast<std::int64_t>(slept)};
    return std::string(reinterpret_cast<const char*>(&clock), sizeof clock);
}

// The time a host's clock file holds.
std::int64_t ClockFileTime(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    standin_clock::HostClock clock{-1, 0};
    in.read(reinterpret_cast<char*>(&clock), sizeof clock);
    return in ? clock.now : -1;
}

using standin_clock::kLatestClockFileTime;
using standin_clock::kLatestProcessTime;
using standin_clock::kMostSleptSeconds;

// A clock file cut short, overfilled or rewritten while a process holds the clock: one that is
// not a whole clock with a time of 0 to kLatestClockFileTime and sleeps of 0 to 2^31-1 seconds is
// taken as absent, and the clock starts again from the real time, noted in the host's system log;
// from there it runs on without a fault or an overflow, and the process that was ahead of the real
// time counts on from its own time, never stepping back.
TEST_F(SeamTest, AClockFileThatIsNoWholeClockStartsTheClockAgainFromTheRealTime) {
    struct Case {
        const char* name;
        std::string bytes;
        bool byRename;  // put in place under another name and renamed over the clock
        std::time_t kept;  // 0: taken as absent
        const char* note = ".standin/clock";  // what the system log says of it
    };
    const Case cases[] = {
        {"cut to nothing", "", false, 0},
        {"cut short", ClockBytes(1'800'000'000, 0).substr(0, 12), false, 0},
        {"overfilled", ClockBytes(1'800'000'000, 0) + "more", false, 0},
        {"a time written as text", "12345\n", false, 0},
        {"a time written as text, renamed into place", "12345\n", true, 0},
        {"a negative time", ClockBytes(-5, 0), false, 0},
        {"a time past 2^31-1", ClockBytes(std::int64_t{1} << 31, 0), false, 0,
         "held no usable clock (a time of 2147483648 seconds)"},
        {"a time near the largest", ClockBytes(INT64_MAX - 10, 0), false, 0},
        {"sleeps near the largest", ClockBytes(0, UINT64_MAX - 10), false, 0},
        {"sleeps past 2^31-1", ClockBytes(0, std::uint64_t{1} << 31), false, 0},
        // What sleeps make of a clock near its limit, noted as such.
        {"a time past the latest time kept", ClockBytes(kLatestProcessTime - 30, 0), false, 0,
         "clock: the host's clock passed its limit of 2130706431 (at 2147483617) and starts "
         "again from the real time"},
        {"2^31-1 itself", ClockBytes(kLatestProcessTime, 0), false, 0,
         "passed its limit of 2130706431 (at 2147483647)"},
        {"sleeps past 2^31-1 and a time past the latest time kept",
         ClockBytes(kLatestProcessTime - 30, std::uint64_t{1} << 31), false, 0,
         "held no usable clock (virtual sleeps of 2147483648 seconds)"},
        {"the latest time kept", ClockBytes(kLatestClockFileTime, 7), false, kLatestClockFileTime},
        {"a whole clock", ClockBytes(1'900'000'000, 7), false, 1'900'000'000},
    };
    const std::string clock = Real(standin_files::kClock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::ReloadHost();
        os::Sleep(1000);  // this process holds the clock, ahead of the real time
        const std::time_t ahead = os::Time();
        const int notes = LoggedWith(".standin/clock");
        const int told = LoggedWith(c.note);
        if (c.byRename) {
            std::ofstream(clock + ".new", std::ios::binary) << c.bytes;
            std::filesystem::rename(clock + ".new", clock);
        } else {
            std::ofstream(clock, std::ios::binary | std::ios::trunc) << c.bytes;
        }
        const std::time_t before = std::time(nullptr);
        const std::time_t now = os::Time();
        if (c.kept != 0) {
            EXPECT_EQ(now, c.kept);
            EXPECT_EQ(LoggedWith(".standin/clock"), notes);
        } else {
            EXPECT_GE(ClockFileTime(clock), before);
            EXPECT_LE(ClockFileTime(clock), std::time(nullptr));
            EXPECT_EQ(now, ahead);
            EXPECT_EQ(LoggedWith(".standin/clock"), notes + 1);
            EXPECT_EQ(LoggedWith(c.note), told + 1) << c.note;
        }
        EXPECT_EQ(std::filesystem::file_size(clock), 16u);
        os::Sleep(100);
        EXPECT_EQ(os::Time(), now + 100);
    }
}

// However near 2^31-1 the clock file, or the real time and the sleeps it holds, put the clock, a
// wait of a process ends after its seconds on the clock (a controller's reset, a timed identify).
// Sleeps that carry the host's clock past the latest time it keeps have it start again from the
// real time at its next reading, while the process that slept counts on from its own time, which
// stops at 2^31-1 only.
TEST_F(SeamTest, AWaitEndsOnTheClockWhateverTimeItsFileHolds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::time_t start;  // 0: the real time
    };
    const Case cases[] = {
        {"30 seconds below 2^31-1", ClockBytes(kLatestProcessTime - 30, 0), 0},
        {"sleeps that carry the real time past 2^31-1", ClockBytes(0, kMostSleptSeconds - 1000),
         kLatestClockFileTime},
        {"just below the latest time kept", ClockBytes(kLatestClockFileTime - 30, 0),
         kLatestClockFileTime - 30},
    };
    const std::string clock = Real(standin_files::kClock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(clock, std::ios::binary | std::ios::trunc) << c.bytes;
        os::ReloadHost();
        const std::time_t before = std::time(nullptr);
        const std::time_t start = os::Time();
        if (c.start != 0) {
            EXPECT_EQ(start, c.start);
        } else {
            EXPECT_GE(start, before);
            EXPECT_LE(start, std::time(nullptr));
        }
        for (int polls = 0; polls < 20 && os::Time() < start + 100; ++polls) os::Sleep(10);
        EXPECT_EQ(os::Time(), start + 100);
        os::ReloadHost();  // as a new process of the host
        EXPECT_LE(os::Time(), kLatestClockFileTime);
    }
    std::ofstream(clock, std::ios::binary | std::ios::trunc)
        << ClockBytes(kLatestClockFileTime - 100, 0);
    os::ReloadHost();
    os::Sleep(1u << 24);
    const int notes = LoggedWith(".standin/clock");
    const int bad = LoggedWith("held no usable clock");
    os::Sleep(60);  // the host's clock starts again from the real time as this sleep reads it
    // The stand-in wrote that time itself: the note says the clock passed its limit.
    EXPECT_EQ(LoggedWith(".standin/clock"), notes + 1);
    EXPECT_EQ(LoggedWith("clock: the host's clock passed its limit of 2130706431 (at " +
                         std::to_string(kLatestProcessTime - 100) + ")"),
              1);
    EXPECT_EQ(LoggedWith("held no usable clock"), bad);
    EXPECT_EQ(os::Time(), kLatestProcessTime - 40);
    os::Sleep(60);
    EXPECT_EQ(os::Time(), kLatestProcessTime);
}

// A clock file that is no plain file is never used: not a link (the clock is not written through
// it to a file outside the host), a folder or a pipe. The process keeps a clock of its own, notes
// it once in the host's system log, and its time neither steps back nor stops moving with its
// sleeps; once the file is a clock again, the process goes on with the host's clock.
TEST_F(SeamTest, AClockFileThatIsNoPlainFileIsNotUsedAndTimeGoesOn) {
    const std::string clock = Real(standin_files::kClock);
    const std::string outside = root_ + "-outside";
    struct Case {
        const char* name;
        std::function<void()> put;
    };
    const Case cases[] = {
        {"a link to a file outside the host",
         [&] {
             std::ofstream(outside) << "the user's own file, longer than a clock";
             std::filesystem::create_symlink(outside, clock);
         }},
        {"a link to nothing", [&] { std::filesystem::create_symlink(outside + "-none", clock); }},
        {"a folder", [&] { std::filesystem::create_directory(clock); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(clock.c_str(), 0644), 0); }},
    };
    os::Sleep(5000);  // the host's clock, ahead of the real time and of any process's own
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::ReloadHost();
        os::Sleep(1000);
        const std::time_t ahead = os::Time();
        const int notes = LoggedWith(".standin/clock");
        std::filesystem::remove_all(clock);
        c.put();
        const std::time_t now = os::Time();
        EXPECT_GE(now, ahead);
        os::Sleep(100);
        EXPECT_GE(os::Time(), now + 100);  // the process's own clock runs with the real time
        EXPECT_EQ(LoggedWith(".standin/clock"), notes + 1);
        if (std::filesystem::exists(outside)) {
            std::ifstream in(outside);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "the user's own file, longer than a clock");
        }
        std::filesystem::remove_all(clock);
        std::filesystem::remove(outside);
        EXPECT_GE(os::Time(), now + 100);  // a new clock, started from the real time
        EXPECT_TRUE(std::filesystem::is_regular_file(clock));
    }
}

TEST_F(SeamTest, TemporaryFilesAreUniqueAndStaySystemPaths) {
    std::string a = "/tmp/tvtestXXXXXX", b = "/tmp/tvtestXXXXXX";
    int fa = os::MakeTemp(a), fb = os::MakeTemp(b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("/tmp/tvtest", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(Real(a)));
    os::Close(fa);
    os::Close(fb);
}

TEST_F(SeamTest, HostNameIsSettableAndCanFail) {
    std::string name;
    ASSERT_TRUE(os::NodeName(name));
    EXPECT_EQ(name, "standin");
    standin::SetHostSetting(root_, "hostname", "alpha");
    os::ReloadHost();
    ASSERT_TRUE(os::NodeName(name));
    EXPECT_EQ(name, "alpha");
    standin::SetHostSetting(root_, "hostname_fails", "1");
    os::ReloadHost();
    EXPECT_FALSE(os::NodeName(name));
}

TEST_F(SeamTest, SystemLogRecordsGoToTheHostAndHonourTheMask) {
    os::SysLog("prog", LOG_NDELAY, LOG_USER, LOG_UPTO(LOG_ERR), LOG_ERR, "a %d\tline\n");
    os::SysLog("prog", LOG_NDELAY, LOG_USER, LOG_UPTO(LOG_ERR), LOG_INFO, "dropped");
    auto records = standin::ReadSysLog(root_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, "prog");
    EXPECT_EQ(records[0].facility, LOG_USER >> 3);
    EXPECT_EQ(records[0].priority, LOG_ERR);
    EXPECT_EQ(records[0].text, "a %d\tline\n");
}

TEST_F(SeamTest, ProgramsRunByArgumentVectorWithoutAShell) {
    WriteFile("/etc/raid/bin/echoargs",
              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$TV_HOST_ROOT/out\"\n");
    std::filesystem::permissions(Real("/etc/raid/bin/echoargs"), std::filesystem::perms::owner_all);
    int status = os::RunProgram({"/etc/raid/bin/echoargs", "a b", "$HOME", "'q'"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile("/out"), "[a b][$HOME]['q']");
    EXPECT_EQ(os::RunProgram({"/etc/raid/bin/missing"}), -1);
}

TEST_F(SeamTest, AProgramThatCannotBeExecutedIsNotStarted) {
    struct Case {
        const char* name;
        const char* text;
        int status;  // -1: not started
    };
    const Case cases[] = {
        {"missing interpreter", "#!/no/such/interpreter\n", -1},
        {"not a program", "\x7f" "ELF garbage", -1},
        {"runs and ends with 127", "#!/bin/sh\nexit 127\n", 127 << 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("/etc/raid/bin/prog", c.text);
        std::filesystem::permissions(Real("/etc/raid/bin/prog"), std::filesystem::perms::owner_all);
        EXPECT_EQ(os::RunProgram({"/etc/raid/bin/prog"}), c.status);
    }
}

}  // namespace
