// The command layer against the emulated array: what a sequence of name-addressed commands really
// sends, as the array's request log shows it.
#include "corelib/cmdcache.h"
#include "corelib/library/families.h"

#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/params.h"
#include "corelib/scsiname.h"
#include "solLib/devio.h"
#include "solLib/output.h"
#include "standin/emu/array_state.h"
#include "standin/host/host.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The names the registered procedures were told, "<all>" for none.
std::vector<std::string> gNotified;
void RecordNotification(const char* module) { gNotified.push_back(module ? module : "<all>"); }

// The default array with controllers of firmware `firmware`.
std::string ArrayWithFirmware(const char* firmware) {
    std::string text = standin::DefaultArrayDescription();
    const std::string from = "controller a\ncontroller b\n";
    text.replace(text.find(from), from.size(),
                 std::string("controller a firmware=") + firmware + "\ncontroller b firmware=" +
                     firmware + "\n");
    return text;
}

class CommandLayerTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        array_ = MakeListedArray("m1");
        SetVirtualServices();
        gNotified.clear();
    }
    // Sets parameter lines beside the home directory.
    void SetParams(const std::string& lines) {
        WriteFile("/etc/raid/vtparams", "System_VtHomeDirectory = /etc/raid\n" + lines);
        ResetVtparamsReadTime();
    }
    std::vector<standin::RequestRecord> Log() { return standin::ReadRequestLog(array_.dir); }
    void Clear() { standin::ClearRequestLog(array_.dir); }
    size_t Sent() { return Log().size(); }
    // The commands that went to drives, or armed one.
    std::vector<standin::RequestRecord> DriveTraffic() {
        std::vector<standin::RequestRecord> out;
        for (auto& r : Log())
            if (!r.drive.empty() || r.Opcode() == kOpSetPassThrough) out.push_back(r);
        return out;
    }

    Status Sense(const char* name, int page, std::uint32_t length, std::uint32_t flags = 0) {
        buffer_.assign(length, 0xEE);
        return SCSI_ModeSense(name, flags, sense_, buffer_.data(), length, 0, page);
    }
    Status Vpd(const char* name, int page, std::uint32_t length, std::uint32_t flags = 0) {
        buffer_.assign(length, 0xEE);
        return SCSI_Inquiry(name, flags, sense_, buffer_.data(), length, 1, page);
    }
    Status Standard(const char* name, std::uint32_t flags = 0, std::uint32_t length = 36) {
        buffer_.assign(length, 0xEE);
        return SCSI_Inquiry(name, flags, sense_, buffer_.data(), length, 0, 0);
    }
    Status Capacity(const char* name, std::uint32_t flags = 0) {
        buffer_.assign(8, 0xEE);
        return SCSI_ReadCapacity(name, flags, sense_, buffer_.data());
    }
    Status Ready(const char* name, std::uint32_t flags) {
        return SCSI_TestUnitReady(name, flags, sense_);
    }
    Status Verify(const char* name, std::uint32_t flags) {
        return SCSI_Verify(name, flags, sense_, 0, 1000, 0);
    }
    bool IsOpen(const std::string& controller, std::uint16_t lun) {
        std::int32_t handle = -1;
        return LookForOpenDevice(controller.c_str(), lun, &handle) == kOk;
    }
    // Runs `body` in a child process, as another process of the host with the same controller
    // list and registry, but without this one's locks, open devices and cached results; its
    // return value is the exit status.
    int InChild(const std::function<int()>& body) {
        pid_t child = ::fork();
        if (child == 0) {
            ResetLunLockState();
            ResetCommandCacheState();
            ResetDeviceIoState();
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ListedArray array_;
    Bytes buffer_;
    std::uint8_t sense_[kSenseLength] = {};
};

TEST_F(CommandLayerTest, RepeatedReadsAreAnsweredFromTheCache) {
    struct Case {
        const char* name;
        std::function<void()> calls;
        size_t sent;
    };
    auto ok = [](Status s) { EXPECT_EQ(s, kOk); };
    const Case cases[] = {
        {"a controller page serves every LUN",
         [&] { ok(Sense("m1.a:0", 0x2C, 114)); ok(Sense("m1.a:2", 0x2C, 114)); }, 1},
        {"a LUN page belongs to its LUN",
         [&] { ok(Sense("m1.a:0", 0x2B, 140)); ok(Sense("m1.a:2", 0x2B, 140)); }, 2},
        {"one all-pages read serves every page of the LUN",
         [&] {
             ok(Sense("m1.a:0", 0x2B, 140));
             ok(Sense("m1.a:0", 0x08, 20));
             ok(Sense("m1.a:0", 0x2E, 72));
             ok(Sense("m1.a:0", 0x2A, 250));
             ok(Sense("m1.a:0", 0x2D, 17));
             ok(Sense("m1.a:0", 0x3A, 264));
             ok(Sense("m1.a:0", 0x2C, 114));
             ok(Sense("m1.a:0", kAllPages, kAllPagesImageSize));
         },
         1},
        {"a page the array lacks is read every time and refreshes the others",
         [&] {
             EXPECT_EQ(Sense("m1.a", 0x01, 64), kDeviceFailure);
             EXPECT_EQ(Sense("m1.a", 0x01, 64), kDeviceFailure);
             ok(Sense("m1.a", 0x2C, 114));
         },
         2},
        {"vital product data is the controller's",
         [&] { ok(Vpd("m1.a", 0xC0, 160)); ok(Vpd("m1.a:2", 0xC0, 160)); ok(Vpd("m1.a", 0xC0, 160)); },
         1},
        {"standard INQUIRY is the LUN's", [&] { ok(Standard("m1.a:0")); ok(Standard("m1.a:0")); ok(Standard("m1.a:2")); }, 2},
        {"READ CAPACITY", [&] { ok(Capacity("m1.b:1")); ok(Capacity("m1.b:1")); }, 1},
        {"diagnostic pages",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 buffer_.assign(16, 0);
                 ok(SCSI_ReceiveDiagnostic("m1.a", 0, sense_, buffer_.data(), 16, 0));
             }
         },
         1},
        {"flag 2 always reads and still stores",
         [&] {
             ok(Sense("m1.b", 0x2C, 114, kScsiNoCache));
             ok(Sense("m1.b", 0x2C, 114, kScsiNoCache));
             ok(Sense("m1.b", 0x2C, 114));
         },
         2},
        {"a stored answer shorter than the asked length does not answer it",
         [&] {
             ok(Vpd("m1.a", 0xC0, 36));
             ok(Vpd("m1.a", 0xC0, 160));
             ok(Vpd("m1.a", 0xC0, 160));
             ok(Vpd("m1.a", 0xC0, 36));
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InvalidateCache(nullptr);
        Clear();
        c.calls();
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(CommandLayerTest, CachedAnswersAreTheBytesTheDeviceGives) {
    struct Read {
        const char* name;
        std::function<Status(std::uint32_t flags)> call;
    };
    const Read reads[] = {
        {"page 0x2C", [&](auto f) { return Sense("m1.b:1", 0x2C, 114, f); }},
        {"page 0x2B", [&](auto f) { return Sense("m1.a:2", 0x2B, 140, f); }},
        {"page 0x2A", [&](auto f) { return Sense("m1.a", 0x2A, 250, f); }},
        {"all-pages image", [&](auto f) { return Sense("m1.b:1", kAllPages, 1144, f); }},
        {"page 0xC2", [&](auto f) { return Vpd("m1.b", 0xC2, 240, f); }},
        {"standard INQUIRY", [&](auto f) { return Standard("m1.a:2", f, 96); }},
        {"READ CAPACITY", [&](auto f) { return Capacity("m1.a:2", f); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        Clear();
        ASSERT_EQ(r.call(kScsiNoCache), kOk);
        const Bytes fromDevice = buffer_;
        ASSERT_EQ(r.call(0), kOk);
        EXPECT_EQ(buffer_, fromDevice);
        EXPECT_EQ(Sent(), 1u);
    }
}

TEST_F(CommandLayerTest, ChangesDropTheModulesResultsAndTellTheRegisteredProcedures) {
    ASSERT_EQ(RegisterCachInvNotifyProc(RecordNotification), kOk);
    auto readBoth = [&] {
        Clear();
        EXPECT_EQ(Sense("m1.a", 0x2C, 114), kOk);
        EXPECT_EQ(Sense("m1.b", 0x2C, 114), kOk);
        return Sent();
    };
    EXPECT_EQ(readBoth(), 2u);
    EXPECT_EQ(readBoth(), 0u);

    // A MODE SELECT through controller B drops both controllers' results.
    ASSERT_EQ(Sense("m1.b", 0x2C, 114), kOk);
    Bytes page = buffer_;
    page[0] = page[1] = 0;
    page[8] &= 0x3F;
    ASSERT_EQ(SCSI_ModeSelect("m1.b", 0, sense_, page.data(), 114, 1, 0), kOk);
    EXPECT_EQ(gNotified, (std::vector<std::string>{"m1"}));
    EXPECT_EQ(readBoth(), 2u);
    // With flag 2 the cache stays as it was.
    ASSERT_EQ(SCSI_ModeSelect("m1.b", kScsiNoCache, sense_, page.data(), 114, 1, 0), kOk);
    EXPECT_EQ(readBoth(), 0u);
    // SEND DIAGNOSTIC drops them whatever its flags.
    ASSERT_EQ(SCSI_SendDiagnostic("m1.a", kScsiNoCache, sense_, nullptr, 0, 0, 0, 0), kOk);
    EXPECT_EQ(readBoth(), 2u);

    // Any name of the module drops the same; another module's results stay.
    const ListedArray other = MakeListedArray("m2", "", "m2", 3, 5, 4, 5);
    ASSERT_EQ(Sense("m2.a", 0x2C, 114), kOk);
    const std::string names[] = {"m1:3", array_.idB + ":1", "m1.a"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        gNotified.clear();
        InvalidateCache(name.c_str());
        EXPECT_EQ(gNotified, (std::vector<std::string>{"m1"}));
        EXPECT_EQ(readBoth(), 2u);
    }
    standin::ClearRequestLog(other.dir);
    EXPECT_EQ(Sense("m2.a", 0x2C, 114), kOk);
    EXPECT_TRUE(standin::ReadRequestLog(other.dir).empty());

    gNotified.clear();
    InvalidateCache(nullptr);
    EXPECT_EQ(gNotified, (std::vector<std::string>{"<all>"}));
    EXPECT_EQ(readBoth(), 2u);
    EXPECT_EQ(Sense("m2.a", 0x2C, 114), kOk);
    EXPECT_EQ(standin::ReadRequestLog(other.dir).size(), 1u);
}

TEST_F(CommandLayerTest, TheNotifyTableTakes32Procedures) {
    EXPECT_EQ(RegisterCachInvNotifyProc(nullptr), kFailure);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(RegisterCachInvNotifyProc(RecordNotification), kOk);
    EXPECT_EQ(RegisterCachInvNotifyProc(RecordNotification), kNoMemory);
    InvalidateCache(nullptr);
    EXPECT_EQ(gNotified.size(), 32u);
}

TEST_F(CommandLayerTest, TheAllPagesImageHoldsEachPageInItsSlot) {
    ASSERT_EQ(Sense("m1.b:1", kAllPages, kAllPagesImageSize), kOk);
    const Bytes image = buffer_;
    EXPECT_EQ(image[8], kAllPages);
    for (const auto& slot : kAllPagesSlots) {
        SCOPED_TRACE(slot.page);
        EXPECT_EQ(Bytes(image.begin() + slot.offset, image.begin() + slot.offset + 8),
                  Bytes(image.begin(), image.begin() + 8));
        const std::uint8_t* page = image.data() + slot.offset + 8;
        EXPECT_EQ(page[0] & 0x3F, slot.page);
        // The slot reads like the reply to a MODE SENSE of that one page.
        const std::uint32_t length = 8u + page[1] + 2u;
        ASSERT_EQ(Sense("m1.b:1", slot.page, length), kOk);
        EXPECT_EQ(Bytes(buffer_.begin() + 8, buffer_.end()), Bytes(page, page + page[1] + 2));
    }

    // A page missing from the reply leaves its slot zero; asked for itself it is status 7.
    InvalidateCache(nullptr);
    ArmFault(array_.dir, "nopage page=0x2e");
    ASSERT_EQ(Sense("m1.b:1", kAllPages, kAllPagesImageSize), kOk);
    EXPECT_EQ(std::count(buffer_.begin() + 540, buffer_.begin() + 540 + 72, 0), 72);
    ArmFault(array_.dir, "nopage page=0x2c");
    EXPECT_EQ(Sense("m1.b", 0x2C, 114, kScsiNoCache), kDeviceFailure);
}

TEST_F(CommandLayerTest, TheSplitNeverLeavesTheReply) {
    // A header claiming far more than the reply holds: the walk stops at the buffer's end, and
    // every page that is there is taken.
    ArmFault(array_.dir, "length length=65535");
    EXPECT_EQ(Sense("m1.a:0", 0x3A, 264), kOk);
    Clear();
    EXPECT_EQ(Sense("m1.a:0", 0x2B, 140), kOk);
    EXPECT_EQ(Sense("m1.a:0", 0x3A, 264), kOk);
    EXPECT_EQ(Sent(), 0u);

    // A header whose end falls inside the last page (0x3A, bytes 573-828 of the reply): that page
    // is neither answered nor stored; the pages before it are.
    InvalidateCache(nullptr);
    ArmFault(array_.dir, "length length=598");
    EXPECT_EQ(Sense("m1.a:0", 0x3A, 264), kDeviceFailure);
    Clear();
    EXPECT_EQ(Sense("m1.a:0", 0x2E, 72), kOk);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(Sense("m1.a:0", 0x3A, 264), kOk);
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(CommandLayerTest, DevicesStayOpenAsTheFlagsSay) {
    const std::string a = array_.idA;
    // Flag 1 leaves the device open; the next command for it without flag 1 closes it, even one
    // answered from the cache.
    ASSERT_EQ(Standard("m1.a:0", kScsiLeaveOpen), kOk);
    EXPECT_TRUE(IsOpen(a, 0));
    Clear();
    ASSERT_EQ(Standard("m1.a:0"), kOk);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_FALSE(IsOpen(a, 0));
    // A command that fails closes it too.
    ArmFault(array_.dir, "check opcode=0 key=4");
    EXPECT_EQ(Ready("m1.a:0", kScsiLeaveOpen), kCheckCondition);
    EXPECT_FALSE(IsOpen(a, 0));

    // Flag 8 keeps it until a command with flag 16 and without flag 1.
    Clear();
    ASSERT_EQ(Ready("m1.a:0", kScsiKeepOpen), kOk);
    ASSERT_EQ(Ready("m1.a:0", 0), kOk);
    EXPECT_TRUE(IsOpen(a, 0));
    ASSERT_EQ(Ready("m1.a:0", kScsiAllowClose | kScsiLeaveOpen), kOk);
    EXPECT_TRUE(IsOpen(a, 0));
    ASSERT_EQ(Ready("m1.a:0", kScsiAllowClose), kOk);
    EXPECT_FALSE(IsOpen(a, 0));
    EXPECT_EQ(Sent(), 4u);

    // An exclusive open keeps every other process off the LUN while it stays open.
    const std::string lun0 = a + ":0";
    auto otherProcessOpens = [&] {
        return InChild([&] {
            std::int32_t handle = -1;
            return DevOpen(lun0.c_str(), 0, &handle) == kOk ? 0 : 1;
        });
    };
    ASSERT_EQ(Ready("m1.a:0", kScsiExclusive | kScsiLeaveOpen), kOk);
    EXPECT_EQ(otherProcessOpens(), 1);
    ASSERT_EQ(Ready("m1.a:0", 0), kOk);
    EXPECT_EQ(otherProcessOpens(), 0);
    // As the command layer reuses any listed device, an exclusive command finds a device left
    // open shared and goes out on it without an exclusive open.
    ASSERT_EQ(Ready("m1.a:0", kScsiLeaveOpen), kOk);
    ASSERT_EQ(Ready("m1.a:0", kScsiExclusive | kScsiLeaveOpen), kOk);
    EXPECT_EQ(otherProcessOpens(), 0);
    ASSERT_EQ(Ready("m1.a:0", 0), kOk);
}

// ---- Drive commands ------------------------------------------------------------------------------

class DriveRoadTest : public CommandLayerTest {
protected:
    // Replaces the array by one whose controllers run `firmware`, with these parameter lines.
    void Rebuild(const char* firmware, const std::string& params, const std::string& name) {
        RecreateHost(testsupport::TestHostOptions());
        SetParams(params);
        array_ = MakeListedArray(name, ArrayWithFirmware(firmware));
        SetVirtualServices();
    }
};

TEST_F(DriveRoadTest, TheCapabilityChoosesTheRoad) {
    struct Case {
        const char* name;
        const char* firmware;
        const char* enabled;  // System_SafePassThroughEnabled; null: not set
        bool wrapped;
    };
    const Case cases[] = {
        {"firmware 2.3.0 or later wraps", "03.01.02.05", nullptr, true},
        {"older firmware arms", "02.02.09.00", nullptr, false},
        {"the parameter turns wrapping off", "03.01.02.05", "FALSE", false},
        {"the parameter turns it on", "02.02.09.00", "TRUE", true},
        {"only TRUE as written", "03.01.02.05", "true", false},
    };
    const Bytes inquiry{0x12, 0, 0, 0, 112, 0};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string params = "System_SafePassThroughLun = 2\n";
        if (c.enabled) params += std::string("System_SafePassThroughEnabled = ") + c.enabled + "\n";
        Rebuild(c.firmware, params, "road" + std::to_string(n++));
        // Drive 1:0 is location 1 (SCSI id 0 x 16 + channel 1).
        ASSERT_EQ(Standard("m1%1", 0, 112), kOk);
        EXPECT_EQ(std::string(buffer_.begin() + 8, buffer_.begin() + 15), "SEAGULL");
        auto drive = DriveTraffic();
        if (c.wrapped) {
            ASSERT_EQ(drive.size(), 1u);
            Bytes expect(12, 0);
            expect[0] = 0xBE;
            expect[1] = 0x10;
            std::copy(inquiry.begin(), inquiry.end(), expect.begin() + 2);
            EXPECT_EQ(drive[0].cdb, expect);
            EXPECT_EQ(drive[0].drive, "1:0");
        } else {
            // SET PASS THROUGH on the safe pass-through LUN, then the INQUIRY itself, under a
            // transient lock that is gone again.
            ASSERT_EQ(drive.size(), 2u);
            // Direction 3 (in) below the LUN bits of LUN 2; channel 1, SCSI id 0; 112 bytes.
            EXPECT_EQ(drive[0].cdb, (Bytes{0x14, 0x40 | 3, 0x10, 0, 112, 0}));
            EXPECT_EQ(drive[0].node, "c1t5d2s0");
            EXPECT_EQ(drive[1].cdb[0], kOpInquiry);
            EXPECT_EQ(drive[1].drive, "1:0");
            EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), "");
        }
        // The reply is the drive's: the same INQUIRY again is answered from the cache.
        Clear();
        ASSERT_EQ(Standard("m1%1", 0, 112), kOk);
        EXPECT_TRUE(DriveTraffic().empty());
    }
}

TEST_F(DriveRoadTest, EveryDriveCommandReachesItsDriveByBothRoads) {
    for (const char* firmware : {"03.01.02.05", "02.02.09.00"}) {
        SCOPED_TRACE(firmware);
        Rebuild(firmware, "System_SafePassThroughLun = 0\n", firmware[1] == '3' ? "w" : "a");
        // Drive 2:1 is location 18.
        ASSERT_EQ(Capacity("m1%18"), kOk);
        EXPECT_EQ(buffer_, (Bytes{0x01, 0x0F, 0x33, 0xD3, 0, 0, 2, 0}));
        ASSERT_EQ(Vpd("m1%18", 0x80, 36), kOk);
        EXPECT_EQ(std::string(buffer_.begin() + 4, buffer_.begin() + 6), "SN");
        EXPECT_EQ(Verify("m1%18", 0), kOk);
        // No drive at channel 3: the drive does not answer.
        EXPECT_EQ(Standard("m1%3", 0, 112), kCheckCondition);
        EXPECT_EQ(sense_[12], 0x25);
        auto traffic = DriveTraffic();
        ASSERT_FALSE(traffic.empty());
        EXPECT_EQ(traffic.back().drive, "3:0");
        traffic.pop_back();
        for (const auto& r : traffic) {
            if (r.Opcode() != kOpSetPassThrough) {
                EXPECT_EQ(r.drive, "2:1");
            }
        }
    }
}

TEST_F(DriveRoadTest, ADriveNamedWithALunGoesThroughThatLunWithoutALock) {
    Rebuild("02.02.09.00", "", "lun");
    // No safe pass-through LUN is needed: the name gives the LUN.
    ASSERT_EQ(Standard("m1%1:0", 0, 112), kOk);
    auto drive = DriveTraffic();
    ASSERT_EQ(drive.size(), 2u);
    EXPECT_EQ(drive[0].node, "c1t5d0s0");
    EXPECT_EQ(drive[1].drive, "1:0");
}

TEST_F(DriveRoadTest, WithoutTheSafePassThroughLunNothingGoesToTheDrive) {
    for (const char* params : {"", "System_SafePassThroughLun = -1\n",
                               "System_SafePassThroughLun = none\n"}) {
        SCOPED_TRACE(params);
        Rebuild("02.02.09.00", params, std::string("none") + std::to_string(std::strlen(params)));
        EXPECT_EQ(Standard("m1%1", 0, 112), kNoSafePassThroughLun);
        EXPECT_TRUE(DriveTraffic().empty());
        bool printed = false;
        for (const auto& r : standin::ReadSysLog(root_))
            printed = printed || r.text.find("System_SafePassThroughLun") != std::string::npos;
        EXPECT_TRUE(printed);
    }
}

TEST_F(DriveRoadTest, AKeptDriveDeviceHoldsTheLockAgainstOtherProcesses) {
    Rebuild("02.02.09.00", "System_SafePassThroughLun = 2\n", "keep");
    const std::string lockLine = "7AB700010005~2~2~" + array_.idA + "\n";
    // The identify loop's VERIFY commands: kept open and not from the cache, then closed.
    ASSERT_EQ(Verify("m1%1", kScsiKeepOpen | kScsiNoCache), kOk);
    EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), lockLine);
    EXPECT_TRUE(IsOpen(array_.idA, 2));

    // Another process's drive command on the same road waits for the lock and gives up; it sends
    // nothing.
    Clear();
    const auto waited = InChild([&] {
        const auto before = standin::VirtualSecondsSlept();
        if (Verify("m1%1", 0) != kLunLocked) return 1;
        return standin::VirtualSecondsSlept() - before == kLunLockPolls ? 0 : 2;
    });
    EXPECT_EQ(waited, 0);
    EXPECT_TRUE(DriveTraffic().empty());

    ASSERT_EQ(Verify("m1%1", kScsiKeepOpen | kScsiNoCache), kOk);
    ASSERT_EQ(Verify("m1%1", kScsiAllowClose | kScsiNoCache), kOk);
    EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), "");
    EXPECT_FALSE(IsOpen(array_.idA, 2));
    EXPECT_EQ(InChild([&] { return Verify("m1%1", 0) == kOk ? 0 : 1; }), 0);
    // Two commands per VERIFY: SET PASS THROUGH and the VERIFY itself.
    EXPECT_EQ(DriveTraffic().size(), 6u);
}

TEST_F(DriveRoadTest, ADriveCommandLeavesTheCallersExclusiveLockInPlace) {
    Rebuild("02.02.09.00", "System_SafePassThroughLun = 2\n", "own");
    const std::string lockLine = "7AB700010005~2~1~" + array_.idA + "\n";
    ASSERT_EQ(LockLun(array_.idA.c_str(), 2, kLunLockExclusive), kOk);
    ASSERT_EQ(Verify("m1%1", 0), kOk);
    EXPECT_EQ(DriveTraffic().size(), 2u);
    EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), lockLine);
    EXPECT_EQ(InChild([&] {
                  return LockLun(array_.idA.c_str(), 2, kLunLockTransient) == kLunLockHeld ? 0 : 1;
              }),
              0);
    EXPECT_EQ(UnlockLun(array_.idA.c_str(), 2), kOk);
    EXPECT_EQ(ReadFile("/etc/raid/lunlocks"), "");
}

}  // namespace
