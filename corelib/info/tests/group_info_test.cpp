// Drive group records: numbering, capacities from the array's trial or the RAID formula, the
// pseudo-groups, hot spares in use and the drive-group diagnostic page.
#include "corelib/info/grouppage.h"
#include "corelib/info/groups.h"

#include "corelib/cmdcache.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "tests/support/array_support.h"
#include "tests/support/drive_sets.h"

#include <string>
#include <vector>

namespace {

using testsupport::Location;
using testsupport::Locations;
using testsupport::SetOf;

// Usable kilobytes of a drive of 512-byte blocks on these controllers: 2 MB and 18 KB reserved.
std::uint32_t UsableKB(std::uint64_t blocks) { return static_cast<std::uint32_t>(blocks / 2 - 2066); }
constexpr std::uint64_t kDefaultBlocks = 17773524;

class GroupInfoTest : public testsupport::ArrayHostTest {
protected:
    void List(const std::string& description) {
        array_ = MakeListedArray("g1", description);
        SetVirtualServices();
    }
    ComponentRecord Info(std::uint16_t n, const char* name = "m1") {
        ComponentRecord r;
        EXPECT_EQ(GroupInfo(&r, name, n, 1), kOk) << n;
        return r;
    }
    std::vector<std::uint8_t> Opcodes(size_t from) {
        std::vector<std::uint8_t> out;
        const auto log = standin::ReadRequestLog(array_.dir);
        for (size_t i = from; i < log.size(); ++i) out.push_back(log[i].Opcode());
        return out;
    }
    ListedArray array_;
};

TEST_F(GroupInfoTest, UnassignedThenHotSparesThenAssignedGroupsInEveryCombination) {
    struct Case {
        bool unassigned, spares;
    };
    const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    // Modules of controller A alone, so that the controller list holds them all.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "unassigned " << c.unassigned << " spares " << c.spares);
        std::string description =
            "controller a; drives 1:0-2; drive 2:0; "
            "group 1 raid=5 drives=1:0,1:1,1:2; group 2 raid=0 drives=2:0; "
            "lun 0 group=2 owner=a size=1GB; lun 1 group=1 owner=a size=1GB";
        if (c.unassigned) description += "; drive 3:0";
        if (c.spares) description += "; drive 3:1; spare 3:1";
        const std::string module = std::string("k").append(std::to_string(i));
        MakeListedArray(std::string("c").append(std::to_string(i)), description, module,
                        2 * i + 1, 5, 2 * i + 2, 5);
        SetVirtualServices();
        ++i;
        std::vector<std::uint32_t> kinds;
        if (c.unassigned) kinds.push_back(kGroupUnassigned);
        if (c.spares) kinds.push_back(kGroupHotSpares);
        kinds.insert(kinds.end(), {kGroupAssigned, kGroupAssigned});
        for (std::uint16_t n = 0; n < kinds.size(); ++n) {
            ComponentRecord r;
            ASSERT_EQ(GroupInfo(&r, module.c_str(), n, 1), kOk) << n;
            EXPECT_EQ(r.kind, kKindGroup);
            EXPECT_EQ(r.number, n);
            EXPECT_EQ(r.parms.group.groupKind, kinds[n]) << n;
        }
        // The assigned groups follow their lowest LUN.
        ComponentRecord first;
        ASSERT_EQ(GroupInfo(&first, module.c_str(), static_cast<std::uint16_t>(kinds.size() - 2), 0), kOk);
        EXPECT_EQ(first.contains.luns, 0b01u);
        ComponentRecord past;
        EXPECT_EQ(GroupInfo(&past, module.c_str(), static_cast<std::uint16_t>(kinds.size()), 1),
                  kNoSuchEntity);
    }
    EXPECT_EQ(GroupInfo(nullptr, "k0", 0, 1), kFailure);
}

