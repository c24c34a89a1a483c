// Module records filled from the emulated array's model.
#include "corelib/info/module.h"

#include "corelib/info/groups.h"
#include "solLib/controllerlist.h"
#include "tests/support/array_support.h"

#include <string>

namespace {

// A test calls Listed with a description to put module m1 in place and Record to read its module
// record. Calling Listed again, as the table tests do in their loops, starts over with a new
// model.
class ModuleInfoTest : public testsupport::ListedModuleTest {
protected:
    ModuleInfoTest() : ListedModuleTest("a") {}
};

// A mask of the lowest n bits, for example Bits(4) = 0xF. The case of 32 is split off because
// shifting a 32-bit value by its full width is undefined in C++.
std::uint32_t Bits(int n) { return n >= 32 ? ~0u : (1u << n) - 1; }

TEST_F(ModuleInfoTest, TheRecordHoldsControllersLunsDrivesAndComponentsOfTheModel) {
    // LUN 2 is left out so that the LUN mask has a gap, 0b1011, and cannot be mistaken for a
    // count.
    Listed("controller a; controller b; drives 1-2:0-2; group 1 raid=5 drives=1:0,2:0,1:1; "
           "group 2 raid=1 drives=2:1,1:2; spare 2:2; lun 0 group=1 owner=a; "
           "lun 1 group=2 owner=b; lun 3 group=1 owner=a; component fan status=1; "
           "component power; component temperature");
    const ComponentRecord r = Record();
    EXPECT_EQ(r.kind, kKindModule);
    EXPECT_STREQ(r.name, "m1");
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(r.contains.controllers, 0b11u);
    EXPECT_EQ(r.contains.luns, 0b1011u);
    // Channels 1 and 2 are bits 1 and 2 at each id. The spare 2:2 is counted like the drives in
    // groups.
    for (int id = 0; id < 3; ++id) EXPECT_EQ(r.contains.drives[id], 0b110u) << id;
    // The hot spares, then the two assigned groups.
    EXPECT_EQ(r.contains.groups[0], 0b111u);
    EXPECT_EQ(r.contains.groups[1], 0u);
    // Three entries; the pad entry that follows an odd count is no component.
    EXPECT_EQ(r.contains.components[0], 0b111u);
    EXPECT_EQ(r.parms.module.dualActive, 1u);
    EXPECT_EQ(r.parms.module.hotSparePageByte14, 0u);
    EXPECT_EQ(r.belongsTo.luns, 0u);

    ComponentRecord untouched;
    // A marker: module number 1 is not listed, and the refused call must not write to the record.
    untouched.kind = 99;
    EXPECT_EQ(ModuleInfo(&untouched, 1, 1), kNoSuchEntity);
    EXPECT_EQ(untouched.kind, 99);
}

TEST_F(ModuleInfoTest, GroupsAreNumberedUnassignedThenHotSparesThenAssigned) {
    struct Case {
        const char* name;
        const char* drives;
        int groups;
    };
    // The three assigned groups stay the same in every case, so a change in the number of groups
    // comes from the drives outside them.
    const char* three = "group 1 raid=0 drives=1:0; group 2 raid=0 drives=1:1; "
                        "group 3 raid=1 drives=1:2,2:2; lun 0 group=1 owner=a; "
                        "lun 1 group=2 owner=b; lun 2 group=3 owner=a";
    // Unassigned drives add one group and hot spares another, however many drives each holds: 3 +
    // 1 + 1 = 5 in the fourth case, where 2:1 is unassigned and 2:0 is the spare. A kind with no
    // drives takes no number, so the numbers stay without gaps.
    const Case cases[] = {
        {"assigned groups only", "drives 1:0-2; drive 2:2", 3},
        {"an unassigned drive", "drives 1:0-2; drives 2:2; drive 2:0", 4},
        {"a hot spare", "drives 1:0-2; drives 2:2; drive 2:0; spare 2:0", 4},
        {"both, the spare in use", "drives 1:0-2; drives 2:2; drives 2:0-1; spare 2:0 for=1:1",
         5},
        // A failed drive outside every group is selected as unassigned.
        {"a failed unassigned drive", "drives 1:0-2; drives 2:2; drive 2:0 state=0x13", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(std::string("controller a; controller b; ") + c.drives + "; " + three);
        const ComponentRecord r = Record();
        EXPECT_EQ(r.contains.groups[0], Bits(c.groups));
        EXPECT_EQ(r.contains.groups[1], 0u);
        // Every number the record holds is a group the drive group records know, and no more.
        ComponentRecord group;
        // The module record and GroupInfo have to number groups alike, since callers pass bits of
        // the one as arguments to the other.
        for (int n = 0; n < c.groups; ++n) EXPECT_EQ(GroupInfo(&group, "m1", n, 0), kOk) << n;
        EXPECT_EQ(GroupInfo(&group, "m1", c.groups, 0), kNoSuchEntity);
    }
}

TEST_F(ModuleInfoTest, MissingOrUnusableControllersSetTheState) {
    struct Case {
        const char* name;
        const char* description;
        std::vector<const char*> unusable;  // system names marked failed after the listing
        std::uint32_t controllers, state, dualActive;
        bool drives;
    };
    // A module with a single controller is complete: its state stays 0 and it is simply not dual
    // active. State 1 needs a listed controller that cannot be used, and that controller keeps its
    // bit in the mask.
    const Case cases[] = {
        {"controller A alone", "controller a; lun 0 group=1; lun 2 group=1", {}, 0b01, 0, 0, true},
        {"controller B alone", "controller b; lun 0 group=1 owner=b; lun 2 group=1 owner=b", {}, 0b10, 0, 0, true},
        {"B listed but unusable", "controller a; controller b; lun 0 group=1 owner=b; lun 2 group=1",
         {"c2t5d0"}, 0b11, 1, 1, true},
        {"neither usable", "controller a; controller b; lun 0 group=1; lun 2 group=1", {"c1t5d0", "c2t5d0"},
         0b11, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(std::string("drives 1:0-1; group 1 raid=1 drives=1:0,1:1; ") + c.description +
               "; "
                                            "component fan; "
                                            "component fan");
        // Marked after the listing, so the module still has both controllers as members.
        for (const char* system : c.unusable)
            ASSERT_EQ(SetControllerState(system, kControllerFailed), kOk);
        const ComponentRecord r = Record();
        EXPECT_EQ(r.contains.controllers, c.controllers);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.parms.module.dualActive, c.dualActive);
        // The LUN mask is there even with no usable controller, while the drives, groups and
        // components below stay empty because they have to be read from the array.
        EXPECT_EQ(r.contains.luns, 0b101u);
        EXPECT_EQ(r.contains.drives[0] != 0, c.drives);
        EXPECT_EQ(r.contains.groups[0], c.drives ? 1u : 0u);
        EXPECT_EQ(r.contains.components[0], c.drives ? 0b11u : 0u);
    }
}

TEST_F(ModuleInfoTest, PagesAreReadThroughBWhenASilentlyFails) {
    Listed("controller a; controller b; drives 1:0-1; group 1 raid=1 drives=1:0,1:1; "
           "lun 0 group=1 owner=a; lun 1 group=1 owner=b; component fan; component power");
    // The fault hits A at every request with this opcode, so drives, groups and components can
    // come only through B.
    ArmFault(array_.dir, "nosense controller=a opcode=0x5a times=always");
    const ComponentRecord r = Record();
    // A is still marked usable, so failed page reads alone change neither the state nor the
    // dual-active flag.
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(r.contains.drives[0], 0b10u);
    EXPECT_EQ(r.contains.drives[1], 0b10u);
    EXPECT_EQ(r.contains.groups[0], 0b1u);
    EXPECT_EQ(r.contains.components[0], 0b11u);
    EXPECT_EQ(r.parms.module.dualActive, 1u);
}

}  // namespace
