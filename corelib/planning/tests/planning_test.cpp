// New drive group planning on emulated arrays: the options offered for the free drives of a
// module, the rank fit of RAID 3 and 5, the capacities, the drive-list check of a LUN definition
// and the number of LUNs a module can still take.
#include "corelib/planning/planning.h"

#include "corelib/capabilities.h"
#include "corelib/library/families.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "tests/support/array_support.h"
#include "tests/support/drive_sets.h"

#include <string>
#include <vector>

namespace {

using testsupport::Location;
using testsupport::Locations;
using testsupport::SetOf;

// Usable kilobytes of a drive of 512-byte blocks on these controllers: 2 MB and 18 KB reserved.
std::uint64_t UsableKB(std::uint64_t blocks) { return blocks / 2 - 2066; }
// Blocks of a drive with `kb` usable kilobytes.
std::uint64_t BlocksFor(std::uint64_t kb) { return (kb + 2066) * 2; }
constexpr std::uint64_t kDefaultBlocks = 17773524;

struct Plan {
    std::uint16_t count = 0, largest = 0;
    std::vector<GroupingOptionRow> table = std::vector<GroupingOptionRow>(kOptionRows);
    const GroupingOption& At(int n, int level) const { return table[n][level]; }
    // The drive counts that have an option at a level.
    std::vector<int> Counts(int level) const {
        std::vector<int> out;
        for (int n = 0; n < static_cast<int>(kOptionRows); ++n)
            if (table[n][level].capacityMB != 0) out.push_back(n);
        return out;
    }
};

std::vector<int> Range(int from, int to, int step = 1) {
    std::vector<int> out;
    for (int n = from; n <= to; n += step) out.push_back(n);
    return out;
}

class PlanningTest : public testsupport::ArrayHostTest {
protected:
    // A module of the array described, both controllers on the host; the process starts afresh,
    // so that a table of cases never fills the controller list.
    void List(const std::string& description, const std::string& module = "m1", int adapter = 1) {
        testsupport::ResetProcessState();
        MakeListedArray(module + "x", description, module, adapter, 5, adapter + 1, 5);
        SetVirtualServices();
    }
    Plan Options(const char* module = "m1", std::uint16_t a = 0,
                 std::uint16_t b = kNoSecondGroup) {
        Plan p;
        // Leftovers of an earlier plan must not show.
        for (auto& row : p.table)
            for (auto& option : row) option.capacityMB = 0xDEAD;
        EXPECT_EQ(GroupingOptions(module, a, b, &p.count, &p.largest, p.table.data()), kOk);
        return p;
    }
};

TEST_F(PlanningTest, TenFreeDrivesOfferEveryLegalGroupAndNoOther) {
    List("controller a; controller b; drives 1-5:0-1");
    const Plan p = Options();
    EXPECT_EQ(p.count, 31);
    EXPECT_EQ(p.largest, 10);
    EXPECT_EQ(p.Counts(0), Range(1, 10));
    EXPECT_EQ(p.Counts(1), Range(2, 10, 2));
    EXPECT_EQ(p.Counts(3), Range(3, 10));
    EXPECT_EQ(p.Counts(5), Range(3, 10));
    EXPECT_TRUE(p.Counts(2).empty());
    EXPECT_TRUE(p.Counts(4).empty());

    const std::uint64_t k = UsableKB(kDefaultBlocks);
    EXPECT_EQ(p.At(7, 0).capacityMB, (k * 7) >> 10);
    EXPECT_EQ(p.At(8, 1).capacityMB, ((k >> 1) * 8) >> 10);
    EXPECT_EQ(p.At(9, 5).capacityMB, (k * 8) >> 10);
    // Drives are taken SCSI id by SCSI id, channel by channel.
    EXPECT_EQ(SetOf(p.At(7, 0).drives),
              SetOf(Locations{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {1, 1}, {2, 1}}));
    // A count beyond the drives keeps the drives found but is no option.
    EXPECT_EQ(p.At(12, 0).capacityMB, 0u);
    EXPECT_EQ(wCountBitsSet(p.At(12, 0).drives, kDriveSetWords), 10);
    EXPECT_EQ(wCountBitsSet(p.At(0, 0).drives, kDriveSetWords), 0);
}

TEST_F(PlanningTest, OnlyOptimalFreeDrivesOnTheFirstSixChannelsAreCandidates) {
    struct Case {
        const char* name;
        const char* description;
        std::uint16_t count, largest;
    };
    const Case cases[] = {
        {"no drives", "", 0, 0},
        {"two free drives", "drives 1-2:0", 3, 2},
        {"channels 7 and 8 are never taken", "drives 1-2:0; drives 7-8:0-1", 3, 2},
        {"failed and formatting drives are no candidates",
         "drives 1-3:0; drive 4:0 state=failed; drive 5:0 state=formatting", 6, 3},
        {"a hot spare is no free drive", "drives 1-3:0; drive 4:0; spare 4:0", 6, 3},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string module = std::string("p").append(std::to_string(i));
        List(std::string("controller a; controller b; ") + c.description, module, 2 * i + 1);
        ++i;
        const Plan p = Options(module.c_str());
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(p.largest, c.largest);
        for (int n = 0; n < static_cast<int>(kOptionRows); ++n)
            for (int level = 0; level < static_cast<int>(kOptionColumns); ++level)
                for (int id = 0; id < 16; ++id)
                    EXPECT_EQ(p.At(n, level).drives[id] & ~0x7E, 0) << n << " " << level;
    }
}

TEST_F(PlanningTest, RaidThreeAndFiveMoveOntoAFreeRankWithTheFirstChoicesCapacity) {
    // SCSI id 0 lacks channel 3; id 1 holds channels 1 to 5.
    List("controller a; controller b; drives 1-2:0; drives 4-5:0; drives 1-5:1");
    const Plan p = Options();
    const std::uint64_t k = UsableKB(kDefaultBlocks);
    for (int level : {3, 5}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(SetOf(p.At(4, level).drives), SetOf(Locations{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
        EXPECT_EQ(p.At(4, level).capacityMB, (k * 3) >> 10);
        EXPECT_EQ(SetOf(p.At(5, level).drives),
                  SetOf(Locations{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
        // No rank of six: the first drives stay.
        EXPECT_EQ(SetOf(p.At(6, level).drives),
                  SetOf(Locations{{1, 0}, {2, 0}, {4, 0}, {5, 0}, {1, 1}, {2, 1}}));
    }
    // RAID 0 and 1 keep the first drives.
    EXPECT_EQ(SetOf(p.At(4, 0).drives), SetOf(Locations{{1, 0}, {2, 0}, {4, 0}, {5, 0}}));
    EXPECT_EQ(SetOf(p.At(4, 1).drives), SetOf(Locations{{1, 0}, {2, 0}, {4, 0}, {5, 0}}));

    // A rank may start on channel 3: SCSI id 0 lacks channel 2.
    List("controller a; controller b; drive 1:0; drives 3-6:0", "m2", 3);
    const Plan third = Options("m2");
    EXPECT_EQ(SetOf(third.At(4, 5).drives), SetOf(Locations{{3, 0}, {4, 0}, {5, 0}, {6, 0}}));
}

TEST_F(PlanningTest, ARankNeverReachesBeyondChannelSix) {
    // Id 0 holds channels 2 to 8, id 1 channel 1: the ranks 2-7 and 3-8 are free at id 0 but lie
    // partly on channels no option takes.
    List("controller a; controller b; drives 2-8:0; drive 1:1");
    const Plan p = Options();
    EXPECT_EQ(SetOf(p.At(6, 5).drives),
              SetOf(Locations{{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {1, 1}}));
    EXPECT_EQ(SetOf(p.At(5, 3).drives), SetOf(Locations{{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
    EXPECT_EQ(p.largest, 6);
}

TEST_F(PlanningTest, CapacitiesFollowTheRaidLevelAndTheSmallestDriveInSixtyFourBits) {
    struct Case {
        const char* name;
        const char* drives;
        int n, level;
        std::uint64_t capacityMB;
    };
    const std::uint64_t million = 1000000, big = UsableKB(0xFFFFFFFF);
    const std::string equal = "drives 1-5:0-3 blocks=" + std::to_string(BlocksFor(million));
    const std::string large = "drives 1-5:0-3 blocks=4294967295";
    const std::string mixed = "drive 1:0 blocks=" + std::to_string(BlocksFor(2 * million)) +
                              "; drive 2:0 blocks=" + std::to_string(BlocksFor(million));
    const Case cases[] = {
        {"raid 1 of four", equal.c_str(), 4, 1, 1953},
        {"raid 0 of four", equal.c_str(), 4, 0, (million * 4) >> 10},
        {"raid 5 of four", equal.c_str(), 4, 5, (million * 3) >> 10},
        {"raid 3 of twenty", equal.c_str(), 20, 3, (million * 19) >> 10},
        {"raid 0 of twenty 2 TiB drives", large.c_str(), 20, 0, (big * 20) >> 10},
        {"raid 1 of twenty 2 TiB drives", large.c_str(), 20, 1, ((big >> 1) * 20) >> 10},
        {"raid 5 of twenty 2 TiB drives", large.c_str(), 20, 5, (big * 19) >> 10},
        {"one drive alone", mixed.c_str(), 1, 0, (2 * million) >> 10},
        {"two drives at the smaller size", mixed.c_str(), 2, 0, (2 * million) >> 10},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string module = std::string("c").append(std::to_string(i));
        List(std::string("controller a; controller b; ") + c.drives, module, 2 * i + 1);
        ++i;
        const Plan p = Options(module.c_str());
        EXPECT_EQ(p.At(c.n, c.level).capacityMB, c.capacityMB);
    }
}

TEST_F(PlanningTest, ASecondGroupAddsItsOptimalDrives) {
    // Group 1 (after the unassigned drives) has a failed drive; its two optimal ones join the
    // three free ones.
    List("controller a; controller b; drives 1-3:0; drives 1-2:1; drive 3:1 state=failed; "
         "group 1 raid=5 drives=1:1,2:1,3:1; lun 0 group=1 size=1GB");
    const Plan alone = Options("m1", 0);
    EXPECT_EQ(alone.largest, 3);
    const Plan both = Options("m1", 0, 1);
    EXPECT_EQ(both.largest, 5);
    EXPECT_EQ(SetOf(both.At(5, 0).drives),
              SetOf(Locations{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(SetOf(Planning().Drives), SetOf(both.At(5, 0).drives));
    // A group the module does not have offers nothing.
    const Plan none = Options("m1", 7);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.largest, 0);
}

TEST_F(PlanningTest, ValidDrivesChecksTheDriveListAgainstTheRaidLevel) {
    struct Case {
        const char* name;
        std::uint16_t level;
        std::vector<std::uint16_t> locations;  // ended by 255 unless the list fills the field
        std::uint16_t result;
        std::uint32_t flag;
        std::uint16_t reason;  // 0: left as it was
    };
    auto channels = [](std::initializer_list<int> cs) {
        std::vector<std::uint16_t> out;
        for (int c : cs) out.push_back(Location(c, 0));
        return out;
    };
    std::vector<std::uint16_t> full(41);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = Location(1 + i % 15, 0);
    const Case cases[] = {
        {"raid 5 with two drives on channel 1", 5, {17, 18, 33}, 0, 0, kValidDrivesChannel},
        {"raid 5 on three channels", 5, {17, 18, 35}, 1, 1, 0},
        {"raid 3 of two drives", 3, {17, 18}, 0, 1, kValidDrivesCount},
        {"raid 5 of 21 drives", 5, std::vector<std::uint16_t>(21, 17), 0, 1, kValidDrivesCount},
        {"raid 5 without an end mark", 5, full, 0, 1, kValidDrivesCount},
        {"raid 1 of three drives", 1, channels({1, 2, 3}), 0, 1, kValidDrivesOddMirror},
        {"raid 1 without drives", 1, {}, 0, 1, kValidDrivesCount},
        {"raid 1 of 32 drives", 1, std::vector<std::uint16_t>(32, 17), 0, 1, kValidDrivesCount},
        {"raid 1 with a pair on one channel", 1, channels({1, 2, 3, 3}), 0, 0, kValidDrivesChannel},
        {"raid 1 pairs on two channels each", 1, channels({1, 2, 1, 2}), 1, 1, 0},
        {"raid 0 of any drives", 0, {17, 17, 17}, 1, 0, 0},
        {"raid 0 without an end mark", 0, full, 1, 0, 0},
        {"another level", 6, {17}, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LunDefinition d;
        d.raidLevel = c.level;
        std::fill(std::begin(d.driveOrder), std::end(d.driveOrder), std::uint16_t{255});
        std::copy(c.locations.begin(), c.locations.end(), d.driveOrder);
        std::uint32_t flag = 99;
        std::uint16_t reason = 0;
        EXPECT_EQ(T7_ValidDrives("any", &d, &flag, &reason), c.result);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(PlanningTest, BothFamiliesDispatchValidDrives) {
    SetVirtualServices();
    LunDefinition d;
    d.raidLevel = 1;
    d.driveOrder[0] = 17;
    d.driveOrder[1] = 255;
    for (const RaidSwitchRow& row : RaidSwitch) {
        std::uint32_t flag = 0;
        std::uint16_t reason = 0;
        EXPECT_EQ(row.validDrives("m1", &d, &flag, &reason), 0);
        EXPECT_EQ(reason, kValidDrivesOddMirror);
    }
}

// The number of LUNs a module can take, on a host that registers up to 32 LUNs per controller.
class CreatableLunsTest : public PlanningTest {
protected:
    void SetUp() override {
        PlanningTest::SetUp();
        WriteParams(256);
    }
    void WriteParams(int perAdapter) {
        WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                                  "System_MaxLunsPerController = 32\n"
                                  "System_MaxLunsPerHostAdapter = " +
                                      std::to_string(perAdapter) + "\n");
        ResetVtparamsReadTime();
    }
    // The module of an array with LUNs 0 to luns - 1 (alternating between the controllers
    // attached, A at c1t5 and B at c2t5), named as this host's registry build names it.
    std::string Module(const std::string& name, int luns, bool a = true, bool b = true) {
        std::string d = std::string(a ? "controller a; " : "") + (b ? "controller b; " : "") +
                        "drives 1-3:0; group 1 raid=5 drives=1:0,2:0,3:0";
        for (int lun = 0; lun < luns; ++lun)
            d += "; lun " + std::to_string(lun) + " group=1 size=10MB owner=" +
                 (a && (!b || lun % 2 == 0) ? "a" : "b");
        const std::string dir = MakeArray(name, d);
        if (a) Attach(dir, 0, 1, 5);
        if (b) Attach(dir, 1, 2, 5);
        SetVirtualServices();
        ArrayListEntry* modules = nullptr;
        std::uint16_t count = 0;
        EXPECT_EQ(ModuleList(&modules, 1, &count), kOk);
        EXPECT_EQ(count, 1);
        return count == 1 ? modules[0].name : "";
    }
    // The name of a module's controller ("m.a" or "m.b"), as locks are taken under it.
    static std::string Controller(const std::string& name) {
        char out[kDeviceNameSize] = {};
        EXPECT_EQ(ToControllerBaseName(name.c_str(), out), kOk) << name;
        return out;
    }
    std::uint16_t Creatable(const std::string& module, std::uint16_t* reason) {
        *reason = 0;
        return NbrOfLunsCreatable(module.c_str(), reason);
    }
};

TEST_F(CreatableLunsTest, TheLunLimitLessTheLunsTakenWithinWhatTheHostCanRegister) {
    const std::string m = Module("six", 6);
    std::uint16_t reason = 0;
    EXPECT_EQ(Creatable(m, &reason), 26);
    EXPECT_EQ(reason, 0);

    // A LUN this process is creating is taken.
    LunDefinition unit;
    unit.lun = 9;
    unit.owner = FindControllerIndex((m + ".a").c_str());
    ASSERT_EQ(AddVirtualUnit(&unit), kOk);
    EXPECT_EQ(Creatable(m, &reason), 25);

    // A LUN of the module this process holds locked is counted once and asks no lock question.
    ASSERT_EQ(LockLun(Controller(m + ".a").c_str(), 0, kLunLockExclusive), kOk);
    EXPECT_EQ(Creatable(m, &reason), 25);
    EXPECT_EQ(reason, 0);
    // A free LUN number this process holds locked cannot be answered for.
    ASSERT_EQ(LockLun(Controller(m + ".b").c_str(), 12, kLunLockExclusive), kOk);
    EXPECT_EQ(Creatable(m, &reason), 0);
    EXPECT_EQ(reason, kCreatableNoAnswer);
    ASSERT_EQ(UnlockLun(Controller(m + ".b").c_str(), 12), kOk);

    // The host has less room than the controllers: 20 nodes on adapter 1, of which the six LUNs
    // on controller A's path take six.
    WriteParams(20);
    EXPECT_EQ(Creatable(m, &reason), 14);
    EXPECT_EQ(reason, 0);
    // No room on the host at all.
    WriteParams(1);
    EXPECT_EQ(Creatable(m, &reason), 0);
    EXPECT_EQ(reason, kCreatableNoRegister);
}

TEST_F(CreatableLunsTest, NoneWhenTheLimitIsReachedOrTheModuleIsUnknown) {
    const std::string m = Module("full", 32);
    std::uint16_t reason = 0;
    EXPECT_EQ(Creatable(m, &reason), 0);
    EXPECT_EQ(reason, kCreatableLunLimit);
    EXPECT_EQ(Creatable("nosuchmodule", &reason), 0);
    EXPECT_EQ(reason, kCreatableNoAnswer);
}

TEST_F(CreatableLunsTest, AModuleWithOneControllerIsAnswered) {
    struct Case {
        const char* name;
        bool a, b;
    };
    const Case cases[] = {{"controller A alone", true, false}, {"controller B alone", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecreateHost(testsupport::TestHostOptions());
        WriteParams(256);
        const std::string m = Module(c.a ? "onlya" : "onlyb", 4, c.a, c.b);
        std::uint16_t reason = 0;
        EXPECT_EQ(Creatable(m, &reason), 28);
        EXPECT_EQ(reason, 0);
    }
}

}  // namespace
