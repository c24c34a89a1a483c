// Physical identification on the emulated array: the VERIFY pattern of the drive, module, LUN and
// group identifies as the array's request log shows it, the callback that ends them within one
// pass, failures on the way, and the P family's enclosure identify indicators.
#include "corelib/identify/identify.h"

#include "corelib/base/scsi.h"
#include "corelib/cmdcache.h"
#include "corelib/info/components.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/params.h"
#include "standin/emu/array_store.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"
#include "tests/support/drive_sets.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::Locations;
using testsupport::SetOf;

// The tests' stop callback: counts its calls and asks to stop at call gStopAt. At its first call
// it notes the identify indicators the array shows (gArrayDir), as "1:0 2:2".
int gCalls = 0;
int gStopAt = 1;
std::string gArrayDir;
std::string gIndicatorsAtFirstCall;

std::string Indicators(const std::string& arrayDir) {
    standin::ArrayModel model;
    if (!standin::LoadArrayModel(arrayDir, model, nullptr)) return "(unreadable)";
    std::vector<std::string> on;
    for (const auto& d : model.ses.identify)
        on.push_back(std::to_string(d.channel) + ":" + std::to_string(d.id));
    std::sort(on.begin(), on.end());
    std::string text;
    for (const auto& d : on) text += (text.empty() ? "" : " ") + d;
    return text;
}

std::int32_t StopAtCall() {
    if (++gCalls == 1 && !gArrayDir.empty()) gIndicatorsAtFirstCall = Indicators(gArrayDir);
    return gCalls >= gStopAt ? 1 : 0;
}

class IdentifyTest : public testsupport::ArrayHostTest {
protected:
    // A fresh process with the array listed as module m1, its request log empty, and the callback
    // set to stop at call `stopAt`.
    void List(const std::string& description, int stopAt, const std::string& params = "") {
        testsupport::ResetProcessState();
        WriteFile("/etc/raid/vtparams", "System_VtHomeDirectory = /etc/raid\n" + params);
        ResetVtparamsReadTime();
        SetVirtualServices();
        array_ = MakeListedArray(std::string("i").append(std::to_string(++arrays_)), description);
        standin::ClearRequestLog(array_.dir);
        gCalls = 0;
        gStopAt = stopAt;
        gArrayDir = array_.dir;
        gIndicatorsAtFirstCall.clear();
    }
    // The VERIFY commands that reached the array, in order: "1:0/1000" for a drive (whichever
    // road it took), "L2/512v" for LUN 2 with the vendor bit; "!" marks one that failed.
    std::string Verifies() const {
        std::string out;
        for (const auto& r : standin::ReadRequestLog(array_.dir)) {
            const std::size_t at = r.Opcode() == 0xBE ? 2 : 0;
            if (r.cdb.size() < at + 10 || r.cdb[at] != kOpVerify) continue;
            std::string one =
                r.drive.empty() ? std::string("L").append(std::to_string(r.lun)) : r.drive;
            one.append("/").append(std::to_string(r.cdb[at + 7] << 8 | r.cdb[at + 8]));
            if (r.cdb[at + 1] & 0x08) one += "v";
            if (r.outcome != "ok") one += "!";
            out += (out.empty() ? "" : " ") + one;
        }
        return out;
    }
    std::size_t Sent(std::uint8_t opcode) const {
        std::size_t n = 0;
        for (const auto& r : standin::ReadRequestLog(array_.dir)) n += r.Opcode() == opcode;
        return n;
    }
    ListedArray array_;
    int arrays_ = 0;
};

// Drive locations: 1:0 is 1, 2:0 is 2, 1:1 is 17, 2:1 is 18, 1:2 is 33, 2:2 is 34.
constexpr const char* kFailedTwoOne =
    "controller a; controller b; drive 1:0; drive 2:0; drive 1:1; drive 2:1 state=failed; "
    "drive 1:2; group 1 raid=5 drives=1:0,2:0,1:1; lun 0 group=1 owner=a size=1GB";

