// "standin host create --force" as a user runs it on a host that has been worked with: the host
// comes out as "host create" makes it in an empty folder, while the arrays keep their state and a
// folder that is no stand-in host, or that holds arrays, or a host that a command still runs on,
// is left as it is.
#include "standin/host/host.h"
#include "standin/seam/host_files.h"
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::RunBuiltProgram;

// Everything under a folder: each path (relative) with its kind, and a file's permissions and text
// or a link's target. Links are not followed.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(e.path(), folder).string();
        const auto status = e.symlink_status();
        std::ostringstream what;
        what << std::oct << static_cast<unsigned>(status.permissions()) << " ";
        if (fs::is_symlink(status)) {
            what << "link " << fs::read_symlink(e.path()).string();
        } else if (fs::is_directory(status)) {
            what << "folder";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            what << "file of " << text.str().size() << " bytes, hash "
                 << std::hash<std::string>{}(text.str());
        }
        tree[path] = what.str();
    }
    return tree;
}

void Empty(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
}

// Whether the process is waiting for a lock: the kernel lists a blocked lock request with "->"
// and the waiter's process id.
bool WaitsForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, owner;
        if (fields >> number >> arrow >> kind >> mode >> access >> owner && arrow == "->" &&
            owner == std::to_string(pid))
            return true;
    }
    return false;
}

// Whether the process is asleep in a call that waits for time to pass or for nothing in
// particular (a sleep, a pause, a poll): what a command that retries instead of answering does.
bool Sleeps(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    if (!(in >> first) || first.empty() || first.find_first_not_of("0123456789") != first.npos)
        return false;  // running, or ended
    const long call = std::stol(first);
    // The calls a sleep, a pause or a poll makes (the older ones where the machine has them).
    const long sleepingCalls[] = {SYS_nanosleep, SYS_clock_nanosleep, SYS_pselect6, SYS_ppoll,
#if defined(SYS_select) && defined(SYS_poll) && defined(SYS_pause)
                                  SYS_select, SYS_poll, SYS_pause
#endif
    };
    for (const long sleeping : sleepingCalls)
        if (call == sleeping) return true;
    return false;
}

// How "host create --force" answered on a host that a command holds, or what it did instead.
struct ForceAnswer {
    bool ended = false;
    int exitStatus = -1;
    std::string err;
    std::string instead;  // what it did instead of answering, when it did not end
};

// Runs "host create ROOT --force" while a command holds the host: it refuses at once. One that
// waits for the host instead is stopped and named, as soon as the kernel shows it waiting for a
// lock or asleep between tries, or after some seconds of waiting otherwise, so that the test
// fails saying so instead of at the test's time-out.
ForceAnswer ForceWhileHeld(const std::string& root) {
    constexpr auto kBound = std::chrono::seconds(30);
    testsupport::Background force("standin", {"host", "create", root, "--force"});
    const auto end = std::chrono::steady_clock::now() + kBound;
    ForceAnswer answer;
    while (!force.Ended()) {
        if (WaitsForALock(force.Pid()))
            answer.instead = "it waited for a lock on the host instead of refusing";
        else if (Sleeps(force.Pid()))
            answer.instead = "it slept, to try again, instead of refusing";
        else if (std::chrono::steady_clock::now() > end)
            answer.instead = "it had not answered after " + std::to_string(kBound.count()) +
                             " seconds";
        if (!answer.instead.empty()) {
            ::kill(force.Pid(), SIGKILL);
            force.Wait();
            answer.instead = "host create --force on a host a command holds: " + answer.instead;
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = force.Wait();
    answer.ended = true;
    answer.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.err = force.Err();
    return answer;
}

class HostRecreateTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        char dir[] = "/tmp/tvforce-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        scratch_ = dir;
        host_ = scratch_ + "/host";
        outside_ = scratch_ + "/outside";
        fs::create_directories(outside_);
        std::ofstream(outside_ + "/kept") << "not the host's\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
        ArrayHostTest::TearDown();
    }
    static testsupport::ProgramResult Run(const std::vector<std::string>& words) {
        return RunBuiltProgram("standin", words, "");
    }
    // "host create" of the host with these options, and more words.
    std::vector<std::string> Create(std::vector<std::string> options,
                                    const std::vector<std::string>& more = {}) const {
        options.insert(options.begin(), {"host", "create", host_});
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }
    std::string scratch_, host_, outside_;
};

