/*
 * Checks how names of modules, controllers and units are resolved, validated and changed. The
 * lookup tests fill the shared controller list and registry by hand, then flip active flags,
 * controller states or the list length to steer the result. The rename tests add an emulated
 * array, a driver node and a written registry file, and compare these places after a rename that
 * succeeds or is refused. The fixtures set this state up in a fixed order, and row numbers in the
 * tests rely on that order.
 */
#include "corelib/names.h"

#include "corelib/base/devnames.h"
#include "corelib/changes.h"
#include "corelib/masterfile.h"
#include "corelib/registry.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "standin/emu/pexa_node.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using testsupport::ListController;
using testsupport::RegisterModule;

// Module M holds X (controller A, LUNs 0-4) and Y (controller B, LUN 5); module S has only
// controller A.
class NamesTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        // The numbers 1 and 5 make the device c1t5d0, the name by which tests set the state of X.
        // The last argument is a LUN mask: 0x1F has bits 0 to 4 set, 0x20 has bit 5 alone.
        ListController("X", 1, 5, 0x1F);
        ListController("Y", 2, 5, 0x20);
        ListController("Z", 3, 5, 0x1);
        RegisterModule("M", "X", 0x1F, "Y", 0x20);
        RegisterModule("S", "Z", 0x1, "", 0);
    }
    // Rows follow the order of registration, so 0 is M and 1 is S. The reference points into the
    // live registry: an assignment through it changes what the next lookup sees.
    MasterModuleEntry& Module(int i) { return Registry().MasterList[i]; }
};

