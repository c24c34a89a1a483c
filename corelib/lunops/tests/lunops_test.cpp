// LUN operations against the emulated array: deletions as the array and the registry hold them
// afterwards, tuning requests by what they send and change, the array's refusals of a segment
// size change, and the segment sizes offered for a controller's range.
#include "corelib/lunops/lunops.h"

#include "corelib/capabilities.h"
#include "corelib/changes.h"
#include "corelib/info/lun.h"
#include "corelib/info/reconstruction.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/pair/pairops.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/discovery.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Group 1 (RAID 5) holds LUNs 0 and 1, group 2 (RAID 1) LUN 2 alone. Both controllers offer the
// segment-size range 16 to 512 blocks.
constexpr const char* kArray =
    "controller a; controller b; drives 1-2:0-2\n"
    "capability a words=0x81100200; capability b words=0x81100200\n"
    "group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2\n"
    "lun 0 group=1 owner=a segment=64\n"
    "lun 1 group=1 owner=b\n"
    "lun 2 group=2 owner=a\n";

class LunOpsTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
        array_ = MakeListedArray("lunops", kArray);
    }
    // Commands of an opcode the array received since the log was last cleared.
    int Sent(std::uint8_t opcode) {
        const auto log = standin::ReadRequestLog(array_.dir);
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const auto& r) {
            return r.Opcode() == opcode;
        }));
    }
    // Whether this process flagged a configuration change of m1 since the last call.
    bool TakeFlag() {
        StampEntry* entry = nullptr;
        EXPECT_EQ(LookForStampEntry("m1", &entry), kOk);
        const bool flagged = entry->changedHere == 1;
        entry->changedHere = 0;
        return flagged;
    }
    static LunDefinition KeepAll() {
        LunDefinition r;
        r.owner = kTuneKeepOwner;
        r.rebuildRate = kTuneKeepRate;
        r.writeCache = r.cacheFlagA = r.cacheFlagB = kTuneKeepFlag;
        return r;
    }
    ListedArray array_;
};

TEST_F(LunOpsTest, DeletionGoesOnPastALunTheArrayRefuses) {
    ArmFault(array_.dir, "check lun=1 opcode=0x55 page=0x2b key=5 asc=0x24 ascq=0");
    standin::ClearRequestLog(array_.dir);
    const std::uint16_t luns[] = {1, 2};
    EXPECT_EQ(DeleteLuns("m1", 2, luns), kCheckCondition);

    // Each deletion is preceded by TEST UNIT READY on the exclusively opened LUN.
    EXPECT_EQ(Sent(0x00), 2);
    const standin::ArrayModel m = Model(array_.dir);
    EXPECT_TRUE(m.luns[1].exists);
    EXPECT_FALSE(m.luns[2].exists);
    // Group 2 held only LUN 2: it is gone and its drives are unassigned.
    EXPECT_EQ(m.FindGroup(2), nullptr);
    EXPECT_NE(m.FindGroup(1), nullptr);
    EXPECT_TRUE(TakeFlag());

    // Neither controller lists LUN 2 any more, and the rebuilt module list lacks it.
    for (const std::string& id : {array_.idA, array_.idB}) {
        std::uint8_t page[kPexaPageLength] = {};
        ASSERT_EQ(GetPexaPage(id.c_str(), page), kOk);
        EXPECT_EQ(page[kPageOwnershipOffset + 2], 0) << id;
        EXPECT_NE(page[kPageOwnershipOffset + 1], 0) << id;
    }
    ArrayListEntry* modules = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ModuleList(&modules, 0, &count), kOk);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(modules[0].lunMask, 0b011u);

    // One deletion event, for LUN 2, naming the controller that owned it.
    std::vector<std::string> deleted;
    testsupport::WaitUntil([&] {
        deleted.clear();
        for (const auto& line : standin::ReadEventLines(root_))
            if (line.find("90000023") != std::string::npos) deleted.push_back(line);
        return !deleted.empty();
    });
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_NE(deleted[0].find("Successfully Deleted LUN 2"), std::string::npos) << deleted[0];
    EXPECT_NE(deleted[0].find(array_.idA), std::string::npos) << deleted[0];
}