TEST_F(GroupInfoTest, AnAssignedGroupTakesItsFreeCapacityFromTheArraysTrialEachTime) {
    List("controller a; controller b; drives 1-2:0-1; group 1 raid=5 drives=1:0,2:0,1:1; "
         "lun 0 group=1 owner=a size=1GB; lun 2 group=1 owner=b size=2GB; "
         "group 2 raid=0 drives=2:1; lun 3 group=2 owner=b size=1GB");
    const ComponentRecord r = Info(0);
    const GroupParms& p = r.parms.group;
    EXPECT_EQ(r.contains.luns, 0b101u);
    EXPECT_EQ(SetOf(r.contains.drives), SetOf(Locations{{1, 0}, {2, 0}, {1, 1}}));
    EXPECT_EQ(r.belongsTo.controllers, 0x1u);
    EXPECT_EQ(r.belongsTo.modules[0], 1u);
    EXPECT_EQ(p.driveCount, 3);
    EXPECT_EQ(p.raidLevel, 5);
    EXPECT_EQ(p.driveKB, UsableKB(kDefaultBlocks));
    // The array reports what its two data drives hold beyond the LUNs' 3 GB.
    const std::uint32_t freeMB = static_cast<std::uint32_t>((kDefaultBlocks * 2 - 3 * 2048 * 1024) / 2048);
    EXPECT_EQ(p.freeMB, freeMB);
    EXPECT_EQ(p.capacityMB, 3072 + freeMB);
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(Info(1).belongsTo.controllers, 0x2u);

    // Once the pages are cached, each record costs exactly the trial and its fresh read, and the
    // trial changes nothing.
    const auto before = Model(array_.dir);
    const size_t from = standin::ReadRequestLog(array_.dir).size();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Info(0).parms.group.freeMB, freeMB);
    EXPECT_EQ(Opcodes(from), (std::vector<std::uint8_t>{0x55, 0x5A, 0x55, 0x5A}));
    const auto log = standin::ReadRequestLog(array_.dir);
    EXPECT_EQ(log[from].cdb[1] & 0x1F, 0x10);  // PF, not SP
    EXPECT_EQ(log[from].length, kLunDefinitionPageLength);
    const auto after = Model(array_.dir);
    EXPECT_EQ(after.luns, before.luns);
    EXPECT_EQ(after.groups, before.groups);
}

TEST_F(GroupInfoTest, ARefusedTrialFallsBackToTheRaidFormulaInSixtyFourBits) {
    struct Case {
        const char* name;
        int raid;
        int drives;
        std::uint64_t blocks;
        std::uint64_t capacityMB;  // by the formula, of K usable kilobytes per drive
    };
    const std::uint64_t k = UsableKB(kDefaultBlocks), big = UsableKB(0xFFFFFFFF);
    const Case cases[] = {
        {"raid 0", 0, 3, kDefaultBlocks, (k * 3) >> 10},
        {"raid 1", 1, 4, kDefaultBlocks, ((k >> 1) * 4) >> 10},
        {"raid 5", 5, 4, kDefaultBlocks, (k * 3) >> 10},
        {"raid 5 of 2 TiB drives, above 4 TiB", 5, 4, 0xFFFFFFFF, (big * 3) >> 10},
        {"raid 0 of 2 TiB drives", 0, 4, 0xFFFFFFFF, (big * 4) >> 10},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string description = "controller a; drives 1:0-" +
                                  std::to_string(c.drives - 1) +
                                  " blocks=" + std::to_string(c.blocks) + "; group 1 raid=" +
                                  std::to_string(c.raid) + " drives=";
        for (int d = 0; d < c.drives; ++d) description += (d ? ",1:" : "1:") + std::to_string(d);
        description += "; lun 0 group=1 owner=a size=1GB";
        const std::string module = std::string("r").append(std::to_string(i));
        const auto a = MakeListedArray(std::string("f").append(std::to_string(i)), description,
                                       module, 2 * i + 1, 5, 2 * i + 2, 5);
        SetVirtualServices();
        ++i;
        ArmFault(a.dir, "check key=5 asc=0x26 opcode=0x55");
        ComponentRecord r;
        ASSERT_EQ(GroupInfo(&r, module.c_str(), 0, 1), kOk);
        EXPECT_EQ(r.parms.group.capacityMB, c.capacityMB);
        EXPECT_EQ(r.parms.group.freeMB, c.capacityMB - 1024);
        EXPECT_EQ(r.parms.group.driveKB, UsableKB(c.blocks));
    }
}