TEST_F(NamesTest, ModuleNamesResolveToTheirControllers) {
    // Only controller A of M is active, so a bare name of M stands for X.
    Module(0).activeB = 0;
    struct Case {
        const char* name;
        Status status;
        const char* out;
    };
    // A letter decides first, then the LUN mask, then the active flags. "M:5" gives Y although B
    // is inactive, because bit 5 is in Y's mask 0x20; "M.b:3" gives Y although LUN 3 is in X's
    // mask. Of "apple" the first character counts, and the unknown letter c falls back to the bare
    // name. "M%17.b:2" comes out with the LUN before the drive. An unknown module still returns
    // kOk, with an empty base name, so callers can't take kOk as proof that the module exists.
    const Case cases[] = {
        {"M.a", kOk, "X"},
        {"M.B", kOk, "Y"},
        {"M.apple", kOk, "X"},
        {"M:5", kOk, "Y:5"},
        {"M:3", kOk, "X:3"},
        {"M:40", kOk, "X:40"},  // no mask bit for LUNs of 32 and more
        {"M.b:3", kOk, "Y:3"},
        {"M.a%17", kOk, "X"},  // the drive suffix goes with the letter
        {"M%17.b:2", kOk, "Y:2%17"},
        {"M%17", kOk, "X%17"},
        {"M.c", kOk, "X"},
        {"M", kOk, "X"},
        {"S.b", kNoSuchEntity, ""},
        {"nomodule:3", kOk, ":3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[kDeviceNameSize] = "";
        ASSERT_EQ(ToControllerBaseName(c.name, out), c.status);
        if (c.status == kOk) {
            EXPECT_STREQ(out, c.out);
        }
    }
}

TEST_F(NamesTest, BareModuleNamesTakeTheUsableController) {
    char out[kDeviceNameSize] = "";
    Module(0).activeA = 0;
    ASSERT_EQ(ToControllerBaseName("M", out), kOk);
    EXPECT_STREQ(out, "Y") << "only B is active";

    Module(0).activeA = 1;
    Module(0).activeB = 0;
    // The failed state rules A out although its active flag is still 1, so the flag alone does not
    // make a controller usable.
    ASSERT_EQ(SetControllerState("c1t5d0", kControllerFailed), kOk);
    EXPECT_EQ(ToControllerBaseName("M", out), kNoSuchEntity) << "A failed, B not active";

    // A must be usable again before the next step, or neither controller could be chosen.
    ASSERT_EQ(SetControllerState("c1t5d0", kControllerUsable), kOk);
    // A count of 1 ends the list after row 0, which hides Y's row without removing it from the
    // registry. B is then marked active, so that the lost device and not the flag is what rules it
    // out.
    ControllerList().numDevEntries = 1;  // Y is no longer found on the host
    Module(0).activeB = 1;
    ASSERT_EQ(ToControllerBaseName("M", out), kOk);
    EXPECT_STREQ(out, "X") << "B has no device name";
}

TEST_F(NamesTest, ModuleAndControllerBaseNames) {
    struct Case {
        const char* name;
        int module;
        int controller;
    };
    // Suffixes are cut before the comparison, so "M.b:3%17" is judged as M and "Y:7" as Y. No row
    // expects both answers to be 1. The name ".b" has an empty base and must match neither kind,
    // although S has an empty controller B name.
    const Case cases[] = {
        {"M", 1, 0},      {"M.b:3%17", 1, 0}, {"X", 0, 1}, {"X.a", 0, 1},
        {"Y:7", 0, 1},    {"Z%33", 0, 1},     {"W", 0, 0}, {"", 0, 0},
        {".b", 0, 0},     {"S:1", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsModuleBaseName(c.name), c.module);
        EXPECT_EQ(IsControllerBaseName(c.name), c.controller);
    }
}

TEST_F(NamesTest, ModulesLunsRowsAndAlternatesOfNames) {
    // An empty base name never matches the empty controller-B slot of S.
    struct ModuleCase {
        const char* name;
        Status status;
        const char* module;
    };
    const ModuleCase modules[] = {
        {"", kNoSuchEntity, ""}, {":3", kNoSuchEntity, ""}, {"Y:3", kOk, "M"}, {"Z", kOk, "S"}};
    for (const auto& c : modules) {
        SCOPED_TRACE(c.name);
        // The buffer starts as "x", so the empty string expected on failure shows that the
        // function clears its output.
        char module[kDeviceNameSize] = "x";
        EXPECT_EQ(ToModuleName(c.name, module), c.status);
        EXPECT_STREQ(module, c.module);
    }

    // Rows in the controller list: X 0, Y 1, Z 2.
    EXPECT_EQ(FindControllerIndex("M.b"), 1);
    EXPECT_EQ(FindControllerIndex("M.a:3"), 0);
    // Row 0 is a real row, that of X, so a controller that does not exist needs the separate value
    // kNoControllerRow.
    std::uint16_t a = 0, b = 0;
    ASSERT_EQ(FindControllerIndexes("S", &a, &b), kOk);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, kNoControllerRow);

    char alt[kDeviceNameSize] = "";
    // The LUN suffix is carried over to the partner without a look at the masks: LUN 3 belongs to
    // X, yet "Y:3" is the answer. Z has no partner in S and is refused.
    ASSERT_EQ(GetAltController("X:3", alt), kOk);
    EXPECT_STREQ(alt, "Y:3");
    ASSERT_EQ(GetAltController("Y", alt), kOk);
    EXPECT_STREQ(alt, "X");
    EXPECT_EQ(GetAltController("Z", alt), kNoSuchEntity);

    // A failed controller drops out of the index lookups under its own name and under the module's
    // name, so -1 covers failed controllers as well as unknown ones.
    ASSERT_EQ(SetControllerState("c1t5d0", kControllerFailed), kOk);
    EXPECT_EQ(FindControllerIndex("X"), -1);
    EXPECT_EQ(FindControllerIndex("M.a"), -1);
}

TEST_F(NamesTest, LookupsBuildAnEmptyRegistryOnFirstUse) {
    // This drops the modules registered by the set-up. The next lookup builds a table of the
    // default size with no entries, so M is unknown again.
    ResetRegistryState();
    EXPECT_EQ(IsModuleBaseName("M"), 0);
    EXPECT_TRUE(Registry().MasterList);
    EXPECT_EQ(Registry().TableSize, kDefaultMaxControllers);
    EXPECT_EQ(Registry().MasterCount, 0);
}

}  // namespace

