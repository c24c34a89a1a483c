// Virtual units: LUNs being created, kept per process until the controller or the registry
// shows them, or their creation plainly failed.
#include "corelib/virtunits.h"

#include "corelib/base/bitset.h"
#include "corelib/base/text.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "tests/support/array_support.h"

#include <algorithm>
#include <utility>

namespace {

class VirtualUnitsTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        // LUNs 0 and 5 exist on the controllers; the registry does not list LUN 5 yet.
        array_ = MakeListedArray("m1",
                                 "controller a; controller b; drives 1:0-3; "
                                 "group 1 raid=5 drives=1:0,1:1,1:2; lun 0 group=1 owner=a; "
                                 "lun 5 group=1 owner=b");
        ArrayListEntry* modules = nullptr;
        std::uint16_t count = 0;
        ASSERT_EQ(ModuleList(&modules, 0, &count), kOk);
        modules[0].lunMask &= ~(1u << 5);
        rowA_ = FindControllerIndex("m1.a");
        rowB_ = FindControllerIndex("m1.b");
        ASSERT_GE(rowA_, 0);
        ASSERT_GE(rowB_, 0);
    }
    Status Add(std::uint16_t lun, std::int16_t owner, std::uint16_t driveWord = 0) {
        LunDefinition unit;
        unit.lun = lun;
        unit.owner = owner;
        unit.drives[3] = driveWord;
        return AddVirtualUnit(&unit);
    }
    ListedArray array_;
    std::int16_t rowA_ = -1, rowB_ = -1;
};

TEST_F(VirtualUnitsTest, UnitsAreAddedOncePerLunAndOwnerUpToTheTableSize) {
    EXPECT_EQ(VirtualUnitsExist(), 0);
    EXPECT_EQ(Add(7, rowA_), kOk);
    EXPECT_EQ(Add(7, rowA_), kFailure);
    EXPECT_EQ(Add(7, rowB_), kOk);
    EXPECT_EQ(Add(64, rowA_), kFailure);  // beyond the LUNs of the redundant-controller page
    EXPECT_EQ(Add(8, 40), kFailure);      // a row the controller list does not hold
    for (std::uint16_t lun = 10; VirtualUnits().numVirtualUnits < kMaxVirtualUnits; ++lun)
        ASSERT_EQ(Add(lun, rowA_), kOk);
    EXPECT_EQ(Add(60, rowA_), kNoMemory);
    EXPECT_EQ(VirtualUnits().numVirtualUnits, kMaxVirtualUnits);
    EXPECT_EQ(VirtualUnitsExist(), 1);
}

TEST_F(VirtualUnitsTest, AUnitBelongsToTheModuleOfItsOwnerWhereverItsRowMoves) {
    ASSERT_EQ(Add(7, rowA_, 0b10), kOk);
    ASSERT_EQ(Add(9, rowB_, 0b100), kOk);
    LunDefinition out;
    ASSERT_EQ(ReturnVirtualUnit("m1", 7, &out), 1);
    EXPECT_EQ(out.owner, rowA_);
    EXPECT_EQ(ReturnVirtualUnit("m1", 8, &out), 0);
    std::uint32_t state = 9;
    EXPECT_EQ(GetVirtualUnitState("m1", 9, &state), kOk);
    EXPECT_EQ(state, kUnitBeingCreated);
    EXPECT_EQ(GetVirtualUnitState("m1", 8, &state), kFailure);
    std::uint16_t drives[kDriveSetWords];
    ASSERT_EQ(GetDrivesFromVirtUnits("m1", drives), kOk);
    EXPECT_EQ(drives[3], 0b110);

    // A rescan that lists B before A: the unit still belongs to A, at A's new row.
    ControllerListState& list = ControllerList();
    std::swap(list.DevList[rowA_], list.DevList[rowB_]);
    std::swap(list.DevCoords[rowA_], list.DevCoords[rowB_]);
    std::swap(list.ContType[rowA_], list.ContType[rowB_]);
    ASSERT_EQ(FindControllerIndex("m1.a"), rowB_);
    ASSERT_EQ(ReturnVirtualUnit("m1", 7, &out), 1);
    EXPECT_EQ(out.owner, rowB_);

    // A module without units has none of them.
    MakeListedArray("other", "", "m2", 3, 5, 4, 5);
    ASSERT_EQ(GetDrivesFromVirtUnits("m2", drives), kOk);
    EXPECT_TRUE(std::all_of(drives, drives + kDriveSetWords, [](auto w) { return w == 0; }));
    EXPECT_EQ(ReturnVirtualUnit("m2", 7, &out), 0);
}

