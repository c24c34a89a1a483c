/*
 * Checks how the controller list reads its limits from the parameter file, sizes its tables from
 * them, and converts between device names, module names and adapter, target and LUN numbers. Each
 * test prepares its input through the fixture or by listing controllers, calls the library, and
 * reads the outcome from output arguments, the log or the state behind ControllerList(). That
 * state outlives a single call: the row-count test resets it before each case, while the
 * replacement test depends on it carrying over from one allocation to the next.
 */
#include "solLib/controllerlist.h"

#include "corelib/params.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testsupport::ListController;
using testsupport::RegisterModule;

// Lets a test change parameters in mid-run. SetParams replaces the whole file, so a key that is
// not passed counts as missing even if an earlier case had set it.
class ControllerListTest : public testsupport::StandinHostTest {
protected:
    // Rewrites the parameter file with these extra lines and makes the next read see it.
    void SetParams(const std::string& lines) {
        WriteFile("/etc/raid/vtparams", "System_VtHomeDirectory\t\t= /etc/raid\n" + lines);
        ResetVtparamsReadTime();
    }
};

// One value feeds both keys, so each row tests two ranges at once: 1 to 256 for controllers and 1
// to 64 for LUNs. With "65" the controller limit is accepted as 65 while the LUN limit falls back
// to 32; with "257" both fall back, to 7 and 32.
TEST_F(ControllerListTest, LimitsFallBackToTheirDefaultsWithMessage5) {
    struct Case {
        const char* name;
        std::optional<std::string> value;  // nullopt: key missing
        std::uint16_t controllers;
        std::uint16_t luns;
        bool message;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 7, 32, true},
        {"plain numbers", "3", 3, 3, false},
        {"blanks around", "  12\t ", 12, 12, false},
        {"text after the number", "15 targets", 7, 32, true},
        {"zero sizes no table", "0", 7, 32, true},
        {"negative", "-1", 7, 32, true},
        {"beyond 16 bits", "99999", 7, 32, true},
        {"too long for the field", std::string(40, '1'), 7, 32, true},
        {"the most LUNs", "64", 64, 64, false},
        {"more LUNs than exist", "65", 65, 32, true},
        {"the most controllers", "256", 256, 32, true},
        {"more controllers", "257", 7, 32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines;
        // A nullopt value leaves both keys out of the file, which differs from a key with unusable
        // text.
        if (c.value) {
            lines = "System_MaxControllers\t\t= " + *c.value + "\n" +
                    "System_MaxLunsPerController\t\t= " + *c.value + "\n";
        }
        SetParams(lines);
        // The log keeps the messages of earlier cases, so only the growth between the two counts
        // belongs to this case. The counts of both keys are added, so one fallback out of two is
        // enough to expect a message.
        const int before = LoggedWith("System_MaxControllers") + LoggedWith("System_MaxLuns");
        std::uint16_t controllers = 0, luns = 0;
        // A fallback is not an error: the call still returns kOk, and only the values and the log
        // reveal that a default was used.
        ASSERT_EQ(GetSysdepParameters(&controllers, &luns, nullptr), kOk);
        EXPECT_EQ(controllers, c.controllers);
        EXPECT_EQ(luns, c.luns);
        const int after = LoggedWith("System_MaxControllers") + LoggedWith("System_MaxLuns");
        EXPECT_EQ(after > before, c.message);
    }
}

