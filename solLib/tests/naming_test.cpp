#include "solLib/naming.h"

#include "corelib/lunlock.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "solLib/controllerlist.h"
#include "solLib/devio.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testsupport::ListController;
using testsupport::RegisterModule;

class NamingTest : public testsupport::StandinHostTest {};

TEST(LunSuffixTest, TheLunIsReadAfterTheLastColon) {
    std::uint16_t lun = 7;
    EXPECT_EQ(DevSpecifiesLUN("X", &lun), 0);
    EXPECT_EQ(lun, 0xFFFF);
    EXPECT_EQ(ToLunNumber("X"), 0);
    EXPECT_EQ(ToLunNumber("X:12"), 12);
}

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


TEST_F(NamingTest, SystemNamesGiveTheirControllersAndLuns) {
    ListController("X", 1, 5, 0x30);
    ListController("Y", 2, 5, 0x1);
    struct Case {
        const char* systemName;
        const char* controller;  // null: none
        const char* lunName;     // null: LUN outside the mask
        const char* anyLunName;
        std::uint32_t inMask;
    };
    const Case cases[] = {
        {"c1t5d4", "X", "X:4", "X:4", 1},
        {"c1t5d4s3", "X", "X:4", "X:4", 1},
        {"/dev/rdsk/c1t5d5s0", "X", "X:5", "X:5", 1},
        {"c1t5d0", "X", nullptr, "X:0", 0},
        {"c1t5d36", "X", "X:36", "X:36", 1},  // LUN 36 is bit 4
        {"c2t5d0s0", "Y", "Y:0", "Y:0", 1},
        {"c2t6d0", nullptr, nullptr, nullptr, 0},
        {"d1t5d0", nullptr, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemName);
        char out[kDeviceNameSize] = "";
        std::uint32_t inMask = 7;
        auto check = [&](const char* result, const char* expected) {
            if (expected == nullptr) {
                EXPECT_EQ(result, nullptr);
            } else {
                ASSERT_EQ(result, out);
                EXPECT_STREQ(out, expected);
            }
        };
        check(ToControllerName(out, c.systemName), c.controller);
        check(ToLunName(out, c.systemName), c.lunName);
        check(ToLunNameNoCheck(out, c.systemName, &inMask), c.anyLunName);
        if (c.anyLunName != nullptr) {
            EXPECT_EQ(inMask, c.inMask);
        }
    }
    EXPECT_EQ(ToControllerName(nullptr, "c1t5d0"), nullptr);

    std::uint16_t target = 0;
    ASSERT_EQ(ToControllerSCSI_ID("X.a:3%17", &target), kOk);
    EXPECT_EQ(target, 5);
    EXPECT_EQ(ToControllerSCSI_ID("W", &target), kNoSuchEntity);
}

TEST_F(NamingTest, ALockThisProcessHoldsIsNoFailureOfTheLunChoice) {
    // Every LUN of X's mask is locked by another process, no node exists, and the last LUN the
    // fall-back asks about is one this process holds.
    ListController("X", 1, 5, 0x2);
    RegisterModule("M", "X", 0x2, "", 0);
    WriteFile("/etc/raid/lunlocks", "7AB700010005~1~1~X\n");
    ASSERT_EQ(LockLun("X", 31, kLunLockExclusive), kOk);
    std::uint16_t lun = 0;
    EXPECT_EQ(ReturnFirstAvailableLUN("X", &lun), kLunLocked);
}

TEST_F(NamingTest, TheAlternateIsFoundByPathNotByLunDigits) {
    ListController("A1", 1, 5, 0x4);  // A owns only LUN 2 now
    ListController("B1", 2, 5, 0x3);
    RegisterModule("M", "A1", 0x4, "B1", 0x3);
    MasterModuleEntry& e = Registry().MasterList[0];
    // The device names the registry recorded when A still owned LUN 0.
    std::strcpy(e.sysNameA, "c1t5d0");
    std::strcpy(e.sysNameB, "c2t5d0");
    char alt[kSysNameSize] = "";
    ControllerCoords coords;
    ASSERT_EQ(GetAltDevNameAndCoords("A1:7", 7, alt, &coords), 1);
    EXPECT_STREQ(alt, "c2t5d7s0");
    EXPECT_EQ(coords.adapter, 2);
    ASSERT_EQ(GetAltDevNameAndCoords("B1", 1, alt, &coords), 1);
    EXPECT_STREQ(alt, "c1t5d1s0");
    e.activeB = 0;
    EXPECT_EQ(GetAltDevNameAndCoords("A1", 1, alt, &coords), 0);
}

TEST_F(NamingTest, TheControllersOfAModuleShareAnAdapterOrNot) {
    ListController("A1", 1, 5, 0x1);
    ListController("B1", 1, 6, 0x2);
    ListController("A2", 1, 7, 0x1);
    ListController("B2", 2, 7, 0x2);
    ListController("A3", 3, 1, 0x1);
    RegisterModule("M1", "A1", 0x1, "B1", 0x2);
    RegisterModule("M2", "A2", 0x1, "B2", 0x2);
    ListController("B4", 3, 2, 0x2);
    RegisterModule("M3", "A3", 0x1, "", 0);
    RegisterModule("M4", "", 0, "B4", 0x2);
    EXPECT_EQ(CheckIfAltOnSameController("M1"), 2);
    EXPECT_EQ(CheckIfAltOnSameController("M2"), 1);
    EXPECT_EQ(CheckIfAltOnSameController("M3"), 1);
    EXPECT_EQ(CheckIfAltOnSameController("M4"), 2) << "controller A cannot be resolved";
}