TEST_F(VirtualUnitsTest, UnitsSettleAfterTheirLunIsUnlockedForMoreThan45Seconds) {
    ASSERT_EQ(Add(7, rowA_), kOk);
    ASSERT_EQ(Add(9, rowB_), kOk);
    ASSERT_EQ(LockLun(array_.idB.c_str(), 9, kLunLockExclusive), kOk);
    ArrayListEntry modules[2];
    CopyField(modules[0].name, "m2");
    CopyField(modules[1].name, "m1");
    std::uint32_t unlocked[kMaxVirtualUnits] = {}, flagged[2] = {};
    // The first look comes before 45 seconds of the host's clock, the second just after.
    os::Sleep(40);
    ASSERT_EQ(GetUnlockedVirtualUnits(modules, 2, unlocked, flagged), kOk);
    EXPECT_EQ(unlocked[0], 0u);
    EXPECT_EQ(flagged[1], 0u);
    os::Sleep(6);
    ASSERT_EQ(GetUnlockedVirtualUnits(modules, 2, unlocked, flagged), kOk);
    EXPECT_EQ(unlocked[0], 1u);
    EXPECT_EQ(unlocked[1], 0u);  // this process holds its lock: not settled yet
    EXPECT_EQ(flagged[0], 0u);
    EXPECT_EQ(flagged[1], 1u);
}

TEST_F(VirtualUnitsTest, SettlingKeepsDropsOrReportsUnitsByWhatTheControllerAndRegistryShow) {
    // LUN 0: the registry lists it. LUN 5: only the controller has it. LUN 6: nobody.
    ASSERT_EQ(Add(6, rowA_), kOk);
    ASSERT_EQ(Add(0, rowA_), kOk);
    ASSERT_EQ(Add(5, rowB_), kOk);
    ASSERT_EQ(Add(4, rowA_), kOk);  // not yet unlocked
    std::uint32_t unlocked[kMaxVirtualUnits] = {1, 1, 1, 0};
    std::uint16_t luns[kMaxVirtualUnits] = {};
    std::uint16_t count = 9;
    ASSERT_EQ(ClearStaleVirtualUnits("m1", luns, &count, unlocked), kStaleVirtualUnits);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(luns[0], 6);
    ASSERT_EQ(VirtualUnits().numVirtualUnits, 2);
    EXPECT_EQ(VirtualUnits().virtualUnits[0].lun, 5);
    EXPECT_EQ(VirtualUnits().virtUnitStates[0], kUnitOnController);
    EXPECT_EQ(VirtualUnits().virtualUnits[1].lun, 4);
    EXPECT_EQ(unlocked[0], 1u);
    EXPECT_EQ(unlocked[1], 0u);

    // Nothing to drop: 0; a unit the registry now lists dropped silently: 2.
    ASSERT_EQ(ClearStaleVirtualUnits("m1", luns, &count, unlocked), kOk);
    ArrayListEntry* modules = nullptr;
    std::uint16_t moduleCount = 0;
    ASSERT_EQ(ModuleList(&modules, 0, &moduleCount), kOk);
    modules[0].lunMask |= 1u << 5;
    ASSERT_EQ(ClearStaleVirtualUnits("m1", luns, &count, unlocked), kFailure);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VirtualUnits().numVirtualUnits, 1);
    EXPECT_EQ(ClearStaleVirtualUnits("nomodule", luns, &count, unlocked), kNoSuchEntity);
}

}  // namespace
