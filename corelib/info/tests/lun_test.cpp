// LUN information: the LUN record filled from the array's pages for LUNs in their states, the LUN
// set operations, and the text forms of LUN lists.
#include "corelib/info/lun.h"

#include "corelib/cmdcache.h"
#include "corelib/info/reconstruction.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "standin/emu/request_log.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"

#include <cstring>

namespace {

// Group 1 (RAID 5) holds drives 1:0, 2:0 and 1:1; group 2 (RAID 1) drives 2:1 and 1:2.
constexpr const char* kArray =
    "controller a; controller b; drives 1-2:0-2\n"
    "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2\n"
    "lun 0 group=1 owner=a size=2GB segment=64 rebuild-delay=8\n"
    "lun 1 group=1 owner=b size=2GB state=degraded write-cache=no mirror=no\n"
    "lun 2 group=2 owner=a size=1GB block-length=1024 state=reconstructing rebuild-delay=3\n"
    "lun 3 group=2 owner=b blocks=4096 state=dead cache-without-battery=yes read-ahead=no "
    "rebuild-delay=0\n"
    "lun 4 group=1 owner=a state=formatting block-length=0\n"
    "lun 5 group=1 owner=b state=0x41 rebuild-delay=8 rebuild-amount=2048\n"
    "lun 6 group=1 owner=a state=0x54 rebuild-amount=512\n"
    "lun 7 group=1 owner=a state=0x60\n"
    "lun 8 group=1 owner=a state=0x07\n"
    "lun 31 group=2 owner=b state=0x53\n";

// Googletest runs SetUp before each test, so a test may mark controllers inactive, arm faults or
// start work on m1 without changing what the next test finds.
class LunInfoTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
        array_ = MakeListedArray("m1", kArray);
    }
    // Its dir names the emulated array, which is how faults are armed against it.
    ListedArray array_;
};

