// Module records filled from the emulated array's model, the module predicates of the health
// check, the double-controller ping and the module name operations.
#include "corelib/info/module.h"

#include "corelib/base/paramkeys.h"
#include "corelib/download/nvsram.h"
#include "corelib/health/modulechecks.h"
#include "corelib/info/groups.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "solLib/controllerlist.h"
#include "standin/seam/os.h"
#include "tests/support/array_support.h"

#include <unistd.h>

#include <string>

namespace {

class ModuleInfoTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
    }
    // A fresh process with the array `description` listed as module m1.
    void Listed(const std::string& description) {
        testsupport::ResetProcessState();
        SetVirtualServices();
        array_ = MakeListedArray(std::string("a").append(std::to_string(++arrays_)), description);
    }
    ComponentRecord Record(Status expected = kOk) {
        ComponentRecord r;
        EXPECT_EQ(ModuleInfo(&r, 0, 1), expected);
        return r;
    }
    ListedArray array_;
    int arrays_ = 0;
};

std::uint32_t Bits(int n) { return n >= 32 ? ~0u : (1u << n) - 1; }

TEST_F(ModuleInfoTest, TheRecordHoldsControllersLunsDrivesAndComponentsOfTheModel) {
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
    const char* three = "group 1 raid=0 drives=1:0; group 2 raid=0 drives=1:1; "
                        "group 3 raid=1 drives=1:2,2:2; lun 0 group=1 owner=a; "
                        "lun 1 group=2 owner=b; lun 2 group=3 owner=a";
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
        for (const char* system : c.unusable)
            ASSERT_EQ(SetControllerState(system, kControllerFailed), kOk);
        const ComponentRecord r = Record();
        EXPECT_EQ(r.contains.controllers, c.controllers);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.parms.module.dualActive, c.dualActive);
        EXPECT_EQ(r.contains.luns, 0b101u);
        EXPECT_EQ(r.contains.drives[0] != 0, c.drives);
        EXPECT_EQ(r.contains.groups[0], c.drives ? 1u : 0u);
        EXPECT_EQ(r.contains.components[0], c.drives ? 0b11u : 0u);
    }
}

TEST_F(ModuleInfoTest, PagesAreReadThroughBWhenASilentlyFails) {
    Listed("controller a; controller b; drives 1:0-1; group 1 raid=1 drives=1:0,1:1; "
           "lun 0 group=1 owner=a; lun 1 group=1 owner=b; component fan; component power");
    ArmFault(array_.dir, "nosense controller=a opcode=0x5a times=always");
    const ComponentRecord r = Record();
    EXPECT_EQ(r.state, 0u);
    EXPECT_EQ(r.contains.drives[0], 0b10u);
    EXPECT_EQ(r.contains.drives[1], 0b10u);
    EXPECT_EQ(r.contains.groups[0], 0b1u);
    EXPECT_EQ(r.contains.components[0], 0b11u);
    EXPECT_EQ(r.parms.module.dualActive, 1u);
}

TEST_F(ModuleInfoTest, NameOperations) {
    Listed("controller a; controller b; lun 0 owner=a");
    char out[32] = {};
    EXPECT_EQ(ModuleAddCtlLetter("m1:3", 1, out), kOk);
    EXPECT_STREQ(out, "m1.b");
    EXPECT_EQ(ModuleAddCtlLetter("m1.b%17", 0, out), kOk);
    EXPECT_STREQ(out, "m1.a");
    EXPECT_EQ(ModuleAddCtlLetter("m1", 2, out), kFailure);
    EXPECT_EQ(ModuleGetBaseName("m1:3", out), kOk);
    EXPECT_EQ(std::string(out), array_.idA + ":3");
    EXPECT_EQ(ModuleGetBaseName("other:3", out), kOk);
    EXPECT_STREQ(out, "other:3");
    EXPECT_EQ(ModuleNameStrip("m1.b:3", out), kOk);
    EXPECT_EQ(std::string(out), array_.idB);
    EXPECT_EQ(GetModuleNumber("m1"), 0);
    EXPECT_EQ(GetModuleNumber("m2"), -1);
}

