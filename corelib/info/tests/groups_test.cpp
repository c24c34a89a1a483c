// Drive groups and drive states derived from the array's drive state, hot spare and LUN pages.
#include "corelib/info/groups.h"

#include "corelib/cmdcache.h"
#include "corelib/info/drive.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "tests/support/array_support.h"
#include "tests/support/drive_sets.h"

#include <string>
#include <vector>

namespace {

using testsupport::Location;
using testsupport::Locations;
using testsupport::SetOf;

// Each test describes an array in a string, lists it as a module and compares the library's
// answers with that description. List keeps the handle in array_, whose dir reaches the model, its
// request log and its faults, and whose idA and idB name the controllers. A test that lists a
// second array gives it another module name and drops the handle, so array_ stays with "m1".
class GroupsTest : public testsupport::ArrayHostTest {
protected:
    void List(const std::string& description) {
        array_ = MakeListedArray("m1", description);
        SetVirtualServices();
    }
    // Builds the table at its full size of kMaxAssignedGroups, since the count is known only
    // afterwards, then cuts it to the groups found. A failed build is recorded but doesn't stop
    // the test, and count starts at 0, so callers assert the size before they index.
    std::vector<ComponentRecord> Groups(const char* module = "m1") {
        std::vector<ComponentRecord> table(kMaxAssignedGroups);
        std::uint16_t count = 0;
        EXPECT_EQ(BuildAssignedGroupTable(module, table.data(), &count), kOk);
        table.resize(count);
        return table;
    }
    ListedArray array_;
};

TEST_F(GroupsTest, DrivesAreSelectedByStateSpareAndMembership) {
    // Group 1: a drive that does not answer (0x01), a failed one and an optimal one. Outside it:
    // a drive of state 0x21, an optimal one, an uncertified one, a hot spare of class 7 and an
    // optimal hot spare, which is no unassigned drive.
    List("controller a; controller b; drive 1:0 state=0x01; drive 2:0 state=0x03; drive 3:0; "
         "drive 1:1 state=0x21; drive 2:1 state=0x07; drive 3:1; drive 1:2 state=0x1B; "
         "drive 2:2; group 1 raid=5 drives=1:0,2:0,3:0; spare 2:1 2:2; "
         "lun 0 group=1 owner=a size=1GB");
    struct Case {
        std::uint16_t mask;
        Locations drives;
    };
    // Membership can outweigh state: 1:0 (0x01) is known because group 1 holds it, while 1:1
    // (0x21), outside any group, is not. The hot spare set follows the spare list whatever the
    // state, so it has 2:1 (0x07), which the known set leaves out. Candidates are the optimal
    // drives, whether in a group, unassigned or spare: 3:0, 3:1 and 2:2.
    const Case cases[] = {
        {kDrivesKnown, {{1, 0}, {2, 0}, {3, 0}, {3, 1}, {1, 2}, {2, 2}}},
        {kDrivesUnassigned, {{3, 1}, {1, 2}}},
        {kDrivesFailed, {{2, 0}}},
        {kDrivesHotSpare, {{2, 1}, {2, 2}}},
        {kDrivesCandidates, {{3, 0}, {3, 1}, {2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        std::uint16_t drives[kDriveSetWords];
        ASSERT_EQ(GetDriveList("m1", drives, c.mask, nullptr), kOk);
        EXPECT_EQ(SetOf(drives), SetOf(c.drives));
    }
    // A controller name selects the same drives.
    std::uint16_t drives[kDriveSetWords];
    ASSERT_EQ(GetDriveList((array_.idB + ":0").c_str(), drives, kDrivesUnassigned, nullptr), kOk);
    EXPECT_EQ(SetOf(drives), SetOf(Locations{{3, 1}, {1, 2}}));
}

TEST_F(GroupsTest, HotSparesShowWhatTheyStandInFor) {
    List("controller a; controller b; drives 1-2:0-3; group 1 raid=5 drives=1:0,2:0,1:1; "
         "spare 2:3 for=1:1; spare 1:3; lun 0 group=1 owner=a size=1GB");
    std::uint16_t spares[kDriveSetWords];
    HotSpareTable table;
    ASSERT_EQ(GetHotSpareDriveList("m1", spares, &table, nullptr), kOk);
    EXPECT_EQ(SetOf(spares), SetOf(Locations{{2, 3}, {1, 3}}));
    EXPECT_EQ(table[Location(2, 3)], Location(1, 1));
    // A spare standing by has 0 in its entry. That can't be mistaken for a drive, as drive
    // channels start at 1.
    EXPECT_EQ(table[Location(1, 3)], 0);

    // A controller that answers the page with CHECK CONDITION, 0x24 (no hot spare page) has no
    // hot spares.
    InvalidateCache("m1");
    ArmFault(array_.dir, "check controller=a opcode=0x5a key=5 asc=0x24 ascq=0 times=always");
    // The fault is armed for controller a alone, so the question goes through that controller's
    // name. spares and table still hold the first answer, so the empty results below also show
    // that the call clears both.
    ASSERT_EQ(GetHotSpareDriveList((array_.idA + ":0").c_str(), spares, &table, nullptr), kOk);
    EXPECT_EQ(SetOf(spares), SetOf(Locations{}));
    EXPECT_EQ(table[Location(2, 3)], 0);

    // Firmware older than 2.3.0 has no hot spare page: no spares, whatever the array holds.
    MakeListedArray("old",
                    "controller a firmware=02.02.00.00; controller b firmware=02.02.00.00; "
                    "drives 1:0-1; spare 1:1 for=1:0; group 1 drives=1:0; lun 0 group=1",
                    "m2", 3, 5, 4, 5);
    // A leftover value is planted in entry 0 to show that the whole table is cleared even when the
    // firmware has no page to fill it from.
    table[0] = 1;
    ASSERT_EQ(GetHotSpareDriveList("m2", spares, &table, nullptr), kOk);
    EXPECT_EQ(SetOf(spares), SetOf(Locations{}));
    EXPECT_EQ(table[Location(1, 1)], 0);
    EXPECT_EQ(table[0], 0);

    // The drive byte 1 in an entry's place ends the list, whatever the count of entries says.
    MakeListedArray("early",
                    "controller a; controller b; drives 1-2:0-3; "
                    "group 1 raid=5 drives=1:0,2:0,1:1; spare 2:3 for=1:1; spare 1:3; "
                    "lun 0 group=1 owner=a size=1GB; array spare-list-end=1",
                    "m3", 5, 5, 6, 5);
    ASSERT_EQ(GetHotSpareDriveList("m3", spares, &table, nullptr), kOk);
    // The end mark comes after the first entry, so 2:3 is kept with the drive it stands in for,
    // and 1:3 is lost although the array has it as a spare.
    EXPECT_EQ(SetOf(spares), SetOf(Locations{{2, 3}}));
    EXPECT_EQ(table[Location(2, 3)], Location(1, 1));
}

TEST_F(GroupsTest, LunsOverEqualDrivesFormOneGroupInOrderOfTheirLowestLun) {
    List("controller a; controller b; drives 1-2:0-3; "
         "group 1 raid=1 drives=1:0,2:0,1:1,2:1; group 2 raid=5 drives=1:2,2:2,1:3; "
         "lun 0 group=2 owner=a size=1GB; lun 1 group=1 owner=b size=1GB; "
         "lun 3 group=2 owner=b size=1GB; lun 4 group=1 owner=a size=1GB");
    const auto groups = Groups();
    ASSERT_EQ(groups.size(), 2u);
    // Bit n stands for LUN n, so LUNs 0 and 3 give 0b01001. Group 2 of the description comes first
    // because its lowest LUN is 0, while group 1 starts at LUN 1.
    EXPECT_EQ(groups[0].contains.luns, 0b01001u);
    EXPECT_EQ(SetOf(groups[0].contains.drives), SetOf(Locations{{1, 2}, {2, 2}, {1, 3}}));
    EXPECT_EQ(groups[0].parms.group.raidLevel, 5);
    EXPECT_EQ(groups[0].parms.group.driveCount, 3);
    // Only a mirrored group has a mirror order; for RAID 5 the list is ended at once by its 0.
    EXPECT_EQ(groups[0].parms.group.mirrorOrder[0], 0);
    EXPECT_EQ(groups[1].contains.luns, 0b10010u);
    EXPECT_EQ(groups[1].kind, kKindGroup);
    EXPECT_EQ(groups[1].parms.group.groupKind, kGroupAssigned);
    EXPECT_EQ(groups[1].belongsTo.modules[0], 1u);
    // Mirror pairs: the first half of the drive list paired with the second half.
    const std::uint16_t order[] = {0x10, 0x11, 0x20, 0x21, 0};
    // Each entry has the channel in the high four bits and the SCSI id in the low four. The list
    // 1:0, 2:0, 1:1, 2:1 splits into halves 1:0, 2:0 and 1:1, 2:1, which pair as 1:0 with 1:1 and
    // 2:0 with 2:1: 0x10, 0x11, 0x20, 0x21, then the closing 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(groups[1].parms.group.mirrorOrder[i], order[i]) << i;

    std::uint16_t drives[kDriveSetWords], level = 0, list[kLunDriveListEntries];
    ASSERT_EQ(GetLUNDriveList("m1", 4, drives, &level, list), kOk);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(list[0], 0x10);
    EXPECT_EQ(list[3], 0x21);
    EXPECT_EQ(GetLUNDriveList("nomodule", 4, drives, &level, list), kNoSuchEntity);
    std::uint16_t count = 0;
    std::vector<ComponentRecord> table(kMaxAssignedGroups);
    EXPECT_EQ(BuildAssignedGroupTable("nomodule", table.data(), &count), kNoSuchEntity);
}

TEST_F(GroupsTest, TheTableIsKeptForOneModuleUntilItsResultsAreDropped) {
    List("");
    // Counts all MODE SENSE(10) requests (0x5A) in the log, whatever page they ask for. An
    // unchanged count therefore means the table was answered without reading any mode page again.
    auto lunPageReads = [&] {
        size_t n = 0;
        for (const auto& r : standin::ReadRequestLog(array_.dir)) n += r.Opcode() == 0x5A;
        return n;
    };
    ASSERT_EQ(Groups().size(), 2u);
    const size_t reads = lunPageReads();
    ASSERT_EQ(Groups().size(), 2u);
    EXPECT_EQ(lunPageReads(), reads);
    InvalidateCache("other");
    ASSERT_EQ(Groups().size(), 2u);
    EXPECT_EQ(lunPageReads(), reads);
    InvalidateCache("m1");
    ASSERT_EQ(Groups().size(), 2u);
    // Only an increase is required, since the number of pages a rebuild reads is not part of the
    // rule.
    EXPECT_GT(lunPageReads(), reads);
}

TEST_F(GroupsTest, AVirtualUnitMakesItsOwnGroupAndTheSpecialLunNone) {
    List("controller a special=2; controller b; drives 1-2:0-3; "
         "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=0 drives=2:1; "
         "lun 0 group=1 owner=a size=1GB; lun 2 group=2 owner=a size=1GB");
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&modules, 0, &count), kOk);
    // ModuleList hands out the library's own entries, so this write changes what the group table
    // sees. It is made, like the virtual unit below, before the first Groups(), because a table
    // once built is kept.
    modules[0].specialLun = 2;
    LunDefinition unit;
    unit.lun = 7;
    unit.raidLevel = 1;
    // The owner is an index into the controller list, so the array must be listed before it can be
    // looked up.
    unit.owner = FindControllerIndex("m1.a");
    unit.drives[3] = 0b110;  // channels 1 and 2 of SCSI id 3
    ASSERT_EQ(AddVirtualUnit(&unit), kOk);
    const auto groups = Groups();
    ASSERT_EQ(groups.size(), 2u);
    // LUN 2 is the special LUN, so group 2 of the description, which holds nothing else,
    // disappears. The second group is the virtual unit's, with bit 7 for its LUN 7.
    EXPECT_EQ(groups[0].contains.luns, 1u);
    EXPECT_EQ(groups[1].contains.luns, 1u << 7);
    EXPECT_EQ(groups[1].state, 1u);
    EXPECT_EQ(groups[1].parms.group.raidLevel, 1);
    EXPECT_EQ(SetOf(groups[1].contains.drives), SetOf(Locations{{1, 3}, {2, 3}}));
}

TEST_F(GroupsTest, AHotSparePageTheArrayDoesNotSendFailsTheQuestion) {
    List("");
    ArmFault(array_.dir, "nopage page=0x3A times=always");
    std::uint16_t spares[kDriveSetWords];
    HotSpareTable table;
    // A missing page is an error, unlike the CHECK CONDITION with 0x24, which means no hot spares.
    EXPECT_EQ(GetHotSpareDriveList("m1", spares, &table, nullptr), kDeviceFailure);
    std::uint16_t drives[kDriveSetWords];
    // The drive list needs the hot spare page even when spares are not asked for, so the failure
    // reaches the caller instead of a list that may be wrong.
    EXPECT_EQ(GetDriveList("m1", drives, kDrivesKnown, nullptr), kDeviceFailure);
}

TEST_F(GroupsTest, DriveStateFollowsAGroupRebuildingOnTheHostsClock) {
    List("controller a; controller b; drive 1:0; drive 2:0 state=0x04 rebuild=60; drive 1:1; "
         "group 1 raid=5 drives=1:0,2:0,1:1; lun 0 group=1 owner=a size=1GB");
    ComponentRecord record;
    EXPECT_EQ(DriveRefresh("m1", Location(0, 1), &record), kNoSuchEntity);  // channel 0
    EXPECT_EQ(DriveRefresh("m1", Location(3, 3), &record), kNoSuchEntity);  // no drive there
    EXPECT_EQ(DriveRefresh("m1", Location(2, 0), nullptr), kFailure);
    ASSERT_EQ(DriveRefresh("m1", Location(2, 0), &record), kOk);
    EXPECT_EQ(record.kind, kKindDrive);
    EXPECT_EQ(record.number, Location(2, 0));
    EXPECT_STREQ(record.location, "[2,0]");
    EXPECT_EQ(record.state, kDriveReplaced);
    EXPECT_STREQ(record.stateText, "Replaced");
    EXPECT_EQ(Model(array_.dir).luns[0].state, 0x02);  // reconstructing

    // The rebuild takes 60 and each of the two sleeps passes 30: the first leaves the drive
    // replaced and the LUN at 50 percent, the second completes the rebuild and makes both optimal.
    os::Sleep(30);
    ASSERT_EQ(DriveRefresh("m1", Location(2, 0), &record), kOk);
    EXPECT_EQ(record.state, kDriveReplaced);
    // Half of the rebuild's time has passed.
    EXPECT_EQ(Model(array_.dir).luns[0].progress, 50);

    os::Sleep(30);
    ASSERT_EQ(DriveRefresh("m1", Location(2, 0), &record), kOk);
    EXPECT_EQ(record.state, kDriveOptimal);
    EXPECT_STREQ(record.stateText, "Optimal");
    EXPECT_EQ(Model(array_.dir).luns[0].state, 0x00);
}

TEST_F(GroupsTest, DriveStateBytesDecodeToCodesAndTexts) {
    List("controller a; controller b; drive 1:0 state=0x26; drive 2:0 state=0x1B; "
         "drive 3:0 state=0x2B; drive 4:0 state=0x05; drive 5:0 state=0x43; drive 6:0 state=0x83;"
         "drive 7:0 state=0x08; drive 8:0 state=0x09");
    struct Case {
        int channel;
        std::uint32_t state;
        const char* text;
    };
    // The high bits count as well as the low ones: 0x43 and 0x83 share the low bits 3 and the text
    // "Failed", yet give codes 5 and 1. Callers that must tell such drives apart need the code,
    // not the text. The channel picks the drive, so the rows must keep to the channels in the
    // description.
    const Case cases[] = {
        {1, 11, "Mismatch"}, {2, 18, "Uncertified"}, {3, 17, "Offline"}, {4, 0, "Optimal"},
        {5, 5, "Failed"},    {6, 1, "Failed"},       {7, 8, "Replaced"}, {8, 14, "Wrong Drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        ComponentRecord record;
        ASSERT_EQ(DriveInfo(&record, "m1", Location(c.channel, 0), 0), kOk);
        EXPECT_EQ(record.state, c.state);
        EXPECT_STREQ(record.stateText, c.text);
    }
}

}  // namespace