TEST_F(IdentifyTest, DriveIdentifyVerifiesEachDriveUntilTheCallbackStopsIt) {
    struct Case {
        const char* name;
        Locations drives;
        int stopAt;
        Status status;
        const char* verifies;
        int calls;
    };
    const Case cases[] = {
        // Location 0 is no drive: the closing VERIFY goes to the module, that is to a LUN.
        {"stop at once", {{1, 0}, {1, 1}}, 1, kOk, "L0/1000", 1},
        {"stop after the first drive", {{1, 0}, {1, 1}}, 2, kOk, "1:0/1000 1:0/1000", 2},
        {"into the second pass", {{1, 0}, {1, 1}}, 256 + 18, kOk,
         "1:0/1000 1:1/1000 1:0/1000 1:1/1000 1:1/1000", 256 + 18},
        // ... and closes the device the VERIFY of 1:1 kept open.
        {"a failed drive ends it before its VERIFY", {{1, 0}, {1, 1}, {2, 1}}, 1000, kFailure,
         "1:0/1000 1:1/1000 1:1/1000", 18},
        {"no drive there", {{3, 0}}, 1000, kNoSuchEntity, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List(kFailedTwoOne, c.stopAt);
        auto drives = SetOf(c.drives);
        EXPECT_EQ(T7_PingIndividualDrives("m1.a", drives.data(), StopAtCall), c.status);
        EXPECT_EQ(Verifies(), c.verifies);
        EXPECT_EQ(gCalls, c.calls);
        EXPECT_EQ(IdentifyProcessState().IdentifyInterfaceCB, StopAtCall);
    }
}

TEST_F(IdentifyTest, ModuleIdentifyPassesOverADriveItMayNotKeepBusy) {
    // 2:0 (location 2) failed: no VERIFY and no callback for it, so call 17 comes after the VERIFY
    // of 1:1 (location 17), which the closing VERIFY then addresses.
    List("controller a; controller b; drive 1:0; drive 2:0 state=failed; drive 1:1; drive 2:1; "
         "drive 1:2; group 1 raid=5 drives=1:0,2:0,1:1; "
         "lun 0 group=1 owner=a size=1GB state=degraded",
         17);
    EXPECT_EQ(T7_ModuleIdentify("m1", StopAtCall), kOk);
    EXPECT_EQ(Verifies(), "1:0/1000 1:1/1000 1:1/1000");
    // A whole pass over every drive that may be kept busy: 255 calls, as the failed 2:1 gets
    // none, so call 256 comes at location 0 of the next pass.
    List(kFailedTwoOne, 256);
    EXPECT_EQ(T7_ModuleIdentify("m1", StopAtCall), kOk);
    EXPECT_EQ(Verifies(), "1:0/1000 2:0/1000 1:1/1000 1:2/1000 1:2/1000");

    for (auto identify : {T7_ModuleIdentify, T8_ModuleIdentify}) {
        EXPECT_EQ(identify("nosuch", StopAtCall), kNoSuchEntity);
    }
    EXPECT_EQ(gCalls, 256);
}

TEST_F(IdentifyTest, AFailedDriveVerifyClosesTheDriveAndIsReported) {
    namespace fs = std::filesystem;
    // The armed road: SET PASS THROUGH on the safe pass-through LUN keeps that LUN locked while
    // the drive's device stays open.
    List("controller a firmware=02.02.09.00; controller b firmware=02.02.09.00; drives 1-2:0-2; "
         "group 1 raid=5 drives=1:0,2:0,1:1; lun 0 group=1 owner=a size=1GB; "
         "lun 2 group=1 owner=a size=1GB",
         1000, "System_SafePassThroughLun = 2\n");
    WriteFile("/etc/raid/bin/vtscript", "#!/bin/sh\ncat \"$1\" >> \"$TV_HOST_ROOT/events\"\n");
    fs::permissions(Real("/etc/raid/bin/vtscript"), fs::perms::owner_all);
    // Stopped, the identify closes the drive's device and lets go of that LUN.
    auto drives = SetOf({{1, 0}, {2, 0}});
    gStopAt = 3;
    EXPECT_EQ(T7_PingIndividualDrives("m1", drives.data(), StopAtCall), kOk);
    EXPECT_EQ(Verifies(), "1:0/1000 2:0/1000 2:0/1000");
    EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), "");

    standin::ClearRequestLog(array_.dir);
    gCalls = 0;
    gStopAt = 1000;
    ArmFault(array_.dir, "check opcode=0x2f key=3 asc=0x11 ascq=0 times=1");
    EXPECT_EQ(T7_PingIndividualDrives("m1", drives.data(), StopAtCall), kCheckCondition);
    // The failed VERIFY, then the one that closes the drive's device.
    EXPECT_EQ(Verifies(), "1:0/1000! 1:0/1000");
    EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), "");
    std::string events;
    testsupport::WaitUntil([&] { return !(events = ReadFile("/events")).empty(); });
    EXPECT_NE(events.find("~1100~"), std::string::npos) << events;
}