namespace {

TEST_F(NamesTest, NewModuleNamesAreChecked) {
    struct Case {
        const char* name;
        Status status;
    };
    // The longest name allowed has 16 characters; adding q makes 17. The comparison with reserved
    // names respects case, so "Register" passes. The character ~ separates fields in the registry
    // file and in event lines, and a name that held one would shift the fields after it.
    const Case cases[] = {
        {"", kModuleNameEmpty},
        {"   ", kModuleNameBlank},
        {"a/b", kModuleNameBadCharacter},
        {"a~b", kModuleNameBadCharacter},
        {"..", kModuleNameBadCharacter},
        {"abcdefghijklmnopq", kModuleNameTooLong},
        {"abcdefghijklmnop", kOk},  // the longest allowed
        {"register", kModuleNameReserved},  // the unit registration's lock file
        {"mnf", kModuleNameReserved},
        {"lunlocks", kModuleNameReserved},
        {"vtparams", kModuleNameReserved},
        {"M", kModuleNameRegistered},
        {"Z", kModuleNameIsController},
        {"Lab-1 disk_2", kOk},
        {"Register", kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValidateModuleName(c.name), c.status);
    }
    EXPECT_EQ(AllSpaces(" \t\n\v\f\r"), 1);
    EXPECT_EQ(AllSpaces(" x"), 0);
    // ValidateString accepts an empty string; the refusal of an empty module name comes from
    // ValidateModuleName.
    EXPECT_EQ(ValidateString(""), kOk);
}

TEST_F(NamesTest, NumbersEntriesAndConflicts) {
    Module(1).moduleNumber = 64;
    std::uint16_t number = 0;
    ASSERT_EQ(ToModuleNumber("S", &number), kOk);
    EXPECT_EQ(number, 64);
    // The number lookup takes a plain module name: even a valid controller letter makes it fail.
    EXPECT_EQ(ToModuleNumber("S.a", &number), kNoSuchEntity);
    ArrayListEntry* entry = nullptr;
    // The entry returned is the address of the row in LocalModuleList, not a copy, so writing
    // through it changes the registry. Names are compared with case, which is why "m" fails.
    ASSERT_EQ(IsModuleNameValid("M", &entry), kOk);
    EXPECT_EQ(entry, &Registry().LocalModuleList[0]);
    EXPECT_EQ(IsModuleNameValid("m", &entry), kNoSuchEntity);
    EXPECT_EQ(DuplicateNames("S"), 1);
    EXPECT_EQ(DuplicateNames("S "), 0);

    // T becomes the third row, hence the count of 3 passed below.
    RegisterModule("T", "", 0, "", 0);
    // The starting value 9 is neither answer, so both 0 and 1 have to be written by the call.
    std::uint32_t conflict = 9;
    ASSERT_EQ(CheckForModuleConflicts(Registry().MasterList.get(), 3, 0, "S", &conflict), kOk);
    EXPECT_EQ(conflict, 1u);
    // M already has a conflict with the label name S. A second foreign name, T, keeps the conflict
    // set but does not replace S, as the label read back below shows.
    ASSERT_EQ(CheckForModuleConflicts(Registry().MasterList.get(), 3, 0, "T", &conflict), kOk);
    EXPECT_EQ(conflict, 1u) << "the node keeps its first label name";
    char label[32] = "";
    // The conflict is found through controller Y with a LUN suffix, so it is kept for the whole
    // module and not for one controller.
    ASSERT_EQ(DoesModuleConflict("Y:3", &conflict, label), kOk);
    EXPECT_EQ(conflict, 1u);
    EXPECT_STREQ(label, "S");
    // Reading the module's own name from the label clears the conflict recorded before.
    ASSERT_EQ(CheckForModuleConflicts(Registry().MasterList.get(), 3, 0, "M", &conflict), kOk);
    EXPECT_EQ(conflict, 0u);
    ASSERT_EQ(DoesModuleConflict("M", &conflict, label), kOk);
    EXPECT_EQ(conflict, 0u);
    EXPECT_EQ(DoesModuleConflict("W", &conflict, label), kNoSuchEntity);
}

// IsModuleBaseName builds an empty registry on first use; this call fails and leaves it unbuilt. A
// plain TEST has no fixture, so no set-up registers a module first.
TEST(ModuleAttributesTest, NothingBeforeTheFirstBuild) {
    std::uint32_t a = 0, b = 0, independent = 0;
    EXPECT_EQ(GetModuleAttributes("M", &a, &b, &independent, nullptr, nullptr, nullptr),
              kFailure);
    EXPECT_FALSE(Registry().MasterList);
}

// A module m1 on an emulated array, a second module m2, and the failover driver.
class RenameTest : public testsupport::ArrayHostTest {
protected:
    // The order matters: both modules must be registered before WriteMasterFile, and the file must
    // be written before its text is saved as the state to compare with. m2 has no controllers and
    // serves as a name already in use.
    void SetUp() override {
        ArrayHostTest::SetUp();
        array_ = MakeListedArray("arr");
        testsupport::RegisterModule("m2", "", 0, "", 0);
        ASSERT_TRUE(standin::CreateDriverNode(Real("/dev/Korvo/pexa")));
        ASSERT_EQ(WriteMasterFile(), kOk);
        fileBefore_ = ReadFile("/etc/raid/mnf");
        // The shipped catalog, as a program's start-up opens it.
        fpCat = os::CatOpen("/etc/raid/messages.cat");
        // catopen reports failure as -1 and not as null, so the check compares with that value.
        ASSERT_NE(fpCat, reinterpret_cast<nl_catd>(-1));
    }
    // The catalog descriptor is global. Setting it back to -1 after the close keeps later tests
    // from using a closed catalog.
    void TearDown() override {
        os::CatClose(fpCat);
        fpCat = reinterpret_cast<nl_catd>(-1);
        ArrayHostTest::TearDown();
    }
    // The state is read from the node at each call, so callers see the driver as it is now. EXPECT
    // is used because ASSERT does not compile in a function that returns a value.
    standin::PexaDriverState Driver() {
        standin::PexaDriverState d;
        EXPECT_TRUE(standin::ReadDriverState(Real("/dev/Korvo/pexa"), d));
        return d;
    }
    // Nothing of the module changed anywhere.
    void ExpectUntouched() {
        EXPECT_STREQ(Registry().MasterList[0].moduleName, "m1");
        EXPECT_EQ(ReadFile("/etc/raid/mnf"), fileBefore_);
        EXPECT_EQ(LabelName(array_.dir), "(no label)");
        EXPECT_TRUE(Driver().renames.empty());
        EXPECT_TRUE(standin::ReadScriptRuns(root_).empty());
    }