// One read per LUN at detail 1, compared with a row worked out by hand from kArray. Attributes
// kArray leaves out show the emulator's defaults: 1024 MB, segment size 128 and block length 512.
TEST_F(LunInfoTest, RecordsOfLunsInTheirStatesHoldWhatTheArrayHolds) {
    // The flag columns follow kArray's settings. LUN 1, with write-cache=no and mirror=no, is the
    // one row where writeCache and flagA are 0; cache-without-battery=yes on LUN 3 sets flagB, and
    // its read-ahead=no clears flagC.
    struct Case {
        std::uint16_t lun;
        std::uint32_t state;
        const char* text;
        std::uint32_t owner;  // bit 0 A, bit 1 B
        const char* name;
        std::uint16_t raid;
        std::uint32_t capacityMB, segment, blockLength;
        std::uint16_t rebuildRate;
        std::uint32_t writeCache, flagA, flagB, flagC;
        std::uint16_t drives1, drives2;  // drive set words of SCSI ids 0 and 1 (group 1), or 1 and 2
    };
    // Capacity is blocks times block length: LUN 2's 1 GB is laid out as 2097152 blocks of 512
    // bytes, but its page says 1024 bytes per block, so the record holds 2048 MB. LUN 3 has 4096 *
    // 512 bytes, 2 MB, and a block length of 0 gives 0. The rebuild rate follows the delay (8
    // gives 0, 3 gives 2, 0 gives 4), yet an amount of 2048 gives 4 in spite of delay 8, and 512
    // gives 0.
    const Case cases[] = {
        {0, 0, "Optimal", 1, "c1t5d0", 5, 2048, 64, 512, 0, 1, 1, 0, 1, 0x6, 0x2},
        {1, 2, "Degraded", 2, "c2t5d1", 5, 2048, 128, 512, 1, 0, 0, 0, 1, 0x6, 0x2},
        {2, 3, "Reconstructing", 1, "c1t5d2", 1, 2048, 128, 1024, 2, 1, 1, 0, 1, 0x4, 0x2},
        {3, 4, "Dead", 2, "c2t5d3", 1, 2, 128, 512, 4, 1, 1, 1, 0, 0x4, 0x2},
        {4, 1, "Formatting", 1, "c1t5d4", 5, 0, 128, 0, 1, 1, 1, 0, 1, 0x6, 0x2},
        {5, 3, "Reconstructing", 2, "c2t5d5", 5, 1024, 128, 512, 4, 1, 1, 0, 1, 0x6, 0x2},
        {6, 1, "Formatting", 1, "c1t5d6", 5, 1024, 128, 512, 0, 1, 1, 0, 1, 0x6, 0x2},
        {7, 7, "Modifying", 1, "c1t5d7", 5, 1024, 128, 512, 1, 1, 1, 0, 1, 0x6, 0x2},
        {8, 6, "Unknown", 1, "c1t5d8", 5, 1024, 128, 512, 1, 1, 1, 0, 1, 0x6, 0x2},
        {31, 2, "Degraded", 2, "c2t5d31", 1, 1024, 128, 512, 1, 1, 1, 0, 1, 0x4, 0x2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("LUN " + std::to_string(c.lun));
        ComponentRecord r;
        ASSERT_EQ(UnitInfo(&r, "m1", c.lun, 1), kOk);
        const LunParms& p = r.parms.lun;
        EXPECT_EQ(r.kind, kKindLun);
        EXPECT_EQ(r.number, c.lun);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.state, c.state);
        EXPECT_STREQ(r.stateText, c.text);
        // Bit 0 of word 0 stands for m1, the first listed module.
        EXPECT_EQ(r.belongsTo.modules[0], 1u);
        EXPECT_EQ(r.belongsTo.controllers, c.owner);
        EXPECT_EQ(p.raidLevel, c.raid);
        EXPECT_EQ(p.capacityMB, c.capacityMB);
        EXPECT_EQ(p.segmentSize, c.segment);
        EXPECT_EQ(p.blockLength, c.blockLength);
        EXPECT_EQ(p.rebuildRate, c.rebuildRate);
        EXPECT_EQ(p.writeCache, c.writeCache);
        EXPECT_EQ(p.cacheFlagA, c.flagA);
        EXPECT_EQ(p.cacheFlagB, c.flagB);
        EXPECT_EQ(p.cacheFlagC, c.flagC);
        EXPECT_EQ(p.accessible, 1u);
        // The drive words are indexed by SCSI id with one bit per channel. Drives 1:0 and 2:0 make
        // word 0 equal 0x6 and 1:1 makes word 1 equal 0x2; group 2 has no drive at id 0, so its
        // words start at 1.
        const int first = c.raid == 5 ? 0 : 1;
        EXPECT_EQ(r.contains.drives[first], c.drives1);
        EXPECT_EQ(r.contains.drives[first + 1], c.drives2);
    }
}

