// Securing a module's LUNs, the reset to base configuration, the force-quiescence option, the
// write-cache save and restore and the checks made before a maintenance operation, against an
// emulated dual-controller array.
#include "corelib/pair/quiesce.h"

#include "corelib/cmdcache.h"
#include "corelib/library/families.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "platform/os.h"
#include "standin/emu/request_log.h"
#include "standin/seam/host_files.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>

namespace {

// LUN 0 on controller A, LUNs 1 and 2 on B; LUN 1's write cache is off.
constexpr const char* kArray =
    "controller a; controller b; drives 1-2:0-2\n"
    "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2; spare 2:2\n"
    "lun 0 group=1 owner=a; lun 1 group=1 owner=b write-cache=no; lun 2 group=2 owner=b\n";
// Bit n of a LUN mask selects LUN n, so 0x7 covers LUNs 0, 1 and 2, the three that kArray defines.
constexpr std::uint32_t kAllLuns = 0x7;
constexpr const char* kTable = "/etc/raid/lunlocks";

// Each test starts from a freshly built array listed as m1. Tests change or inspect the emulated
// hardware through array_.dir and call the library by module name, so the two views are compared
// without sharing any state in the fixture.
class QuiesceTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
        array_ = MakeListedArray("m1", kArray);
    }

    ArrayListEntry Entry(std::uint32_t mask) const {
        ArrayListEntry e;
        std::strcpy(e.name, "m1");
        e.lunMask = mask;
        return e;
    }
    // Whether the LUN's node on its owner's path can be opened exclusively by someone else.
    bool NodeFree(int lun) const {
        // The controller number in the node name follows the ownership set in kArray: LUN 0 gives
        // /dev/rdsk/c1t5d0s0 and LUN 2 gives /dev/rdsk/c2t5d2s0. A change of owners in kArray has
        // to be repeated here.
        const int owner = lun == 0 ? 1 : 2;
        const std::string node =
            "/dev/rdsk/c" + std::to_string(owner) + "t5d" + std::to_string(lun) + "s0";
        const int fd = os::Open(node, O_RDWR | O_NDELAY | O_EXCL);
        // An open that fails for whatever reason counts as not free, so a false result alone does
        // not prove that a lock holder is the cause.
        if (fd < 0) return false;
        os::Close(fd);
        return true;
    }
    // The kind of lock the LUN-lock table shows for a LUN: 18 when this process holds it.
    std::uint32_t LockOf(std::uint16_t lun) const {
        // Starts at 0 so that a LUN without a lock reads as 0. The status decides first:
        // kLunLockHeld yields 18 whatever was stored in kind.
        std::uint32_t kind = 0;
        const Status st = IsLunLocked(("m1:" + std::to_string(lun)).c_str(), lun, &kind);
        return st == kLunLockHeld ? 18 : kind;
    }
    // The commands the array received with this opcode, as controller:LUN.
    std::vector<std::string> Sent(std::uint8_t opcode) const {
        // The result keeps the order of the request log, so comparisons against it check the order
        // of the commands as well as their targets. Controller 0 becomes "a" and controller 1 "b",
        // for example "b:2".
        std::vector<std::string> out;
        for (const auto& r : standin::ReadRequestLog(array_.dir))
            if (r.Opcode() == opcode)
                out.push_back(std::string(1, static_cast<char>('a' + r.controller)) + ":" +
                              std::to_string(r.lun));
        return out;
    }
    // The seconds of every virtual sleep this process took.
    std::vector<int> Slept() const {
        std::vector<int> out;
        std::istringstream lines(ReadFile(standin_files::kSleepLog));
        // Log lines have the form pid, tab, seconds. The tab belongs to the prefix, so that pid 12
        // does not also match the lines of pid 123.
        const std::string prefix = std::to_string(::getpid()) + "\t";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(std::stoi(line.substr(prefix.size())));
        return out;
    }
    int LunCount() {
        int n = 0;
        for (const auto& l : Model(array_.dir).luns) n += l.exists;
        return n;
    }
    // A line of the LUN-lock table: another process's exclusive lock on a LUN of controller B
    // (adapter 2, target 5).
    std::string OtherLockOnB(int lun) const {
        return "7AB700020005~" + std::to_string(lun) + "~1~" + array_.idB + "\n";
    }

    // Edits the emulated array in one transaction. The ASSERT leaves only this helper when the
    // commit fails; the calling test is marked failed but runs on.
    void Change(const std::function<void(standin::ArrayModel&)>& change) {
        standin::ArrayTransaction t(array_.dir);
        change(t.Model());
        ASSERT_TRUE(t.Commit()) << t.Error();
    }

    ListedArray array_;
};

