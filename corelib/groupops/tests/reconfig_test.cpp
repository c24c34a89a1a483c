// Drive group reconfiguration against an emulated array: the expansion and RAID-level migration
// requests, their progress to the end, and the array's refusals.
#include "corelib/groupops/reconfig.h"

#include "corelib/changes.h"
#include "corelib/cmdcache.h"
#include "corelib/info/groups.h"
#include "corelib/info/reconstruction.h"
#include "corelib/library/families.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "tests/support/array_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST(ReconfigMegabytes, BlocksToMegabytes) {
    const std::uint8_t mega[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};
    EXPECT_EQ(ConvertBlocksToMegabytes(mega), 512u);
    // Only the low 32 bits of the megabytes are kept: 0x100000001 MB.
    const std::uint8_t huge[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    EXPECT_EQ(ConvertBlocksToMegabytes(huge), 1u);
}

class ReconfigTest : public testsupport::ArrayHostTest {
protected:
    void List(const std::string& description) {
        array_ = MakeListedArray("g1", description);
        SetVirtualServices();
    }
    std::size_t Requests() { return standin::ReadRequestLog(array_.dir).size(); }
    // Whether another process of the host, which looked at module m1 before `change` was made,
    // sees the module changed when it looks again afterwards.
    bool AnotherProcessSeesAChange(const std::function<void()>& change) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return false;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto look = [] {
                ArrayListEntry* list = nullptr;
                std::uint16_t count = 0;
                std::uint32_t changed = 0;
                if (ModuleList(&list, 0, &count) != kOk) return changed;
                std::vector<std::uint32_t> flags(count);
                LookForConfigChanges(list, count, flags.data(), nullptr, nullptr, 1, "m1");
                for (std::uint16_t i = 0; i < count; ++i)
                    if (std::string(list[i].name) == "m1") changed = flags[i] & kChangeConfig;
                return changed;
            };
            look();  // the first look tells the process what it has seen so far
            char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) os::ExitChild(2);
            os::ExitChild(look() != 0 ? 1 : 0);
        }
        char byte = 0;
        const bool primed = ::read(ready[0], &byte, 1) == 1;
        // The label's change stamp counts seconds: the change comes in a later second than the
        // other process's first look.
        os::Sleep(1);
        if (primed) change();
        byte = 'g';
        const bool told = ::write(go[1], &byte, 1) == 1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        return primed && told && WIFEXITED(status) && WEXITSTATUS(status) == 1;
    }
    ListedArray array_;
};

// Group 1 (RAID 5 of 1:0, 2:0, 3:0) holds LUNs 0 and 1; 1:1 and 2:1 are unassigned, 3:1 a hot
// spare. The library numbers the groups: 0 the unassigned drives, 1 the hot spare, 2 group 1.
// The capability page lets the group records show a reconfiguration.
constexpr const char* kOneGroup =
    "controller a; controller b; capability a options=0; capability b options=0; drives 1-3:0-1; group 1 raid=5 drives=1:0,2:0,3:0 "
    "modify-seconds=100; spare 3:1; lun 0 group=1 owner=a size=1GB; lun 1 group=1 owner=b "
    "size=1GB";
constexpr std::uint16_t kGroup1 = 2;

TEST_F(ReconfigTest, AnExpansionRunsToItsEndWithProgressAndLeavesTheGroupLarger) {
    List(kOneGroup);
    std::uint16_t percent = 0;
    EXPECT_EQ(GetLunReconfigProgress("m1", 0, &percent), kFailure);  // none runs

    DriveGroupPageRecord* page = nullptr;
    ASSERT_EQ(GetDriveGroupPage("m1", &page, 0), kOk);
    const std::uint16_t drives[] = {0x10, 0x20, 0x30, 0x11, 0x21};
    const std::size_t before = Requests();
    Status expanded = kFailure;
    EXPECT_TRUE(AnotherProcessSeesAChange(
        [&] { expanded = PerformCapacityExpansion("m1", page, kGroup1, drives, 5); }))
        << "the expansion is announced to the host's other processes";
    ASSERT_EQ(expanded, kOk);
    DisposeDriveGroupPage(page);
    // One SEND DIAGNOSTIC (PF) of the header and one descriptor, to the group's first LUN.
    std::vector<standin::RequestRecord> sent;
    const auto log = standin::ReadRequestLog(array_.dir);
    for (std::size_t i = before; i < log.size(); ++i)
        if (log[i].Opcode() == 0x1D) sent.push_back(log[i]);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[1], 0x10);
    EXPECT_EQ(sent[0].lun, 0);
    EXPECT_EQ(sent[0].length, 12u + 36 + 2 * 5 + 32 * 3);  // LUNs 0, 1 and the free room

    std::vector<std::uint16_t> seen;
    for (int i = 0; i < 20 && GetLunReconfigProgress("m1", 1, &percent) == kOk; ++i) {
        seen.push_back(percent);
        os::Sleep(10);
    }
    ASSERT_GE(seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.front(), 10);
    EXPECT_GE(seen.back(), 80);

    InvalidateCache("m1");
    ComponentRecord group;
    ASSERT_EQ(GroupInfo(&group, "m1", 1, 1), kOk);  // no unassigned drives left: group 1 is 1
    EXPECT_EQ(group.contains.luns, 0b11u);
    EXPECT_EQ(group.contains.drives[0], 0b1110);
    EXPECT_EQ(group.contains.drives[1], 0b0110);
    EXPECT_EQ(group.state, 0u);
}

