// Drive records and the drive queries, against arrays with unassigned drives, hot spares, several
// drive groups and failed drives.
#include "corelib/info/drive.h"

#include "corelib/cmdcache.h"
#include "corelib/info/groups.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "tests/support/array_support.h"

#include <string>
#include <vector>

namespace {

// Checks drive records, and the queries on single records and on sets of drives, against emulated
// arrays described in text. Two encodings run through the tests: a location is the SCSI id times
// 16 plus the channel, so channel 3, id 2 is 35, while a set has one word per id and one bit per
// channel. All tests but one start from the array kMixed, listed as module "m1", and compare what
// the library reports with the drives, groups and LUNs of that description.
std::uint16_t Location(int channel, int id) { return static_cast<std::uint16_t>(id * 16 + channel); }

// The pairs are channel first, id second, as in the array descriptions. For example {3,0} and
// {1,0} both go into word 0 and give 0b1010. The id indexes the vector unchecked, so it must be
// below kDriveSetWords.
std::vector<std::uint16_t> SetOf(std::initializer_list<std::pair<int, int>> drives) {
    std::vector<std::uint16_t> set(kDriveSetWords, 0);
    for (auto [channel, id] : drives) set[id] |= static_cast<std::uint16_t>(1u << channel);
    return set;
}

class DriveTest : public testsupport::ArrayHostTest {
protected:
    // Lists the description as module "m1" and keeps it in array_, which Requests and the armed
    // faults refer to. Tests that need further modules list them directly and do not keep their
    // result.
    void List(const std::string& description) {
        array_ = MakeListedArray("m1", description);
        SetVirtualServices();
    }
    // A failed read is reported with channel and id but does not stop the test; the caller then
    // goes on with whatever the record holds.
    ComponentRecord Read(int channel, int id) {
        ComponentRecord r;
        EXPECT_EQ(DriveInfo(&r, "m1", Location(channel, id), 0), kOk) << channel << ":" << id;
        return r;
    }
    // The array logs the requests it receives, so comparing two counts tells whether a call in
    // between reached the array or was answered without it.
    size_t Requests() { return standin::ReadRequestLog(array_.dir).size(); }
    ListedArray array_;
};

// Unassigned drives 1:3 and 2:3, hot spares 3:0 (in for the failed 1:1) and 3:1 (standing by),
// group 1 (LUNs 0 and 2, owned by A) and group 2 (LUN 1, owned by B).
constexpr const char* kMixed =
    "controller a; controller b; drives 1-3:0; drive 1:1 state=failed; drives 2-3:1; drives 1-3:2; "
    "drives 1-2:3; "
    "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2,2:2,3:2; "
    "spare 3:0 for=1:1; spare 3:1; "
    "lun 0 group=1 owner=a size=1GB; lun 1 group=2 owner=b size=1GB; lun 2 group=1 owner=a size=1GB";

// Group numbers are positions, not the numbers in the description. Unassigned drives, if there are
// any, take the first position and hot spares the next, so in m1 the described groups 1 and 2
// become 2 and 3. In m2 neither kind exists and the numbers start at 0 with the group that holds
// LUN 0.
TEST_F(DriveTest, RoleGroupLunsAndOwnersFollowTheGroupNumbering) {
    List(kMixed);
    // No pseudo-group; LUN 0 lies on the second group described.
    MakeListedArray("plain", "controller a; controller b; drives 1-2:0-1; "
                    "group 1 raid=1 drives=1:0,2:0; group 2 raid=0 drives=1:1,2:1; "
                    "lun 0 group=2 owner=b size=1GB; lun 1 group=1 owner=a size=1GB",
                    "m2", 3, 5, 4, 5);
    // The one unassigned drive 1:2 takes number 0, which moves the described group to 1 although
    // there are no hot spares.
    MakeListedArray("unassigned", "controller a; controller b; drives 1:0-2; "
                    "group 1 raid=1 drives=1:0,1:1; lun 0 group=1 owner=a size=1GB",
                    "m3", 5, 5, 6, 5);
    // A lone controller: it owns everything.
    MakeListedArray("spares", "controller a; drives 1:0-2; "
                    "group 1 raid=1 drives=1:0,1:1; spare 1:2; lun 0 group=1 owner=a size=1GB",
                    "m4", 7, 5, 8, 5);
    struct Case {
        const char* module;
        int channel, id;
        // Here group is a plain number, while luns and owners are masks. LUNs 0 and 2 are 0b101;
        // owners is 1 for A, 2 for B and 3 for both. The standby spare 3:1 has owners 3, whereas
        // 3:0 takes the owner of the group it serves.
        std::uint32_t role, group, luns, owners;
    };
    const Case cases[] = {
        {"m1", 1, 3, kDriveUnassigned, 0, 0, 3},  // both controllers active
        {"m1", 2, 3, kDriveUnassigned, 0, 0, 3},
        {"m1", 3, 0, kDriveHotSpare, 1, 0, 1},    // in for a drive of group 1, owned by A
        {"m1", 3, 1, kDriveHotSpare, 1, 0, 3},
        {"m1", 2, 0, kDriveMember, 2, 0b101, 1},
        {"m1", 1, 1, kDriveMember, 2, 0b101, 1},  // failed, still a member
        {"m1", 3, 2, kDriveMember, 3, 0b010, 2},
        {"m2", 1, 1, kDriveMember, 0, 0b01, 2},   // the group of LUN 0 comes first
        {"m2", 2, 0, kDriveMember, 1, 0b10, 1},
        {"m3", 1, 2, kDriveUnassigned, 0, 0, 3},
        {"m3", 1, 1, kDriveMember, 1, 1, 1},
        {"m4", 1, 2, kDriveHotSpare, 0, 0, 1},
        {"m4", 1, 0, kDriveMember, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " drive " + std::to_string(c.channel) + ":" +
                     std::to_string(c.id));
        ComponentRecord r;
        ASSERT_EQ(DriveInfo(&r, c.module, Location(c.channel, c.id), 0), kOk);
        EXPECT_EQ(r.kind, kKindDrive);
        EXPECT_EQ(r.number, Location(c.channel, c.id));
        EXPECT_EQ(r.parms.drive.role, c.role);
        // The whole word is compared, so the drive must belong to exactly one group: for group 3
        // the value is 8 and no other bit may be set.
        EXPECT_EQ(r.belongsTo.groups[0], 1u << c.group);
        EXPECT_EQ(r.belongsTo.luns, c.luns);
        EXPECT_EQ(r.belongsTo.controllers, c.owners);
    }
}

// Each drive varies one or more of vendor, serial number, id, block size and state, because the
// expected texts depend on their combination.
TEST_F(DriveTest, StateTextsCapacityAndIdentityComeFromThePagesAndTheDrive) {
    List("controller a; controller b; "
         "drive 1:0 vendor=SEAGATE id=AB12CD34 blocks=2097152; "
         "drive 2:0 vendor=FUJITSU id=QRSTUVWX id-length=12 block=4096 blocks=1000; "
         "drive 3:0 vendor=\"IBM\" serial=IB01234567XYZ id=123 id-length=3; "
         "drive 1:1 vendor=\"DEC\" serial=DE98765432QQ; drive 2:1 serial=VP55555555Z id=K; "
         "drive 3:1 vendor=SEAGATE id=SHORT id-length=7; "
         "drive 1:2 state=failed; drive 2:2 state=wrong-drive inquiry=no; drive 3:2 inquiry=no; "
         "group 1 raid=5 drives=1:0,2:0,3:0,1:1,2:1,3:1,1:2,2:2,3:2; lun 0 group=1 size=1GB");
    struct Case {
        int channel, id;
        std::uint32_t state;
        const char* text;
        std::uint32_t capacityMB, blockLength;
        const char* vendor;
        const char* serial;
        const char* driveId;
    };
    // Capacities are rounded down to whole units of 1048576 bytes: 2097152 blocks of 512 bytes are
    // 1024, and 1000 blocks of 4096 bytes are 3.9 and become 3. The id "123" is expected as the
    // hexadecimal codes of its characters, 313233, and "QRSTUVWX" is cut to six characters. Drive
    // 3:2 is unresponsive merely because its inquiry fails, while 2:2 keeps its wrong-drive state
    // in spite of that.
    const Case cases[] = {
        {1, 0, kDriveOptimal, "Optimal", 1024, 512, "SEAGATE ", "SN", "AB12CD34"},
        {2, 0, kDriveOptimal, "Optimal", 3, 4096, "FUJITSU ", "SN", "QRSTUV"},
        {3, 0, kDriveOptimal, "Optimal", 8678, 512, "IBM     ", "IB01234567", "313233"},
        {1, 1, kDriveOptimal, "Optimal", 8678, 512, "DEC     ", "DE98765432", ""},
        {2, 1, kDriveOptimal, "Optimal", 8678, 512, "SEAGULL ", "VP55555555", ""},
        {3, 1, kDriveOptimal, "Optimal", 8678, 512, "SEAGATE ", "SN", ""},
        {1, 2, kDriveFailed, "Failed", 0, 0, "SEAGULL ", "SN", ""},  // no capacity asked
        {2, 2, kDriveWrongDrive, "Wrong Drive", 8678, 512, "", "", ""},
        {3, 2, kDriveUnresponsive, "Unresponsive", 8678, 512, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + ":" + std::to_string(c.id));
        const ComponentRecord r = Read(c.channel, c.id);
        const DriveParms& p = r.parms.drive;
        EXPECT_EQ(r.state, c.state);
        EXPECT_STREQ(r.stateText, c.text);
        EXPECT_EQ(p.capacityMB, c.capacityMB);
        EXPECT_EQ(p.blockLength, c.blockLength);
        EXPECT_STREQ(p.vendor, c.vendor);
        // Two characters are always compared, so "SN" stands for a serial number that merely
        // begins that way, and an empty entry requires an empty field. Entries of ten characters
        // are compared in full below, which also checks that the longer serial numbers are cut to
        // ten.
        EXPECT_EQ(std::string(p.serialNumber).substr(0, 2), std::string(c.serial).substr(0, 2));
        if (std::string(c.serial).size() == 10) {
            EXPECT_STREQ(p.serialNumber, c.serial);
        }
        EXPECT_STREQ(p.driveId, c.driveId);
        // An empty vendor marks the drives that do not answer the inquiry, and there is no product
        // to compare for them.
        if (c.vendor[0] != '\0') {
            EXPECT_STREQ(p.product, "ST19171W        ");
        }
    }
}

// The text for a spare in use names the replaced drive as channel and id, with a blank after the
// comma. The short form returned by GetAltDriveComponentTextStatus has no blank, so the two cannot
// be compared as strings.
TEST_F(DriveTest, HotSparesShowWhatTheyStandInFor) {
    List(kMixed);
    EXPECT_STREQ(Read(3, 0).stateText, "In Use [1, 1]");
    EXPECT_STREQ(Read(3, 1).stateText, "Standby");
}

TEST_F(DriveTest, RepeatedRecordsComeFromTheCacheAndARefreshReadsAgain) {
    List(kMixed);
    Read(2, 0);
    // The count is taken after the first read, which may send requests to fill the cache. From
    // here on, three more reads must add none at all, and the refresh must add at least one.
    const size_t after = Requests();
    for (int id = 0; id < 3; ++id) Read(2, 0);
    EXPECT_EQ(Requests(), after);
    ComponentRecord r;
    ASSERT_EQ(DriveRefresh("m1", Location(2, 0), &r), kOk);
    EXPECT_GT(Requests(), after);
    EXPECT_EQ(r.parms.drive.capacityMB, 8678u);
}

TEST_F(DriveTest, ABadAddressLeavesTheRecordUntouched) {
    List(kMixed);
    ComponentRecord r;
    r.number = 4242;
    // The three locations are wrong in different ways: channel 0, then 0x105, which is id 16 with
    // channel 5 and so past the last id, and then channel 4, where the array has no drive.
    for (std::uint16_t location : {Location(0, 1), std::uint16_t{0x105}, Location(4, 0)})
        EXPECT_EQ(DriveInfo(&r, "m1", location, 0), kNoSuchEntity) << location;
    EXPECT_EQ(DriveInfo(&r, "nomodule", Location(1, 0), 0), kNoSuchEntity);
    // The marker is checked before the refresh, because the refresh is given the same record.
    EXPECT_EQ(r.number, 4242);
    // A state page with its header only: the command layer answers 7 at once, so the refresh
    // does not wait.
    ArmFault(array_.dir, "header opcode=0x5A times=always");
    EXPECT_EQ(DriveRefresh("m1", Location(1, 0), &r), kDeviceFailure);
    EXPECT_EQ(SleepsOf(::getpid()), 0);
}

TEST_F(DriveTest, QueriesOfDriveSets) {
    List(kMixed);
    std::string text;
    // The drives are given out of order on purpose: the list comes out by id first and by channel
    // within an id, so [3,0] stands before [1,1].
    const auto mixed = SetOf({{3, 0}, {1, 0}, {2, 3}, {1, 1}});
    EXPECT_EQ(DriveGetLocationList(mixed.data(), &text), kOk);
    EXPECT_EQ(text, "[1,0], [3,0], [1,1], [2,3]");
    const auto none = SetOf({});
    // On an empty set the call fails and empties the text, so the list of the call before does not
    // remain in it.
    EXPECT_EQ(DriveGetLocationList(none.data(), &text), kFailure);
    EXPECT_EQ(text, "");
    EXPECT_EQ(DriveGetChannelNumber(none.data()), 65535);
    // The answer is the channel of the first drive in id order, not the lowest channel: word 0
    // holds just 3:0, so the result is 3 although channel 2 occurs at id 1.
    EXPECT_EQ(DriveGetChannelNumber(SetOf({{3, 1}, {2, 1}, {3, 0}}).data()), 3);
    // The return value is the number of different channels, 2 here, and the text starts with a
    // blank.
    EXPECT_EQ(DriveGetChannelList(SetOf({{3, 2}, {1, 0}}).data(), &text), 2);
    EXPECT_EQ(text, " 1, 3");

    std::uint16_t failed[kDriveSetWords];
    ComponentRecord r;
    // Group 1 has one failed drive, 1:1. The output set must hold that drive alone, without the
    // working members and without 3:3, which is skipped instead of making the query fail.
    const auto group1 = SetOf({{1, 0}, {2, 0}, {1, 1}, {3, 3}});  // 3:3 is no drive
    EXPECT_EQ(DriveGetFirstFailed("m1", group1.data(), failed, &r), kOk);
    EXPECT_EQ(std::vector<std::uint16_t>(failed, failed + kDriveSetWords), SetOf({{1, 1}}));
    EXPECT_EQ(r.number, Location(1, 1));
    EXPECT_EQ(DriveGetFirstFailed("m1", SetOf({{1, 0}}).data(), failed, &r), kFailure);
    EXPECT_EQ(DriveGetFirst("m1", SetOf({{3, 3}, {2, 1}}).data(), &r), kOk);
    EXPECT_EQ(r.number, Location(2, 1));
    EXPECT_EQ(DriveGetFirst("m1", none.data(), &r), kFailure);
    // Drive 1:0 brings LUNs 0 and 2, drive 2:1 brings LUN 1, and the unassigned 1:3 brings
    // nothing, which together makes 0b111.
    EXPECT_EQ(DrivesGetLunMask("m1", SetOf({{1, 0}, {2, 1}, {1, 3}}).data()), 0b111u);

    // Locations without a drive do not count against the answer, so a set made up of nothing but
    // such locations also gives 1.
    EXPECT_EQ(DrivesInSameGroup("m1", SetOf({{1, 0}, {2, 0}, {3, 3}}).data()), 1);
    EXPECT_EQ(DrivesInSameGroup("m1", SetOf({{1, 0}, {2, 1}}).data()), 0);
    EXPECT_EQ(DrivesInSameGroup("m1", SetOf({{3, 3}}).data()), 1);
}

// One record of each kind is read at the start, and the queries then work from these records. Most
// queries are also given a null record, which must produce the failure value and not a crash.
TEST_F(DriveTest, QueriesOfDriveRecords) {
    List(kMixed);
    const ComponentRecord member = Read(2, 0), failed = Read(1, 1), spare = Read(3, 1),
                          groupB = Read(3, 2), unassigned = Read(1, 3);
    std::uint16_t group = 0;
    EXPECT_EQ(DriveGetGroupNumber(&groupB, &group), kOk);
    EXPECT_EQ(group, 3);
    EXPECT_EQ(DriveGetGroupNumber(nullptr, &group), kFailure);

    struct Case {
        const ComponentRecord* record;
        Status failedCheck, replacedCheck, wrongCapacity;
        int wrongDrive;
    };
    // The replaced check is the opposite of the failed check for a real record, but both fail for
    // a null one. The wrong-drive question is answered with 1 for the spare and the unassigned
    // drive, which are not members of a group with LUNs.
    const Case cases[] = {
        {&member, kFailure, kOk, kFailure, 0},
        {&failed, kOk, kFailure, kFailure, 0},
        {&spare, kFailure, kOk, kFailure, 1},
        {&unassigned, kFailure, kOk, kFailure, 1},
        {nullptr, kFailure, kFailure, kFailure, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record ? c.record->location : "no record");
        EXPECT_EQ(DriveCheckFailed(c.record), c.failedCheck);
        EXPECT_EQ(DriveCheckReplaced(c.record), c.replacedCheck);
        EXPECT_EQ(DriveCheckWrongCapacity("m1", c.record), c.wrongCapacity);
        EXPECT_EQ(DriveIsWrongDriveReplaced(c.record), c.wrongDrive);
    }

    std::string text;
    EXPECT_EQ(DriveGetCtlName(&groupB, "m1", &text), kOk);
    EXPECT_EQ(text, "m1.b");
    // The text is written on failure too: without a record it becomes ".a", with no module name,
    // so the status has to be checked before the text is used.
    EXPECT_EQ(DriveGetCtlName(nullptr, "m1", &text), kFailure);
    EXPECT_EQ(text, ".a");

    EXPECT_EQ(DriveGetLunNumList("m1", &member, &text), kOk);
    EXPECT_EQ(text, "0, 2");
    // Having no LUN counts as a failure, but the text is still filled with words that can be
    // displayed.
    EXPECT_EQ(DriveGetLunNumList("m1", &unassigned, &text), kFailure);
    EXPECT_EQ(text, "No Luns");
    struct Alt {
        const ComponentRecord* record;
        const char* text;
    };
    const ComponentRecord inUse = Read(3, 0);
    for (const Alt& a : {Alt{&inUse, "Spare[1,1]"}, Alt{&spare, "Spare-Stdby"},
                         Alt{&failed, "Failed"}, Alt{&member, "Optimal"}}) {
        EXPECT_EQ(GetAltDriveComponentTextStatus(a.record, "m1", &text), kOk);
        EXPECT_EQ(text, a.text);
    }
    EXPECT_EQ(GetAltDriveComponentTextStatus(nullptr, "m1", &text), kFailure);

    ComponentRecord groupRecord;
    EXPECT_EQ(DriveGetGroup("m1", &groupB, &groupRecord), kOk);
    EXPECT_EQ(groupRecord.number, 3);
    EXPECT_EQ(groupRecord.contains.luns, 0b010u);
    EXPECT_EQ(DriveGetGroup("m1", nullptr, &groupRecord), kFailure);
    // The question concerns the whole group of the given drive: 2:0 itself works, but 1:1 in the
    // same group is replaced by 3:0, so the answer is 1.
    EXPECT_EQ(DriveCheckHotSpareInUse("m1", &member), 1);  // 3:0 stands in for 1:1
    EXPECT_EQ(DriveCheckHotSpareInUse("m1", &groupB), 0);
    // A failed drive's record has capacity 0. It must be left out of the comparison, or the
    // smallest capacity of this group would be 0.
    EXPECT_EQ(DriveGetSmallestCapacity("m1", &member), 8678u);  // the failed 1:1 has none
    EXPECT_EQ(DriveGetSmallestCapacity("m1", nullptr), 0u);

    ComponentRecord lun;
    // The group of 3:2 holds only LUN 1, so the record returned must be number 1 and not simply
    // the module's first LUN.
    EXPECT_EQ(DriveGetFirstLun("m1", &groupB, &lun), kOk);
    EXPECT_EQ(lun.number, 1);
    EXPECT_EQ(DriveGetFirstLun("m1", &unassigned, &lun), kFailure);
}

}  // namespace
