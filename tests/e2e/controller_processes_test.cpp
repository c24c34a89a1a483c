// Controller records seen from other processes: LUNs another process of the host holds locked,
// and a controller that stops answering, as the stand-in tool shows it to a user. A process that
// holds locks is a child forked from the test; it starts with an empty lock list, as a new process
// would, and keeps its locks until the test lets it go.
#include "corelib/info/controller.h"

#include "corelib/info/lun.h"
#include "corelib/library/families.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "platform/os.h"
#include "tests/support/array_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// A library process that takes locks, reports whether it got them, and releases them when the
// test closes the pipe it waits on.
class LockHolder {
public:
    explicit LockHolder(const std::function<Status()>& lock) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            ResetLunLockState();
            const char locked = lock() == kOk ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = ::write(up[1], &locked, 1);
            char c;
            while (::read(down[0], &c, 1) > 0) {
            }
            os::ExitChild(UnlockAllLuns() == kOk ? 0 : 1);
        }
        ::close(down[0]);
        ::close(up[1]);
        release_ = down[1];
        char c = 0;
        locked_ = ::read(up[0], &c, 1) == 1 && c == 'y';
        ::close(up[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Locked() const { return locked_; }
    // Lets the process release its locks and end; its exit status, -1 when it did not exit.
    int Release() {
        if (pid_ <= 0) return exit_;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
    }

private:
    pid_t pid_ = 0;
    int release_ = -1;
    bool locked_ = false;
    int exit_ = -1;
};

class ControllerProcessesTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
    }
    ListedArray array_;
};

TEST_F(ControllerProcessesTest, AListedControllerWhoseLunsAreAllLockedElsewhereIsStillRead) {
    // Both controllers active: LUNs 0 and 2 on A, LUN 1 on B. The other process locks A's LUNs;
    // commands to A then go through the node of B's LUN on A's path, and the record is whole.
    array_ = MakeListedArray("m1");
    const std::uint32_t lunsOfA = 0b101;
    LockHolder holder([&] { return LunLock(array_.idA.c_str(), &lunsOfA); });
    ASSERT_TRUE(holder.Locked());
    std::uint32_t kind = 0;
    ASSERT_EQ(IsLunLocked(array_.idA.c_str(), 2, &kind), kOk);
    ASSERT_EQ(kind, std::uint32_t(kLunLockExclusive));

    ComponentRecord r;
    ASSERT_EQ(ControllerInfo(&r, "m1", 0, 1), kOk);
    EXPECT_EQ(r.contains.luns, lunsOfA);
    EXPECT_STREQ(r.stateText, "Optimal");
    EXPECT_STREQ(r.parms.controller.modeText, "Active");
    EXPECT_NE(r.contains.groups[0], 0u);
    EXPECT_STREQ(r.parms.controller.vendor, "STANDIN ");
    EXPECT_EQ(holder.Release(), 0);
}

TEST_F(ControllerProcessesTest, AListedControllerWithNoUnlockedRoadFailsWithTheLockStatus) {
    // Every LUN is A's, so no node on A's path is free of the other process's locks. A keeps its
    // listed LUN set (no lock search is made for it), and its redundant-controller page cannot be
    // read: the command layer's status is returned with the record filled up to the LUNs.
    array_ = MakeListedArray("m1", "controller a; controller b; lun 0 owner=a; lun 1 owner=a");
    const std::uint32_t luns = 0b11;
    LockHolder holder([&] { return LunLock("m1", &luns); });
    ASSERT_TRUE(holder.Locked());

    ComponentRecord r;
    EXPECT_EQ(ControllerInfo(&r, "m1", 0, 1), kLunLocked);
    EXPECT_STREQ(r.name, array_.idA.c_str());
    EXPECT_EQ(r.kind, kKindController);
    EXPECT_EQ(r.belongsTo.modules[0], 1u);
    EXPECT_EQ(r.parms.controller.active, 1u);
    EXPECT_EQ(r.contains.luns, luns);
    EXPECT_STREQ(r.stateText, "");
    EXPECT_EQ(r.contains.groups[0], 0u);
    EXPECT_EQ(r.parms.controller.vendor[0], '\0');

    // B owns no LUN; its own LUNs 0 and 1 are not locked, so B is described as usual.
    ComponentRecord b;
    ASSERT_EQ(ControllerInfo(&b, "m1", 1, 1), kOk);
    EXPECT_EQ(b.contains.luns, 0u);
    EXPECT_STREQ(b.stateText, "Optimal");

    // Once the other process lets go, A answers again.
    ASSERT_EQ(holder.Release(), 0);
    ASSERT_EQ(ControllerInfo(&r, "m1", 0, 1), kOk);
    EXPECT_STREQ(r.stateText, "Optimal");
}