TEST_F(QuiesceTest, SecuringOpensAndLocksEveryLunAndReleasingGivesThemBack) {
    const ArrayListEntry entry = Entry(kAllLuns);
    ASSERT_EQ(SecureAllLuns(&entry, 1), kOk);
    for (int lun = 0; lun < 3; ++lun) {
        SCOPED_TRACE("LUN " + std::to_string(lun));
        EXPECT_FALSE(NodeFree(lun));
        EXPECT_EQ(LockOf(static_cast<std::uint16_t>(lun)), 18u);
    }
    // Checked before the release, because releasing sends TEST UNIT READY too and would add to the
    // list. Each LUN is probed once, through its owner.
    EXPECT_EQ(Sent(0x00), (std::vector<std::string>{"a:0", "b:1", "b:2"}));
    ASSERT_EQ(SecureAllLuns(&entry, 0), kOk);
    for (int lun = 0; lun < 3; ++lun) {
        SCOPED_TRACE("LUN " + std::to_string(lun));
        EXPECT_TRUE(NodeFree(lun));
        EXPECT_EQ(LockOf(static_cast<std::uint16_t>(lun)), 0u);
    }
}

// The expected command counts show the order of the stages: the lock table is consulted before any
// command is sent, all selected LUNs are then probed, and only after that are they opened.
TEST_F(QuiesceTest, SecuringStopsBeforeLockingWhatItCannotHave) {
    struct Case {
        const char* name;
        std::uint32_t mask, on;
        std::string table, fault;
        Status expected;
        std::size_t unitReadies;  // TEST UNIT READY commands sent
    };
    // A lock held elsewhere gives 0 probes. A conflict on LUN 2 gives 3, as LUNs 0 and 1 answer
    // first. The open failure on LUN 1 also shows 3, since it comes after all probes passed, and
    // LUN 0 must then be given back.
    const Case cases[] = {
        {"no LUN, securing", 0, 1, "", "", kOk, 0},
        {"no LUN, releasing", 0, 0, "", "", kOk, 0},
        {"another process locks LUN 1", kAllLuns, 1, OtherLockOnB(1), "", kLunLocked, 0},
        {"LUN 2 reserved, securing", kAllLuns, 1, "", "conflict lun=2 opcode=0 times=always",
         kReservationConflict, 3},
        {"LUN 2 reserved, releasing", kAllLuns, 0, "", "conflict lun=2 opcode=0 times=always",
         kReservationConflict, 3},
        {"LUN 1 cannot be opened", kAllLuns, 1, "", "gone lun=1 opcode=0x12 times=always",
         kSecuringFailed, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kTable, c.table);
        // Faults armed with times=always would otherwise last into the next case.
        Change([&](standin::ArrayModel& m) { m.faults.clear(); });
        if (!c.fault.empty()) ArmFault(array_.dir, c.fault);
        standin::ClearRequestLog(array_.dir);
        const ArrayListEntry entry = Entry(c.mask);
        EXPECT_EQ(SecureAllLuns(&entry, c.on), c.expected);
        EXPECT_EQ(Sent(0x00).size(), c.unitReadies);
        // Nothing stays locked or opened by this process.
        EXPECT_EQ(LockOf(0), 0u);
        EXPECT_TRUE(NodeFree(0));
        EXPECT_TRUE(NodeFree(2));
    }
}

