// LUN records seen from other processes of the same host: a LUN another process locked reads as
// locked in its record, locks taken on a dual-active module are taken and released under each
// LUN's owning controller, and the stand-in tool prints a LUN's record as a new user sees it.
// Each library process is a child forked from the test that starts with an empty lock list, as
// a new process would.
#include "corelib/info/lun.h"
#include "corelib/library/families.h"

#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <sstream>
#include <string>

namespace {

using testsupport::InOtherProcess;

class LunProcessesTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
        // Both controllers active: LUNs 0 and 2 on A, LUN 1 on B.
        array_ = MakeListedArray("m1");
    }
    std::string Table() const { return ReadFile("/etc/raid/lunlocks"); }
    ListedArray array_;
};

TEST_F(LunProcessesTest, ALunAnotherProcessLockedReadsAsLocked) {
    const std::uint32_t luns = 0b011;
    ASSERT_EQ(InOtherProcess([&] { return LunLock("m1", &luns); }), 0);

    for (std::uint16_t lun : {0, 1}) {
        SCOPED_TRACE(lun);
        ComponentRecord r;
        ASSERT_EQ(UnitInfo(&r, "m1", lun, 1), kOk);
        EXPECT_EQ(r.state, kLunStateLocked);
        EXPECT_STREQ(r.stateText, "Locked");
        // The owner's road is locked; the page is read through the other controller.
        EXPECT_EQ(r.parms.lun.capacityMB, 2048u);
        EXPECT_EQ(r.parms.lun.rebuildRate, 0u);
        EXPECT_EQ(r.parms.lun.accessible, 0u);
        EXPECT_EQ(r.parms.lun.writeCache, 0u);
        EXPECT_EQ(r.parms.lun.cacheFlagA, 0u);
    }
    ComponentRecord r;
    ASSERT_EQ(UnitInfo(&r, "m1", 2, 1), kOk);
    EXPECT_STREQ(r.stateText, "Optimal");
    // This process holds none of them.
    EXPECT_EQ(LunUnlock("m1", &luns), kLunLockNotHeld);
}

TEST_F(LunProcessesTest, LockAndUnlockOnADualActiveModuleLeaveTheTableEmpty) {
    const std::uint32_t luns = 0b111, none = 0;
    EXPECT_EQ(LunLock("m1", &none), kFailure);
    // A name no module bears is taken for a controller name, which no lock can be taken under.
    EXPECT_EQ(LunLock("nosuchmodule", &luns), kNoSuchEntity);
    ASSERT_EQ(LunLock("m1", &luns), kOk);
    // The other process finds LUN 1 locked under controller B, which owns it.
    EXPECT_EQ(InOtherProcess([&] {
                  std::uint32_t kind = 0;
                  return IsLunLocked(array_.idB.c_str(), 1, &kind) == kOk ? int(kind) : 99;
              }),
              int(kLunLockExclusive));
    EXPECT_EQ(InOtherProcess([&] {
                  ComponentRecord r;
                  return UnitInfo(&r, "m1", 1, 1) == kOk ? int(r.state) : 99;
              }),
              int(kLunStateLocked));
    ASSERT_EQ(LunUnlock("m1", &luns), kOk);
    EXPECT_EQ(Table(), "");

    // A controller name locks and unlocks under that controller.
    const std::uint32_t one = 0b010;
    ASSERT_EQ(LunLock(array_.idB.c_str(), &one), kOk);
    EXPECT_NE(Table(), "");
    ASSERT_EQ(LunUnlock(array_.idB.c_str(), &one), kOk);
    EXPECT_EQ(Table(), "");
}

TEST_F(LunProcessesTest, TheToolPrintsALunsRecordAsTheArrayHoldsIt) {
    const std::string dir = MakeArray("tool", "controller a id=TOOLA; controller b id=TOOLB; "
                                              "lun 0 owner=a; lun 1 owner=b state=degraded "
                                              "size=300MB segment=64 write-cache=no");
    Attach(dir, 0, 3, 6);
    Attach(dir, 1, 4, 6);
    auto modules = testsupport::RunBuiltProgram("standin", {"modules", root_}, "");
    ASSERT_EQ(modules.exitStatus, 0) << modules.err;
    // The module is the first word of its line.
    std::istringstream lines(modules.out);
    std::string line, module;
    while (std::getline(lines, line))
        if (line.find("A TOOLA") != std::string::npos) std::istringstream(line) >> module;
    ASSERT_FALSE(module.empty()) << modules.out;

    auto shown = testsupport::RunBuiltProgram("standin", {"lun", root_, module + ":1"}, "");
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    for (const char* text : {"device name   c4t6d1", "state         2 Degraded", "controller B",
                             "capacity      300 MB, segment 64 blocks, block length 512",
                             "write cache 0"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;
    auto missing = testsupport::RunBuiltProgram("standin", {"lun", root_, module + ":5"}, "");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("status 8"), std::string::npos) << missing.err;
}

}  // namespace