// Covers the order of the checks: arguments and the LUN's existence first, then the page fields,
// then the state, with accessibility decided by the owning controller.
TEST_F(LunInfoTest, RefusalsDetailZeroAndAnInaccessibleOwner) {
    ComponentRecord r;
    // A marker value that a refused call must leave in place.
    r.number = 77;
    // 32 is one past the highest LUN number, 31, that a 32-bit LUN mask can hold.
    EXPECT_EQ(UnitInfo(&r, "m1", 32, 1), kNoSuchEntity);
    EXPECT_EQ(r.number, 77);  // untouched
    // A missing record is a plain failure, kept distinct from an unknown module or LUN.
    EXPECT_EQ(UnitInfo(nullptr, "m1", 0, 1), kFailure);
    EXPECT_EQ(UnitInfo(&r, "nosuchmodule", 0, 1), kNoSuchEntity);
    EXPECT_EQ(UnitInfo(&r, "m1", 9, 1), kNoSuchEntity);  // not in the module's LUN mask

    // Detail 0 stops before the state.
    ASSERT_EQ(UnitInfo(&r, "m1", 1, 0), kOk);
    // LUN 1 is degraded, state 2 at detail 1, so 0 and an empty text show that the state was not
    // evaluated, while the capacity was already filled in.
    EXPECT_EQ(r.state, 0u);
    EXPECT_STREQ(r.stateText, "");
    EXPECT_EQ(r.parms.lun.capacityMB, 2048u);

    // Controller B not active: its LUNs are inaccessible but keep the state of their page.
    Registry().MasterList[0].activeB = 0;
    // The text becomes "Inaccessible" at both details, but the state number is filled at detail 1
    // alone. Code that needs to know whether a LUN can be reached must therefore look at
    // accessible, not at state.
    for (int detail : {0, 1}) {
        SCOPED_TRACE(detail);
        ASSERT_EQ(UnitInfo(&r, "m1", 1, detail), kOk);
        EXPECT_EQ(r.parms.lun.accessible, 0u);
        EXPECT_STREQ(r.stateText, "Inaccessible");
        EXPECT_EQ(r.state, detail == 1 ? 2u : 0u);
    }
    // LUN 0 belongs to controller A, so losing B does not affect it.
    ASSERT_EQ(UnitInfo(&r, "m1", 0, 1), kOk);
    EXPECT_EQ(r.parms.lun.accessible, 1u);
}

TEST_F(LunInfoTest, ThePagesAreReadThroughTheOtherControllerWhenTheOwnerIsSilent) {
    // LUN 2 is owned by A, so its page can come only through B while this fault holds.
    ArmFault(array_.dir, "gone controller=a times=always");
    ComponentRecord r;
    ASSERT_EQ(UnitInfo(&r, "m1", 2, 1), kOk);
    EXPECT_EQ(r.state, 3u);
    EXPECT_EQ(r.parms.lun.capacityMB, 2048u);
    // The record names the owner, A, and not the controller that answered.
    EXPECT_EQ(r.belongsTo.controllers, 1u);

    // Neither controller answers: the failure is returned.
    ArmFault(array_.dir, "gone controller=b times=always");
    // Pages fetched by the first read could still be answered from the command cache, which would
    // hide that both controllers are silent.
    InvalidateCache(nullptr);
    EXPECT_EQ(UnitInfo(&r, "m1", 0, 1), kDeviceFailure);
}

// A unit that exists in the library's own list but not on the array still gets a record, filled
// from its definition instead of from pages.
TEST_F(LunInfoTest, AVirtualUnitShowsAsFormattingWithoutADeviceName) {
    std::uint16_t a = 0, b = 0;
    ASSERT_EQ(FindControllerIndexes("m1", &a, &b), kOk);
    LunDefinition unit;
    // kArray has no LUN 12, so the record can come from nowhere but the virtual unit.
    unit.lun = 12;
    // The definition names its owner by controller index, while the record reports it as a bit: B
    // gives 2.
    unit.owner = static_cast<std::int16_t>(b);
    unit.raidLevel = 5;
    unit.capacityMB = 300;
    unit.segmentSize = 32;
    unit.blockLength = 512;
    // Same layout as the record's drive words: bits 1 and 2 at id 0 are drives 1:0 and 2:0.
    unit.drives[0] = 0x6;
    ASSERT_EQ(AddVirtualUnit(&unit), kOk);
    ComponentRecord r;
    ASSERT_EQ(UnitInfo(&r, "m1", 12, 1), kOk);
    EXPECT_EQ(r.state, 1u);
    EXPECT_STREQ(r.stateText, "Formatting");
    EXPECT_STREQ(r.name, "");
    EXPECT_EQ(r.belongsTo.controllers, 2u);
    EXPECT_EQ(r.parms.lun.capacityMB, 300u);
    EXPECT_EQ(r.parms.lun.segmentSize, 32u);
    EXPECT_EQ(r.parms.lun.accessible, 1u);
    EXPECT_EQ(r.contains.drives[0], 0x6);
    // Virtual units are held outside the fixture, so they are dropped here before another test
    // asks for LUN 12.
    ResetVirtualUnitsState();
}