TEST_F(NamingTest, UnitRegistrationRunsTheScriptAndWaitsForIt) {
    ListController("X", 1, 5, 0x30);
    EXPECT_EQ(RegisterNewUnit(nullptr), kOk);
    EXPECT_EQ(RegisterNewUnit("X:3"), kOk);
    EXPECT_EQ(RegisterNewUnit("W:3"), kOk);
    const auto runs = standin::ReadScriptRuns(root_);
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) EXPECT_EQ(run.name, "tvregister");
    EXPECT_TRUE(runs[0].args.empty());
    EXPECT_EQ(runs[1].args, std::vector<std::string>{"c1t5d3s0"});
    EXPECT_TRUE(runs[2].args.empty()) << "a name without a node registers every new unit";
    EXPECT_EQ(UnRegisterUnit("X:3"), 1);
}

TEST_F(NamingTest, UnitRegistrationRunsTheScriptOnAHostWhoseRootHoldsBlanksAndQuotes) {
    MoveToHostNamed("a b'c $HOME");
    ListController("X", 1, 5, 0x30);
    EXPECT_EQ(RegisterNewUnit("X:3"), kOk);
    const auto runs = standin::ReadScriptRuns(root_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, "tvregister");
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"c1t5d3s0"});
}

// Registration headroom and new LUNs on hosts with emulated arrays.
class RegistrationTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                                  "System_MaxLunsPerController = 32\n"
                                  "System_MaxLunsPerHostAdapter = 64\n");
    }
    void Nodes(const std::string& prefix, int from, int to) {
        for (int n = from; n <= to; ++n)
            WriteFile("/dev/rdsk/" + prefix + std::to_string(n) + "s0", "");
    }
};

TEST_F(RegistrationTest, HeadroomCountsTheNodesOfTheAdapterAndTheLunsInUse) {
    // Ten LUNs, both controllers on adapter 1: 20 nodes; 3 nodes of free LUN numbers on A's path
    // and 17 nodes of other disks make 40 on the adapter.
    const std::string dir = MakeArray("big", "controller a id=BIGA; controller b id=BIGB\n"
                                             "lun 0 owner=a; lun 1 owner=a; lun 2 owner=a\n"
                                             "lun 3 owner=a; lun 4 owner=a; lun 5 owner=b\n"
                                             "lun 6 owner=b; lun 7 owner=b; lun 8 owner=b\n"
                                             "lun 9 owner=b");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 1, 6);
    Nodes("c1t5d", 20, 22);
    Nodes("c1t9d", 0, 16);
    WriteFile("/etc/raid/mnf", "M~BIGA~ 0 1 2 3 4~BIGB~ 5 6 7 8 9~0~3~~~~\n");

    // Adapter room (64 - 40) / 2 = 12 below controller room 32 - 10 = 22: the three LUN
    // numbers whose nodes exist add one each.
    EXPECT_EQ(RegistrationAllowed("M"), 15);
    EXPECT_EQ(ControllerList().NodeMap[1].nodeCount, 40) << "the rebuild rescanned the host";
    // A LUN another process is creating, and one this process holds while it creates it, are
    // in use: their nodes no longer count as free.
    WriteFile("/etc/raid/lunlocks", "7AB700010005~21~1~BIGA\n");
    ASSERT_EQ(LockLun("BIGA", 20, kLunLockExclusive), kOk);
    EXPECT_EQ(RegistrationAllowed("M"), 13);
    EXPECT_EQ(RegistrationAllowed("NOSUCH"), 0);

    // A controller limit below the LUNs in use: the adapter's room, never a negative count.
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                              "System_MaxLunsPerController = 4\n"
                              "System_MaxLunsPerHostAdapter = 20\n");
    ResetVtparamsReadTime();
    EXPECT_EQ(RegistrationAllowed("M"), 0);
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                              "System_MaxLunsPerController = 32\n");
    ResetVtparamsReadTime();
    EXPECT_EQ(RegistrationAllowed("M"), 0) << "without the adapter limit nothing is allowed";
}

TEST_F(RegistrationTest, LunsWithoutANodeAreFoundAndTheScriptCreatesTheirNodes) {
    const std::string dir =
        MakeArray("u", "controller a id=UA; controller b id=UB\nlun 0 owner=a; lun 1 owner=b\n"
                       "lun 2 owner=a");
    Attach(dir, 0, 1, 5, "", {0, 1});  // LUN 2 has no node on A's path yet
    Attach(dir, 1, 2, 5);
    WriteFile("/etc/raid/mnf", "U~UA~ 0 2~UB~ 1~0~3~~~~\n");
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&modules, 1, &count), kOk);
    ASSERT_EQ(count, 1);

    struct Case {
        const char* name;
        std::uint32_t mask, found;
    };
    auto expect = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::uint32_t mask = 0xFFFF, found = 7;
            ASSERT_EQ(LookForUnregisteredLuns(c.name, &mask, &found), kOk);
            EXPECT_EQ(mask, c.mask);
            EXPECT_EQ(found, c.found);
        }
    };
    expect({{"UA", 0x4, 1}, {"U", 0x4, 1}, {"UB:1", 0x0, 0}});
    // LUN 2 being created by another process is passed over.
    WriteFile("/etc/raid/lunlocks", "7AB700010005~2~1~UA\n");
    expect({{"UA", 0x4, 0}});
    WriteFile("/etc/raid/lunlocks", "");
    std::uint32_t mask = 0, found = 0;
    EXPECT_EQ(LookForUnregisteredLuns("NOSUCH", &mask, &found), kNoSuchEntity);

    // The registration script creates the missing nodes; they lead to the array's LUN 2.
    EXPECT_EQ(RegisterNewUnit(nullptr), kOk);
    expect({{"UA", 0x0, 0}});
    std::int32_t handle = -1;
    ASSERT_EQ(DevOpen("UA:2", 0, &handle), kOk);
    DevClose(handle);
}

}  // namespace
