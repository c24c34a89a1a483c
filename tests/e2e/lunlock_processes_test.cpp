// Several processes of one stand-in host keep each other off LUNs through the LUN-lock table.
// Each process is a child forked from the test; it starts with an empty lock list as a new process
// would, and the test steers it through pipes.
#include "corelib/lunlock.h"

#include "platform/os.h"
#include "standin/seam/host_platform.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr ControllerCoords kX{kCoordsValid, 1, 5};
constexpr const char* kTable = "/etc/raid/lunlocks";

// Reads one line from fd; "timeout" when none comes within WaitUntil's bound, "eof" when the
// writer is gone.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (true) {
        const bool readable = testsupport::WaitUntil([fd] {
            struct pollfd p {fd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        });
        if (!readable) return "timeout";
        if (::read(fd, &c, 1) != 1) return line.empty() ? "eof" : line;
        if (c == '\n') return line;
        line += c;
    }
}

// False when the line could not be written (the reader is gone).
bool WriteLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// One library process. Its body talks to the test with Say and Await.
class Process {
public:
    using Body = std::function<void(Process&)>;
    // The exit status of a child that gave up waiting for the test's word.
    static constexpr int kGaveUp = 3;

    explicit Process(const Body& body) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            in_ = down[0];
            out_ = up[1];
            ResetLunLockState();
            body(*this);
            os::ExitChild(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        in_ = up[0];
        out_ = down[1];
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            // Looked at before the pipes close, which would end a waiting child: one that ended
            // by itself before the test let it go ended by giving up.
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == kGaveUp) {
                ADD_FAILURE() << "process " << pid_ << " gave up waiting for the test's word";
            }
        }
        ::close(in_);
        ::close(out_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // In the child: report to the test, and wait for its word. A child that hears none (the test
    // gave up on it, or it waited past the bound) ends at once with kGaveUp, never going on as if
    // told.
    void Say(const std::string& text) { WriteLine(out_, text); }
    std::string Await() {
        const std::string word = ReadLine(in_);
        if (word == "timeout" || word == "eof") os::ExitChild(kGaveUp);
        return word;
    }
    // In the test: hear the child, and give it its word.
    std::string Hear() { return ReadLine(in_); }
    // A child that gave up has closed its end: the word fails the test (SIGPIPE is ignored while
    // the test runs) instead of ending the test's process without a word.
    void Tell(const std::string& text) {
        if (!WriteLine(out_, text))
            ADD_FAILURE() << "process " << pid_ << " is gone before it was told \"" << text << "\"";
    }

    // In the test: waits for the child's end; true when it exited normally, not by giving up.
    bool Join() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1;
    int out_ = -1;
};

std::string Text(Status status) { return std::to_string(status); }

std::string Text(Status status, std::uint64_t value) {
    return std::to_string(status) + " " + std::to_string(value);
}

// A status and the seconds this process has slept so far (taken after the call that gave the
// status has returned).
std::string Timed(Status status) { return Text(status, standin::VirtualSecondsSlept()); }

class LunLockProcessesTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &savedPipe_);
        // Every process of the host finds controller X at adapter 1, target 5, in module M.
        testsupport::ListController("X", 1, 5, 0xFF);
        testsupport::RegisterModule("M", "X", 0xFF, "", 0);
    }
    // The programs the later tests start find SIGPIPE as they would anywhere.
    void TearDown() override {
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
        StandinHostTest::TearDown();
    }

    // Waits until the process is held at its nth poll by the host's sleep gate.
    bool WaitForPolls(pid_t pid, int n) const {
        return testsupport::WaitUntil([&] { return SleepsOf(pid) >= n; });
    }

    // A process that takes a lock, reports, and waits for the word to release it (or, with
    // "exit", to end without releasing it).
    static Process::Body Holder(const char* name, std::uint16_t lun, std::int32_t kind) {
        return [=](Process& p) {
            p.Say(Text(LockLun(name, lun, kind)));
            if (p.Await() == "release") p.Say(Text(UnlockLun(name, lun)));
        };
    }

    struct sigaction savedPipe_ {};
};

TEST_F(LunLockProcessesTest, AnExclusiveLockRefusesOtherProcessesAtOnce) {
    Process a([](Process& p) {
        p.Say(Text(LockLun("X", 3, kLunLockExclusive)));
        p.Await();
        // Its own lock never blocks the holder.
        std::uint32_t kind = 0;
        p.Say(Timed(WaitLunUnlocked(&kX, 3)));
        p.Say(Text(IsLunLocked("X", 3, &kind)));
        p.Say(Text(LockLun("M.a", 3, kLunLockTransient)));
        p.Say(Text(LockLun("X", 3, kLunLockTransient)));
        // The other process's lock on LUN 4 blocks this one.
        p.Say(Timed(WaitLunUnlocked(&kX, 4)));
    });
    ASSERT_EQ(a.Hear(), "0");

    Process b([](Process& p) {
        std::uint32_t kind = 0;
        p.Say(Timed(WaitLunUnlocked(&kX, 3)));
        const Status status = IsLunLocked("M:3", 3, &kind);
        p.Say(Text(status, kind));
        p.Say(Text(LockLun("X", 3, kLunLockTransient)));
        p.Say(Text(LockLun("X", 4, kLunLockExclusive)));
        p.Await();
    });
    EXPECT_EQ(b.Hear(), "23 0") << "refused without a single poll";
    EXPECT_EQ(b.Hear(), "0 1");
    EXPECT_EQ(b.Hear(), "18");
    EXPECT_EQ(b.Hear(), "0");

    a.Tell("go");
    EXPECT_EQ(a.Hear(), "0 0");
    EXPECT_EQ(a.Hear(), "18");
    EXPECT_EQ(a.Hear(), "8") << "a module name is not a controller name";
    EXPECT_EQ(a.Hear(), "0");
    EXPECT_EQ(a.Hear(), "23 0");
    EXPECT_TRUE(a.Join());
    b.Tell("end");
    EXPECT_TRUE(b.Join());
    EXPECT_EQ(ReadFile(kTable), "7AB700010005~4~1~X\n7AB700010005~3~1~X\n");
}