TEST_F(ModuleInfoTest, PredicatesReportFindingsOfTheModel) {
    struct Case {
        const char* name;
        const char* description;
        const char* fault;  // armed after the listing, or nullptr
        bool independent;
        Status info;  // of the module record
        std::uint32_t failed, failedController, datapath, consistent, mismatch;
    };
    // A controller held off line shows as off line in its record when its partner answers;
    // when neither answers, both records show dead controllers in no known mode.
    const Case cases[] = {
        {"healthy", "controller a; controller b", nullptr, false, kOk, 0, 0, 0, 1, 0},
        {"B off line", "controller a; controller b failed=yes", nullptr, false, kOk, 0, 1, 0, 1,
         0},
        {"B silent", "controller a; controller b", "gone controller=b times=always", false, kOk,
         0, 0, 1, 1, 0},
        {"both off line", "controller a failed=yes; controller b failed=yes", nullptr, false,
         kNoSuchEntity, 1, 0, 1, 1, 0},
        {"firmware differs", "controller a firmware=03.01.02.05; controller b "
                             "firmware=03.01.02.06",
         nullptr, false, kOk, 0, 0, 0, 0, 0},
        {"firmware differs, B off line", "controller a firmware=03.01.02.05; controller b "
                                         "firmware=03.01.02.06 failed=yes",
         nullptr, false, kOk, 0, 1, 0, 1, 0},
        {"independent controllers", "controller a failed=yes firmware=03.01.02.05; "
                                    "controller b failed=yes firmware=03.01.02.06",
         nullptr, true, kNoSuchEntity, 0, 0, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(std::string(c.description) + "; lun 0 owner=a; lun 1 owner=b");
        if (c.independent) Registry().MasterList[0].indCtlFlag = 1;
        const ComponentRecord r = Record(c.info);
        if (c.fault) ArmFault(array_.dir, c.fault);
        ComponentRecord scratch;
        std::uint32_t flag = 99;
        EXPECT_EQ(ModuleIsLocked(&r, &scratch, &flag), kOk);
        EXPECT_EQ(flag, 0u);
        EXPECT_EQ(ModuleIsFailed(&r, &flag), kOk);
        EXPECT_EQ(flag, c.failed);
        EXPECT_EQ(ModuleHasFailedController(&r, &scratch, &flag), kOk);
        EXPECT_EQ(flag, c.failedController);
        EXPECT_EQ(ModuleIsDatapathFailed(&r, &scratch, &flag), kOk);
        EXPECT_EQ(flag, c.datapath);
        if (c.datapath) {
            EXPECT_EQ(scratch.kind, kKindController);
            EXPECT_NE(scratch.state, 0u);
        }
        EXPECT_EQ(ModuleIsSwConsistent("m1", &flag), kOk);
        EXPECT_EQ(flag, c.consistent);
        EXPECT_EQ(ModuleIsIndCtlFlagMismatch(&r, &flag), kOk);
        EXPECT_EQ(flag, c.mismatch);
    }
}

TEST_F(ModuleInfoTest, PredicatesKeepErrorsApartFromFindings) {
    Listed("controller a; lun 0 owner=a");
    const ComponentRecord r = Record();
    ComponentRecord scratch;
    std::uint32_t flag = 99;
    // Controller B's slot is empty: its record is asked for all the same.
    EXPECT_EQ(ModuleHasFailedController(&r, &scratch, &flag), kNoSuchEntity);
    EXPECT_EQ(flag, 0u);

    ComponentRecord nobody = r;
    nobody.contains.controllers = 0;
    EXPECT_EQ(ModuleIsLocked(&nobody, &scratch, &flag), kFailure);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(ModuleIsDatapathFailed(&nobody, &scratch, &flag), kOk);
    EXPECT_EQ(flag, 0u);

    ComponentRecord unknown = r;
    std::snprintf(unknown.name, sizeof unknown.name, "%s", "m9");
    EXPECT_EQ(ModuleIsFailed(&unknown, &flag), kNoSuchEntity);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(ModuleIsSwConsistent("m9", &flag), kNoSuchEntity);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(ModuleIsIndCtlFlagMismatch(&unknown, &flag), kFailure);
    EXPECT_EQ(flag, 0u);
}

TEST_F(ModuleInfoTest, NvsramIsJudgedByTheDefinitionFile) {
    // The default image holds 0x02 at byte 0x2B.
    const std::string rules = "# offset mask value description\n"
                              "2b 02 02 Write cache mirror\n"
                              "40 ff 00 beyond the image\n"
                              "10 0f\n";
    struct Case {
        const char* name;
        const char* nvsram;  // statements after both controllers
        const char* file;    // definition file text, or nullptr for none
        Status status;
        std::uint32_t validA, validB;
    };
    const Case cases[] = {
        {"both as defined", "", "", kOk, 1, 1},
        {"A differs", "nvsram a 00", "", kOk, 0, 1},
        {"B differs", "nvsram b 00", "", kOk, 1, 0},
        {"no definition file", "nvsram a 00", nullptr, kFailure, 1, 1},
        {"B has no image", "nvsram a 00; nvsram b none", "", kDeviceFailure, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(std::string("controller a; controller b; lun 0 owner=a; ") + c.nvsram);
        ASSERT_EQ(PutParam(kParamNvsramDefDirPath, "/etc/raid/nvsram/"), kOk);
        if (c.file) WriteFile("/etc/raid/nvsram/default.def", rules + c.file);
        else ::unlink(Real("/etc/raid/nvsram/default.def").c_str());
        const ComponentRecord r = Record();
        std::uint32_t validA = 99, validB = 99;
        const Status st = ModuleIsNvsramValid(&r, &validA, &validB);
        if (c.status == kDeviceFailure) {
            EXPECT_NE(st, kOk);
        } else {
            EXPECT_EQ(st, c.status);
        }
        EXPECT_EQ(validA, c.validA);
        EXPECT_EQ(validB, c.validB);
    }
}

TEST_F(ModuleInfoTest, DefinitionLinesAreRulesOnlyWhenTheyScan) {
    struct Case {
        const char* line;
        int rule;
        std::uint32_t offset, mask, value;
        const char* description;
    };
    const Case cases[] = {
        {"2b c 4 Cache mode\n", 1, 0x2B, 0x0C, 0x04, "Cache mode"},
        {"3f ff 1", 1, 0x3F, 0xFF, 0x01, ""},
        // The description starts after the numbers, even when its first word is one of them.
        {"1 c c c is here", 1, 0x01, 0x0C, 0x0C, "c is here"},
        {"40 01 01 beyond", 0, 0, 0, 0, ""},
        {"2b c", 0, 0, 0, 0, ""},
        {"# comment", 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        NvsramRule rule;
        EXPECT_EQ(ParseNvsramRule(c.line, &rule), c.rule);
        if (!c.rule) continue;
        EXPECT_EQ(rule.offset, c.offset);
        EXPECT_EQ(rule.mask, c.mask);
        EXPECT_EQ(rule.value, c.value);
        EXPECT_STREQ(rule.description, c.description);
    }
    char names[1][32] = {"x"};
    std::uint32_t changed = 99;
    EXPECT_EQ(VerifyNvsram(names, 1, kNvsramCorrect | kNvsramSetFlag, "default.def", &changed),
              kFailure);
    EXPECT_EQ(changed, 0u);
}

TEST_F(ModuleInfoTest, PingingStopsOnceEveryPresentControllerAnswered) {
    struct Case {
        const char* name;
        const char* description;
        const char* fault;
        std::uint16_t answered;
        std::uint64_t secondsSlept;
    };
    const Case cases[] = {
        {"both answer", "controller a; controller b", nullptr, 0b11, 0},
        {"B alone answers at once", "controller b", nullptr, 0b10, 0},
        {"A reports B failed", "controller a; controller b failed=yes", nullptr, 0b01, 0},
        {"B silent", "controller a; controller b", "gone controller=b times=always", 0b01, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(std::string(c.description) + "; lun 0 owner=" +
               (std::string(c.description).find("controller a") == 0 ? "a" : "b"));
        const ComponentRecord r = Record();
        if (c.fault) ArmFault(array_.dir, c.fault);
        const std::uint64_t before = os::VirtualSecondsSlept();
        std::uint16_t answered = 99;
        EXPECT_EQ(PingBothControllers(&r, &answered), kOk);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(os::VirtualSecondsSlept() - before, c.secondsSlept);
    }
}

}  // namespace