// Follows one format through start, refusal and completion, then checks how sense data of a single
// LUN decides the result of the whole set.
TEST_F(LunInfoTest, FormatOfALunSetRunsOnTheHostsClock) {
    auto a = MakeListedArray("fmt", "controller a; controller b; lun 0 owner=a format-seconds=60; "
                                    "lun 1 owner=b format-seconds=60; lun 2 owner=a",
                             "m2", 3, 5, 4, 5);
    // Bit n selects LUN n, so 0b011 takes LUNs 0 and 1, one owned by each controller. An empty set
    // is refused and does not pass as a format with nothing to do.
    const std::uint32_t none = 0, set = 0b011;
    EXPECT_EQ(LunGroupFormat("m2", &none), kFailure);
    ASSERT_EQ(LunGroupFormat("m2", &set), kOk);
    ComponentRecord r;
    for (std::uint16_t lun : {0, 1}) {
        ASSERT_EQ(LunRefresh("m2", lun, &r), kOk);
        EXPECT_STREQ(r.stateText, "Formatting");
    }
    // A second format while the first runs is refused by the array (NOT READY).
    EXPECT_EQ(LunGroupFormat("m2", &set), kCheckCondition);
    // One second more than the 60 the format takes, so the next refresh finds it finished.
    os::Sleep(61);
    ASSERT_EQ(LunRefresh("m2", 0, &r), kOk);
    EXPECT_STREQ(r.stateText, "Optimal");

    // RECOVERED ERROR counts as done; another sense key is the failure of its LUN.
    const std::uint32_t two = 0b100;
    ArmFault(a.dir, "recovered opcode=4 lun=2");
    EXPECT_EQ(LunGroupFormat("m2", &two), kOk);
    ArmFault(a.dir, "check opcode=4 lun=2 key=3 asc=0x31 ascq=0");
    EXPECT_EQ(LunGroupFormat("m2", &two), kCheckCondition);
    // Six requests: two for the accepted set, two for the refused one, and one for each of the two
    // formats of LUN 2. The refusal of LUN 0 thus does not keep LUN 1 from being tried, and the
    // empty set sends nothing.
    size_t formats = 0;
    for (const auto& req : standin::ReadRequestLog(a.dir)) formats += req.Opcode() == kOpFormatUnit;
    EXPECT_EQ(formats, 6u);
}

TEST_F(LunInfoTest, ReconstructionWaitEndsAtOnceForAnOptimalOrFailedDrive) {
    ComponentRecord r;
    // An unchanged count of slept seconds proves that the wait returned before its first pause.
    const auto slept = standin::VirtualSecondsSlept();
    // Drives are numbered id * 16 + channel, so 1:0 is 1 and 2:1 would be 18.
    EXPECT_EQ(LunMonitorRecon("m1", 0 * 16 + 1, &r), kOk);  // drive 1:0, optimal
    EXPECT_EQ(standin::VirtualSecondsSlept(), slept);
    auto b = MakeListedArray("failed", "controller a; controller b; drives 1:1-2; drive 1:0 "
                                       "state=0x03; group 1 raid=5 drives=1:0,1:1,1:2; lun 0",
                             "m3", 5, 5, 6, 5);
    EXPECT_EQ(LunMonitorRecon("m3", 0 * 16 + 1, &r), kFailure);
    EXPECT_EQ(LunMonitorRecon("m3", 0 * 16 + 1, nullptr), kFailure);
}