TEST_F(LunLockProcessesTest, ATransientLockMakesOthersWaitUntilItIsReleased) {
    Process holder(Holder("X", 3, kLunLockTransient));
    ASSERT_EQ(holder.Hear(), "0");

    HoldSleepsFrom(3);
    Process waiter([](Process& p) {
        p.Say(Timed(WaitLunUnlocked(&kX, 3)));
    });
    ASSERT_TRUE(WaitForPolls(waiter.Pid(), 3));
    holder.Tell("release");
    EXPECT_EQ(holder.Hear(), "0");
    EXPECT_TRUE(holder.Join());
    LiftSleepGate();

    const std::string result = waiter.Hear();
    EXPECT_TRUE(waiter.Join());
    std::istringstream in(result);
    int status = -1;
    std::uint64_t slept = 0;
    in >> status >> slept;
    EXPECT_EQ(status, 0) << result;
    EXPECT_GE(slept, 3u);
    EXPECT_LT(slept, kLunLockPolls) << "it went on once the lock was released";
    EXPECT_EQ(static_cast<int>(slept), SleepsOf(waiter.Pid())) << "one second per poll";
    EXPECT_EQ(ReadFile(kTable), "");
}

TEST_F(LunLockProcessesTest, ALockWaitsForATransientLockAndOutlivesItsProcess) {
    Process holder(Holder("X", 4, kLunLockTransient));
    ASSERT_EQ(holder.Hear(), "0");

    HoldSleepsFrom(2);
    Process locker([](Process& p) {
        p.Say(Timed(LockLun("X", 4, kLunLockExclusive)));
    });
    ASSERT_TRUE(WaitForPolls(locker.Pid(), 2));
    holder.Tell("release");
    EXPECT_EQ(holder.Hear(), "0");
    EXPECT_TRUE(holder.Join());
    LiftSleepGate();
    const std::string result = locker.Hear();
    EXPECT_EQ(result.substr(0, 2), "0 ") << result;
    // The locker ends without releasing its lock: it stays and blocks every later process.
    EXPECT_TRUE(locker.Join());
    EXPECT_EQ(ReadFile(kTable), "7AB700010005~4~1~X\n");

    Process later([](Process& p) {
        p.Say(Text(LockLun("X", 4, kLunLockTransient)));
        p.Say(Timed(WaitLunUnlocked(&kX, 4)));
    });
    EXPECT_EQ(later.Hear(), "18");
    EXPECT_EQ(later.Hear(), "23 0");
    EXPECT_TRUE(later.Join());
}

TEST_F(LunLockProcessesTest, RecordsOfReleasedLocksArePrunedAndUnlockAllKeepsOthers) {
    Process first(Holder("X", 3, kLunLockExclusive));
    ASSERT_EQ(first.Hear(), "0");
    Process second(Holder("X", 6, kLunLockTransient));
    ASSERT_EQ(second.Hear(), "0");

    Process observer([](Process& p) {
        std::uint32_t kind = 0;
        while (p.Await() == "look") {
            const Status status = IsLunLocked("X", 3, &kind);
            const bool known = FindRecord(&kX, 3, nullptr) != nullptr;
            p.Say(Text(status, kind) + (known ? " known" : " gone"));
        }
        // This process takes two locks of its own and then releases all it holds.
        LockLun("X", 1, kLunLockExclusive);
        LockLun("X", 2, kLunLockTransient);
        p.Say(Text(UnlockAllLuns()));
    });
    observer.Tell("look");
    EXPECT_EQ(observer.Hear(), "0 1 known");

    first.Tell("release");
    EXPECT_EQ(first.Hear(), "0");
    EXPECT_TRUE(first.Join());
    observer.Tell("look");
    EXPECT_EQ(observer.Hear(), "0 0 gone") << "the ended process's record is dropped";

    observer.Tell("unlock all");
    EXPECT_EQ(observer.Hear(), "0");
    EXPECT_TRUE(observer.Join());
    EXPECT_EQ(ReadFile(kTable), "7AB700010005~6~2~X\n") << "only the other process's lock";
    second.Tell("release");
    EXPECT_EQ(second.Hear(), "0");
    EXPECT_TRUE(second.Join());
    EXPECT_EQ(ReadFile(kTable), "");
}

}  // namespace