TEST_F(IdentifyTest, ADriveThatEndsTheIdentifyLeavesNoDeviceOpenNorLunLocked) {
    // On the safe pass-through road the drive kept open holds the lock of LUN 2; a drive in a bad
    // state, or one whose record cannot be read, ends the identify without keeping either.
    const std::string description =
        "controller a firmware=02.02.09.00; controller b firmware=02.02.09.00; drives 1-2:0; "
        "drive 1:1; drive 2:1 state=failed; drives 1-2:2; group 1 raid=5 drives=1:0,2:0,1:1; "
        "lun 0 group=1 owner=a size=1GB; lun 2 group=1 owner=a size=1GB";
    struct Case {
        const char* name;
        Locations drives;
        Status status;
        const char* verifies;
    };
    const Case cases[] = {
        {"a failed drive", {{1, 0}, {2, 1}}, kFailure, "1:0/1000 1:0/1000"},
        {"no drive there", {{1, 0}, {3, 1}}, kNoSuchEntity, "1:0/1000 1:0/1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List(description, 1000, "System_SafePassThroughLun = 2\n");
        auto drives = SetOf(c.drives);
        EXPECT_EQ(T7_PingIndividualDrives("m1", drives.data(), StopAtCall), c.status);
        EXPECT_EQ(Verifies(), c.verifies);
        EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), "");
        std::int32_t handle = -1;
        for (const auto& controller : {array_.idA, array_.idB})
            EXPECT_NE(LookForOpenDevice(controller.c_str(), 2, &handle), kOk) << controller;
    }
}