TEST_F(HostRecreateTest, ForceMakesTheHostAsInAnEmptyFolderAndLeavesTheArrays) {
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"--sparse-params"}, {"--sparse-params", "--hostname", "other", "--real-time"}};
    for (const auto& options : optionSets) {
        SCOPED_TRACE(options.empty() ? std::string("no options") : options[0]);
        Empty(scratch_);
        fs::create_directories(outside_);
        std::ofstream(outside_ + "/kept") << "not the host's\n";
        const std::string array = "force" + std::to_string(options.size());

        // A host worked with: a complete one with the default array attached and registered, a
        // driver node, the lock lines a killed download leaves, and the user's own files.
        ASSERT_EQ(Run({"host", "create", host_}).exitStatus, 0);
        ASSERT_EQ(Run({"array", "create", array}).exitStatus, 0);
        ASSERT_EQ(Run({"array", "attach", array, host_, "a=c1t5", "b=c2t5"}).exitStatus, 0);
        ASSERT_EQ(Run({"pexa", "create", host_}).exitStatus, 0);
        const std::string module = ModuleNameOn(host_);
        const std::string idA = Model(standin::ArrayDirectory(arraysDir_, array)).controllers[0].id;
        std::ofstream(host_ + "/etc/raid/lunlocks", std::ios::app)
            << "7AB700010005~0~1~" << idA << "\n";
        auto locked = Run({"lun", "tune", host_, module, "0", "--rate", "2"});
        ASSERT_EQ(locked.exitStatus, 1);
        ASSERT_NE(locked.err.find("status 23"), std::string::npos) << locked.err;
        std::ofstream(host_ + "/notes.txt") << "mine\n";
        fs::create_directories(host_ + "/etc/raid/mine/deep");
        std::ofstream(host_ + "/etc/raid/mine/deep/file") << "mine too\n";
        fs::create_directory_symlink(outside_, host_ + "/etc/raid/link");
        ASSERT_TRUE(fs::exists(host_ + "/etc/raid/mnf"));
        const std::string arrayDir = standin::ArrayDirectory(arraysDir_, array);
        const auto arrayBefore = Tree(arrayDir);

        auto forced = Run(Create(options, {"--force"}));
        ASSERT_EQ(forced.exitStatus, 0) << forced.err;
        const auto recreated = Tree(host_);

        Empty(host_);
        ASSERT_EQ(Run(Create(options)).exitStatus, 0);
        EXPECT_EQ(recreated, Tree(host_));
        if (options.empty()) {
            EXPECT_TRUE(recreated.count("etc/raid/nvsram/default.def"));
        } else {
            EXPECT_FALSE(recreated.count("etc/raid/nvsram/default.def"));
        }
        // What lay behind the link, and the array, are as they were.
        EXPECT_EQ(Tree(outside_).size(), 1u);
        EXPECT_EQ(Tree(outside_), (std::map<std::string, std::string>{
                                      {"kept", Tree(outside_)["kept"]}}));
        std::ifstream kept(outside_ + "/kept");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not the host's\n");
        EXPECT_EQ(Tree(arrayDir), arrayBefore);

        // Attached again, the LUN is no longer held by the lines of the old host.
        ASSERT_EQ(Run({"array", "attach", array, host_, "a=c1t5", "b=c2t5"}).exitStatus, 0);
        const std::string again = ModuleNameOn(host_);
        auto tuned = Run({"lun", "tune", host_, again, "0", "--rate", "2"});
        EXPECT_EQ(tuned.exitStatus, 0) << tuned.err;
    }
}

// A command running on the host (a timed identify, held at its first sleep on the host's clock)
// keeps "--force" from removing anything; once it has ended, or was killed, the host is made anew
// and whole.
TEST_F(HostRecreateTest, ForceRemovesNothingWhileACommandRunsOnTheHost) {
    ASSERT_EQ(Run({"array", "create", "busy"}).exitStatus, 0);
    ASSERT_EQ(Run({"host", "create", host_}).exitStatus, 0);
    const std::string sleeps = host_ + standin_files::kSleepLog;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the command killed" : "the command ended");
        ASSERT_EQ(Run({"array", "attach", "busy", host_, "a=c1t5", "b=c2t5"}).exitStatus, 0);
        ASSERT_TRUE(standin::WriteHostFile(host_, standin_files::kSleepGate, "1\n"));
        testsupport::Background identify(
            "standin", {"identify", host_, ModuleNameOn(host_), "module", "--seconds", "20"});
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            std::ifstream in(sleeps);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind(std::to_string(identify.Pid()) + "\t", 0) == 0) return true;
            return identify.Ended();
        }));
        ASSERT_FALSE(identify.Ended()) << identify.Err();
        const auto before = Tree(host_);
        const ForceAnswer refused = ForceWhileHeld(host_);
        ASSERT_TRUE(refused.ended) << refused.instead;
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_EQ(refused.err, "standin: a command still runs on " + host_ +
                                   ": nothing was removed (run host create --force again once it "
                                   "has ended)\n");
        EXPECT_EQ(Tree(host_), before);

        if (killed) {
            ASSERT_EQ(::kill(identify.Pid(), SIGKILL), 0);
            identify.Wait();
        } else {
            fs::remove(host_ + standin_files::kSleepGate);
            const int status = identify.Wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << identify.Err();
        }
        auto forced = Run({"host", "create", host_, "--force"});
        ASSERT_EQ(forced.exitStatus, 0) << forced.err;
        const auto recreated = Tree(host_);
        Empty(host_);
        ASSERT_EQ(Run({"host", "create", host_}).exitStatus, 0);
        EXPECT_EQ(recreated, Tree(host_));
    }
}