TEST_F(QuiesceTest, ReleasingGoesOnPastAFailingRelease) {
    const ArrayListEntry entry = Entry(kAllLuns);
    ASSERT_EQ(SecureAllLuns(&entry, 1), kOk);
    // Armed only after securing has succeeded, so that the fault strikes the release alone.
    ArmFault(array_.dir, "gone lun=1 opcode=0x12 times=always");
    EXPECT_EQ(SecureAllLuns(&entry, 0), kSecuringFailed);
    EXPECT_TRUE(NodeFree(0));
    EXPECT_TRUE(NodeFree(2)) << "the LUN after the failing one is released too";
    // LUN 1 is included: its lock entry goes even though its release reported a failure.
    for (std::uint16_t lun = 0; lun < 3; ++lun) EXPECT_EQ(LockOf(lun), 0u);
}

TEST_F(QuiesceTest, ClearConfigResetsThroughTheControllerThatTakesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        Status expected;
        std::vector<std::string> selects;  // MODE SELECTs sent, as controller:LUN
        bool reset;
    };
    // Common start of the faults on the MODE SELECT of page 0x2c; each case appends the controller
    // and the sense codes that decide what happens next.
    const std::string select = "check opcode=0x55 page=0x2c key=5 ";
    // Only asc 0x91 with ascq 0x38 from A moves the reset on to B, which is addressed through LUN
    // 1, the first one it owns. Any other refusal ends the attempt. An unreadable page stops
    // before the select to that controller, hence no selects at all for A and only "a:0" for B.
    const Case cases[] = {
        {"taken by A", {}, kOk, {"a:0"}, true},
        {"A leaves it to B", {select + "controller=a asc=0x91 ascq=0x38"}, kOk, {"a:0", "b:1"},
         true},
        {"A leaves it to B, B refuses",
         {select + "controller=a asc=0x91 ascq=0x38", select + "controller=b asc=0x91 ascq=0x50"},
         kResetRefused, {"a:0", "b:1"}, false},
        {"A refuses", {select + "controller=a asc=0x91 ascq=0x50"}, kResetRefused, {"a:0"}, false},
        {"A fails otherwise", {select + "controller=a asc=0x24 ascq=0"}, kCheckCondition, {"a:0"},
         false},
        {"page of A unreadable", {"check controller=a opcode=0x5a key=5 asc=0x24 ascq=0"}, kFailure, {}, false},
        {"page of B unreadable",
         {select + "controller=a asc=0x91 ascq=0x38", "check controller=b opcode=0x5a key=5 asc=0x24 ascq=0"},
         kFailure, {"a:0"}, false},
    };
    // A successful reset deletes the LUNs, so each case gets this snapshot back. It was taken
    // before any fault was armed, so restoring it also drops the faults of the previous case.
    const standin::ArrayModel original = Model(array_.dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Change([&](standin::ArrayModel& m) { m = original; });
        standin::ClearRequestLog(array_.dir);
        for (const auto& f : c.faults) ArmFault(array_.dir, f);
        // The sleep log keeps growing over the cases; remembering its length lets the check below
        // look only at the sleeps of this call.
        const std::size_t sleeps = Slept().size();
        EXPECT_EQ(ClearConfig("m1"), c.expected);
        EXPECT_EQ(Sent(0x55), c.selects);
        EXPECT_EQ(LunCount(), c.reset ? 0 : 3);
        const auto slept = Slept();
        // An accepted reset is followed by a single 60-second wait, a refused or failed one by
        // none.
        EXPECT_EQ(std::vector<int>(slept.begin() + static_cast<long>(sleeps), slept.end()),
                  c.reset ? std::vector<int>{60} : std::vector<int>{});
    }
}

