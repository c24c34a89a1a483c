// The emulated array's drive-group reconfiguration: SEND DIAGNOSTIC of the drive-group page
// 0x91 with one descriptor asking for an expansion or a RAID-level migration.
#include "platform/os.h"
#include "platform/uscsi.h"
#include "standin/emu/array_state.h"
#include "tests/support/array_support.h"

#include <fcntl.h>

#include <string>
#include <vector>

namespace {

using testsupport::RawResult;
using testsupport::SendRaw;
using Bytes = std::vector<std::uint8_t>;

// The array of a row: group 1 (RAID 5 of three drives unless the row gives another) holds
// LUNs 0 and 1, group 2 (RAID 0 of one drive) LUN 2; 2:1 is a hot spare, 3:1 and 4:1 are
// unassigned, 4:0 failed and outside every group.
std::string ArrayWith(const std::string& group1, const std::string& group2,
                      const std::string& luns, const std::string& more) {
    // An empty `group1` or `luns` falls back to its default, while `group2` is added to fixed
    // settings and `more` stands as statements of its own. With an empty `more` the text holds an
    // empty statement between two semicolons, which the description allows.
    return "controller a; controller b; drives 1-3:0-1; drive 4:0 state=failed; drive 4:1; " + more +
           "; group 1 " + (group1.empty() ? "raid=5 drives=1:0,2:0,3:0" : group1) +
           "; group 2 raid=0 drives=1:1 " + group2 + "; spare 2:1; " +
           (luns.empty() ? "lun 0 group=1 size=1GB; lun 1 group=1 size=1GB" : luns) +
           "; lun 2 group=2 size=1GB";
}

// Both numbers are packed into one byte by GroupPage, channel in the high four bits, so an id must
// stay below 16.
struct Drive {
    int channel, id;
};

// A drive-group page of one descriptor: operation, drive entries, the LUNs of its segments, RAID
// level.
Bytes GroupPage(int operation, const std::vector<Drive>& drives, const std::vector<int>& luns,
                int level) {
    // A descriptor has 36 fixed bytes, 2 per drive entry and 32 per LUN segment. The expansion row
    // has four drives and two LUNs: 36 + 8 + 64 = 108 bytes, so the page is 120 bytes with its 12
    // leading bytes.
    const size_t length = 36 + 2 * drives.size() + 32 * luns.size();
    Bytes page(12 + length, 0);
    page[0] = 0x91;
    // The page length leaves out the first four bytes and is stored high byte first: a page of 120
    // bytes gives 0x00 0x74.
    page[2] = static_cast<std::uint8_t>((page.size() - 4) >> 8);
    page[3] = static_cast<std::uint8_t>(page.size() - 4);
    page[5] = 1;
    std::uint8_t* d = page.data() + 12;
    // The descriptor's length leaves out its own two bytes, so 108 bytes are announced as 106. It
    // has to agree with the drive and LUN counts at bytes 19 and 20, or the array refuses the
    // page.
    d[0] = static_cast<std::uint8_t>((length - 2) >> 8);
    d[1] = static_cast<std::uint8_t>(length - 2);
    d[18] = static_cast<std::uint8_t>(operation);
    d[19] = static_cast<std::uint8_t>(drives.size());
    d[20] = static_cast<std::uint8_t>(luns.size());
    d[30] = static_cast<std::uint8_t>(level);
    // A drive entry keeps its first byte zero and has the drive in the second: 3:1 becomes 0x31.
    for (size_t i = 0; i < drives.size(); ++i)
        d[36 + 2 * i + 1] = static_cast<std::uint8_t>(drives[i].channel << 4 | drives[i].id);
    // Segments start behind the drive entries, so their place depends on the drive count. With
    // four drives the LUN numbers land at descriptor bytes 36 + 8 + 3 = 47 and 79.
    for (size_t i = 0; i < luns.size(); ++i)
        d[36 + 2 * drives.size() + 32 * i + 3] = static_cast<std::uint8_t>(luns[i]);
    return page;
}

Bytes SendDiagnostic(size_t length) {
    // 0x10 in byte 1 is the PF bit, which marks the data as a diagnostic page. Bytes 3 and 4 must
    // give the full size of the page sent, unlike the length inside it.
    return {0x1D, 0x10, 0, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 0};
}

class ArrayReconfigTest : public testsupport::ArrayHostTest {};

// A row builds an array of its own, sends it one page and then checks both the reply and the
// stored model, so a refusal must also leave the group as the row described it.
TEST_F(ArrayReconfigTest, TheArrayTakesOnlyAReconfigurationItCanCarryOut) {
    const std::vector<Drive> group1 = {{1, 0}, {2, 0}, {3, 0}};
    // Works on a copy, so `group1` stays the plain three-drive list that the migration rows use.
    auto plus = [&](Drive extra) {
        std::vector<Drive> list = group1;
        list.push_back(extra);
        return list;
    };
    struct Case {
        const char* name;
        const char* group1;  // group 1's settings; empty: RAID 5 of 1:0, 2:0, 3:0
        const char* group2;  // further settings of group 2
        const char* luns;    // LUNs 0 and 1; empty: 1 GB each in group 1
        const char* more;    // further statements
        Bytes page;
        int asc, ascq;       // 0, 0: taken
        // Compared for refused rows too. It is 0 there, except for the group already migrating,
        // which must still show its migration (3) after the new request is turned down.
        int kind;            // the modification group 1 then runs
    };
    Bytes badLength = GroupPage(0x13, plus({3, 1}), {0, 1}, 5);
    // Low byte of the descriptor's own length: 106 becomes 108 while the page length and counts
    // stay right, so this is the one thing wrong with the page.
    badLength[12 + 1] += 2;
    Bytes twoDescriptors = GroupPage(0x13, plus({3, 1}), {0, 1}, 5);
    twoDescriptors[5] = 2;
    const Bytes expand = GroupPage(0x13, plus({3, 1}), {0, 1}, 5);
    const Case cases[] = {
        {"expansion", "", "", "", "", expand, 0, 0, 2},
        {"expansion listed in another order", "", "", "", "",
         GroupPage(0x13, {{3, 1}, {3, 0}, {1, 0}, {2, 0}}, {1, 0}, 5), 0, 0, 2},
        {"migration", "", "", "", "", GroupPage(0x14, group1, {0, 1}, 0), 0, 0, 3},
        {"descriptor length", "", "", "", "", badLength, 0x26, 0x00, 0},
        {"two descriptors", "", "", "", "", twoDescriptors, 0x26, 0x00, 0},
        {"unknown operation", "", "", "", "", GroupPage(0x15, group1, {0, 1}, 5), 0x26, 0x00, 0},
        {"only the added drive", "", "", "", "", GroupPage(0x13, {{3, 1}}, {0, 1}, 5), 0x26, 0x00,
         0},
        {"nothing added", "", "", "", "", GroupPage(0x13, group1, {0, 1}, 5), 0x26, 0x00, 0},
        {"drive of another group", "", "", "", "", GroupPage(0x13, plus({1, 1}), {0, 1}, 5), 0x26,
         0x00, 0},
        {"hot spare", "", "", "", "", GroupPage(0x13, plus({2, 1}), {0, 1}, 5), 0x26, 0x00, 0},
        {"failed drive", "", "", "", "", GroupPage(0x13, plus({4, 0}), {0, 1}, 5), 0x26, 0x00, 0},
        {"empty slot", "", "", "", "", GroupPage(0x13, plus({5, 5}), {0, 1}, 5), 0x26, 0x00, 0},
        {"drive taken by another expansion", "", "modifying=expansion to-drives=1:1,3:1", "", "",
         expand, 0x26, 0x00, 0},
        {"segment of another group's LUN", "", "", "", "",
         GroupPage(0x13, plus({3, 1}), {0, 2}, 5), 0x26, 0x00, 0},
        {"migration to the same level", "", "", "", "", GroupPage(0x14, group1, {0, 1}, 5), 0x26,
         0x00, 0},
        {"migration to an unknown level", "", "", "", "", GroupPage(0x14, group1, {0, 1}, 7),
         0x26, 0x00, 0},
        {"RAID 1 of three drives", "", "", "", "", GroupPage(0x14, group1, {0, 1}, 1), 0x26, 0x00,
         0},
        {"migration of drives no group has", "", "", "", "",
         GroupPage(0x14, plus({3, 1}), {0, 1}, 0), 0x26, 0x00, 0},
        {"group already modified", "raid=5 drives=1:0,2:0,3:0 modifying=migration to-raid=0", "",
         "", "", expand, 0x91, 0x51, 3},
        {"degraded LUN", "", "", "lun 0 group=1; lun 1 group=1 state=degraded", "", expand, 0x91,
         0x51, 0},
        {"LUNs too large for the new level", "raid=0 drives=1:0,2:0,3:0,3:1", "",
         "lun 0 group=1 blocks=40000000; lun 1 group=1", "",
         GroupPage(0x14, plus({3, 1}), {0, 1}, 1), 0x8A, 0x10, 0},
        {"added drive too small for the LUNs", "", "", "lun 0 group=1 blocks=30000000; lun 1 group=1",
         "drive 5:0 blocks=1000", GroupPage(0x13, plus({5, 0}), {0, 1}, 5), 0x8A, 0x10, 0},
    };
    // Gives a row its own array directory and target: r0 is at c1t5, r1 at c1t6. The rows share
    // one host, so a repeated target would clash with an earlier row's nodes.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeArray(std::string("r").append(std::to_string(n)),
                                          ArrayWith(c.group1, c.group2, c.luns, c.more));
        Attach(dir, 0, 1, 5 + n);
        const int fd = os::Open("/dev/rdsk/c1t" + std::to_string(5 + n) + "d0s0",
                                O_RDWR | O_NDELAY);
        ++n;
        ASSERT_GE(fd, 0);
        RawResult r = SendRaw(fd, SendDiagnostic(c.page.size()), 0, c.page);
        os::Close(fd);
        if (c.asc == 0) {
            EXPECT_EQ(r.rc, 0);
        } else {
            EXPECT_EQ(r.status, os::kScsiCheckCondition);
            // Fixed-format sense data: the key is in byte 2, here ILLEGAL REQUEST for all
            // refusals, and the additional code and its qualifier are in bytes 12 and 13.
            EXPECT_EQ(r.sense[2], 0x05);
            EXPECT_EQ(r.sense[12], c.asc);
            EXPECT_EQ(r.sense[13], c.ascq);
        }
        const standin::ArrayModel m = Model(dir);
        const standin::GroupModel* g = m.FindGroup(1);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->modification.kind, c.kind);
        if (c.asc != 0) continue;
        // 0x60 is the state of a LUN whose group is being modified. It must be set as soon as the
        // command is taken, not at a later read.
        EXPECT_EQ(m.luns[0].state, 0x60);
        if (c.kind == 2) {
            // The group's drives keep their order; the added one follows.
            const std::vector<standin::DriveLocation> after = {{1, 0}, {2, 0}, {3, 0}, {3, 1}};
            // The row that lists 3:1 first and 2:0 last must store the same order as the plain
            // expansion row.
            EXPECT_EQ(g->modification.drives, after);
        } else {
            EXPECT_EQ(g->modification.raidLevel, 0);
        }
    }
}

}  // namespace