TEST_F(IdentifyTest, LunIdentifyVerifiesItsStripeOnceASecond) {
    struct Case {
        const char* name;
        const char* description;
        Status status;
        const char* verifies;  // of the first cycle
        int cycles;
    };
    const std::string both = "controller a; controller b; ";
    const Case cases[] = {
        {"RAID 5 of 5 drives: 4 x 128 blocks, once per cycle",
         "drives 1-5:0; group 1 raid=5 drives=1:0,2:0,3:0,4:0,5:0; "
         "lun 0 group=1 owner=a size=1GB segment=128",
         kOk, "L0/512v", 3},
        {"RAID 1 of 4 drives: 2 x 128 blocks, twice per cycle",
         "drives 1-4:0; group 1 raid=1 drives=1:0,2:0,3:0,4:0; "
         "lun 0 group=1 owner=a size=1GB segment=128",
         kOk, "L0/256v L0/256v", 3},
        {"RAID 0: all drives, twice per cycle, no vendor bit",
         "drives 1-3:0; group 1 raid=0 drives=1:0,2:0,3:0; lun 0 group=1 owner=a size=1GB segment=64",
         kOk, "L0/192 L0/192", 3},
        {"a degraded LUN goes without the vendor bit",
         "drives 1-3:0; group 1 raid=5 drives=1:0,2:0,3:0; "
         "lun 0 group=1 owner=a size=1GB state=degraded",
         kOk, "L0/256", 3},
        {"the length keeps its low 16 bits: 2 x 40000 blocks",
         "drives 1-3:0; group 1 raid=3 drives=1:0,2:0,3:0; "
         "lun 0 group=1 owner=a size=1GB segment=40000",
         kOk, "L0/14464v", 3},
        {"a failed drive of the LUN: nothing is sent",
         "drive 1:0; drive 2:0 state=failed; drive 3:0; group 1 raid=5 drives=1:0,2:0,3:0; "
         "lun 0 group=1 owner=a size=1GB state=degraded",
         kFailure, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List(both + c.description, 3);
        const auto slept = standin::VirtualSecondsSlept();
        EXPECT_EQ(T7_LunIdentify("m1", 0, StopAtCall), c.status);
        std::string expected;
        for (int i = 0; i < c.cycles; ++i) expected.append(i ? " " : "").append(c.verifies);
        EXPECT_EQ(Verifies(), expected);
        EXPECT_EQ(gCalls, c.cycles);
        // A pause of a second between two cycles, none after the last.
        EXPECT_EQ(standin::VirtualSecondsSlept() - slept, c.cycles > 0 ? c.cycles - 1u : 0u);
    }
    List(both + "drives 1-3:0; group 1 raid=5 drives=1:0,2:0,3:0; lun 0 group=1 owner=a size=1GB",
         3);
    EXPECT_EQ(T7_LunIdentify("m1", 5, StopAtCall), kNoSuchEntity);
    ArmFault(array_.dir, "check opcode=0x2f lun=0 key=3 asc=0x11 ascq=0 times=1");
    EXPECT_EQ(T7_LunIdentify("m1", 0, StopAtCall), kCheckCondition);
    EXPECT_EQ(Verifies(), "L0/256v!");
}

TEST_F(IdentifyTest, GroupIdentifyTakesThePseudoGroupsDrivesOrTheFirstLun) {
    // Group 0: the unassigned drives 1:2 and 2:2; group 1: LUNs 1 and 3; group 2: LUN 2.
    const std::string groups =
        "controller a; controller b; drives 1-2:0-2; group 1 raid=5 drives=1:0,2:0,1:1; "
        "group 2 raid=0 drives=2:1; lun 1 group=1 owner=a size=1GB; "
        "lun 3 group=1 owner=b size=1GB; lun 2 group=2 owner=a size=1GB";
    struct Case {
        const char* name;
        std::string description;
        std::uint16_t group;
        int stopAt;
        Status status;
        const char* verifies;
    };
    const Case cases[] = {
        {"the unassigned drives", groups, 0, 257, kOk, "1:2/1000 2:2/1000 2:2/1000"},
        {"an assigned group: its first LUN", groups, 1, 2, kOk, "L1/256v L1/256v"},
        {"no such group", groups, 9, 1, kNoSuchEntity, ""},
        // The LUN identify refuses the failed drive; the drive identify then takes the group's
        // drives up to it and closes the last one it kept open.
        {"a LUN that cannot be identified: its drives",
         "controller a; controller b; drive 1:0; drive 2:0 state=failed; drive 1:1; "
         "group 1 raid=5 drives=1:0,2:0,1:1; lun 0 group=1 owner=a size=1GB state=degraded",
         0, 1000, kFailure, "1:0/1000 1:0/1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List(c.description, c.stopAt);
        // Through the module's family: these controllers are no P family.
        EXPECT_EQ(RaidSwitch[NameToType("m1")].groupIdentify("m1", c.group, StopAtCall), c.status);
        EXPECT_EQ(Verifies(), c.verifies);
    }

    // An assigned group that holds no LUN.
    standin::ClearRequestLog(array_.dir);
    ComponentRecord empty;
    empty.kind = kKindGroup;
    empty.parms.group.groupKind = kGroupAssigned;
    auto drives = SetOf({{1, 0}});
    std::copy(drives.begin(), drives.end(), empty.contains.drives);
    EXPECT_EQ(IdentifyGroupRecord("m1", empty, StopAtCall), kNoSuchEntity);
    EXPECT_EQ(Verifies(), "");
}

TEST_F(IdentifyTest, ThePFamilySwitchesTheIndicatorsOnUntilStoppedThenOff) {
    const std::string description =
        "controller a model=P190; controller b model=P190; drives 1-2:0-2; "
        "group 1 raid=5 drives=1:0,2:0,1:1; lun 0 group=1 owner=a size=1GB";
    struct Case {
        const char* name;
        Status (*run)();
        const char* on;
    };
    static const Case cases[] = {
        {"drives",
         [] {
             auto drives = SetOf({{1, 0}, {2, 2}});
             return RaidSwitch[NameToType("m1")].pingIndividualDrives("m1", drives.data(),
                                                                      StopAtCall);
         },
         "1:0 2:2"},
        {"a LUN", [] { return RaidSwitch[NameToType("m1")].lunIdentify("m1", 0, StopAtCall); },
         "1:0 1:1 2:0"},
        {"the unassigned drives",
         [] { return RaidSwitch[NameToType("m1")].groupIdentify("m1", 0, StopAtCall); },
         "1:2 2:1 2:2"},
        {"the module", [] { return RaidSwitch[NameToType("m1")].moduleIdentify("m1", StopAtCall); },
         "1:0 1:1 1:2 2:0 2:1 2:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List(description, 5);
        EXPECT_EQ(c.run(), kOk);
        EXPECT_EQ(gCalls, 5);
        EXPECT_EQ(gIndicatorsAtFirstCall, c.on);
        EXPECT_EQ(Indicators(array_.dir), "");
        EXPECT_EQ(Sent(kOpSendDiagnostic), 2u);
        EXPECT_EQ(Verifies(), "");
    }
    // A slot the enclosure lacks: nothing is switched on and the callback is never asked.
    List(description, 5);
    auto missing = SetOf({{5, 1}});
    EXPECT_EQ(T8_PingIndividualDrives("m1", missing.data(), StopAtCall), kFailure);
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(Sent(kOpSendDiagnostic), 0u);
    EXPECT_EQ(T8_LunIdentify("m1", 7, StopAtCall), kNoSuchEntity);
}

}  // namespace