    ListedArray array_;
    std::string fileBefore_;
};

TEST_F(RenameTest, ARenameReachesLabelRegistryFileDriverAndEvent) {
    // The time-stamp ring is open, as the library's start-up leaves it.
    ASSERT_EQ(InitConfigStamp(), kOk);
    ASSERT_EQ(SetModuleAttributes("m1", "lab 7", 1, "first floor", "c1t5d0", "c2t5d0"), kOk);
    EXPECT_EQ(LabelName(array_.dir), "lab 7");
    // Bit 0 of label byte 43 carries the flag passed as the third argument, here 1.
    EXPECT_EQ(Model(array_.dir).label[43] & 1, 1) << "independent controllers";
    // The name is held in two lists, MasterList and LocalModuleList, and a rename must change both
    // or lookups through them would disagree.
    EXPECT_STREQ(Registry().MasterList[0].moduleName, "lab 7");
    EXPECT_STREQ(Registry().LocalModuleList[0].name, "lab 7");
    EXPECT_EQ(Registry().MasterList[0].indCtlFlag, 1u);
    EXPECT_EQ(ReadFile("/etc/raid/mnf").substr(0, 6), "lab 7~");
    EXPECT_NE(ReadFile("/etc/raid/mnf").find("~first floor~c1t5d0~c2t5d0~"), std::string::npos);
    ASSERT_EQ(Driver().renames.size(), 1u);
    EXPECT_EQ(Driver().renames[0], std::make_pair(std::string("m1"), std::string("lab 7")));

    std::uint32_t a = 0, b = 0, independent = 0;
    char comment[61], devA[256], devB[256];
    ASSERT_EQ(GetModuleAttributes("lab 7", &a, &b, &independent, comment, devA, devB), kOk);
    EXPECT_EQ(independent, 1u);
    EXPECT_STREQ(comment, "first floor");
    EXPECT_STREQ(devB, "c2t5d0");
    // The old name must stop resolving at once, not just gain a second name beside it.
    EXPECT_EQ(GetModuleAttributes("m1", &a, &b, &independent, comment, devA, devB), kFailure);

    // The other processes of the host learn of the rename through a record for the old name in
    // the ring: no label carries that name any more.
    const std::string ring = ReadFile("/etc/raid/timestamps");
    bool told = false;
    // Records have a fixed size, and the condition leaves out an incomplete one at the end. The
    // old name may be in any record, so the result is gathered over the whole ring. The name
    // starts the record and ends at its null; the flags at offset 36 are copied out because a
    // character buffer promises no alignment for an integer.
    for (std::size_t at = 0; at + kTimeStampRecordSize <= ring.size(); at += kTimeStampRecordSize) {
        std::uint32_t flags = 0;
        std::memcpy(&flags, ring.data() + at + 36, sizeof flags);
        told = told || (std::string(ring.c_str() + at) == "m1" && (flags & kChangeName) != 0);
    }
    EXPECT_TRUE(told);

    // One event, the rename notice with both names, as the notification script is handed it.
    std::vector<std::string> events;
    // The notification script runs on its own time, so the event file is polled until it holds a
    // line.
    testsupport::WaitUntil([&] { return !(events = standin::ReadEventLines(root_)).empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("~Module m1 was renamed to lab 7~0~"), std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("~90000080~"), std::string::npos) << events[0];
}

TEST_F(RenameTest, RefusedRenamesChangeNothing) {
    struct Case {
        const char* name;
        const char* comment;
        Status status;
    };
    // A name in use gives kModuleNameTaken here, while ValidateModuleName answers
    // kModuleNameRegistered for one. "seventeen-chars-x" is one character over the limit of 16.
    // The comment is stored between ~ separators in a line of the registry file, so a ~ or a
    // newline in it would break the record.
    const Case cases[] = {
        {"m2", "", kModuleNameTaken},
        {"../../x", "", kModuleNameBadCharacter},
        {"a~b", "", kModuleNameBadCharacter},
        {"register", "", kModuleNameReserved},
        {"seventeen-chars-x", "", kModuleNameTooLong},
        {"ok", "two~fields", kModuleNameBadCharacter},
        {"ok", "two\nlines", kModuleNameBadCharacter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetModuleAttributes("m1", c.name, 0, c.comment, "", ""), c.status);
        // Checking after each refusal also ensures that the next case starts from the same state.
        ExpectUntouched();
    }
    EXPECT_EQ(SetModuleAttributes("nosuch", "ok", 0, "", "", ""), kNoSuchEntity);
    ExpectUntouched();
}

// The name operations on a module listed from an emulated array.
class ListedModuleNamesTest : public testsupport::ListedModuleTest {
protected:
    ListedModuleNamesTest() : ListedModuleTest("n") {}
};

TEST_F(ListedModuleNamesTest, NameOperations) {
    Listed("controller a; controller b; lun 0 owner=a");
    char out[32] = {};
    // The number picks the letter, 0 for a and 1 for b, and 2 is out of range. A letter, LUN or
    // drive already in the name is dropped: "m1.b%17" with 0 becomes "m1.a".
    EXPECT_EQ(ModuleAddCtlLetter("m1:3", 1, out), kOk);
    EXPECT_STREQ(out, "m1.b");
    EXPECT_EQ(ModuleAddCtlLetter("m1.b%17", 0, out), kOk);
    EXPECT_STREQ(out, "m1.a");
    EXPECT_EQ(ModuleAddCtlLetter("m1", 2, out), kFailure);
    // This form replaces the module name and keeps the LUN suffix. A name that is no module is
    // copied unchanged with kOk, so the status does not tell whether anything was replaced.
    EXPECT_EQ(ModuleGetBaseName("m1:3", out), kOk);
    EXPECT_EQ(std::string(out), array_.idA + ":3");
    EXPECT_EQ(ModuleGetBaseName("other:3", out), kOk);
    EXPECT_STREQ(out, "other:3");
    // The letter picks controller B, and the LUN suffix is dropped, unlike in ModuleGetBaseName.
    EXPECT_EQ(ModuleNameStrip("m1.b:3", out), kOk);
    EXPECT_EQ(std::string(out), array_.idB);
    // Module number 0 is valid, so an unknown name is reported as -1.
    EXPECT_EQ(GetModuleNumber("m1"), 0);
    EXPECT_EQ(GetModuleNumber("m2"), -1);
}

}  // namespace