TEST_F(ReconfigTest, AMigrationRunsToItsEndWithTheNewLevel) {
    List(kOneGroup);
    DriveGroupPageRecord* page = nullptr;
    ASSERT_EQ(GetDriveGroupPage("m1", &page, 0), kOk);
    Status migrated = kFailure;
    EXPECT_TRUE(AnotherProcessSeesAChange(
        [&] { migrated = PerformRAIDMigration("m1", page, kGroup1, 0); }))
        << "the migration is announced to the host's other processes";
    ASSERT_EQ(migrated, kOk);
    DisposeDriveGroupPage(page);
    std::uint16_t percent = 0;
    ASSERT_EQ(GetLunReconfigProgress("m1", 0, &percent), kOk);
    EXPECT_LE(percent, 10);
    ComponentRecord group;
    ASSERT_EQ(GroupInfo(&group, "m1", kGroup1, 1), kOk);
    EXPECT_STREQ(group.stateText, "Modifying");
    os::Sleep(100);
    EXPECT_EQ(GetLunReconfigProgress("m1", 0, &percent), kFailure);
    InvalidateCache("m1");
    ASSERT_EQ(GroupInfo(&group, "m1", kGroup1, 1), kOk);
    EXPECT_EQ(group.parms.group.raidLevel, 0u);
}

TEST_F(ReconfigTest, RefusalsAndRequestsThatNeverReachTheArray) {
    List(kOneGroup);
    DriveGroupPageRecord* page = nullptr;
    ASSERT_EQ(GetDriveGroupPage("m1", &page, 0), kOk);
    const std::uint16_t grow[] = {0x10, 0x20, 0x30, 0x11};
    const auto expand = [&] { return PerformCapacityExpansion("m1", page, kGroup1, grow, 4); };
    const auto migrate = [&] { return PerformRAIDMigration("m1", page, kGroup1, 0); };
    struct Case {
        const char* name;
        const char* fault;  // asc and ascq of a CHECK CONDITION the array answers
        Status expansion, migration;
    };
    const Case cases[] = {
        {"group busy", "asc=0x91 ascq=0x51", kReconfigurationRefused, kReconfigurationRefused},
        {"resources", "asc=0x8a ascq=0x10", kReconfigurationRefused8A, kReconfigurationRefused8A},
        {"invalid parameter", "asc=0x26 ascq=0x00", kCapacityExpansionRefused, kCheckCondition},
        {"another check condition", "asc=0x29 ascq=0x00", kCheckCondition, kCheckCondition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmFault(array_.dir, std::string("check opcode=0x1d page=0x91 key=5 ") + c.fault);
        EXPECT_EQ(expand(), c.expansion);
        ArmFault(array_.dir, std::string("check opcode=0x1d page=0x91 key=5 ") + c.fault);
        EXPECT_EQ(migrate(), c.migration);
    }
    // The array's own refusals: a hot spare is no drive to expand by; RAID 1 of three drives.
    const std::uint16_t bySpare[] = {0x10, 0x20, 0x30, 0x13};
    EXPECT_EQ(PerformCapacityExpansion("m1", page, kGroup1, bySpare, 4), kCapacityExpansionRefused);
    EXPECT_EQ(PerformRAIDMigration("m1", page, kGroup1, 1), kCheckCondition);

    // No group there, or more entries than the descriptor counts: nothing is sent.
    const std::size_t before = Requests();
    std::vector<std::uint16_t> many(256, 0x11);
    EXPECT_EQ(PerformCapacityExpansion("m1", page, 3, grow, 4), kFailure);
    EXPECT_EQ(PerformRAIDMigration("m1", page, 3, 0), kFailure);
    EXPECT_EQ(PerformRAIDMigration("m1", page, kDriveGroupPairs, 0), kFailure);
    EXPECT_EQ(PerformCapacityExpansion("m1", page, 0xFFFF, grow, 4), kFailure);
    EXPECT_EQ(PerformCapacityExpansion("m1", page, kGroup1, many.data(), 256), kFailure);
    EXPECT_EQ(PerformCapacityExpansion("m1", nullptr, kGroup1, grow, 4), kFailure);
    EXPECT_EQ(PerformRAIDMigration("m1", page, kGroup1, 256), kFailure);
    EXPECT_EQ(Requests(), before);
    DisposeDriveGroupPage(page);
}

}  // namespace
