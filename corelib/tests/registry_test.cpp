/*
 * Checks how the module registry is built from emulated arrays, refreshed, and kept in the master
 * module file. A typical test describes an array, attaches its controllers to adapters, calls
 * Build and then compares three views of the result: the in-memory tables, the file text and the
 * label stored on the array. The registry is process-wide state, so tests that need a build to
 * depend on the file or label alone reset that state between builds. The later tests call the
 * naming, numbering and table allocation functions directly, on tables they fill by hand.
 */
#include "corelib/registry.h"

#include "corelib/label.h"
#include "corelib/masterfile.h"
#include "corelib/names.h"
#include "solLib/discovery.h"
#include "standin/emu/request_log.h"
#include "standin/host/host.h"
#include "tests/support/array_support.h"
#include "tests/support/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds one module per line, with fields separated by "~". That is why names and identifiers
// containing "~" or a line break matter to the tests below.
constexpr const char* kMasterFile = "/etc/raid/mnf";

class RegistryTest : public testsupport::ArrayHostTest {
protected:
    // Attaches a controller of an array to this host; the registry build's scan finds it.
    void AttachAt(const std::string& dir, int controller, int adapter, int target = 5) {
        Attach(dir, controller, adapter, target);
    }
    // A failed ModuleList is recorded without stopping the test, so callers assert on the returned
    // count before they index the tables. A rebuild of 1 asks for a rescan.
    std::uint16_t Build(std::int32_t rebuild = 0) {
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        EXPECT_EQ(ModuleList(&list, rebuild, &count), kOk);
        return count;
    }
    // Refers to the live table, so a reference kept across a rebuild or a state reset no longer
    // describes the entry it was taken for.
    const MasterModuleEntry& Entry(int i) { return Registry().MasterList[i]; }
    std::string Id(const std::string& dir, int controller) {
        return Model(dir).controllers[controller].id;
    }
    std::vector<std::string> FileLines() {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(kMasterFile));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(RegistryTest, TwoControllersOfOnePairBecomeOneModuleNamedAfterTheHost) {
    const std::string dir = MakeArray("p");
    // B sits on the lower path, so the scan lists it first; its slot still makes it B.
    AttachAt(dir, 1, 1);
    // Adapter 2 against B's adapter 1 makes path order and slot order disagree, so a registry
    // filled in scan order would swap ctlA and ctlB.
    AttachAt(dir, 0, 2);
    ASSERT_EQ(Build(), 1);

    const MasterModuleEntry& e = Entry(0);
    EXPECT_STREQ(e.moduleName, "standin_001");
    EXPECT_EQ(e.moduleNumber, 0);
    EXPECT_EQ(e.ctlA.name, Id(dir, 0));
    EXPECT_EQ(e.ctlB.name, Id(dir, 1));
    // A mask has one bit per LUN number: A owns LUNs 0 and 2, giving 1 + 4 = 0x5, and B owns LUN
    // 1, giving 0x2.
    EXPECT_EQ(e.ctlA.lunMask, 0x5u);
    EXPECT_EQ(e.ctlB.lunMask, 0x2u);
    EXPECT_EQ(e.activeA, 1);
    EXPECT_EQ(e.activeB, 1);
    EXPECT_EQ(e.pairMode, 1u);
    EXPECT_EQ(e.lunCount, 3);
    // The device name combines adapter, target and a LUN of that controller: A is on adapter 2,
    // default target 5, with LUN 0. B's name ends in d1 because LUN 0 is not its own.
    EXPECT_STREQ(e.sysNameA, "c2t5d0");
    EXPECT_STREQ(e.sysNameB, "c1t5d1");
    EXPECT_STREQ(Registry().LocalModuleList[0].name, "standin_001");
    // The local list joins both controllers' LUNs: 0x5 | 0x2 = 0x7, which is also where the total
    // of 3 comes from.
    EXPECT_EQ(Registry().LocalModuleList[0].lunMask, 0x7u);
    EXPECT_EQ(NbrOfLunsOnSystem(), 3u);

    // The fields are name, A's identifier, A's LUNs, B's identifier, B's LUNs, module number, LUN
    // count, comment and the two device names. Each LUN is written with a blank before it, and the
    // empty comment leaves two separators side by side.
    EXPECT_EQ(ReadFile(kMasterFile), "standin_001~" + Id(dir, 0) + "~ 0 2~" + Id(dir, 1) +
                                         "~ 1~0~3~~c2t5d0~c1t5d1~\n");
    // The label carries the name and the home distribution of the LUNs.
    EXPECT_EQ(LabelName(dir), "standin_001");
    ModuleLabel label;
    std::uint32_t state = 9;
    ASSERT_EQ(GetModuleLabel("standin_001", kLabelReadController, &label, &state), kOk);
    EXPECT_EQ(state, kLabelCurrent);
    EXPECT_EQ(label.lunMaskA, 0x5u);
    EXPECT_EQ(label.lunMaskB, 0x2u);
}

TEST_F(RegistryTest, ControllersWithoutAnAlternateIdentifier) {
    const std::string pair = MakeArray("p");
    // Both controllers of this array leave their alternate unnamed; the label pairs them.
    const std::string silent = MakeArray(
        "s", "controller a report-alternate=no\ncontroller b report-alternate=no\n"
             "lun 0 owner=a\nlun 1 owner=b\n");
    // Only controller A of this one is attached, and it does not name its alternate.
    const std::string half =
        MakeArray("h", "controller a report-alternate=no\ncontroller b\nlun 0 owner=b\n"
                       "lun 33 owner=b\n");
    // Rising adapter numbers fix the order of the entries: the pair becomes entry 0, the silent
    // array entry 1 and the half-attached one entry 2. The case table below relies on these
    // indexes.
    AttachAt(pair, 0, 1);
    AttachAt(pair, 1, 2);
    AttachAt(silent, 0, 3);
    AttachAt(silent, 1, 4);
    AttachAt(half, 0, 5);
    ASSERT_EQ(Build(), 3);

    EXPECT_STREQ(Entry(1).moduleName, "standin_002");
    // Module numbers advance in steps of 64, so the three modules get 0, 64 and 128.
    EXPECT_EQ(Entry(1).moduleNumber, 64);
    EXPECT_EQ(Entry(1).ctlA.name, Id(silent, 0));
    EXPECT_EQ(Entry(1).ctlB.name, Id(silent, 1));
    EXPECT_EQ(Entry(1).ctlB.lunMask, 0x2u);

    EXPECT_STREQ(Entry(2).moduleName, "standin_003");
    EXPECT_EQ(Entry(2).moduleNumber, 128);
    EXPECT_EQ(Entry(2).ctlA.name, Id(half, 0));
    EXPECT_STREQ(Entry(2).ctlB.name, kUnknownController);
    // LUN 0 sets bit 0 and LUN 33 sets bit 1, so the mask is 0x1 | 0x2 = 0x3 although B itself is
    // not attached.
    EXPECT_EQ(Entry(2).ctlB.lunMask, 0x3u) << "the LUNs A reports as its alternate's, 33 as 1";
    EXPECT_EQ(LabelName(half), "standin_003");

    // The module that already holds a controller's alternate, for the alternate identifier of the
    // page image an addition reads; an unnamed alternate is found through the module labels.
    struct Case {
        const char* name;
        std::string controller, alternate;
        Status status;
        // Index into MasterList of the expected module, or -1 when the search must yield no entry.
        int entry;
    };
    const Case cases[] = {
        {"named alternate in slot B", Id(pair, 0), Id(pair, 1), kOk, 0},
        {"named alternate in slot A", Id(pair, 1), Id(pair, 0), kOk, 0},
        {"an alternate no module holds", Id(pair, 0), "CTL0000000000ZZ9", 1, -1},
        {"unnamed alternate, another module's label", Id(pair, 0), kUnknownController, 1, -1},
        {"unnamed alternate, a label that cannot be read", "CTL0000000000ZZ8",
         kUnknownController, kOk, 2},
        {"unnamed alternate, the entry's own label", Id(half, 0), kUnknownController, kOk, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The search takes the alternate from this shared page image rather than from an argument,
        // so the field has to be filled before each call.
        std::uint8_t* id = Registry().page + kPageAlternateIdOffset;
        // Clearing the whole field first keeps the tail of a longer identifier from an earlier
        // case out of a shorter one.
        std::memset(id, 0, kControllerIdLength);
        std::memcpy(id, c.alternate.data(), c.alternate.size());
        MasterModuleEntry* found = nullptr;
        EXPECT_EQ(CheckForPreviousAltEntry(c.controller.c_str(), &found), c.status);
        // The result must point into the table itself, not at a copy with equal content.
        EXPECT_EQ(found, c.entry < 0 ? nullptr : &Registry().MasterList[c.entry]);
    }
}

TEST_F(RegistryTest, ArraysWithoutLabelsAreNotMergedIntoOneSlot) {
    // Two arrays whose controllers name no alternate and have no label buffer: nothing tells
    // them apart, but two controllers A cannot share a module.
    const char* description =
        "array label-buffer=no\ncontroller a report-alternate=no\ncontroller b\nlun 0 owner=a\n";
    const std::string one = MakeArray("one", description);
    const std::string two = MakeArray("two", description);
    AttachAt(one, 0, 1);
    AttachAt(two, 0, 2);
    ASSERT_EQ(Build(), 2);
    EXPECT_EQ(Entry(0).ctlA.name, Id(one, 0));
    EXPECT_EQ(Entry(1).ctlA.name, Id(two, 0));
}

TEST_F(RegistryTest, ASingleControllerAndAMissingSlotReport) {
    const std::string single = MakeArray("single", "controller a\nlun 0 owner=a\nlun 3 owner=a\n");
    const std::string pair = MakeArray("pair", "controller a id=CTL00000000000A1\n"
                                               "controller b id=CTL00000000000B2\n"
                                               "lun 0 owner=a\nlun 1 owner=b\n");
    AttachAt(single, 0, 1);
    // B gets the lower adapter here, so choosing controller A by discovery order would give the
    // wrong answer. Only the comparison of identifiers puts A1 before B2.
    AttachAt(pair, 1, 2);
    AttachAt(pair, 0, 3);
    // Once the scan has found them, no controller of the pair reports its slot: the lower
    // identifier becomes controller A.
    ArrayListEntry* controllers = nullptr;
    std::uint16_t count = 0;
    // The scan has to run before the fault is armed, because the fault then fails every matching
    // inquiry to the pair. The count of 3 confirms that all the controllers were found first.
    ASSERT_EQ(ArrayList(&controllers, 1, &count), kOk);
    ASSERT_EQ(count, 3);
    ArmFault(pair, "check opcode=0x12 page=0xc0 times=always");
    ASSERT_EQ(Build(), 2);

    EXPECT_EQ(Entry(0).ctlA.name, Id(single, 0));
    // With a single controller, slot B stays empty. It does not get kUnknownController, which
    // marks an alternate that exists but could not be named.
    EXPECT_STREQ(Entry(0).ctlB.name, "");
    EXPECT_EQ(Entry(0).ctlB.lunMask, 0u);
    EXPECT_EQ(Entry(0).pairMode, 0u);
    EXPECT_STREQ(Entry(1).ctlA.name, "CTL00000000000A1");
    EXPECT_STREQ(Entry(1).ctlB.name, "CTL00000000000B2");
}

TEST_F(RegistryTest, TheFileKeepsNamesNumbersAndAbsentModulesAcrossBuilds) {
    // GX and GY belong to no attached array, so this module can survive only by being carried over
    // from the file. Its number 64 leaves 0 free for the new module.
    WriteFile(kMasterFile, "gone_001~GX~ 4~GY~~64~1~old array~c9t1d4~~\n");
    const std::string dir = MakeArray("p");
    AttachAt(dir, 0, 1);
    AttachAt(dir, 1, 2);
    ASSERT_EQ(Build(), 2);
    EXPECT_STREQ(Entry(0).moduleName, "gone_001");
    EXPECT_STREQ(Entry(1).moduleName, "standin_001");
    EXPECT_EQ(Entry(1).moduleNumber, 0);
    const auto first = FileLines();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "gone_001~GX~ 4~GY~~64~1~old array~c9t1d4~~");

    // A new process, and a rescan in this one, find the same modules under the same names.
    testsupport::ResetProcessState();
    ASSERT_EQ(Build(), 2);
    // The first build starts from the file alone, while this one rescans over tables that are
    // already filled. Neither may add a duplicate or renumber a module.
    ASSERT_EQ(Build(1), 2);
    EXPECT_STREQ(Entry(1).moduleName, "standin_001");
    EXPECT_EQ(Entry(1).moduleNumber, 0);
    EXPECT_EQ(FileLines(), first);
}

// A field longer than the text it is read into is cut to its size; what is left must read back
// the same once the build has written it, or the file falls apart over the next builds.
TEST_F(RegistryTest, FieldsCutToTheirSizeReadBackAsTheBuildWroteThem) {
    const std::string blanks(70, ' ');
    struct Case {
        const char* name;
        std::string line;
        bool kept;  // the absent module survives the builds
    };
    const Case cases[] = {
        {"a module name of blanks, then more", std::string(31, ' ') + "X~GX~ 4~GY~~64~1~c~~~",
         false},
        {"controller A", "gone_001~" + blanks + "GX~ 4~GY~~64~1~c~~~", true},
        {"controller B", "gone_001~GX~ 4~" + blanks + "GY~~64~1~c~~~", true},
        {"comment", "gone_001~GX~ 4~GY~~64~1~" + blanks + "c~~~", true},
        {"device name", "gone_001~GX~ 4~GY~~64~1~c~" + std::string(260, ' ') + "d~~", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host per case keeps the master file and arrays of one case from influencing the
        // next.
        RecreateHost(standin::HostOptions{});
        WriteFile(kMasterFile, c.line + "\n");
        const std::string dir = MakeArray("cut" + std::to_string(n++));
        AttachAt(dir, 0, 1);
        AttachAt(dir, 1, 2);
        std::vector<std::vector<std::string>> files;
        for (int build = 0; build < 3; ++build) {
            // Without the reset, a later build could work from tables in memory and never show
            // whether the written line reads back.
            testsupport::ResetProcessState();
            Build();
            files.push_back(FileLines());
        }
        // The first build does the cutting, so its output is the reference. The original line is
        // not compared, since it is expected to change.
        EXPECT_EQ(files[1], files[0]);
        EXPECT_EQ(files[2], files[0]);
        // Two lines are the absent module and the attached array. When the name is cut to nothing
        // but blanks, the absent module is dropped and only the array's line remains.
        EXPECT_EQ(files[0].size(), c.kept ? 2u : 1u);
        if (c.kept && !files[0].empty()) {
            EXPECT_EQ(files[0][0].substr(0, 9), "gone_001~");
        }
    }
}

TEST_F(RegistryTest, AModuleTakesTheNameItsLabelCarries) {
    const std::string dir = MakeArray("p");
    AttachAt(dir, 0, 1);
    AttachAt(dir, 1, 2);
    ASSERT_EQ(Build(), 1);
    ModuleLabel label;
    std::uint32_t state = 0;
    ASSERT_EQ(GetModuleLabel("standin_001", 0, &label, &state), kOk);
    std::strcpy(label.name, "lab disk");
    ASSERT_EQ(SetModuleLabel("standin_001", &label), kOk);

    // At this point the file still says "standin_001" while the label says "lab disk". Dropping
    // the process state makes the next build choose between them, and the label wins.
    testsupport::ResetProcessState();
    ASSERT_EQ(Build(), 1);
    EXPECT_STREQ(Entry(0).moduleName, "lab disk");
    EXPECT_EQ(FileLines().at(0).substr(0, 9), "lab disk~");
}

TEST_F(RegistryTest, LabelNamesThatNoModuleMayBearAreIgnored) {
    const std::vector<std::string> names = {"../../etc/x", "a~b", "line\nbreak", "register",
                                            "seventeen-chars-x"};
    for (const auto& bad : names) {
        SCOPED_TRACE(bad);
        RecreateHost(testsupport::TestHostOptions());
        // The reference points into the vector, so subtracting its start gives the index: the
        // third name uses array "a2" and adapter 3.
        const std::string dir =
            MakeArray(std::string("a").append(std::to_string(&bad - names.data())));
        {
            // The label is written straight into the array's model, bypassing SetModuleLabel. The
            // inner scope ends the transaction before the build reads the array.
            standin::ArrayTransaction t(dir);
            ASSERT_TRUE(t.Ok());
            std::uint8_t* l = t.Model().label.data();
            // The header contains zero bytes, so it is copied by length; a string copy would stop
            // at the first one. The name follows at offset 8.
            std::memcpy(l, "oKvr\0\1\0\x3c", 8);
            std::memcpy(l + 8, bad.data(), bad.size());
            ASSERT_TRUE(t.Commit());
        }
        AttachAt(dir, 0, 1 + static_cast<int>(&bad - names.data()));
        ASSERT_EQ(Build(), 1);
        EXPECT_STREQ(Entry(0).moduleName, "standin_001");
        const std::string file = ReadFile(kMasterFile);
        EXPECT_EQ(file.find(bad), std::string::npos);
        // For the name with a line break, one line proves that the record was not split in two.
        EXPECT_EQ(FileLines().size(), 1u);
    }
}

TEST_F(RegistryTest, UpdateModuleListRefreshesOneModule) {
    const std::string dir = MakeArray("p");
    AttachAt(dir, 0, 1);
    AttachAt(dir, 1, 2);
    ASSERT_EQ(Build(), 1);
    {
        standin::ArrayTransaction t(dir);
        ASSERT_TRUE(t.Ok());
        // Moving LUN 2 from A to B changes the masks from 0x5 and 0x2 to 0x1 and 0x6, so both
        // controllers' entries have to be refreshed.
        t.Model().luns[2].owner = 1;
        ASSERT_TRUE(t.Commit());
    }
    ArrayListEntry* entry = nullptr;
    // The text after the module name does not limit the refresh: the call names controller b, yet
    // A's mask is updated too.
    ASSERT_EQ(UpdateModuleList("standin_001.b:5%17", &entry), kOk);
    EXPECT_EQ(Entry(0).ctlA.lunMask, 0x1u);
    EXPECT_EQ(Entry(0).ctlB.lunMask, 0x6u);
    EXPECT_EQ(entry, &Registry().LocalModuleList[0]);

    // Controller B stops answering: its LUNs are those A reports as its alternate's.
    {
        standin::ArrayTransaction t(dir);
        ASSERT_TRUE(t.Ok());
        t.Model().luns[2].owner = 0;
        ASSERT_TRUE(t.Commit());
    }
    ArmFault(dir, "gone controller=b");
    // A controller identifier selects the module as well as its name does, and a caller that does
    // not want the entry may pass null.
    ASSERT_EQ(UpdateModuleList(Id(dir, 0).c_str(), nullptr), kOk);
    EXPECT_EQ(Entry(0).ctlA.lunMask, 0x5u);
    EXPECT_EQ(Entry(0).ctlB.lunMask, 0x2u);
    EXPECT_EQ(Registry().LocalModuleList[0].lunMask, 0x7u);

    EXPECT_EQ(UpdateModuleList("nosuch", nullptr), kNoSuchEntity);
}

TEST_F(RegistryTest, GeneratedNamesAndNumbers) {
    struct Case {
        const char* host;
        const char* name;
    };
    // A 12-character host name is kept whole, while the 13-character "alpha.example" is cut to 11.
    // A trailing dot is dropped, and other dots, "%" and ":" become "_".
    const Case cases[] = {
        {"alpha.example", "alpha_examp_001"},
        {"twelve-chars", "twelve-chars_001"},
        {"alpha.", "alpha_001"},
        {"a%b:c", "a_b_c_001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_TRUE(standin::SetHostSetting(root_, "hostname", c.host));
        testsupport::ResetProcessState();
        ASSERT_EQ(AllocateModuleTables(7), kOk);
        char name[32];
        GetUniqueName(name);
        EXPECT_STREQ(name, c.name);
    }
    ASSERT_TRUE(standin::SetHostSetting(root_, "hostname_fails", "1"));
    testsupport::ResetProcessState();
    ASSERT_EQ(AllocateModuleTables(7), kOk);
    char name[32];
    GetUniqueName(name);
    // When the host name cannot be read, a fixed prefix is used, and the number follows a blank
    // instead of "_".
    EXPECT_STREQ(name, "RAID Module 001");

    ASSERT_TRUE(standin::SetHostSetting(root_, "hostname_fails", "0"));
    ASSERT_TRUE(standin::SetHostSetting(root_, "hostname", "h"));
    testsupport::ResetProcessState();
    testsupport::RegisterModule("h_001", "", 0, "", 0);
    testsupport::RegisterModule("h_003", "", 0, "", 0);
    GetUniqueName(name);
    // The lowest free number is taken, filling the gap between 001 and 003 rather than continuing
    // after the highest.
    EXPECT_STREQ(name, "h_002");
    Registry().MasterList[0].moduleNumber = 0;
    Registry().MasterList[1].moduleNumber = 192;
    testsupport::RegisterModule("h_002", "", 0, "", 0);
    Registry().MasterList[2].moduleNumber = 64;
    // With 0, 192 and 64 in use, the lowest free multiple of 64 is 128.
    EXPECT_EQ(GetUniqueNumber(), 128);
    GetUniqueName(name);
    EXPECT_STREQ(name, "h_004");
    // Numbers stored out of order: each one found sends the search back to the first entry.
    for (int i = 0; i < 3; ++i)
        Registry().MasterList[i].moduleNumber = static_cast<std::int16_t>(128 - 64 * i);
    // The entries hold 128, 64 and 0. A single forward pass would meet 0 last and settle on 64,
    // which is taken; starting over steps through 64 and 128 to 192.
    EXPECT_EQ(GetUniqueNumber(), 192);
}

TEST_F(RegistryTest, ARebuildEmptiesEveryEntryOfLargerTables) {
    ASSERT_EQ(AllocateModuleTables(7), kOk);
    for (int i = 0; i < 7; ++i) {
        Registry().MasterList[i].comment[0] = 'x';
        Registry().MasterList[i].createdInBuild = 1;
        Registry().LocalModuleList[i].lunMask = 1;
    }
    // Asking for fewer entries keeps the larger tables, so entries 3 to 6 must be emptied too or
    // stale modules would remain in them.
    ASSERT_EQ(AllocateModuleTables(3), kOk);
    EXPECT_EQ(Registry().TableSize, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Registry().MasterList[i].comment[0], '\0');
        EXPECT_EQ(Registry().MasterList[i].createdInBuild, 0u);
        // An empty entry is not all zeros: specialLun is reset to 255, so clearing the memory
        // alone would not be enough.
        EXPECT_EQ(Registry().MasterList[i].ctlB.specialLun, 255);
        EXPECT_EQ(Registry().LocalModuleList[i].lunMask, 0u);
        EXPECT_EQ(Registry().LocalModuleList[i].specialLun, 255);
    }
    EXPECT_EQ(NbrOfLunsOnSystem(), 0u);
}

// The alternate's identifier comes from the array: one that cannot name a controller is taken as
// not reported, so it reaches neither the registry nor the master module file.
TEST_F(RegistryTest, AnAlternateIdentifierThatCannotNameAControllerIsTakenAsUnknown) {
    const std::string dir = MakeArray("evil", "controller a id=EVIL~A/x\ncontroller b id=GOODB\n"
                                              "lun 0 owner=a\nlun 1 owner=b\n");
    // Only B is attached, so A's identifier can reach the registry only through what B reports
    // about its alternate.
    AttachAt(dir, 1, 2);
    ASSERT_EQ(Build(), 1);
    EXPECT_STREQ(Entry(0).ctlB.name, "GOODB");
    EXPECT_STREQ(Entry(0).ctlA.name, kUnknownController);
    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("EVIL"), std::string::npos) << lines[0];
    // The file reads back as the one module it holds.
    ResetRegistryState();
    // After the reset, the build has to parse the line just written. A "~" let through from the
    // identifier would have shifted the fields after it.
    ASSERT_EQ(Build(), 1);
    EXPECT_STREQ(Entry(0).ctlB.name, "GOODB");
}

}  // namespace
