// Controller discovery on stand-in hosts with emulated arrays, ordinary disks and broken nodes,
// read back from the arrays' request logs.
#include "solLib/discovery.h"

#include "corelib/params.h"
#include "standin/emu/disk_node.h"
#include "standin/host/host.h"
#include "tests/support/two_modules.h"

#include <cstdio>
#include <filesystem>

namespace {

// The disks the scan meets beside the two modules.
constexpr const char* kPlainDisk = "controller a id=DISK1 vpd=plain product=ST19171W; lun 0";
constexpr const char* kOldDisk = "controller a id=DISK2 vpd=none product=ST11200N; lun 0";

// What a command of the request log was, in a few words.
std::string Describe(const standin::RequestRecord& r) {
    char text[64];
    if (r.Opcode() == 0x12 && (r.cdb[1] & 1))
        std::snprintf(text, sizeof text, "inquiry 0x%02X/%zu", r.cdb[2], r.length);
    else if (r.Opcode() == 0x12)
        std::snprintf(text, sizeof text, "inquiry/%zu", r.length);
    else if (r.Opcode() == 0x5A)
        std::snprintf(text, sizeof text, "mode sense 0x%02X/%zu", r.cdb[2] & 0x3F, r.length);
    else
        std::snprintf(text, sizeof text, "opcode 0x%02X", r.Opcode());
    return r.outcome == "ok" ? text : std::string(text) + " -> " + r.outcome;
}

using Commands = std::vector<std::string>;

const Commands kRecognised = {"inquiry 0x00/36", "inquiry 0xC0/240", "inquiry 0xC1/240",
                              "inquiry 0xC2/240", "inquiry/36", "mode sense 0x2C/114"};

class DiscoveryTest : public testsupport::TwoModulesHostTest {
protected:
    // The commands an array received through one node.
    Commands Sent(const std::string& arrayDir, const std::string& node) {
        Commands out;
        for (const auto& r : standin::ReadRequestLog(arrayDir))
            if (r.node == node) out.push_back(Describe(r));
        return out;
    }
    size_t CommandCount(const std::string& arrayDir) {
        return standin::ReadRequestLog(arrayDir).size();
    }
    std::vector<ArrayListEntry> Scan(Status expected = kOk) {
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        EXPECT_EQ(ArrayList(&list, 1, &count), expected);
        return expected == kOk ? std::vector<ArrayListEntry>(list, list + count)
                               : std::vector<ArrayListEntry>{};
    }
    std::string Coords(std::uint16_t row) {
        const ControllerCoords& c = ControllerList().DevCoords[row];
        return std::string("c").append(std::to_string(c.adapter) + "t" + std::to_string(c.target));
    }
    std::uint16_t State(std::uint16_t row) { return ControllerList().ContType[row].state; }
    void WriteNode(const std::string& name, const std::string& text) {
        for (int s = 0; s < 8; ++s)
            WriteFile("/dev/rdsk/" + name + "s" + std::to_string(s), text);
    }
    bool Logged(const std::string& text) const { return LoggedWith(text) > 0; }
};

TEST_F(DiscoveryTest, TwoModulesAmongOtherDisksAndBrokenNodes) {
    const std::string one = MakeModuleOne(), two = MakeModuleTwo();
    const std::string disk = MakeArray("disk", kPlainDisk), old = MakeArray("old", kOldDisk);
    Attach(disk, 0, 0, 0);
    Attach(old, 0, 0, 1);
    // A node whose array is gone, a file that is no device, and names the scan passes over.
    standin::DiskNode gone{"/nonexistent/array", 0, 0, root_};
    WriteNode("c0t2d0", standin::FormatDiskNode(gone));
    WriteNode("c0t3d0", "not a device\n");
    for (const char* name : {"c4t0d0", "sd0", "c5t0d0s", "x1t9d0s0"})
        WriteFile("/dev/rdsk/" + std::string(name), "");

    const auto list = Scan();
    ASSERT_EQ(list.size(), 4u);
    struct Row {
        const char* name;
        const char* coords;
        std::uint32_t mask;
        std::uint8_t special;
    };
    // In the order of their paths: adapter, then target.
    const Row rows[] = {{"ONEA", "c1t5", 0x5, 255},
                        {"TWOA", "c1t6", 0x1, 255},
                        {"ONEB", "c2t5", 0x2, 255},
                        {"TWOB", "c3t2", 0x22, 5}};  // LUN 33 folds onto bit 1
    for (std::uint16_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(list[i].name, rows[i].name);
        EXPECT_EQ(Coords(i), rows[i].coords);
        EXPECT_EQ(list[i].lunMask, rows[i].mask);
        EXPECT_EQ(list[i].specialLun, rows[i].special);
        EXPECT_EQ(list[i].release4, 0u);
        EXPECT_EQ(State(i), kControllerUsable);
    }

    // One open per controller, through its first node; its other nodes are passed over.
    EXPECT_EQ(Sent(one, "c1t5d0s0"), kRecognised);
    EXPECT_EQ(Sent(one, "c2t5d0s0"), kRecognised);
    EXPECT_EQ(Sent(two, "c1t6d0s0"), kRecognised);
    EXPECT_EQ(Sent(two, "c3t2d0s0"), kRecognised);
    EXPECT_EQ(CommandCount(one), 12u);
    EXPECT_EQ(CommandCount(two), 12u);
    // The ordinary disks are told apart by their INQUIRY data and never asked for a mode page.
    EXPECT_EQ(Sent(disk, "c0t0d0s0"), (Commands{"inquiry 0x00/36", "inquiry/36"}));
    EXPECT_EQ(Sent(old, "c0t1d0s0"), (Commands{"inquiry 0x00/36 -> check", "inquiry/36"}));
    // Devices that do not open or are not recognised are passed over silently.
    EXPECT_FALSE(Logged("SysDevOpen"));
    EXPECT_FALSE(Logged("BuildArrayList"));

    // The node map of the scan: every admitted slice-0 node counts, those within the map are
    // marked present.
    const ControllerListState& s = ControllerList();
    EXPECT_EQ(s.NodeMap[0].nodeCount, 4);   // c0t0 to c0t3
    EXPECT_EQ(s.NodeMap[1].nodeCount, 6);   // ONEA's three, TWOA's three (LUN 33 included)
    EXPECT_EQ(s.NodeMap[3].nodeCount, 3);
    EXPECT_EQ(s.NodeMap[4].nodeCount, 0);   // "c4t0d0" has no slice
    const NodeMapEntry& a1 = s.NodeMap[1];
    EXPECT_EQ(a1.present[5 * a1.maxLuns + 2], 1);
    EXPECT_EQ(a1.present[6 * a1.maxLuns + 5], 1);
    EXPECT_EQ(a1.present[5 * a1.maxLuns + 3], 0);
}

TEST_F(DiscoveryTest, AControllerWhosePageFailsIsListedAsFailedWhenTheFileKnowsIt) {
    struct Case {
        const char* name;
        const char* masterFile;  // null: none
        size_t listed;
        const char* serialB;     // B's serial number: its first word names it
    };
    const Case cases[] = {
        {"known by its serial number", "m1~ONEA~ 0 2~ONEB~ 1 3~0~3~~c1t5d0~c2t5d0~\n", 2,
         "ONEB 2"},
        {"unknown to the file", "m2~OTHERA~ 0~OTHERB~ 1~64~3~~~~\n", 1, "ONEB 2"},
        {"no file", nullptr, 1, "ONEB 2"},
        // A serial number that fills the whole reply is read no further than the reply.
        {"a serial filling its field", "m1~ONEA~ 0 2~ONEB~ 1 3~0~3~~~~\n", 2,
         "ONEB 0123456789012345678901234567890123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // kOne with B's serial number in place of its own.
        std::string description = kOne;
        const std::string serialB = "serial=\"ONEB 2\"";
        description.replace(description.find(serialB), serialB.size(),
                            "serial=\"" + std::string(c.serialB) + "\"");
        const std::string one =
            MakeArray(std::string("one") + std::to_string(&c - cases), description);
        Attach(one, 0, 1, 5);
        Attach(one, 1, 2, 5);
        ArmFault(one, "check controller=b opcode=0x5a page=0x2c key=5 asc=0x24 times=always");
        if (c.masterFile != nullptr) WriteFile("/etc/raid/mnf", c.masterFile);
        else std::filesystem::remove(Real("/etc/raid/mnf"));

        const auto list = Scan();
        ASSERT_EQ(list.size(), c.listed);
        EXPECT_STREQ(list[0].name, "ONEA");
        EXPECT_EQ(State(0), kControllerUsable);
        if (c.listed == 2) {
            EXPECT_STREQ(list[1].name, "ONEB");
            EXPECT_EQ(Coords(1), "c2t5");
            EXPECT_EQ(list[1].lunMask, 0xAu) << "the file's LUNs";
            EXPECT_EQ(list[1].specialLun, 255);
            EXPECT_EQ(State(1), kControllerFailed);
        }
        // After the failed page the serial number is asked, and the controller is left.
        Commands expected(kRecognised.begin(), kRecognised.end() - 1);
        expected.push_back("mode sense 0x2C/114 -> check");
        expected.push_back("inquiry 0x80/36");
        EXPECT_EQ(Sent(one, "c2t5d0s0"), expected);
        EXPECT_EQ(CommandCount(one), 13u);
    }
}

TEST_F(DiscoveryTest, ControllersAreRecognisedByTheirPagesOrTheirProductIdentification) {
    struct Case {
        const char* name;
        const char* controller;
        int release4Admitted;  // IncludeRel4Controllers
        bool askProductIds;    // a caller asked for the product-ID list
        bool listed;
        std::uint32_t release4;
    };
    const Case cases[] = {
        {"regular stamps", "", 0, false, true, 0},
        {"release-4 stamps", "release4=yes", 0, false, false, 0},
        {"release-4 stamps admitted", "release4=yes", 1, false, true, 1},
        {"QRX-51 at 0304 with plain pages", "product=QRX-51-02 revision=0304 vpd=plain", 0,
         false, true, 0},
        // Without the page list only the product-ID list counts, and it is empty until asked.
        {"QRX-51 at 0304 without pages", "product=QRX-51-02 revision=0304 vpd=none", 0, false,
         false, 0},
        {"QRX-51 at 0303 without pages, listed product", "product=QRX-51-02 revision=0303 vpd=none",
         0, true, true, 0},
        {"QRX-51 at 0303 with stamps", "product=QRX-51-02 revision=0303", 0, false, false, 0},
        {"QRX-51 at 0310 as a plain disk", "product=QRX-51/01 revision=0310 vpd=plain", 0, false,
         true, 0},
        {"QRX-51 at 0400 with release-4 stamps", "product=QRX-51 revision=0400 release4=yes", 0,
         false, true, 0},
        {"no page list, no product-ID list", "vpd=none", 0, false, false, 0},
        {"no page list, a listed product", "vpd=none", 0, true, true, 0},
        {"no page list, an unlisted product", "vpd=none product=QRX-53", 0, true, false, 0},
        {"pages without stamps", "vpd=plain", 0, false, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ResetProcessState();
        const std::string dir = MakeArray(std::string("r").append(std::to_string(n++)),
                                          std::string("controller a id=R ") + c.controller +
                                              "; lun 0");
        Attach(dir, 0, 1, 5);
        Discovery().IncludeRel4Controllers = c.release4Admitted;
        if (c.askProductIds) {
            char** ids = nullptr;
            ASSERT_EQ(GetSysdepParameters(nullptr, nullptr, &ids), kOk);
        }
        const auto list = Scan();
        ASSERT_EQ(list.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(list[0].release4, c.release4);
        }
    }
}

TEST_F(DiscoveryTest, TheProductIdListComesFromItsParameterOrTheBuiltInList) {
    struct Case {
        const char* name;
        const char* value;  // null: no key
        std::vector<std::string> ids;
        bool message;
    };
    const std::vector<std::string> builtIn = {
        "QRX-51-02       ", "QRX-51/01       ", "QRX-52          ", "QRX-52-01       ",
        "QRX-52-02       ", "QRX-52-04       ", "QRX-52-08       "};
    const Case cases[] = {
        {"two IDs", "ALPHA-1         ,BRAVO-22        ", {"ALPHA-1         ", "BRAVO-22        "},
         false},
        {"trailing white space", "ALPHA-1         \t ", {"ALPHA-1         "}, false},
        {"an ID of 15 characters", "ALPHA-1        ,BRAVO-22        ", builtIn, false},
        {"a second comma", "ALPHA-1         ,,", builtIn, false},
        {"one character", "A", builtIn, true},
        {"missing", nullptr, builtIn, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ResetProcessState();
        std::string params = "System_VtHomeDirectory = /etc/raid\n";
        if (c.value != nullptr) params += std::string("System_ControllerIds = ") + c.value + "\n";
        WriteFile(kParamFilePath, params);
        std::filesystem::remove(Real("/.standin/syslog"));
        char** ids = nullptr;
        ASSERT_EQ(GetSysdepParameters(nullptr, nullptr, &ids), kOk);
        ASSERT_EQ(Discovery().numProdIDs, c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(ids[i], c.ids[i]);
        EXPECT_EQ(Logged("System_ControllerIds"), c.message);
    }
}

TEST_F(DiscoveryTest, ControllersBeyondTheLimitAreLeftOutWithAMessage) {
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\nSystem_MaxControllers = 2\n");
    const std::string one = MakeModuleOne(), two = MakeArray("two", kTwo);
    Attach(two, 0, 1, 6);
    const auto list = Scan();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].name, "ONEA");
    EXPECT_STREQ(list[1].name, "TWOA");
    EXPECT_TRUE(Logged("found more controllers than specified by parameter "
                       "System_MaxControllers.\nWill only keep track of first 2 controllers"));
    // The scan ended at the third controller after its recognition, before its page.
    EXPECT_EQ(Sent(one, "c2t5d0s0"), Commands(kRecognised.begin(), kRecognised.end() - 1));
}

TEST_F(DiscoveryTest, AControllerLockedByAnotherProcessIsTakenFromTheFile) {
    const std::string one = MakeModuleOne();
    // Another process holds every LUN of controller B's path exclusively, under B's name.
    const std::string locks = "7AB700020005~0~1~ONEB\n7AB700020005~1~1~ONEB\n"
                              "7AB700020005~2~1~ONEB\n";
    WriteFile("/etc/raid/lunlocks", locks);
    WriteFile("/etc/raid/mnf", "m1~ONEA~ 0 2~ONEB~ 1 4~0~3~~c1t5d0~c2t5d1~\n"
                               "m2~OTHERA~ 0~OTHERB~ 1~64~3~~~~\n");
    auto list = Scan();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[1].name, "ONEB");
    EXPECT_EQ(Coords(1), "c2t5");
    EXPECT_EQ(list[1].lunMask, 0x12u);
    EXPECT_EQ(list[1].specialLun, 255);
    EXPECT_EQ(State(1), kControllerUsable);
    EXPECT_TRUE(Sent(one, "c2t5d0s0").empty());

    // When only one LUN is free, the controller is questioned through it.
    WriteFile("/etc/raid/lunlocks", "7AB700020005~0~1~ONEB\n7AB700020005~2~1~ONEB\n");
    list = Scan();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].lunMask, 0x2u) << "as the controller reports it";
    EXPECT_EQ(Sent(one, "c2t5d1s0"), kRecognised);