TEST_F(GroupInfoTest, PseudoGroupsOfUnassignedDrivesAndHotSpares) {
    // Unassigned: two drives of different sizes and a failed one. Spares: one standing in for a
    // drive of group 1, one standing by. The drive stood in for, 1:2, is told from 2:1, which is
    // unassigned.
    List("controller a; controller b; drives 1:0-2; drive 2:0 blocks=1000000; "
         "drive 2:1 blocks=2000000; drive 2:2 state=0x03; drives 3:0-1; "
         "group 1 raid=5 drives=1:0,1:1,1:2; spare 3:0 for=1:2; spare 3:1; "
         "lun 0 group=1 owner=a size=1GB");
    const ComponentRecord unassigned = Info(0);
    const GroupParms& u = unassigned.parms.group;
    EXPECT_EQ(u.groupKind, kGroupUnassigned);
    EXPECT_EQ(SetOf(unassigned.contains.drives), SetOf(Locations{{2, 0}, {2, 1}, {2, 2}}));
    EXPECT_EQ(u.driveCount, 3);
    EXPECT_EQ(u.driveKB, UsableKB(1000000));
    EXPECT_EQ(u.freeMB, (UsableKB(1000000) * 3) >> 10);
    EXPECT_EQ(u.capacityMB, (500000u >> 10) + (1000000u >> 10));

    const ComponentRecord spares = Info(1);
    const GroupParms& s = spares.parms.group;
    EXPECT_EQ(s.groupKind, kGroupHotSpares);
    EXPECT_EQ(spares.number, 1);
    EXPECT_EQ(SetOf(spares.contains.drives), SetOf(Locations{{3, 0}, {3, 1}}));
    EXPECT_EQ(s.driveCount, 2);
    EXPECT_EQ(s.capacityMB + s.freeMB + s.driveKB, 0u);
    EXPECT_EQ(GroupIsHotSpareInUse(&spares), 0);

    // Every kind carries the whole hot-spare table; only the group whose drive a spare stands in
    // for has a spare in use.
    const ComponentRecord assigned = Info(2);
    for (const ComponentRecord* r : {&unassigned, &spares, &assigned}) {
        EXPECT_EQ(r->parms.group.hotSpares[Location(3, 0)], Location(1, 2));
        EXPECT_EQ(r->parms.group.hotSpares[Location(3, 1)], 0);
    }
    EXPECT_EQ(GroupIsHotSpareInUse(&assigned), 1);
    EXPECT_EQ(GroupIsHotSpareInUse(&unassigned), 0);
    for (const ComponentRecord* r : {&unassigned, &spares, &assigned})
        EXPECT_EQ(IsGroupAccessible(r, "m1"), 1);
    ComponentRecord noLuns = assigned;
    noLuns.contains.luns = 0;
    EXPECT_EQ(IsGroupAccessible(&noLuns, "m1"), 0);
}

TEST_F(GroupInfoTest, TheDriveGroupPageArrangesDescriptorsByGroupNumberAndShowsModification) {
    // The array lists groups 1 and 2 before the spares and the unassigned drives; the library's
    // numbering puts group 2 (LUN 0) before group 1 (LUN 1).
    List("controller a; controller b; capability a options=0; capability b options=0; "
         "drives 1:0-3; drives 2:0-1; group 1 raid=5 drives=1:0,1:1,1:2; group 2 raid=0 "
         "drives=1:3; spare 2:0; lun 0 group=2 owner=a size=1GB; "
         "lun 1 group=1 owner=b size=1GB state=modifying");
    DriveGroupPageRecord* page = nullptr;
    ASSERT_EQ(GetDriveGroupPage("m1", &page, 0), kOk);
    const std::uint8_t types[] = {kDescUnassigned, kDescHotSpares, kDescAssigned, kDescAssigned};
    const std::uint8_t levels[] = {0, 0, 0, 5};
    for (int n = 0; n < 4; ++n) {
        ASSERT_NE(page->pairs[n].descriptor, nullptr) << n;
        EXPECT_EQ(page->pairs[n].descriptor[kDescType], types[n]) << n;
        EXPECT_EQ(page->pairs[n].descriptor[kDescRaidLevel], levels[n]) << n;
    }
    EXPECT_EQ(page->pairs[4].descriptor, nullptr);
    // Group 1's segments: LUN 1, then the room no LUN holds.
    EXPECT_EQ(page->pairs[3].segments[3], 1);
    EXPECT_EQ(page->pairs[3].segments[32] & 0x40, 0x40);
    EXPECT_EQ(DisposeDriveGroupPage(page), kOk);

    // Group 1 is number 3, modifying, whatever name of the module is given.
    for (const std::string& name : {std::string("m1"), std::string("m1.a"), array_.idB + ":1"}) {
        SCOPED_TRACE(name);
        const ComponentRecord r = Info(3, name.c_str());
        EXPECT_EQ(r.state, 3u);
        EXPECT_STREQ(r.stateText, "Modifying");
        EXPECT_EQ(r.contains.luns, 0b10u);
        EXPECT_EQ(Info(2, name.c_str()).state, 0u);
    }
    // A page cut to its header claims descriptors it does not hold: refused, and the record goes
    // without the state.
    ArmFault(array_.dir, "header opcode=0x1c times=2");
    EXPECT_EQ(GetDriveGroupPage("m1", &page, kScsiNoCache), kFailure);
    InvalidateCache("m1");
    EXPECT_EQ(Info(3).state, 0u);
}

