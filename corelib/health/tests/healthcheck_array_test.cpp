// The health check of a module on the emulated array: a healthy module yields nothing, and each
// failure put into the array yields exactly its records, sorted with the most severe first.
#include "corelib/health/healthcheck.h"

#include "corelib/base/paramkeys.h"
#include "corelib/health/groupchecks.h"
#include "corelib/lunlock.h"
#include "corelib/masterfile.h"
#include "corelib/modelswitch.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "standin/emu/description.h"
#include "tests/support/array_support.h"
#include "tests/support/processes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A record as "TYPE/CLASS[+BITS]" and the sets it names besides the module.
std::string Describe(const HcrEntry& r) {
    char head[32];
    std::snprintf(head, sizeof head, "%02x/%u", static_cast<unsigned>(HcrTypeOf(r.code)),
                  static_cast<unsigned>(HcrClassOf(r.code)));
    std::string out = head;
    if (r.code & 0xFF) out += "+" + std::to_string(r.code & 0xFF);
    auto bits = [](const std::uint32_t* words, int n) {
        std::string text;
        for (int i = 0; i < n * 32; ++i)
            if (words[i / 32] & (1u << (i % 32)))
                text.append(text.empty() ? "" : ",").append(std::to_string(i));
        return text;
    };
    const ComponentSets& s = r.sets;
    if (s.controllers) out += std::string(" ctl=") + (s.controllers & 1 ? "A" : "") + (s.controllers & 2 ? "B" : "");
    if (!bits(s.groups, 2).empty()) out += " grp=" + bits(s.groups, 2);
    if (s.luns) out += " lun=" + bits(&s.luns, 1);
    std::string drives;
    for (int id = 0; id < 16; ++id)
        for (int ch = 0; ch < 16; ++ch)
            if (s.drives[id] & (1u << ch))
                drives.append("[").append(std::to_string(ch) + "," + std::to_string(id) + "]");
    if (!drives.empty()) out += " drv=" + drives;
    if (!bits(s.components, 8).empty()) out += " cmp=" + bits(s.components, 8);
    if (s.noTray) out += " tray=c";
    if (!bits(s.trays, 8).empty()) out += " tray=" + bits(s.trays, 8);
    return out;
}