// Covers the path from a LUN mask to the text shown: BuildLunList writes two-digit numbers, and
// HyphenateLunString rewrites them with runs shortened.
TEST(LunTextTest, ListsAndTheirDisplayForm) {
    std::string text = "untouched";
    // With an empty mask the string is left alone, so a caller has to go by the returned count and
    // not by the text.
    EXPECT_EQ(BuildLunList(0, &text), 0);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(BuildLunList(0b11001, &text), 3);
    EXPECT_EQ(text, "00,03,04");
    // The text is replaced, not appended to, and bit 31 is still within range.
    EXPECT_EQ(BuildLunList(0x80000000u, &text), 1);
    EXPECT_EQ(text, "31");

    // Three or more numbers in a row become "first - last", while a pair stays as two numbers.
    // Leading zeros and a trailing comma are dropped. The list "5,1,2,3," comes out sorted but the
    // two entries "7,3" keep their order. A duplicate is kept and the run starts at its second
    // copy: "3,3,4,5" gives "3, 3 - 5".
    const std::pair<const char*, const char*> cases[] = {
        {"5,1,2,3,", "1 - 3, 5"},
        {"1,2,4,5", "1, 2, 4, 5"},
        {"7,3", "7, 3"},
        {"02", "2"},
        {"", ""},
        {"00,01,02,05,07,08", "0 - 2, 5, 7, 8"},
        {"3,3,4,5", "3, 3 - 5"},
        {"00,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,"
         "28,29,30,31",
         "0 - 31"},
        {"00,02,04,06,08,10,12,14,16,18,20,22,24,26,28,30",
         "0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        std::string t = in;
        EXPECT_EQ(HyphenateLunString(&t), kOk);
        EXPECT_EQ(t, out);
    }
    EXPECT_EQ(HyphenateLunString(nullptr), kFailure);
    const std::uint16_t runs[] = {1, 2, 3, 5, 6};
    // The result is an index, not a LUN number: from index 0 the run 1, 2, 3 ends at index 2. A
    // start on the last entry returns itself.
    EXPECT_EQ(FindLastConsecutiveLun(runs, 0, 5), 2);
    EXPECT_EQ(FindLastConsecutiveLun(runs, 3, 5), 4);
    EXPECT_EQ(FindLastConsecutiveLun(runs, 4, 5), 4);
}

TEST(LunTextTest, CapacityGettersAndTheReconstructionTable) {
    // The product needs more than 32 bits: 4096 blocks of 2097152 bytes are 2^33 bytes, or 8192
    // MB, which a 32-bit multiplication would turn into 0.
    const struct {
        std::uint32_t blocks, blockLength, mb;
    } capacities[] = {
        {4194304, 512, 2048}, {4096, 512, 2}, {1000, 0, 0}, {4194304, 520, 2080},
        {4096, 2097152, 8192},
    };
    for (const auto& c : capacities) {
        SCOPED_TRACE(c.blockLength);
        EXPECT_EQ(LunCapacityMB(c.blocks, c.blockLength), c.mb);
    }

    ComponentRecord r;
    std::uint16_t out = 0;
    // 7 is the highest state the getter accepts; 8 is refused.
    r.state = 7;
    EXPECT_EQ(LunGetState(&r, &out), kOk);
    EXPECT_EQ(out, 7);
    r.state = 8;
    EXPECT_EQ(LunGetState(&r, &out), kFailure);
    // No module bit is set yet, so there is no number to return.
    EXPECT_EQ(LunGetModuleNumber(&r, &out), kFailure);
    // Word 2, bit 4: 2 * 32 + 4 = 68.
    r.belongsTo.modules[2] = 0x10;  // position 68
    EXPECT_EQ(LunGetModuleNumber(&r, &out), kOk);
    EXPECT_EQ(out, 68);

    ReconstructionTable t;
    // No module "any" is listed, so the table does not depend on the module.
    ASSERT_EQ(T7_GetReconstructionTable("any", &t), kOk);
    // The index is the rebuild rate of the LUN records: a delay of 8 is rate 0 and a delay of 0 is
    // rate 4.
    const std::uint32_t delays[] = {8, 4, 2, 1, 0};
    for (int i = 0; i < kRebuildRates; ++i) {
        EXPECT_EQ(t.delay[i], delays[i]);
        EXPECT_EQ(t.amount[i], 1024u);
    }
    EXPECT_EQ(T7_GetReconstructionTable("any", nullptr), kFailure);
}

}  // namespace
