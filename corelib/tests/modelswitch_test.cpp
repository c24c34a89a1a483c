/*
 * Checks how a controller or module name leads to a row of the family table and to a model number,
 * and which functions the rows hold. The tests build emulated arrays and commit a model code to
 * the stored state of the controllers, so a lookup has to follow the device's present answer.
 * Faults armed on an array cover the unanswered cases. The last test clears the table after the
 * array is listed, since dispatch depends on that shared state being filled first.
 */
#include "corelib/modelswitch.h"

#include "corelib/capabilities.h"
#include "corelib/download/firmware.h"
#include "corelib/groupops/reconfig.h"
#include "corelib/health/healthcheck.h"
#include "corelib/identify/identify.h"
#include "corelib/info/controller.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/info/module.h"
#include "corelib/info/reconstruction.h"
#include "corelib/library/families.h"
#include "corelib/lunops/lunops.h"
#include "corelib/pair/quiesce.h"
#include "corelib/planning/planning.h"
#include "standin/emu/array_state.h"
#include "tests/support/array_support.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ModelSwitchTest : public testsupport::ArrayHostTest {
protected:
    // Both controllers get the same code, so a lookup through A or B must agree. A failed ASSERT
    // in a helper leaves the helper, not the test that called it.
    void SetModelCode(const std::string& dir, const std::string& code) {
        standin::ArrayTransaction t(dir);
        t.Model().controllers[0].modelCode = code;
        t.Model().controllers[1].modelCode = code;
        ASSERT_TRUE(t.Commit()) << t.Error();
    }
};

TEST_F(ModelSwitchTest, TheModelCodeChoosesTheRow) {
    auto p = MakeListedArray("p", "", "mp", 1, 5, 2, 5);
    auto k = MakeListedArray("k", "", "mk", 3, 5, 4, 5);
    SetModelCode(p.dir, "P190");
    SetModelCode(k.dir, "K512");
    // The P array is asked for by device name and by module name, which must land on the same row;
    // the K array is asked for through controller B.
    EXPECT_EQ(NameToType(p.idA.c_str()), kRowPFamily);
    EXPECT_EQ(NameToType("mp"), kRowPFamily);
    EXPECT_EQ(NameToType(k.idB.c_str()), kRowOther);
}

TEST_F(ModelSwitchTest, AnUnansweredInquiryIsReportedAndServedByRowOne) {
    WriteFile("/etc/raid/bin/vtscript", "#!/bin/sh\ncat \"$1\" >> \"$TV_HOST_ROOT/events\"\n");
    fs::permissions(Real("/etc/raid/bin/vtscript"), fs::perms::owner_all);
    auto p = MakeListedArray("p");
    // P190 gives kRowPFamily when the inquiry is answered, so kRowOther below can come only from
    // the fallback and not from the code itself.
    SetModelCode(p.dir, "P190");
    ArmFault(p.dir, "check controller=a opcode=0x12 page=0xc0 key=0x05 asc=0x44 ascq=0x00 times=8");
    EXPECT_EQ(NameToType(p.idA.c_str()), kRowOther);
    std::string events;
    // The script runs apart from the lookup, so its output is polled for. The assignment inside
    // the lambda keeps the text last read for the checks that follow.
    testsupport::WaitUntil([&] { return !(events = ReadFile("/events")).empty(); });
    EXPECT_NE(events.find("~4400~"), std::string::npos) << events;
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1);
}

TEST_F(ModelSwitchTest, ModelNumbersByCode) {
    auto a = MakeListedArray("a");
    // KR81 and KR82 share number 7. P190 has a family row of its own and yet gives 0, the same as
    // the unknown K999, so 0 does not by itself mean an unknown code.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"K512", 1}, {"K514", 2}, {"K516", 3}, {"K538", 4}, {"K240", 5}, {"KR83", 6},
        {"KR81", 7}, {"KR82", 7}, {"T457", 8}, {"P190", 0}, {"K999", 0},
    };
    for (const auto& [code, number] : cases) {
        SCOPED_TRACE(code);
        // The same array is recoded in each pass, so a model number remembered from the pass
        // before would fail here.
        SetModelCode(a.dir, code);
        EXPECT_EQ(NameToModel(a.idA.c_str()), number);
    }
    ArmFault(a.dir, "gone controller=a times=always");
    EXPECT_EQ(NameToModel(a.idA.c_str()), 0);
}