    // A lock name no record of the file bears leaves the controller out.
    WriteFile("/etc/raid/lunlocks", locks);
    WriteFile("/etc/raid/mnf", "m2~OTHERA~ 0~OTHERB~ 1~64~3~~~~\n");
    EXPECT_EQ(Scan().size(), 1u);
}

TEST_F(DiscoveryTest, TheFileIsSearchedUpToItsFirstRecordThatCannotBeRead) {
    ASSERT_EQ(AllocateDeviceTables(4, 32), kOk);
    // Record 2 names no controller A: it and the records after it are never reached.
    const std::string file = "m0~A0~ 0~B0~ 1~0~3~~~~\n"
                             "m1~A1~ 2~A0~ 3 4~64~3~~~~\n"
                             "m2~ ~~B2~ 5~128~3~~~~\n"
                             "m3~A3~ 6~B3~ 7~192~3~~~~\n";
    struct Case {
        const char* serial;
        Status status;
        std::uint32_t lunMask;
    };
    const Case cases[] = {
        {"A0 77", kOk, 0x1},    // the first record bearing the name
        {" A1", kOk, 0x4},
        {"B0", kOk, 0x2},
        {"B2", kFailure, 0},    // in the record that cannot be read
        {"A3", kFailure, 0},    // after it
        {"NONE", kFailure, 0},
        {"  ", kFailure, 0},
    };
    WriteFile("/etc/raid/mnf", file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        ArrayListEntry& row = ControllerList().DevList[1];
        row = ArrayListEntry{};
        row.specialLun = 7;
        ASSERT_EQ(GetDevFromNameFile(nullptr, 0, 1, c.serial), c.status);
        if (c.status != kOk) continue;
        const std::string serial(c.serial);
        const auto start = serial.find_first_not_of(' ');
        EXPECT_EQ(std::string(row.name), serial.substr(start, serial.find(' ', start) - start));
        EXPECT_EQ(row.lunMask, c.lunMask);
        EXPECT_EQ(row.specialLun, 255);
    }
    std::filesystem::remove(Real("/etc/raid/mnf"));
    EXPECT_EQ(GetDevFromNameFile(nullptr, 0, 1, "A0"), kFailure) << "no file";
}