TEST_F(QuiesceTest, ResetToBaseConfigLeavesDrivesAndNoLunGroupOrLock) {
    // The unregistered name goes through m1's entry in the switch, so the function itself has to
    // reject it.
    EXPECT_EQ(RaidSwitch[NameToType("m1")].resetToBaseConfig("m9"), kNoSuchEntity);
    ASSERT_EQ(RaidSwitch[NameToType("m1")].resetToBaseConfig("m1"), kOk);
    const standin::ArrayModel m = Model(array_.dir);
    EXPECT_EQ(LunCount(), 0);
    EXPECT_TRUE(m.groups.empty());
    EXPECT_TRUE(m.spares.empty());
    // Bays 1-2:0-2 make 2 x 3 = 6 drives; the former group members and the spare are still
    // present.
    EXPECT_EQ(m.drives.size(), 6u);
    EXPECT_EQ(Sent(0x55), std::vector<std::string>{"a:0"});
    for (std::uint16_t lun = 0; lun < 3; ++lun) EXPECT_EQ(LockOf(lun), 0u);
    EXPECT_TRUE(NodeFree(0));
}

TEST_F(QuiesceTest, ResetOfAReservedModuleSendsNoReset) {
    // Opcode 0 is the TEST UNIT READY sent while securing, so the reset fails before its MODE
    // SELECT.
    ArmFault(array_.dir, "conflict lun=1 opcode=0 times=always");
    EXPECT_EQ(T7_ResetToBaseConfig("m1"), kReservationConflict);
    EXPECT_TRUE(Sent(0x55).empty());
    EXPECT_EQ(LunCount(), 3);
}

TEST_F(QuiesceTest, ForceQuiescenceIsKeptPerController) {
    // Neither 0 nor 1, so a call that returned kOk without storing an answer would be noticed.
    std::uint32_t a = 9, b = 9;
    ASSERT_EQ(ForceQuiescence("m1.a", 1), kOk);
    ASSERT_EQ(ForceQuiescenceEnabled("m1.a", &a), kOk);
    ASSERT_EQ(ForceQuiescenceEnabled("m1.b", &b), kOk);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);
    ASSERT_EQ(ForceQuiescence("m1.a", 0), kOk);
    ASSERT_EQ(ForceQuiescenceEnabled("m1.a", &a), kOk);
    EXPECT_EQ(a, 0u);
    // The ownership of the LUNs is untouched by the option.
    EXPECT_EQ(Model(array_.dir).luns[1].owner, 1);
}

TEST_F(QuiesceTest, QuiescenceFailureReleasesTheModuleButQuiescingAnswerDoesNot) {
    ASSERT_EQ(SaveWCEstate("m1"), kOk);  // makes m1 the module under maintenance
    const ArrayListEntry entry = Entry(kAllLuns);
    // The module has to be secured first, otherwise NodeFree could not tell a release from a
    // module that was never held.
    ASSERT_EQ(SecureAllLuns(&entry, 1), kOk);
    // With this set, the controller's answer to the option is still treated as success, and the
    // LUNs stay held.
    Change([&](standin::ArrayModel& m) { m.controllers[1].quiesceCheck = true; });
    EXPECT_EQ(ForceQuiescence("m1.b", 1), kOk);
    EXPECT_TRUE(Model(array_.dir).controllers[1].forceQuiescence);
    EXPECT_FALSE(NodeFree(2)) << "still secured";
    ArmFault(array_.dir, "check controller=a opcode=0x55 page=0x2c key=5 asc=0x24 ascq=0");
    EXPECT_EQ(ForceQuiescence("m1.a", 1), kCheckCondition);
    // The failure was on A, yet LUN 2 belongs to B: the whole module is released, not just the
    // failing controller's LUNs.
    EXPECT_TRUE(NodeFree(2));
    EXPECT_EQ(LockOf(2), 0u);
    ArmFault(array_.dir, "check controller=a opcode=0x5a key=5 asc=0x24 ascq=0");
    std::uint32_t on = 7;
    EXPECT_EQ(ForceQuiescenceEnabled("m1.a", &on), kCheckCondition);
    // A failed query leaves the caller's variable as it was.
    EXPECT_EQ(on, 7u);
}