TEST_F(ModelSwitchTest, EverySlotOfBothRowsHoldsItsFamilysOperation) {
    SetVirtualServices();
    for (const auto& row : RaidSwitch) {
        EXPECT_EQ(row.characteristics, T7_Characteristics);
        EXPECT_EQ(row.validDrives, T7_ValidDrives);
        EXPECT_EQ(row.healthCheck, T7_HealthCheck);
        EXPECT_EQ(row.tunableLunParms, T7_TunableLunParms);
        EXPECT_EQ(row.getReconstructionTable, T7_GetReconstructionTable);
        EXPECT_EQ(row.reconstructProgress, T7_ReconstructProgress);
        EXPECT_EQ(row.downloadSoftware, T7_DownloadSoftware);
        EXPECT_EQ(row.resetToBaseConfig, T7_ResetToBaseConfig);
        EXPECT_EQ(row.lunDefaults, T7_LunDefaults);
    }
    // The P family identifies drives by the enclosure's indicators, the others by VERIFY.
    const RaidSwitchRow& p = RaidSwitch[kRowPFamily];
    const RaidSwitchRow& other = RaidSwitch[kRowOther];
    EXPECT_EQ(p.pingIndividualDrives, T8_PingIndividualDrives);
    EXPECT_EQ(p.lunIdentify, T8_LunIdentify);
    EXPECT_EQ(p.groupIdentify, T8_GroupIdentify);
    EXPECT_EQ(p.moduleIdentify, T8_ModuleIdentify);
    EXPECT_EQ(other.pingIndividualDrives, T7_PingIndividualDrives);
    EXPECT_EQ(other.lunIdentify, T7_LunIdentify);
    EXPECT_EQ(other.groupIdentify, T7_GroupIdentify);
    EXPECT_EQ(other.moduleIdentify, T7_ModuleIdentify);
    EXPECT_NE(ContModelSwitch[7], nullptr);
}

// A front end that calls the library before its start-up finds the family table empty: every
// operation that dispatches through it answers 2 instead of calling through an empty slot.
TEST_F(ModelSwitchTest, OperationsThatDispatchAnswerTwoBeforeTheStartUp) {
    // The array has a group and LUN 0, so the calls below ask for things that exist and the
    // failure can be laid to the cleared table.
    MakeListedArray("a", "drives 1:0-2; group 1 raid=5 drives=1:0,1:1,1:2; lun 0 group=1");
    ResetModelSwitchState();
    struct Case {
        const char* name;
        std::function<Status()> call;
    };
    const Case cases[] = {
        {"ModuleInfo", [] { ComponentRecord r; return ModuleInfo(&r, 0, 1); }},
        {"ControllerInfo A", [] { ComponentRecord r; return ControllerInfo(&r, "m1", 0, 1); }},
        {"ControllerInfo B", [] { ComponentRecord r; return ControllerInfo(&r, "m1", 1, 1); }},
        {"GroupInfo", [] { ComponentRecord r; return GroupInfo(&r, "m1", 0, 1); }},
        {"UnitInfo", [] { ComponentRecord r; return UnitInfo(&r, "m1", 0, 1); }},
        {"the health check through the table",
         [] {
             std::uint16_t count = 0;
             std::vector<HcrEntry> records(kHcrMaxRecords);
             // The first "m1" chooses the row, the second is the health check's own argument. No
             // size goes with the records pointer, so the vector must have room for
             // kHcrMaxRecords.
             return CallFamilySlot("m1", &RaidSwitchRow::healthCheck, "m1", &count,
                                   records.data());
         }},
        {"TuneLun",
         [] {
             LunDefinition request;
             return TuneLun("m1", 0, &request);
         }},
        {"GetLegalSegSizeChanges",
         [] {
             std::uint32_t sizes[32] = {};
             std::uint16_t count = 0;
             return GetLegalSegSizeChanges("m1", 0, sizes, &count);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), kFailure);
    }
    // Called by name, the health check cannot read the module record and says so in its one
    // record, as it does for any module it cannot read.
    std::uint16_t count = 0;
    std::vector<HcrEntry> records(kHcrMaxRecords);
    // The direct call bypasses the table, so it returns kOk and reports the trouble in its output,
    // unlike the same function reached through its slot.
    ASSERT_EQ(T7_HealthCheck("m1", &count, records.data()), kOk);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(HcrTypeOf(records[0].code), kHcrModuleUnreadable);
}

}  // namespace