TEST_F(ControllerProcessesTest, AControllerWithoutLunsIsLockedWhenNoLunOfItIsFreeForThisProcess) {
    // B owns no LUN: its LUN set is empty, so the locks on its LUNs 0-31 decide.
    struct Case {
        const char* name;
        std::uint32_t lockedElsewhere;
        std::uint32_t lockedHere;
        Status expected;
    };
    const Case cases[] = {
        {"every LUN locked by another process", 0xFFFFFFFFu, 0, kModuleLocked},
        {"LUN 0 left free", 0xFFFFFFFEu, 0, kOk},
        {"every LUN locked by this process", 0, 0xFFFFFFFFu, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ResetProcessState();
        SetVirtualServices();
        array_ = MakeListedArray(std::string("l") + std::to_string(&c - cases),
                                 "controller a; controller b mode=0; controller a mode=1; "
                                 "lun 0 owner=a; lun 1 owner=a");
        const std::string b = array_.idB;
        LockHolder holder([&] {
            return c.lockedElsewhere != 0 ? LunLock(b.c_str(), &c.lockedElsewhere) : kOk;
        });
        ASSERT_TRUE(holder.Locked());
        if (c.lockedHere != 0) {
            ASSERT_EQ(LunLock(b.c_str(), &c.lockedHere), kOk);
        }

        ComponentRecord r;
        EXPECT_EQ(ControllerInfo(&r, "m1", 1, 1), c.expected);
        EXPECT_STREQ(r.name, b.c_str());
        EXPECT_EQ(r.contains.luns, 0u);
        if (c.expected == kOk) {
            EXPECT_STREQ(r.parms.controller.modeText, "Passive");
            EXPECT_EQ(r.parms.controller.vendor[0], 'S');
        } else {
            EXPECT_STREQ(r.stateText, "");
            EXPECT_EQ(r.parms.controller.vendor[0], '\0');
        }
        if (c.lockedHere != 0) {
            EXPECT_EQ(LunUnlock(b.c_str(), &c.lockedHere), kOk);
        }
        EXPECT_EQ(holder.Release(), 0);
    }
}

TEST_F(ControllerProcessesTest, AControllerThatStopsAnsweringIsShownThroughItsAlternate) {
    const std::string dir = MakeArray("quiet", "controller a id=QUIETA; controller b id=QUIETB; "
                                               "lun 0 owner=a; lun 1 owner=b");
    Attach(dir, 0, 3, 6);
    Attach(dir, 1, 4, 6);
    const std::string module = ModuleNameOn(root_, "QUIETA");
    ASSERT_FALSE(module.empty());

    auto before = testsupport::RunBuiltProgram("standin", {"controller", root_, module + ".b"}, "");
    ASSERT_EQ(before.exitStatus, 0) << before.err;
    EXPECT_NE(before.out.find("state         0 Optimal"), std::string::npos) << before.out;

    auto armed = testsupport::RunBuiltProgram(
        "standin", {"array", "fault", "quiet", "arm", "gone", "controller=b", "always"}, "");
    ASSERT_EQ(armed.exitStatus, 0) << armed.err;
    // B is still registered active: it is dead, in the mode A's page gives its alternate, and
    // known only by its name.
    auto b = testsupport::RunBuiltProgram("standin", {"controller", root_, module + ".b"}, "");
    ASSERT_EQ(b.exitStatus, 0) << b.err;
    for (const char* text :
         {"state         1 Dead", "mode          2 Active", "identifier    QUIETB"})
        EXPECT_NE(b.out.find(text), std::string::npos) << text << "\n" << b.out;
    EXPECT_EQ(b.out.find("identity"), std::string::npos) << b.out;
    // A still answers with its own view.
    auto a = testsupport::RunBuiltProgram("standin", {"controller", root_, module + ".a"}, "");
    ASSERT_EQ(a.exitStatus, 0) << a.err;
    for (const char* text : {"state         0 Optimal", "mode          2 Active", "identity"})
        EXPECT_NE(a.out.find(text), std::string::npos) << text << "\n" << a.out;
}

}  // namespace