TEST_F(LunOpsTest, ALunInUseOnEitherPathIsNotDeleted) {
    // Controller B's path to LUN 2 is open: the deletion's exclusive open through A fails.
    const int holder = os::Open("/dev/rdsk/c2t5d2s0", O_RDWR | O_NDELAY);
    ASSERT_GE(holder, 0);
    const std::uint16_t lun = 2;
    EXPECT_EQ(DeleteLuns("m1", 1, &lun), kDeviceBusy);
    os::Close(holder);
    EXPECT_TRUE(Model(array_.dir).luns[2].exists);
    EXPECT_FALSE(TakeFlag());
    EXPECT_EQ(DeleteLuns("m1", 1, &lun), kOk);
    EXPECT_FALSE(Model(array_.dir).luns[2].exists);
}

TEST_F(LunOpsTest, DeletingNoLunSendsNothing) {
    standin::ClearRequestLog(array_.dir);
    EXPECT_EQ(DeleteLuns("m1", 0, nullptr), kOk);
    EXPECT_TRUE(standin::ReadRequestLog(array_.dir).empty());
    EXPECT_FALSE(TakeFlag());
}

TEST_F(LunOpsTest, TuningChangesWhatIsAskedAndFlagsOnlyRateAndOwner) {
    const std::int16_t rowB = FindControllerIndex(array_.idB.c_str());
    ASSERT_GE(rowB, 0);

    struct Case {
        const char* name;
        LunDefinition request;
        int selects;
        bool flagged;
        bool (*holds)(const standin::LunModel&);
    };
    auto with = [](auto set) {
        LunDefinition r = KeepAll();
        set(r);
        return r;
    };
    const Case cases[] = {
        {"nothing asked", KeepAll(), 0, false, [](const standin::LunModel&) { return true; }},
        {"write cache already on", with([](LunDefinition& r) { r.writeCache = 1; }), 0, false,
         [](const standin::LunModel& l) { return l.writeCache; }},
        {"rate 0", with([](LunDefinition& r) { r.rebuildRate = 0; }), 1, true,
         [](const standin::LunModel& l) { return l.rebuildDelay == 8 && l.rebuildAmount == 1024; }},
        {"rate 4", with([](LunDefinition& r) { r.rebuildRate = 4; }), 1, true,
         [](const standin::LunModel& l) { return l.rebuildDelay == 0 && l.rebuildAmount == 1024; }},
        {"cache flags and write cache",
         with([](LunDefinition& r) {
             r.cacheFlagA = 0;
             r.cacheFlagB = kTunableFlag;  // any value but 0 is on
             r.writeCache = 0;
         }),
         3, false,
         [](const standin::LunModel& l) {
             return !l.cacheMirror && l.cacheWithoutBattery && !l.writeCache;
         }},
        // A value other than 0 and 1 always differs from the bit and is written.
        {"flag B as the template", with([](LunDefinition& r) { r.cacheFlagB = kTunableFlag; }), 1,
         false, [](const standin::LunModel& l) { return l.cacheWithoutBattery; }},
        {"owner B", with([rowB](LunDefinition& r) { r.owner = rowB; }), 1, true,
         [](const standin::LunModel& l) { return l.owner == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakeFlag();
        standin::ClearRequestLog(array_.dir);
        ASSERT_EQ(TuneLun("m1", 0, &c.request), kOk);
        EXPECT_EQ(Sent(0x55), c.selects);
        EXPECT_EQ(TakeFlag(), c.flagged);
        EXPECT_TRUE(c.holds(Model(array_.dir).luns[0]));
    }
    // Nothing else of LUN 0 changed on the way.
    const standin::LunModel l = Model(array_.dir).luns[0];
    EXPECT_EQ(l.segmentBlocks, 64u);
    EXPECT_EQ(l.state, 0);
}

TEST_F(LunOpsTest, TuningStopsAtTheFirstFailure) {
    ArmFault(array_.dir, "check opcode=0x55 page=0x2e key=5 asc=0x26 ascq=0");
    LunDefinition r = KeepAll();
    r.rebuildRate = 0;
    r.cacheFlagA = 0;
    r.writeCache = 0;
    EXPECT_EQ(TuneLun("m1", 0, &r), kCheckCondition);
    const standin::LunModel l = Model(array_.dir).luns[0];
    EXPECT_EQ(l.rebuildDelay, 8);   // made before the failure, and flagged
    EXPECT_TRUE(l.cacheMirror);     // refused
    EXPECT_TRUE(l.writeCache);      // not tried
    EXPECT_TRUE(TakeFlag());
}

TEST_F(LunOpsTest, TuningRefusesAnOwnerOrRateItCannotName) {
    // A second module on the host, whose controllers stand in the same controller list.
    const ListedArray other = MakeListedArray("other", "", "m2", 3, 5, 4, 5);
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(ArrayList(&list, 0, &count), kOk);
    const std::int16_t otherRow = FindControllerIndex(other.idA.c_str());
    ASSERT_GE(otherRow, 0);

    struct Case {
        const char* name;
        std::int16_t owner;
        std::uint16_t rate;
    };
    const Case cases[] = {
        {"owner past the list", static_cast<std::int16_t>(count), kTuneKeepRate},
        {"negative owner", -5, kTuneKeepRate},
        {"another module's controller", otherRow, kTuneKeepRate},
        {"rate 5", kTuneKeepOwner, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::ClearRequestLog(array_.dir);
        standin::ClearRequestLog(other.dir);
        LunDefinition r = KeepAll();
        r.owner = c.owner;
        r.rebuildRate = c.rate;
        EXPECT_EQ(TuneLun("m1", 1, &r), kFailure);
        EXPECT_EQ(Sent(0x55), 0);
        EXPECT_TRUE(standin::ReadRequestLog(other.dir).empty());
        EXPECT_FALSE(TakeFlag());
    }
    EXPECT_EQ(Model(array_.dir).luns[1].owner, 1);
}

TEST_F(LunOpsTest, RefusedSegmentSizeChangesChangeNothing) {
    struct Case {
        const char* name;
        const char* fault;  // empty: the array's own refusal
        std::uint32_t size;
        Status status;
    };
    const Case cases[] = {
        {"group busy", "asc=0x91 ascq=0x51", 128, kReconfigurationRefused},
        {"no resources", "asc=0x8a ascq=0x10", 128, kReconfigurationRefused8A},
        {"refused size", "asc=0x91 ascq=0x53", 128, kSegmentSizeChangeRefused},
        {"expansion refusal is no segment refusal", "asc=0x26 ascq=0x00", 128, kCheckCondition},
        {"not on the controller's ladder", "", 48, kSegmentSizeChangeRefused},
        {"above the controller's range", "", 1024, kSegmentSizeChangeRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault[0] != '\0')
            ArmFault(array_.dir, std::string("check opcode=0x55 page=0x2b key=5 ") + c.fault);
        EXPECT_EQ(PerformSegmentSizeMigration("m1", 0, c.size), c.status);
        const standin::LunModel l = Model(array_.dir).luns[0];
        EXPECT_EQ(l.segmentBlocks, 64u);
        EXPECT_EQ(l.state, 0);
        EXPECT_FALSE(TakeFlag());
    }
}

TEST_F(LunOpsTest, ASegmentSizeChangeRunsOnTheHostsClockAndIsSeenAtOnce) {
    ComponentRecord r;
    ASSERT_EQ(UnitInfo(&r, "m1", 0, 1), kOk);  // the LUN's pages are now cached
    ASSERT_EQ(PerformSegmentSizeMigration("m1", 0, 128), kOk);
    EXPECT_TRUE(TakeFlag());
    // This process reads the change at once, not what it cached before.
    ASSERT_EQ(UnitInfo(&r, "m1", 0, 1), kOk);
    EXPECT_EQ(r.state, kLunStateModifying);
    EXPECT_EQ(r.parms.lun.segmentSize, 64u);
    // The array refuses another change of the group while this one runs.
    EXPECT_EQ(PerformSegmentSizeMigration("m1", 1, 64), kReconfigurationRefused);
    os::Sleep(30);
    std::uint16_t percent = 0;
    ASSERT_EQ(GetLunReconfigProgress("m1", 0, &percent), kOk);
    EXPECT_GE(percent, 40);
    os::Sleep(40);
    ASSERT_EQ(LunRefresh("m1", 0, &r), kOk);
    EXPECT_EQ(r.state, kLunStateOptimal);
    EXPECT_EQ(r.parms.lun.segmentSize, 128u);
    EXPECT_EQ(Model(array_.dir).luns[1].segmentBlocks, 128u);  // LUN 1 keeps its own
}

TEST_F(LunOpsTest, ASegmentSizeChangeOfAGroupWithoutModificationTimeIsSeenAtOnce) {
    {
        standin::ArrayTransaction t(array_.dir);
        t.Model().FindGroup(2)->modifySeconds = 0;
        ASSERT_TRUE(t.Commit()) << t.Error();
    }
    ComponentRecord r;
    ASSERT_EQ(UnitInfo(&r, "m1", 2, 1), kOk);
    ASSERT_EQ(PerformSegmentSizeMigration("m1", 2, 32), kOk);
    std::uint32_t sizes[2] = {};
    std::uint16_t count = 0;
    ASSERT_EQ(GetLegalSegSizeChanges("m1", 2, sizes, &count), kOk);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(sizes[0], 16u);
    EXPECT_EQ(sizes[1], 64u);
}

TEST_F(LunOpsTest, ASegmentSizeChangeWaitsForItsGroup) {
    {
        standin::ArrayTransaction t(array_.dir);
        t.Model().luns[1].state = 0x60;
        ASSERT_TRUE(t.Commit()) << t.Error();
    }
    EXPECT_EQ(PerformSegmentSizeMigration("m1", 0, 128), kReconfigurationRefused);
    // LUN 2 lies in another group.
    EXPECT_EQ(PerformSegmentSizeMigration("m1", 2, 256), kOk);
}

TEST_F(LunOpsTest, LegalSegmentSizesStayOnTheControllersLadder) {
    struct Case {
        const char* name;
        const char* capability;  // words of both controllers; empty: no capability page
        std::uint32_t segment;
        Status status;
        std::vector<std::uint32_t> sizes;
    };
    const Case cases[] = {
        {"smallest", "0x81100200", 16, kOk, {32}},
        {"largest", "0x81100200", 512, kOk, {256}},
        {"between", "0x81100200", 64, kOk, {32, 128}},
        {"not on the ladder", "0x81100200", 48, kSegmentSizeNotOnLadder, {}},
        {"smallest 0", "0x81000200", 64, kFailure, {}},
        {"largest below smallest", "0x81400010", 64, kFailure, {}},
        {"one size", "0x81400040", 64, kOk, {}},
        {"nothing above the largest", "0x81100030", 32, kOk, {16}},
        {"smallest with no room above", "0x81100018", 16, kOk, {}},
        {"unsupported entry", "0x01100200", 64, kFailure, {}},
        {"second entry", "0x82000001,0x81100200", 64, kOk, {32, 128}},
        {"no capability page", "", 64, kFailure, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        std::string description = "controller a; controller b; lun 0 owner=a segment=" +
                                  std::to_string(c.segment) + "\n";
        if (c.capability[0] != '\0')
            description += std::string("capability a words=") + c.capability +
                           "; capability b words=" + c.capability + "\n";
        // A fresh host for each controller.
        RecreateHost(testsupport::TestHostOptions());
        testsupport::ResetProcessState();
        SetVirtualServices();
        MakeListedArray("seg" + std::to_string(n), description);
        std::uint32_t sizes[2] = {7, 7};
        std::uint16_t count = 9;
        EXPECT_EQ(GetLegalSegSizeChanges("m1", 0, sizes, &count), c.status);
        ASSERT_EQ(count, c.sizes.size());
        for (std::size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(sizes[i], c.sizes[i]);
    }
}

}  // namespace