// A command of the tool that runs no program on the host (an attach, held where it waits for the
// host's attachments) keeps "--force" from removing anything too, and goes on to its end on the
// host it began on.
TEST_F(HostRecreateTest, ForceRemovesNothingWhileAnAttachWaitsOnTheHost) {
    ASSERT_EQ(Run({"array", "create", "waiting"}).exitStatus, 0);
    ASSERT_EQ(Run({"host", "create", host_}).exitStatus, 0);
    // A child holds the attachments until the test closes its pipe: the test reads every file of
    // the host, and closing a descriptor of the lock file would give back a lock of its own.
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(release[1]);
        const standin::HostAttachmentsLock attachments(host_);
        const char held = attachments.Error().empty() ? 'y' : 'n';
        char done;
        if (::write(ready[1], &held, 1) == 1) (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char held = 0;
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');
    testsupport::Background attach("standin", {"array", "attach", "waiting", host_, "a=c1t5"});
    // The attach holds the host once its shared lock on the host's lock file shows.
    const auto holdsHost = [&] {
        const int fd = ::open((host_ + standin_files::kHostLock).c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool holds = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 &&
                           lock.l_type == F_RDLCK && lock.l_pid == attach.Pid();
        if (fd >= 0) ::close(fd);
        return holds || attach.Ended();
    };
    EXPECT_TRUE(testsupport::WaitUntil(holdsHost));
    EXPECT_FALSE(attach.Ended()) << attach.Err();
    const auto before = Tree(host_);
    const ForceAnswer refused = ForceWhileHeld(host_);
    EXPECT_TRUE(refused.ended) << refused.instead;
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_EQ(Tree(host_), before);

    ::close(release[1]);
    ::waitpid(holder, nullptr, 0);
    const int status = attach.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << attach.Err();
    EXPECT_EQ(Run({"modules", host_}).out.find("1 module\n"), 0u);
}

TEST_F(HostRecreateTest, AFolderThatIsNoHostOrHoldsArraysIsRefused) {
    fs::create_directories(host_);
    std::ofstream(host_ + "/notes.txt") << "mine\n";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string error;
        std::string root = "";  // empty: the host's
        bool force = true;
    };
    const std::string hostArrays = host_ + "/arrays";
    const std::string store = scratch_ + "/store";
    const Case cases[] = {
        {"an array's store",
         [&] { ASSERT_EQ(Run({"array", "create", store}).exitStatus, 0); },
         "is the store of an array (" + store + "), which cannot hold a host: nothing was changed",
         store, false},
        {"an array's store, with --force", [] {}, "is none: nothing was changed", store},
        {"a folder in an array's store", [&] { fs::create_directories(store + "/sub"); },
         "lies in the store of an array (" + store + "), which cannot hold a host", store + "/sub",
         false},
        {"a folder in an array's store, with --force", [] {}, "lies in the store of an array (",
         store + "/sub"},
        {"a folder that is no host", [] {}, "is none: nothing was changed"},
        {"a host holding an array's store",
         [&] {
             ASSERT_EQ(Run({"host", "create", host_}).exitStatus, 0);
             fs::create_directories(host_ + "/mine");
             ASSERT_EQ(Run({"array", "create", host_ + "/mine/kept"}).exitStatus, 0);
         },
         "holds the store of the array"},
        {"a host holding the arrays directory",
         [&] {
             fs::remove_all(host_ + "/mine");
             fs::create_directories(hostArrays);
             ::setenv(standin::kArraysDirVariable, hostArrays.c_str(), 1);
         },
         "lies in the host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const std::string root = c.root.empty() ? host_ : c.root;
        const auto before = Tree(root);
        auto refused = Run(c.force ? std::vector<std::string>{"host", "create", root, "--force"}
                                   : std::vector<std::string>{"host", "create", root});
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_EQ(Tree(root), before);
    }
    ::setenv(standin::kArraysDirVariable, arraysDir_.c_str(), 1);

    // Without arrays in it the host is emptied, and an empty or missing folder is simply made one.
    fs::remove_all(hostArrays);
    EXPECT_EQ(Run({"host", "create", host_, "--force"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(host_ + "/notes.txt"));
    EXPECT_EQ(Run({"host", "create", scratch_ + "/new", "--force"}).exitStatus, 0);
    EXPECT_TRUE(fs::exists(scratch_ + "/new/.standin"));
}

}  // namespace
