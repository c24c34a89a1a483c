#include "solLib/naming.h"

#include "corelib/lunlock.h"
#include "solLib/controllerlist.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ListController;
using testsupport::RegisterModule;

class NamingTest : public testsupport::StandinHostTest {};

TEST_F(NamingTest, ControllerNamesGiveTheirSystemNames) {
    ListController("X", 1, 5, 0x30);
    ListController("E", 2, 6, 0);
    struct Case {
        const char* name;
        const char* out;  // null: no system name
    };
    const Case cases[] = {
        {"X:3", "c1t5d3"},
        {"X", "c1t5d4"},  // the lowest LUN it owns
        {"E", "c2t6d0"},  // owns none
        {"X:3x", nullptr},
        {"X:", nullptr},
        {"X:12 ", "c1t5d12"},
        {"W:3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[kSysNameSize] = "";
        const char* result = ToSystemName(out, c.name);
        if (c.out == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_EQ(result, out);
            EXPECT_STREQ(out, c.out);
        }
    }
    EXPECT_EQ(ToSystemName(nullptr, "X"), nullptr);
}

TEST_F(NamingTest, FirstAvailableLunAvoidsOtherProcessesExclusiveLocks) {
    // X owns LUNs 0, 1 and 2; LUN 0 is its special LUN.
    ListController("X", 1, 5, 0x7, 0);
    RegisterModule("M", "X", 0x7, "", 0);
    std::uint16_t lun = 99;
    ASSERT_EQ(ReturnFirstAvailableLUN("X", &lun), kOk);
    EXPECT_EQ(lun, 1) << "the special LUN is skipped";

    // Another process locks LUN 1 exclusively and LUN 2 transiently.
    WriteFile("/etc/raid/lunlocks", "7AB700010005~1~1~X\n7AB700010005~2~2~X\n");
    ASSERT_EQ(ReturnFirstAvailableLUN("M.a:7%3", &lun), kNoSuchEntity) << "not a listed name";
    ASSERT_EQ(ReturnFirstAvailableLUN("X:7%3", &lun), kOk);
    EXPECT_EQ(lun, 2) << "a transient lock does not exclude a LUN";

    // With every owned LUN excluded, a LUN whose node exists is taken.
    WriteFile("/etc/raid/lunlocks",
              "7AB700010005~1~1~X\n7AB700010005~2~1~X\n7AB700010005~3~1~X\n");
    EXPECT_EQ(ReturnFirstAvailableLUN("X", &lun), kLunLocked);
    WriteFile("/dev/rdsk/c1t5d3s0", "");
    WriteFile("/dev/rdsk/c1t5d4s0", "");
    ASSERT_EQ(ReturnFirstAvailableLUN("X", &lun), kOk);
    EXPECT_EQ(lun, 4);

    // A LUN this process holds is usable to it.
    ASSERT_EQ(LockLun("X", 2, kLunLockExclusive), kLunLockHeld);
    WriteFile("/etc/raid/lunlocks", "7AB700010005~1~1~X\n");
    ASSERT_EQ(LockLun("X", 2, kLunLockExclusive), kOk);
    ASSERT_EQ(ReturnFirstAvailableLUN("X", &lun), kOk);
    EXPECT_EQ(lun, 2);

    EXPECT_EQ(ReturnFirstAvailableLUN("W", &lun), kNoSuchEntity);
}

}  // namespace