TEST(DriveGroupPage, DescriptorsMustBeConsistentAndWithinThePage) {
    // A page of `count` descriptors of one drive and one segment each (38 + 32 bytes).
    auto page = [](unsigned count, int lengthFieldDelta, int pageLengthDelta) {
        std::vector<std::uint8_t> p(12, 0);
        p[5] = static_cast<std::uint8_t>(count);
        for (unsigned i = 0; i < count; ++i) {
            std::vector<std::uint8_t> d(38 + 32, 0);
            d[1] = static_cast<std::uint8_t>(d.size() - 2 + lengthFieldDelta);
            d[kDescDriveCount] = 1;
            d[kDescSegmentCount] = 1;
            d[37] = 0x10;
            p.insert(p.end(), d.begin(), d.end());
        }
        const std::size_t length = p.size() - 4 + pageLengthDelta;
        p[2] = static_cast<std::uint8_t>(length >> 8);
        p[3] = static_cast<std::uint8_t>(length);
        p.resize(kDriveGroupPageMax, 0);
        return p;
    };
    struct Case {
        const char* name;
        unsigned count;
        int lengthDelta, pageDelta;
        Status status;
    };
    const Case cases[] = {
        {"consistent", 2, 0, 0, kOk},
        {"length field short of the entries", 2, -2, 0, kFailure},
        {"length field beyond the entries", 1, 2, 0, kFailure},
        {"last descriptor past the page length", 2, 0, -1, kFailure},
        {"as many descriptors as a record holds", kDriveGroupPairs, 0, 0, kOk},
        {"more than a record holds", kDriveGroupPairs + 1, 0, 0, kFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveGroupPageRecord record;
        record.page = page(c.count, c.lengthDelta, c.pageDelta);
        DriveGroupPageRecord ordered;
        EXPECT_EQ(DetermineDescriptorOffsets(record, &ordered), c.status);
        if (c.status == kOk) {
            EXPECT_EQ(ordered.pairs[c.count - 1].descriptor, &record.page[12 + 70 * (c.count - 1)]);
            EXPECT_EQ(ordered.pairs[0].segments, &record.page[12 + 38]);
        }
    }

    // A group's first LUN is that of its first segment holding one: free room before it (with
    // whatever its LUN bytes say) is passed over.
    std::vector<std::uint8_t> descriptor(kDescDrives, 0), segments(3 * kDescSegmentBytes, 0);
    descriptor[kDescSegmentCount] = 3;
    segments[0] = 0x40;
    segments[3] = 9;
    segments[kDescSegmentBytes + 3] = 4;
    segments[2 * kDescSegmentBytes + 3] = 6;
    EXPECT_EQ(FirstLunOfPair({descriptor.data(), segments.data()}), 4);
    segments[kDescSegmentBytes] = segments[2 * kDescSegmentBytes] = 0x40;
    EXPECT_EQ(FirstLunOfPair({descriptor.data(), segments.data()}), -1);
}

}  // namespace