// Target ids start at 0, so the map needs one row more than the highest id: 15 gives 16 rows and
// 31 gives 32. A missing or unusable value gives 16 rows and a message.
TEST_F(ControllerListTest, NodeMapRowsFollowTheHighestTargetId) {
    struct Case {
        const char* name;
        const char* line;
        std::uint16_t rows;
        bool message;
    };
    const Case cases[] = {
        {"missing", "", 16, true},
        {"15", "System_MaxSCSIid = 15\n", 16, false},
        {"31", "System_MaxSCSIid = 31\n", 32, false},
        {"text after the number", "System_MaxSCSIid = 15 targets\n", 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tables survive a call whose limits do not grow. Without this reset, the last case, which
        // wants 16 rows, could meet the 32-row map of the case before it.
        ResetControllerListState();
        SetParams(std::string("System_MaxHostAdapters = 4\n") + c.line);
        const int before = LoggedWith("System_MaxSCSIid");
        // The 5 controllers size the device list and the 8 LUNs become the map's columns; the 4
        // adapters come from the parameter file.
        ASSERT_EQ(AllocateDeviceTables(5, 8), kOk);
        const ControllerListState& s = ControllerList();
        EXPECT_EQ(LoggedWith("System_MaxSCSIid") > before, c.message);
        // Asserted rather than expected, because the loop below indexes NodeMap up to this size.
        ASSERT_EQ(s.nodeMapSize, 4);
        EXPECT_EQ(s.maxHostAdapters, 4);
        EXPECT_EQ(s.tableSize, 5);
        for (std::uint16_t a = 0; a < s.nodeMapSize; ++a) {
            EXPECT_EQ(s.NodeMap[a].maxTargets, c.rows);
            EXPECT_EQ(s.NodeMap[a].maxLuns, 8);
            EXPECT_EQ(s.NodeMap[a].nodeCount, 0);
            // A fresh map reads as empty before any scan has cleared it.
            for (int i = 0; i < c.rows * 8; ++i) ASSERT_EQ(s.NodeMap[a].present[i], 0);
        }
    }
}

// The two tables grow independently: the device list follows the controller limit, the node map
// follows adapters, target rows and LUN columns. The steps build on each other, so their order
// matters.
TEST_F(ControllerListTest, TablesAreReplacedOnlyWhenALimitGrows) {
    SetParams("System_MaxHostAdapters = 4\n");
    // A reference, so the lambdas below look at the current table pointers even after an
    // allocation has replaced them.
    ControllerListState& s = ControllerList();
    // Marks in the tables tell whether they were kept or replaced by fresh ones.
    auto mark = [&] {
        s.DevList[0].lunMask = 0xABC;
        s.NodeMap[0].nodeCount = 42;
    };
    auto listKept = [&] { return s.DevList[0].lunMask == 0xABC; };
    auto mapKept = [&] { return s.NodeMap[0].nodeCount == 42; };

    ASSERT_EQ(AllocateDeviceTables(5, 8), kOk);
    mark();
    ASSERT_EQ(AllocateDeviceTables(3, 8), kOk);
    EXPECT_TRUE(listKept()) << "a lower controller limit keeps the tables";
    EXPECT_EQ(s.tableSize, 5);
    EXPECT_TRUE(mapKept());

    ASSERT_EQ(AllocateDeviceTables(6, 8), kOk);
    EXPECT_FALSE(listKept()) << "a higher controller limit replaces them";
    EXPECT_EQ(s.tableSize, 6);
    EXPECT_TRUE(mapKept()) << "the node map is not touched";

    // The device list is new since the last step and has lost its mark, so both tables are marked
    // again before the next limit changes.
    mark();
    SetParams("System_MaxHostAdapters = 6\n");
    ASSERT_EQ(AllocateDeviceTables(6, 8), kOk);
    EXPECT_TRUE(listKept());
    EXPECT_FALSE(mapKept()) << "more adapters replace the node map";
    EXPECT_EQ(s.nodeMapSize, 6);

    mark();
    // Controllers and adapters both stay at 6, so only the step from 8 to 16 LUN columns can have
    // replaced the map.
    ASSERT_EQ(AllocateDeviceTables(6, 16), kOk);
    EXPECT_FALSE(mapKept()) << "more LUN columns replace the node map";
    EXPECT_EQ(s.NodeMap[5].maxLuns, 16);

    mark();
    // The key was absent until now, which meant 16 rows; a highest id of 20 needs 21.
    SetParams("System_MaxHostAdapters = 6\nSystem_MaxSCSIid = 20\n");
    ASSERT_EQ(AllocateDeviceTables(6, 16), kOk);
    EXPECT_FALSE(mapKept()) << "more target rows replace the node map";
    EXPECT_TRUE(listKept());
    EXPECT_EQ(s.NodeMap[0].maxTargets, 21);
}

TEST_F(ControllerListTest, SystemNamesDecodeWithOrWithoutDirectoryAndSlice) {
    struct Case {
        const char* name;
        Status status;
        std::uint16_t adapter;
        std::uint16_t target;
        std::uint16_t lun;
    };
    const Case cases[] = {
        {"c1t5d0", kOk, 1, 5, 0},
        {"c1t5d0s3", kOk, 1, 5, 0},
        {"/dev/rdsk/c1t5d0s0", kOk, 1, 5, 0},
        {"/dev/rdsk/c1t5d0", kFailure, 0, 0, 0},  // the directory holds an "s": no slice added
        {"c40t99d63", kOk, 40, 99, 63},
        {"c1t5", kFailure, 0, 0, 0},
        {"t1c5d0s0", kFailure, 0, 0, 0},
        {"c1t5d0sx", kFailure, 0, 0, 0},
        {"c1t99999999999d0s0", kFailure, 0, 0, 0},
        {"", kFailure, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerCoords coords;
        // No successful case expects LUN 77, so a decoder that leaves the LUN unwritten is caught.
        std::uint16_t lun = 77;
        ASSERT_EQ(DecodeSysName(&coords, &lun, c.name), c.status);
        if (c.status != kOk) continue;
        EXPECT_EQ(coords.marker, kCoordsValid);
        EXPECT_EQ(coords.adapter, c.adapter);
        EXPECT_EQ(coords.target, c.target);
        EXPECT_EQ(lun, c.lun);
    }
}

TEST_F(ControllerListTest, CoordinatesAndSystemNamesConvertBothWays) {
    char name[kSysNameSize] = "untouched";
    // A marker of 0 makes the coordinates unusable for naming; the call must refuse them and leave
    // the caller's buffer as it was.
    const ControllerCoords invalid{0, 1, 5};
    EXPECT_EQ(GenerateSysName(name, &invalid, 0), kNoSuchEntity);
    EXPECT_STREQ(name, "untouched");

    // Adapter and target numbers beyond the node map convert as well as any.
    const ControllerCoords paths[] = {{kCoordsValid, 1, 5}, {kCoordsValid, 40, 99},
                                      {kCoordsValid, 0, 0}};
    for (const auto& coords : paths) {
        // Three paths with three LUNs each give nine names that must decode to the numbers they
        // came from.
        for (std::uint16_t lun : {std::uint16_t{0}, std::uint16_t{3}, std::uint16_t{63}}) {
            ASSERT_EQ(GenerateSysName(name, &coords, lun), kOk);
            ControllerCoords back;
            std::uint16_t backLun = 0;
            ASSERT_EQ(DecodeSysName(&back, &backLun, name), kOk) << name;
            EXPECT_EQ(AreCoordsIdentical(&back, &coords), 1) << name;
            EXPECT_EQ(backLun, lun) << name;
        }
    }
    // LUN 0xFFFF is written as d0, not as 65535, and the name still gets its slice.
    const ControllerCoords c15{kCoordsValid, 1, 5};
    ASSERT_EQ(GenerateSysName(name, &c15, 0xFFFF), kOk);
    EXPECT_STREQ(name, "c1t5d0s0");

    const CandidateDev dev{40, 99, 7};
    ASSERT_EQ(GenerateCandidateName(name, &dev), kOk);
    EXPECT_STREQ(name, "c40t99d7s0");
    ControllerCoords copied;
    CopyControllerCoords(&copied, &dev);
    EXPECT_EQ(copied.marker, kCoordsValid);
    EXPECT_EQ(copied.adapter, 40);
    EXPECT_EQ(copied.target, 99);

    // The comparison looks at adapter and target only: the marker differs here and the coordinates
    // still count as identical.
    const ControllerCoords unmarked{0, 1, 5};
    EXPECT_EQ(AreCoordsIdentical(&c15, &unmarked), 1);
    // Being on the same controller ignores the LUN, 7 against 0, but not the target, 99 against
    // 98.
    const CandidateDev otherLun{40, 99, 0}, otherTarget{40, 98, 7};
    EXPECT_EQ(IsOnSameController(&dev, &otherLun), 1);
    EXPECT_EQ(IsOnSameController(&dev, &otherTarget), 0);
}

// The masks hold one bit per LUN: 0x21 gives controller A LUNs 0 and 5, and 0x2 gives B LUN 1.
// That is why "M:1" leads to B, while "M.a:4" names its controller outright and needs no
// ownership.
TEST_F(ControllerListTest, ControllersAreFoundByNameAndByPath) {
    ListController("CTL00000000000A1", 1, 5, 0x21);
    ListController("CTL00000000000B2", 40, 99, 0x2);
    RegisterModule("M", "CTL00000000000A1", 0x21, "CTL00000000000B2", 0x2);
    RegisterModule("S", "CTL0000000000GONE", 0x1, "", 0);

    struct Case {
        const char* name;
        Status status;
        std::uint16_t adapter;
        std::uint16_t target;
    };
    const Case cases[] = {
        {"CTL00000000000A1", kOk, 1, 5},
        {"CTL00000000000A1:3%17", kOk, 1, 5},
        {"CTL00000000000B2.x", kOk, 40, 99},
        {"M.b", kOk, 40, 99},
        {"M.a:4", kOk, 1, 5},
        {"M:1", kOk, 40, 99},  // controller B owns LUN 1
        {"S.b", kNoSuchEntity, 0, 0},  // the module has no controller B
        {"S.a", kNoSuchEntity, 0, 0},  // registered, but not found on this host
        {"CTL00000000000", kNoSuchEntity, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerCoords coords;
        ASSERT_EQ(ConvertDevToCoords(c.name, &coords), c.status);
        if (c.status != kOk) continue;
        EXPECT_EQ(coords.marker, kCoordsValid);
        EXPECT_EQ(coords.adapter, c.adapter);
        EXPECT_EQ(coords.target, c.target);
    }

    // The row is the position in listing order, so the second controller is row 1. The search
    // coordinates carry marker 0 and are found all the same.
    std::uint16_t row = 0;
    const ControllerCoords farPath{0, 40, 99};
    ASSERT_EQ(LookForController(&farPath, &row), kOk);
    EXPECT_EQ(row, 1);
    const ControllerCoords nowhere{kCoordsValid, 2, 5};
    EXPECT_EQ(LookForController(&nowhere, &row), kFailure);
}

// The state belongs to the controller, not to a LUN: "c1t5d3" finds controller A although its mask
// holds only LUN 0.
TEST_F(ControllerListTest, ControllerStateIsReadAndSetBySystemName) {
    ListController("CTL00000000000A1", 1, 5, 0x1);
    ListController("CTL00000000000B2", 40, 99, 0x2, 255, kControllerFailed);

    std::uint16_t state = 9;
    ASSERT_EQ(GetControllerState("c1t5d3", &state), kOk);
    EXPECT_EQ(state, kControllerUsable);
    ASSERT_EQ(GetControllerState("/dev/rdsk/c40t99d0s0", &state), kOk);
    EXPECT_EQ(state, kControllerFailed);

    // Set through a name without a slice and read back through one with a slice; both lead to the
    // same controller.
    ASSERT_EQ(SetControllerState("c40t99d0", kControllerUsable), kOk);
    ASSERT_EQ(GetControllerState("c40t99d0s0", &state), kOk);
    EXPECT_EQ(state, kControllerUsable);

    // An unlisted target, an unlisted adapter and two names that do not decode all end as
    // kNoSuchEntity, so the decoder's own kFailure does not reach the caller.
    for (const char* name : {"c1t6d0", "c2t5d0s0", "junk", "/dev/rdsk/c1t5d0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetControllerState(name, &state), kNoSuchEntity);
        EXPECT_EQ(SetControllerState(name, kControllerFailed), kNoSuchEntity);
    }
}

}  // namespace
