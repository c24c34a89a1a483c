#include "corelib/names.h"

#include "corelib/devnames.h"
#include "corelib/registry.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ListController;
using testsupport::RegisterModule;

// Module M holds X (controller A, LUNs 0-4) and Y (controller B, LUN 5); module S has only
// controller A.
class NamesTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        ListController("X", 1, 5, 0x1F);
        ListController("Y", 2, 5, 0x20);
        ListController("Z", 3, 5, 0x1);
        RegisterModule("M", "X", 0x1F, "Y", 0x20);
        RegisterModule("S", "Z", 0x1, "", 0);
    }
    MasterModuleEntry& Module(int i) { return Registry().MasterList[i]; }
};

TEST_F(NamesTest, ModuleNamesResolveToTheirControllers) {
    // Only controller A of M is active, so a bare name of M stands for X.
    Module(0).activeB = 0;
    struct Case {
        const char* name;
        Status status;
        const char* out;
    };
    const Case cases[] = {
        {"M.a", kOk, "X"},
        {"M.B", kOk, "Y"},
        {"M.apple", kOk, "X"},
        {"M:5", kOk, "Y:5"},
        {"M:3", kOk, "X:3"},
        {"M:40", kOk, "X:40"},  // no mask bit for LUNs of 32 and more
        {"M.b:3", kOk, "Y:3"},
        {"M.a%17", kOk, "X"},  // the drive suffix goes with the letter
        {"M%17.b:2", kOk, "Y:2%17"},
        {"M%17", kOk, "X%17"},
        {"M.c", kOk, "X"},
        {"M", kOk, "X"},
        {"S.b", kNoSuchEntity, ""},
        {"nomodule:3", kOk, ":3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[kDeviceNameSize] = "";
        ASSERT_EQ(ToControllerBaseName(c.name, out), c.status);
        if (c.status == kOk) {
            EXPECT_STREQ(out, c.out);
        }
    }
}

TEST_F(NamesTest, BareModuleNamesTakeTheUsableController) {
    char out[kDeviceNameSize] = "";
    Module(0).activeA = 0;
    ASSERT_EQ(ToControllerBaseName("M", out), kOk);
    EXPECT_STREQ(out, "Y") << "only B is active";

    Module(0).activeA = 1;
    Module(0).activeB = 0;
    ASSERT_EQ(SetControllerState("c1t5d0", kControllerFailed), kOk);
    EXPECT_EQ(ToControllerBaseName("M", out), kNoSuchEntity) << "A failed, B not active";

    ASSERT_EQ(SetControllerState("c1t5d0", kControllerUsable), kOk);
    ControllerList().numDevEntries = 1;  // Y is no longer found on the host
    Module(0).activeB = 1;
    ASSERT_EQ(ToControllerBaseName("M", out), kOk);
    EXPECT_STREQ(out, "X") << "B has no device name";
}

TEST_F(NamesTest, ModuleAndControllerBaseNames) {
    struct Case {
        const char* name;
        int module;
        int controller;
    };
    const Case cases[] = {
        {"M", 1, 0},      {"M.b:3%17", 1, 0}, {"X", 0, 1}, {"X.a", 0, 1},
        {"Y:7", 0, 1},    {"Z%33", 0, 1},     {"W", 0, 0}, {"", 0, 0},
        {".b", 0, 0},     {"S:1", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsModuleBaseName(c.name), c.module);
        EXPECT_EQ(IsControllerBaseName(c.name), c.controller);
    }
}

TEST_F(NamesTest, LookupsBuildAnEmptyRegistryOnFirstUse) {
    ResetRegistryState();
    EXPECT_EQ(IsModuleBaseName("M"), 0);
    EXPECT_TRUE(Registry().MasterList);
    EXPECT_EQ(Registry().TableSize, kDefaultMaxControllers);
    EXPECT_EQ(Registry().MasterCount, 0);
}

}  // namespace
