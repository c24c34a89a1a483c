// The module checks of the health check on the emulated array: the module predicates, the
// NVSRAM judged by its definition file, and the ping of both controllers.
#include "corelib/health/modulechecks.h"

#include "corelib/base/paramkeys.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

class ModuleChecksTest : public testsupport::ListedModuleTest {
protected:
    ModuleChecksTest() : ListedModuleTest("a") {}
};

// Each row runs every predicate on the same record, since the findings depend on each other.
// Differing firmware counts as inconsistent while both controllers answer, but not with B off
// line. A silent B is a datapath failure and no failed controller, whereas a B held off line is
// the reverse.
TEST_F(ModuleChecksTest, PredicatesReportFindingsOfTheModel) {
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
        // With this flag at 1 the row expects a mismatch and no failed module, although both
        // controllers are off line just as in the row that expects failed 1.
        if (c.independent) Registry().MasterList[0].indCtlFlag = 1;
        const ComponentRecord r = Record(c.info);
        // The fault comes after the record was taken, so r still describes two answering
        // controllers and the predicates have to meet the silence themselves.
        if (c.fault) ArmFault(array_.dir, c.fault);
        ComponentRecord scratch;
        // 99 is neither answer, so the first predicate must write the flag to pass.
        std::uint32_t flag = 99;
        EXPECT_EQ(ModuleIsLocked(&r, &scratch, &flag), kOk);
        EXPECT_EQ(flag, 0u);
        EXPECT_EQ(ModuleIsFailed(&r, &flag), kOk);
        EXPECT_EQ(flag, c.failed);
        EXPECT_EQ(ModuleHasFailedController(&r, &scratch, &flag), kOk);
        EXPECT_EQ(flag, c.failedController);
        EXPECT_EQ(ModuleIsDatapathFailed(&r, &scratch, &flag), kOk);
        EXPECT_EQ(flag, c.datapath);
        // A datapath finding also leaves the controller concerned in scratch, with a state other
        // than 0.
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

// An error must not look like a finding: beside a bad status the flag holds the harmless answer, 0
// for the failure predicates and 1 for consistency. Callers therefore have to look at the status
// before they trust the flag.
TEST_F(ModuleChecksTest, PredicatesKeepErrorsApartFromFindings) {
    Listed("controller a; lun 0 owner=a");
    const ComponentRecord r = Record();
    ComponentRecord scratch;
    std::uint32_t flag = 99;
    // Controller B's slot is empty: its record is asked for all the same.
    EXPECT_EQ(ModuleHasFailedController(&r, &scratch, &flag), kNoSuchEntity);
    EXPECT_EQ(flag, 0u);

    ComponentRecord nobody = r;
    nobody.contains.controllers = 0;
    // A record that names no controllers is an error to the lock check but merely no finding to
    // the datapath check.
    EXPECT_EQ(ModuleIsLocked(&nobody, &scratch, &flag), kFailure);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(ModuleIsDatapathFailed(&nobody, &scratch, &flag), kOk);
    EXPECT_EQ(flag, 0u);

    ComponentRecord unknown = r;
    // Only the name changes, so the errors below come from looking the module up by name, not from
    // the rest of the record.
    std::snprintf(unknown.name, sizeof unknown.name, "%s", "m9");
    EXPECT_EQ(ModuleIsFailed(&unknown, &flag), kNoSuchEntity);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(ModuleIsSwConsistent("m9", &flag), kNoSuchEntity);
    // The flag was 0 from the call before, so this 1 shows that it is written on the error path
    // too. The next call has to bring it back to 0.
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(ModuleIsIndCtlFlagMismatch(&unknown, &flag), kFailure);
    EXPECT_EQ(flag, 0u);
}

// A rule holds when the image byte under the mask equals the value: 0x02 & 0x02 is 0x02, so the
// default image passes. The first row expects both controllers valid, so the comment line, the
// offset beyond the image and the line without a value count against neither.
TEST_F(ModuleChecksTest, NvsramIsJudgedByTheDefinitionFile) {
    // The default image holds 0x02 at byte 0x2B.
    const std::string rules = "# offset mask value description\n"
                              "2b 02 02 Write cache mirror\n"
                              "40 ff 00 beyond the image\n"
                              "10 0f\n";
    // A verdict starts as valid and is only lowered by a rule that fails. Without a definition
    // file even A's changed image stays 1 beside kFailure, and when B has no image A's 0 is kept.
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
        // An empty string still writes the common rules, while a null pointer removes the file, so
        // that none written for an earlier row is used.
        if (c.file) WriteFile("/etc/raid/nvsram/default.def", rules + c.file);
        else ::unlink(Real("/etc/raid/nvsram/default.def").c_str());
        const ComponentRecord r = Record();
        std::uint32_t validA = 99, validB = 99;
        const Status st = ModuleIsNvsramValid(&r, &validA, &validB);
        // kDeviceFailure in the table stands for any status but kOk here; the exact code is not
        // fixed by this test.
        if (c.status == kDeviceFailure) {
            EXPECT_NE(st, kOk);
        } else {
            EXPECT_EQ(st, c.status);
        }
        EXPECT_EQ(validA, c.validA);
        EXPECT_EQ(validB, c.validB);
    }
}

// Bit 0 of the answer is controller A and bit 1 controller B. A controller that is absent or
// reported failed is not waited for, so those rows sleep 0 seconds; a present but silent B costs
// 12 before the ping gives up.
TEST_F(ModuleChecksTest, PingingStopsOnceEveryPresentControllerAnswered) {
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
        // The volume needs an owner that exists, so it goes to B in the row whose description does
        // not begin with controller a.
        Listed(std::string(c.description) + "; lun 0 owner=" +
               (std::string(c.description).find("controller a") == 0 ? "a" : "b"));
        const ComponentRecord r = Record();
        // Armed after the record, which thus still lists B as present and makes the ping wait for
        // it.
        if (c.fault) ArmFault(array_.dir, c.fault);
        const std::uint64_t before = standin::VirtualSecondsSlept();
        std::uint16_t answered = 99;
        // The result is kOk even when B stays silent; only the mask tells who answered.
        EXPECT_EQ(PingBothControllers(&r, &answered), kOk);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(standin::VirtualSecondsSlept() - before, c.secondsSlept);
    }
}

}  // namespace