TEST_F(DiscoveryTest, AnEmptyOrUnreadableDirectoryGivesAnEmptyList) {
    EXPECT_TRUE(Scan().empty());
    EXPECT_FALSE(Logged("could not open"));
    WriteFile(kParamFilePath,
              "System_VtHomeDirectory = /etc/raid\nSystem_AltDevDirRoot = /dev/missing\n");
    ResetVtparamsReadTime();  // the file changed within the second
    EXPECT_TRUE(Scan().empty());
    EXPECT_TRUE(Logged("BuildArrayList could not open /dev/missing/ directory"));
}

TEST_F(DiscoveryTest, TheDirectoryIteratorAdmitsSliceZeroNodesWithinTheNodeMap) {
    ASSERT_EQ(AllocateDeviceTables(7, 32), kOk);  // 16 adapters of 16 target rows
    struct Case {
        const char* name;
        bool admitted;
    };
    const Case cases[] = {
        {"c1t5d0s0", true},     {"c1t5d0s1", false},   {"d1t5d0s0", false},
        {"c1t5d0", false},      {"c-1t0d0s0", false},  {"c1t-1d0s0", false},
        {"c20t0d0s0", false},   {"c16t0d0s0", false},  {"c15t16d0s0", true},
        {"c15t17d0s0", false},  {"c1t5d40s0", true},   {"c1t5d99999s0", false},
        {"c 1t5d0s0", false},   {"c01t5d3s0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Real("/dev/rdsk"));
        WriteFile("/dev/rdsk/" + std::string(c.name), "");
        ZeroNodeMap(ControllerList().NodeMap.get(), ControllerList().nodeMapSize);
        CandidateDev dev;
        ASSERT_EQ(GetNextDevice(&dev, kScanNext), kFailure) << "no stream yet";
        ASSERT_EQ(GetNextDevice(nullptr, kScanOpen), kOk);
        EXPECT_EQ(GetNextDevice(&dev, kScanNext) == kOk, c.admitted);
        EXPECT_EQ(GetNextDevice(&dev, kScanNext), kFailure);
        EXPECT_EQ(GetNextDevice(nullptr, kScanClose), kOk);
        EXPECT_EQ(GetNextDevice(nullptr, kScanClose), kFailure);
        int counted = 0;
        for (std::uint16_t a = 0; a < ControllerList().nodeMapSize; ++a)
            counted += ControllerList().NodeMap[a].nodeCount;
        EXPECT_EQ(counted, c.admitted ? 1 : 0);
    }
    EXPECT_EQ(GetNextDevice(nullptr, 4), kFailure);
}

TEST_F(DiscoveryTest, CandidatesAreSortedByAdapterTargetAndLun) {
    ASSERT_EQ(AllocateDeviceTables(7, 32), kOk);
    for (const char* name : {"c2t0d1s0", "c1t9d0s0", "c1t5d3s0", "c2t0d0s0", "c1t5d0s0"})
        WriteFile("/dev/rdsk/" + std::string(name), "");
    std::unique_ptr<CandidateDev[]> list;
    std::uint16_t count = 0;
    ASSERT_EQ(GenerateCandidateList(&list, &count), kOk);
    ASSERT_EQ(count, 5);
    std::string order;
    for (std::uint16_t i = 0; i < count; ++i) {
        char name[kSysNameSize];
        GenerateCandidateName(name, &list[i]);
        order += std::string(name) + " ";
    }
    EXPECT_EQ(order, "c1t5d0s0 c1t5d3s0 c1t9d0s0 c2t0d0s0 c2t0d1s0 ");
    EXPECT_EQ(ControllerList().NodeMap[1].nodeCount, 3) << "counted once, by the second pass";
}

TEST_F(DiscoveryTest, UpdateArrayListRefreshesOneControllerFromItsPage) {
    const std::string one = MakeModuleOne();
    ASSERT_EQ(Scan().size(), 2u);
    {
        // LUN 2 moves to controller B, and B gets it as its special LUN.
        standin::ArrayTransaction t(one);
        t.Model().luns[2].owner = 1;
        t.Model().controllers[1].specialLun = 2;
        ASSERT_TRUE(t.Commit());
    }
    ArrayListEntry* entry = nullptr;
    ASSERT_EQ(UpdateArrayList("ONEB:1%17", &entry), kOk);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "ONEB");
    EXPECT_EQ(entry->lunMask, 0x6u);
    EXPECT_EQ(entry->specialLun, 2);
    EXPECT_EQ(UpdateArrayList("NOSUCH", &entry), kNoSuchEntity);

    // B's page now fails for good, and the master module file knows B by its serial number.
    WriteFile("/etc/raid/mnf", "m1~ONEA~ 0~ONEB~ 1 2~0~3~~~~\n");
    ArmFault(one, "check controller=b opcode=0x5a page=0x2c key=5 asc=0x24 times=always");
    EXPECT_EQ(UpdateArrayList("ONEB", &entry), kDeviceFailure);
    EXPECT_EQ(State(1), kControllerFailed);

    // Every LUN of B locked by another process: the file's LUNs are taken.
    WriteFile("/etc/raid/lunlocks", "7AB700020005~0~1~ONEB\n7AB700020005~1~1~ONEB\n"
                                    "7AB700020005~2~1~ONEB\n");
    WriteFile("/etc/raid/mnf", "m1~ONEA~ 0~ONEB~ 1 7~0~3~~~~\n");
    ASSERT_EQ(UpdateArrayList("ONEB", &entry), kOk);
    EXPECT_EQ(entry->lunMask, 0x82u);
}

}  // namespace

namespace {

// An identifier is read from the array: one that cannot name a controller (it would be taken for
// a name's suffix or break the master module file's fields) keeps its controller off the list.
TEST_F(DiscoveryTest, ControllersWhoseIdentifierCannotNameThemAreNotListed) {
    for (const char* id : {"BAD~ID1", "BAD/ID2"}) {
        SCOPED_TRACE(id);
        RecreateHost(testsupport::TestHostOptions());
        const std::string name = std::string("arr") + id[6];
        const std::string dir =
            MakeArray(name, std::string("controller a id=") + id + "\ncontroller b id=GOOD" +
                                id[6] + "\nlun 0 owner=a\nlun 1 owner=b\n");
        Attach(dir, 0, 1, 5);
        Attach(dir, 1, 2, 5);
        const auto list = Scan();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(std::string(list[0].name), std::string("GOOD") + id[6]);
    }
}

}  // namespace
