// New drive group planning seen from several processes of one host: a LUN number another process
// holds locked for creation is not offered, and the stand-in tool prints the options for a new
// group and the LUNs still creatable as a new user sees them.
#include "corelib/planning/planning.h"

#include "corelib/library/families.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <string>

namespace {

using testsupport::InOtherProcess;
using testsupport::RunBuiltProgram;

class PlanProcessesTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                                  "System_MaxLunsPerController = 32\n"
                                  "System_MaxLunsPerHostAdapter = 256\n");
        // LUNs 0-5 on a group of three drives; ten free drives on SCSI ids 0 and 1.
        std::string description =
            "controller a id=PLANA; controller b id=PLANB; drives 1-3:2; drives 1-5:0-1; "
            "group 1 raid=5 drives=1:2,2:2,3:2";
        for (int lun = 0; lun < 6; ++lun)
            description += "; lun " + std::to_string(lun) + " group=1 size=100MB owner=" +
                           (lun % 2 ? "b" : "a");
        const std::string dir = MakeArray("plan", description);
        Attach(dir, 0, 1, 5);
        Attach(dir, 1, 2, 5);
        module_ = ModuleNameOn(root_);
        ASSERT_FALSE(module_.empty());
        SetVirtualServices();
    }
    // The name of a module's controller, as locks are taken under it.
    std::string Controller(char letter) const {
        char out[kDeviceNameSize] = {};
        EXPECT_EQ(ToControllerBaseName((module_ + "." + letter).c_str(), out), kOk);
        return out;
    }
    std::string module_;
};

TEST_F(PlanProcessesTest, ALunNumberAnotherProcessLockedIsNotCreatable) {
    std::uint16_t reason = 0;
    EXPECT_EQ(NbrOfLunsCreatable(module_.c_str(), &reason), 26);
    // Another process takes LUN 6 under controller A, another LUN 8 under controller B; their
    // locks stay in the host's table.
    ASSERT_EQ(InOtherProcess([&] { return LockLun(Controller('a').c_str(), 6, kLunLockExclusive); }),
              0);
    ASSERT_EQ(InOtherProcess([&] { return LockLun(Controller('b').c_str(), 8, kLunLockExclusive); }),
              0);
    EXPECT_EQ(NbrOfLunsCreatable(module_.c_str(), &reason), 24);
    EXPECT_EQ(reason, 0);
    // The same number held here cannot be answered for; to another process it is taken.
    ASSERT_EQ(LockLun(Controller('a').c_str(), 7, kLunLockExclusive), kOk);
    EXPECT_EQ(NbrOfLunsCreatable(module_.c_str(), &reason), 0);
    EXPECT_EQ(reason, kCreatableNoAnswer);
    EXPECT_EQ(InOtherProcess([&] {
                  std::uint16_t why = 0;
                  return static_cast<int>(NbrOfLunsCreatable(module_.c_str(), &why));
              }),
              23);
}

TEST_F(PlanProcessesTest, TheToolPrintsTheOptionsAndTheLunsCreatable) {
    ASSERT_EQ(LockLun(Controller('a').c_str(), 6, kLunLockExclusive), kOk);
    auto plan = RunBuiltProgram("standin", {"plan", root_, module_}, "");
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    for (const char* text :
         {"from group 0:", "  5     4       ", " [1,0] [2,0] [3,0] [4,0]\n",
          "31 options, largest drive count 10\n", "LUNs creatable: 25\n"})
        EXPECT_NE(plan.out.find(text), std::string::npos) << text << "\n" << plan.out;
    // The assigned group's drives join as a second group.
    auto both = RunBuiltProgram("standin", {"plan", root_, module_, "0", "1"}, "");
    ASSERT_EQ(both.exitStatus, 0) << both.err;
    EXPECT_NE(both.out.find("largest drive count 13\n"), std::string::npos) << both.out;

    auto refused = RunBuiltProgram("standin", {"validdrives", root_, module_, "5", "17", "18", "2:2"}, "");
    ASSERT_EQ(refused.exitStatus, 0) << refused.err;
    EXPECT_EQ(refused.out,
              "RAID 5 over 3 drives: not acceptable, reason 4: two drives that must lie on "
              "different channels share one (flag 0)\n");
    auto accepted = RunBuiltProgram("standin", {"validdrives", root_, module_, "1", "1:0", "2:0"}, "");
    EXPECT_EQ(accepted.out, "RAID 1 over 2 drives: acceptable (flag 1)\n");
    auto misused = RunBuiltProgram("standin", {"validdrives", root_, module_, "5", "16:0"}, "");
    EXPECT_EQ(misused.exitStatus, 2);
}

}  // namespace