TEST_F(QuiesceTest, WriteCacheIsSwitchedOffThroughEachOwnerAndBackOn) {
    ASSERT_EQ(SaveWCEstate("m1"), kOk);
    standin::ArrayModel m = Model(array_.dir);
    for (int lun = 0; lun < 3; ++lun) EXPECT_FALSE(m.luns[lun].writeCache) << lun;
    // LUN 1 gets no command because its cache is off already.
    EXPECT_EQ(Sent(0x55), (std::vector<std::string>{"a:0", "b:2"}));
    standin::ClearRequestLog(array_.dir);
    ASSERT_EQ(RestoreWCEstate("m1"), kOk);
    m = Model(array_.dir);
    EXPECT_TRUE(m.luns[0].writeCache);
    EXPECT_FALSE(m.luns[1].writeCache) << "it was off before";
    EXPECT_TRUE(m.luns[2].writeCache);
    // Only the LUNs that the save switched off are written again, which keeps LUN 1 off.
    EXPECT_EQ(Sent(0x55), (std::vector<std::string>{"a:0", "b:2"}));

    // A save that finds every write cache off leaves the restore nothing to do.
    Change([](standin::ArrayModel& model) {
        for (auto& l : model.luns) l.writeCache = false;
    });
    ASSERT_EQ(SaveWCEstate("m1"), kOk);
    standin::ClearRequestLog(array_.dir);
    ASSERT_EQ(RestoreWCEstate("m1"), kOk);
    EXPECT_TRUE(Sent(0x55).empty());
}

// LUN 0 is switched off ahead of LUN 2, so when LUN 2 refuses, the save has to turn LUN 0 back on
// before it returns the error.
TEST_F(QuiesceTest, WriteCacheSaveThatCannotFinishChangesNothing) {
    struct Case {
        const char* name;
        std::string table, fault;
        Status expected;
    };
    const Case cases[] = {
        {"not registered", "", "", kNoSuchEntity},
        {"another process locks LUN 2", OtherLockOnB(2), "", kLunLocked},
        {"LUN 2 refuses", "", "check opcode=0x55 lun=2 key=5 asc=0x24 ascq=0", kCheckCondition},
        {"LUN 2 unreadable", "", "check opcode=0x5a lun=2 key=5 asc=0x24 ascq=0 times=always", kCheckCondition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(kTable, c.table);
        Change([&](standin::ArrayModel& m) { m.faults.clear(); });
        if (!c.fault.empty()) ArmFault(array_.dir, c.fault);
        EXPECT_EQ(SaveWCEstate(c.expected == kNoSuchEntity ? "m9" : "m1"), c.expected);
        const standin::ArrayModel m = Model(array_.dir);
        EXPECT_TRUE(m.luns[0].writeCache);
        EXPECT_TRUE(m.luns[2].writeCache);
    }
}

TEST_F(QuiesceTest, ReconfiguringLunIsFound) {
    for (const int state : {0x60, 0x00}) {
        SCOPED_TRACE(state);
        Change([&](standin::ArrayModel& m) { m.luns[2].state = state; });
        // The state was changed behind the library's back; without this a cached answer from the
        // previous pass could be used.
        InvalidateCache("m1");
        EXPECT_EQ(CheckForReconfiguringLuns("m1"), state == 0x60 ? kLunBeingModified : kOk);
    }
}

TEST_F(QuiesceTest, TwoGoodControllersNeedsBothAnsweringInGoodState) {
    struct Case {
        const char* name;
        const char* module;
        std::string fault;
        int expected;
    };
    // The fault lasts and this loop does not clear faults, so the case that arms it must stay
    // last; a case expecting 1 after it would fail.
    const Case cases[] = {
        {"both good", "m1", "", 1},
        {"not registered", "m9", "", 0},
        {"B does not answer", "m1", "gone controller=b times=always", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty()) ArmFault(array_.dir, c.fault);
        InvalidateCache("m1");
        EXPECT_EQ(TwoGoodControllers(c.module), c.expected);
    }
}

}  // namespace