std::vector<std::string> Split(const std::string& records) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < records.size()) {
        const std::size_t end = std::min(records.find("; ", start), records.size());
        out.push_back(records.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

class HealthCheckArrayTest : public testsupport::ListedModuleTest {
protected:
    HealthCheckArrayTest() : ListedModuleTest("h") {}
    // The records of a health check of the module through the model-family table,
    // "; "-separated.
    std::string Check(Status expected = kOk) {
        std::vector<HcrEntry> records(kHcrMaxRecords);
        std::uint16_t count = 99;
        const char* name = module_.c_str();
        EXPECT_EQ(RaidSwitch[NameToType(name)].healthCheck(name, &count, records.data()), expected);
        std::string out;
        for (std::uint16_t i = 0; i < count; ++i) {
            out += (i ? "; " : "") + Describe(records[i]);
            EXPECT_STREQ(records[i].name, name);
            EXPECT_EQ(records[i].sets.modules[0], 1u);
        }
        return out;
    }
    std::string module_ = "m1";
};

// Two controllers, three LUNs in two groups and a hot spare; LUN 1 is controller B's. Group
// numbers: 0 the hot spares, 1 the group of LUNs 0 and 1, 2 the group of LUN 2.
std::string Module(const std::string& drives, const std::string& extra = "") {
    return "controller a; controller b; " + drives +
           "; group 1 raid=5 drives=1:0,2:0,1:1; group 2 raid=1 drives=2:1,1:2; spare 2:2; "
           "component fan; component power; component battery controller=a; "
           "component battery controller=b; lun 0 group=1 owner=a; lun 1 group=1 owner=b; "
           "lun 2 group=2 owner=a; " + extra;
}
const std::string kDrives = "drives 1-2:0-2";
// Both controllers offer enclosure services (firmware 3.1.2.5 is above 2.5.2).
const std::string kSes = "controller a features=4; controller b features=4; ";

TEST_F(HealthCheckArrayTest, EachFailureYieldsExactlyItsRecords) {
    struct Case {
        const char* name;
        std::string description;
        const char* records;
    } cases[] = {
        {"healthy", Module(kDrives), ""},
        {"healthy, with enclosure services", Module(kDrives, kSes), ""},
        {"controller B failed", Module(kDrives, "controller b failed=yes"), "12/2 ctl=B tray=c"},
        {"RPA memory of A", Module(kDrives, "fault check controller=a opcode=0 key=4 asc=0x40 "
                                            "ascq=0x81 times=always"),
         "09/2 ctl=A tray=c"},
        {"incompatible software answered by B",
         Module(kDrives, "fault check controller=b opcode=0 key=2 asc=0x04 ascq=0x81 "
                         "times=always"),
         "1a/2 ctl=B tray=c"},
        {"A of generation 2 beside B of generation 3",
         Module(kDrives, "controller a firmware=2.5.2.0"), "1a/2 ctl=A tray=c"},
        {"firmware versions differ", Module(kDrives, "controller b firmware=3.1.2.4"),
         "11/2 ctl=AB tray=c"},
        {"data path of B", Module(kDrives, "fault gone controller=b times=always"),
         "01/2 ctl=B tray=c"},
        {"channel 3 with both drives failed",
         Module(kDrives + "; drive 3:0 state=failed; drive 3:1 state=failed"),
         "15/4 drv=[3,0][3,1]"},
        // A channel needs two drives to be judged failed: its one failed drive is an unassigned
        // drive like any other.
        {"channel 3 whose only drive failed", Module(kDrives + "; drive 3:0 state=failed"),
         "18/2 grp=0 drv=[3,0]"},
        {"a failed drive of an optimal group",
         Module("drive 1:0 state=failed; drive 2:0; drive 1:1; drives 1-2:2; drive 2:1"),
         "19/2 ctl=A grp=1 lun=0,1 drv=[1,0]"},
        {"a degraded first LUN with a failed drive",
         Module("drives 1-2:0; drive 1:1; drive 2:1 state=failed; drives 1-2:2",
                "lun 2 state=degraded"),
         "16/2 ctl=A grp=2 lun=2 drv=[2,1]"},
        {"a degraded first LUN without problem drives", Module(kDrives, "lun 2 state=degraded"),
         ""},
        {"a dead first LUN with two problem drives",
         Module("drive 1:0 state=failed; drive 2:0 state=unresponsive; drives 1-2:1-2",
                "lun 0 state=dead"),
         "17/2+1 ctl=A grp=1 lun=0,1 drv=[1,0][2,0]"},
        {"a dead first LUN of a group being modified",
         Module("drives 1-2:0; drive 1:1; drive 2:1 state=failed; drive 1:2 state=unresponsive; "
                "drive 2:2",
                "lun 2 state=dead; lun 3 group=2 owner=a state=modifying; "
                "capability a options=0; capability b options=0"),
         "26/2+1 ctl=A grp=2 lun=2,3 drv=[2,1]"},
        {"a wrong drive in a group whose first LUN is formatting",
         Module("drives 1-2:0; drive 1:1; drive 2:1 state=wrong-drive; drives 1-2:2",
                "lun 2 state=formatting"),
         "0f/2 ctl=A grp=2 lun=2 drv=[2,1]"},
        {"an uncertified unassigned drive", Module(kDrives + "; drive 3:0 state=uncertified"),
         "28/2 grp=0 drv=[3,0]; 18/2 grp=0 drv=[3,0]"},
        {"offline and replaced unassigned drives",
         Module(kDrives + "; drive 3:0 state=offline; drive 4:0 state=replaced"),
         "29/2 grp=0 drv=[3,0]; 29/2 grp=0 drv=[4,0]"},
        {"a first LUN being modified", Module(kDrives, "lun 2 state=modifying"),
         "24/2 ctl=A grp=2 lun=2"},
        {"a first LUN in an unknown state", Module(kDrives, "lun 2 state=0x99"),
         "1d/2 ctl=A grp=2 lun=2"},
        {"a failed hot spare", Module("drives 1-2:0-1; drive 1:2; drive 2:2 state=failed"),
         "07/1 grp=0 drv=[2,2]"},
        {"a failed fan of page 0x2D", Module(kDrives, "component fan status=1"),
         "02/1 cmp=3"},
        {"a failed battery of page 0x2D",
         "controller a; controller b; drives 1:0-1; group 1 raid=1 drives=1:0,1:1; "
         "component battery controller=b status=1; component battery controller=a status=2; "
         "lun 0 group=1 owner=a",
         "05/8 ctl=B cmp=0 tray=c; 04/2 ctl=A cmp=0 tray=c"},
        {"a critical fan in the enclosure", Module(kDrives, kSes + "component fan status=1"),
         "0b/4+64 tray=c"},
        {"the enclosure seen through B when A's pages cannot be read",
         Module(kDrives, kSes + "component fan status=1; "
                                "fault check controller=a opcode=0x1c key=4 asc=0x44 ascq=0 "
                                "times=always"),
         "0b/4+64 tray=c"},
        {"a missing power supply in the enclosure",
         Module(kDrives, kSes + "component power ses=5"), "0c/1+2 tray=c"},
        {"cache batteries seen through enclosure services",
         kSes + "drives 1:0-1; group 1 raid=1 drives=1:0,1:1; "
                "component battery controller=b status=2; "
                "component battery controller=a status=1; lun 0 group=1 owner=a",
         "05/8 ctl=A cmp=0 tray=c; 04/2 ctl=B cmp=0 tray=c"},
        {"a critical ESM of a drive tray",
         Module(kDrives, kSes + "component esm status=2; ses trays=4"), "08/8 tray=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(c.description);
        EXPECT_EQ(Check(), c.records);
    }

    // A LUN this process is still creating over 3:0 (uncertified) and 3:1: its group is passed
    // over, and its drives are no unassigned drives any more.
    Listed(Module(kDrives + "; drive 3:0 state=uncertified; drive 3:1"));
    LunDefinition unit;
    unit.lun = 7;
    unit.raidLevel = 1;
    unit.owner = FindControllerIndex("m1.a");
    unit.drives[0] = unit.drives[1] = 1u << 3;
    ASSERT_EQ(AddVirtualUnit(&unit), kOk);
    EXPECT_EQ(Check(), "");
}

TEST_F(HealthCheckArrayTest, AnInvalidNvsramIsRecordedForItsController) {
    // The images lack the write-cache mirror bit the definition asks for.
    struct Case {
        const char* name;
        const char* extra;
        const char* records;
    } cases[] = {
        {"A", "nvsram a 00", "10/2 ctl=A tray=c"},
        {"B", "nvsram b 00", "10/2 ctl=B tray=c"},
        {"both", "nvsram a 00; nvsram b 00", "10/2 ctl=A tray=c; 10/2 ctl=B tray=c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(Module(kDrives, c.extra));
        ASSERT_EQ(PutParam(kParamNvsramDefDirPath, "/etc/raid/nvsram/"), kOk);
        WriteFile("/etc/raid/nvsram/default.def", "2b 02 02 Write cache mirror\n");
        EXPECT_EQ(Check(), c.records);
    }
}

TEST_F(HealthCheckArrayTest, RecordsComeSortedWithTheMostSevereFirst) {
    Listed(Module("drives 1-2:0; drive 1:1; drive 2:1 state=failed; drives 1-2:2; "
                  "drive 3:0 state=failed; drive 3:1 state=failed",
                  "component fan status=1; component temperature status=2; lun 2 state=dead; "
                  "fault check controller=a opcode=0 key=4 asc=0x40 ascq=0x81 times=always"));
    EXPECT_EQ(Check(), "0a/8 cmp=4; 15/4 drv=[3,0][3,1]; 17/2 ctl=A grp=3 lun=2 drv=[2,1]; "
                       "09/2 ctl=A tray=c; 02/1 cmp=3");
}

TEST_F(HealthCheckArrayTest, LunsLockedByAnotherProcess) {
    struct Case {
        const char* name;
        const char* extra;
        std::vector<std::pair<int, int>> locks;  // controller index, LUN
        const char* records;
    } cases[] = {
        {"the first LUN of a group, its drives optimal", "", {{0, 2}}, "1d/2 ctl=A grp=2 lun=2"},
        {"a LUN of a group that is not its first", "", {{1, 1}}, ""},
        {"the first LUNs of both groups", "", {{0, 0}, {1, 1}, {0, 2}},
         "1d/2 ctl=A grp=1 lun=0,1; 1d/2 ctl=A grp=2 lun=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(Module(kDrives, c.extra));
        // Lines of the LUN-lock table as another process writes them: coordinates (adapter 1 or
        // 2, target 5), LUN, kind 1 (exclusive), controller.
        std::string table;
        for (const auto& [controller, lun] : c.locks)
            table += std::string("7AB7000") + (controller == 0 ? "1" : "2") + "0005~" +
                     std::to_string(lun) + "~1~" + (controller == 0 ? array_.idA : array_.idB) +
                     "\n";
        WriteFile("/etc/raid/lunlocks", table);
        EXPECT_EQ(Check(), c.records);
    }
}

TEST_F(HealthCheckArrayTest, OnlyTheFirstInaccessibleGroupIsRecorded) {
    // Every LUN is controller B's, and B is not registered active: no group is accessible.
    Listed("controller a; controller b; drive 1:0 state=failed; drive 2:0; drive 1:1; "
           "drive 2:1 state=failed; drive 1:2; group 1 raid=1 drives=1:0,2:0; "
           "group 2 raid=1 drives=1:1,2:1; lun 0 group=1 owner=b; lun 1 group=2 owner=b; "
           "lun 2 owner=a");
    Registry().MasterList[0].activeB = 0;
    // Only the records of the drive group step matter here.
    std::string groups;
    for (const std::string& r : Split(Check()))
        if (r.rfind("22/", 0) == 0 || r.rfind("19/", 0) == 0) groups += r + ";";
    EXPECT_EQ(groups, "22/2 ctl=B grp=1 lun=0 drv=[1,0];");
}

TEST_F(HealthCheckArrayTest, LockedLunsOutsideEveryGroupMakeOneRecord) {
    // A module record naming LUNs 3, 4 and 5 and no group: LUNs 3 and 5 are held exclusively by
    // another process, LUN 4 only for a moment.
    Listed(Module(kDrives, "lun 3 owner=a; lun 4 owner=a; lun 5 owner=b"));
    WriteFile("/etc/raid/lunlocks", "7AB700010005~3~1~" + array_.idA + "\n7AB700010005~4~2~" +
                                        array_.idA + "\n7AB700020005~5~1~" + array_.idB + "\n");
    ComponentRecord module, channels;
    std::snprintf(module.name, sizeof module.name, "%s", "m1");
    module.contains.luns = 0b111000;
    std::vector<HcrEntry> records(kHcrMaxRecords);
    std::uint16_t count = 0;
    EXPECT_EQ(HealthCheckDriveGroups(&module, &count, records.data(), nullptr, &channels), kOk);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Describe(records[0]), "1d/2 lun=3,5");
    EXPECT_STREQ(records[0].name, "m1");
}

TEST_F(HealthCheckArrayTest, AModuleThatCannotBeCheckedYieldsOneRecord) {
    struct Case {
        const char* name;
        const char* faults;
        const char* records;
    } cases[] = {
        {"no controller answers", "fault gone controller=a times=always; "
                                  "fault gone controller=b times=always",
         "13/2 ctl=AB tray=c"},
        {"the module's pages cannot be read",
         "fault check opcode=0x5a page=0x3f key=4 asc=0x44 ascq=0 times=always",
         "23/2 ctl=AB tray=c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(Module(kDrives, c.faults));
        EXPECT_EQ(Check(), c.records);
    }
}

TEST_F(HealthCheckArrayTest, AModuleWhoseLunsAnotherProcessHoldsIsLocked) {
    // Another process holds LUNs 0-31 of a controller exclusively, as a firmware download to it
    // does. Controller B, which owns no LUN, then has none left to be addressed through; when
    // both controllers are held, not even the module's pages can be read. The check stops at the
    // lock: the failed unassigned drive and the failed fan the module also has give no record.
    const std::vector<std::vector<int>> cases = {{1}, {0, 1}};  // controller indexes held
    for (const auto& held : cases) {
        SCOPED_TRACE(held.size());
        Listed("controller a; controller b; " + kDrives +
               "; drive 3:0 state=failed; component fan status=1"
               "; group 1 raid=5 drives=1:0,2:0,1:1; lun 0 group=1 owner=a; "
               "lun 1 group=1 owner=a");
        // The host's start-up left the master module file, from which the scan enters a
        // controller whose every LUN is locked.
        ASSERT_EQ(WriteMasterFile(), kOk);
        WriteFile("/etc/raid/lunlocks", "");  // the locks of the array before, at the same paths
        ASSERT_EQ(testsupport::InOtherProcess([&] {
                      for (int controller : held)
                          for (std::uint16_t lun = 0; lun < 32; ++lun)
                              if (LockLun((controller == 0 ? array_.idA : array_.idB).c_str(),
                                          lun, kLunLockExclusive) != kOk)
                                  return 1;
                      return 0;
                  }),
                  0);
        EXPECT_EQ(Check(), "14/2 ctl=AB tray=c");
    }
}

TEST_F(HealthCheckArrayTest, AModuleNotListedIsNoSuchEntity) {
    Listed(Module(kDrives));
    std::vector<HcrEntry> records(kHcrMaxRecords);
    std::uint16_t count = 99;
    EXPECT_EQ(T7_HealthCheck("m9", &count, records.data()), kNoSuchEntity);
    EXPECT_EQ(count, 0u);
}

}  // namespace
