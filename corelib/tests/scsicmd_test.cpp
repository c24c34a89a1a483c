// The SCSI command builders, sent to the emulated array by handle and by name, and the MODE
// SELECT slots shared by the processes of a host.
#include "corelib/scsicmd.h"
#include "corelib/scsiname.h"

#include "corelib/changes.h"
#include "corelib/registry.h"
#include "solLib/devio.h"
#include "solLib/output.h"
#include "standin/host/host.h"
#include "standin/seam/host_platform.h"
#include "tests/support/array_support.h"
#include "tests/support/tables.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

// The last logged command with this operation code (an empty record when there is none).
standin::RequestRecord LastWithOpcode(const std::vector<standin::RequestRecord>& log,
                                      std::uint8_t opcode) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (!it->cdb.empty() && it->cdb[0] == opcode) return *it;
    return {};
}

using Bytes = std::vector<std::uint8_t>;

// Limits the size of the files this process writes, for the holder's time; a write beyond the
// limit fails (EFBIG) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

class ScsiBuilderTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        array_ = MakeListedArray("m1");
    }
    std::vector<standin::RequestRecord> Log() { return standin::ReadRequestLog(array_.dir); }
    std::string Count(const std::string& module = "m1") {
        std::string text = ReadFile("/etc/raid/locks/" + module + ".lock");
        return text.substr(0, text.find('\0'));
    }
    // Reads page 0x2C of a controller and turns it into MODE SELECT data.
    Bytes PageForSelect(const char* name) {
        Bytes page(114, 0);
        EXPECT_EQ(SCSI_ModeSense(name, kScsiNoCache, sense_, page.data(), 114, 0, 0x2C), kOk);
        page[0] = page[1] = 0;
        page[8] &= 0x3F;
        return page;
    }

    ListedArray array_;
    std::uint8_t sense_[kSenseLength] = {};
};

TEST_F(ScsiBuilderTest, BothFamiliesSendTheBytesOfEachCommand) {
    std::int32_t handle = -1;
    ASSERT_EQ(DevOpen(array_.idA.c_str(), 0, &handle), kOk);
    Bytes buffer(4096);
    using HandleCall = std::function<Status(std::int32_t, std::uint8_t*, std::uint8_t*)>;
    using NameCall = std::function<Status(const char*, std::uint8_t*, std::uint8_t*)>;
    struct Case {
        const char* name;
        HandleCall byHandle;
        NameCall byName;
        Bytes cdb;
        size_t length;
        const char* direction;
        std::function<void(std::uint8_t*)> prepare = nullptr;
        Bytes nameCdb = {};  // what the name family sends when it differs
        size_t nameLength = 0;
    };
    const std::vector<Case> cases = {
        {"inquiry cuts its length to 8 bits",
         [](auto h, auto s, auto b) { return Inquiry(h, s, b, 300, 1, 0xC0); },
         [](auto n, auto s, auto b) { return SCSI_Inquiry(n, 0, s, b, 300, 1, 0xC0); },
         {0x12, 0x01, 0xC0, 0, 44, 0}, 44, "in"},
        {"evpd 2 is no evpd", [](auto h, auto s, auto b) { return Inquiry(h, s, b, 36, 2, 0); },
         [](auto n, auto s, auto b) { return SCSI_Inquiry(n, 0, s, b, 36, 2, 0); },
         {0x12, 0x00, 0x00, 0, 36, 0}, 36, "in"},
        {"read capacity", [](auto h, auto s, auto b) { return ReadCapacity(h, s, b); },
         [](auto n, auto s, auto b) { return SCSI_ReadCapacity(n, 0, s, b); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, "in"},
        {"asynchronous event sense",
         [](auto h, auto, auto b) { return RequestAenSense(h, b, 18); },
         [](auto n, auto, auto b) { return SCSI_RequestAenSense(n, 0, b, 18); },
         {0x03, 0x08, 0, 0, 18, 0}, 18, "in"},
        // By name every MODE SENSE reads all pages, current values, into 4096 bytes.
        {"mode sense", [](auto h, auto s, auto b) { return ModeSense(h, s, b, 114, 1, 0x2C); },
         [](auto n, auto s, auto b) { return SCSI_ModeSense(n, 0, s, b, 114, 1, 0x2C); },
         {0x5A, 0x08, 0x6C, 0, 0, 0, 0, 0, 114, 0}, 114, "in", nullptr,
         {0x5A, 0x08, 0x3F, 0, 0, 0, 0, 0x10, 0x00, 0}, 4096},
        {"parity repair takes its length from the list",
         [](auto h, auto s, auto b) { return RepairParity(h, s, b); },
         [](auto n, auto s, auto b) { return SCSI_RepairParity(n, 0, s, b); },
         {0x06, 0, 0, 0, 0, 0}, 8, "out", [](std::uint8_t* b) { b[2] = 0, b[3] = 4; }},
        {"verify with the vendor bit",
         [](auto h, auto s, auto) { return Verify(h, s, 0x00010203, 0x0405, 1); },
         [](auto n, auto s, auto) { return SCSI_Verify(n, 0, s, 0x00010203, 0x0405, 1); },
         {0x2F, 0x08, 0x00, 0x01, 0x02, 0x03, 0, 0x04, 0x05, 0}, 0, "none"},
        {"mode select",
         [](auto h, auto s, auto b) { return ModeSelect(h, s, b, 114, 1, 1); },
         [](auto n, auto s, auto b) { return SCSI_ModeSelect(n, 0, s, b, 114, 1, 1); },
         {0x55, 0x11, 0, 0, 0, 0, 0, 0, 114, 0}, 114, "out"},
        {"format unit", [](auto h, auto s, auto) { return FormatUnit(h, s); },
         [](auto n, auto s, auto) { return SCSI_FormatUnit(n, 0, s); },
         {0x04, 0, 0, 0, 0, 0}, 0, "none"},
        {"read buffer",
         [](auto h, auto s, auto b) { return ReadBuffer(h, s, b, 64, 0x10, 2, 0xEF); },
         [](auto n, auto s, auto b) { return SCSI_ReadBuffer(n, 0, s, b, 64, 0x10, 2, 0xEF); },
         {0x3C, 0x02, 0xEF, 0, 0, 0x10, 0, 0, 64, 0}, 64, "in"},
        {"write buffer with the vendor bit",
         [](auto h, auto s, auto b) { return WriteBuffer(h, s, b, 4, 52, 1, 2, 0xEF); },
         [](auto n, auto s, auto b) { return SCSI_WriteBuffer(n, 0, s, b, 4, 52, 1, 2, 0xEF); },
         {0x3B, 0x0A, 0xEF, 0, 0, 52, 0, 0, 4, 0}, 4, "out"},
        {"read(10)", [](auto h, auto s, auto b) { return Read10(h, s, b, 2, 1); },
         [](auto n, auto s, auto b) { return SCSI_Read10(n, 0, s, b, 2, 1); },
         {0x28, 0, 0, 0, 0, 2, 0, 0, 1, 0}, 512, "in"},
        {"write(10)", [](auto h, auto s, auto b) { return Write10(h, s, b, 2, 1); },
         [](auto n, auto s, auto b) { return SCSI_Write10(n, 0, s, b, 2, 1); },
         {0x2A, 0, 0, 0, 0, 2, 0, 0, 1, 0}, 512, "out"},
        {"test unit ready", [](auto h, auto s, auto) { return TestUnitReady(h, s); },
         [](auto n, auto s, auto) { return SCSI_TestUnitReady(n, 0, s); },
         {0x00, 0, 0, 0, 0, 0}, 0, "none"},
        {"log sense",
         [](auto h, auto s, auto b) { return LogSense(h, s, b, 64, 1, 1, 1, 0, 0x0102); },
         [](auto n, auto s, auto b) { return SCSI_LogSense(n, 0, s, b, 64, 1, 1, 1, 0, 0x0102); },
         {0x4D, 0x03, 0x40, 0, 0, 0x01, 0x02, 0, 64, 0}, 64, "in"},
        {"log select", [](auto h, auto s, auto b) { return LogSelect(h, s, b, 4, 1, 0, 3); },
         [](auto n, auto s, auto b) { return SCSI_LogSelect(n, 0, s, b, 4, 1, 0, 3); },
         {0x4C, 0x02, 0xC0, 0, 0, 0, 0, 0, 4, 0}, 4, "out"},
        {"receive diagnostic",
         [](auto h, auto s, auto b) { return ReceiveDiagnostic(h, s, b, 16, 0); },
         [](auto n, auto s, auto b) { return SCSI_ReceiveDiagnostic(n, 0, s, b, 16, 0); },
         {0x1C, 0x01, 0x00, 0, 16, 0}, 16, "in"},
        {"send diagnostic with a page",
         [](auto h, auto s, auto b) { return SendDiagnostic(h, s, b, 4, 1, 0, 0); },
         [](auto n, auto s, auto b) { return SCSI_SendDiagnostic(n, 0, s, b, 4, 1, 0, 0); },
         {0x1D, 0x10, 0, 0, 4, 0}, 4, "out"},
        {"send diagnostic self-test",
         [](auto h, auto s, auto b) { return SendDiagnostic(h, s, b, 4, 0, 7, 2); },
         [](auto n, auto s, auto b) { return SCSI_SendDiagnostic(n, 0, s, b, 4, 0, 7, 2); },
         {0x1D, 0x04, 0, 0, 0, 0x80}, 0, "none"},
        // Last: it arms the handle's next command for the drive.
        {"set pass through", [](auto h, auto s, auto) { return SetPassThrough(h, s, 2, 3, 3, 36); },
         [](auto n, auto s, auto) { return SCSI_SetPassThrough(n, 0, s, 2, 3, 3, 36); },
         {0x14, 0x03, 0x23, 0, 36, 0}, 0, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepare = [&] {
            std::fill(buffer.begin(), buffer.end(), 0);
            if (c.prepare) c.prepare(buffer.data());
            if (c.cdb[0] == kOpModeSelect) {
                Bytes page = PageForSelect("m1.a");
                std::copy(page.begin(), page.end(), buffer.begin());
            }
        };
        prepare();
        standin::ClearRequestLog(array_.dir);
        EXPECT_EQ(c.byHandle(handle, sense_, buffer.data()), kOk);
        prepare();
        EXPECT_EQ(c.byName("m1.a", sense_, buffer.data()), kOk);
        auto log = Log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front().cdb, c.cdb);
        EXPECT_EQ(log.front().length, c.length);
        // The name family's command is the last one of its opcode: a command that changes the
        // module is followed by the label write that signals the change.
        const Bytes& nameCdb = c.nameCdb.empty() ? c.cdb : c.nameCdb;
        const auto byName = LastWithOpcode(log, nameCdb[0]);
        EXPECT_EQ(byName.cdb, nameCdb);
        EXPECT_EQ(byName.length, c.nameCdb.empty() ? c.length : c.nameLength);
        for (const auto& r : {log.front(), byName}) {
            EXPECT_EQ(r.direction, c.direction);
            EXPECT_EQ(r.controller, 0);
        }
    }
    // The fast format has no handle twin.
    standin::ClearRequestLog(array_.dir);
    EXPECT_EQ(SCSI_FastFormatUnit("m1.a", 0, sense_), kOk);
    EXPECT_EQ(LastWithOpcode(Log(), 0x04).cdb, (Bytes{0x04, 0, 0xFF, 0, 0, 0}));
    DevClose(handle);
}

TEST_F(ScsiBuilderTest, RepliesShorterThanTheBufferLeaveZerosAndAHeaderAloneIs43) {
    std::int32_t h = -1;
    ASSERT_EQ(DevOpen(array_.idA.c_str(), 0, &h), kOk);
    Bytes buffer(200, 0xAA);
    EXPECT_EQ(ModeSense(h, sense_, buffer.data(), 200, 0, 0x2C), kOk);
    EXPECT_EQ(buffer[10], array_.idA[0]);
    EXPECT_EQ(std::count(buffer.begin() + 114, buffer.end(), 0), 86);
    ArmFault(array_.dir, "header");
    EXPECT_EQ(ModeSense(h, sense_, buffer.data(), 200, 0, 0x2C), kModeSenseHeaderOnly);
    ArmFault(array_.dir, "header");
    EXPECT_EQ(ModeSense(h, sense_, buffer.data(), 200, 0, kAllPages), kModeSenseHeaderOnly);
    EXPECT_EQ(std::count(buffer.begin() + 8, buffer.end(), 0), 192);

    // LOG SENSE of the supported pages: the page length field says where the reply ends.
    Bytes log(64, 0xAA);
    EXPECT_EQ(LogSense(h, sense_, log.data(), 64, 0, 0, 1, 0, 0), kOk);
    EXPECT_EQ(log[3], 1);
    EXPECT_EQ(std::count(log.begin() + 5, log.end(), 0), 59);
    DevClose(h);

    // By name every MODE SENSE reads all pages: a reply cut to its header lacks the page (7).
    // The all-pages image comes back untouched: its last slot (page 0x2D) lies beyond the end
    // its header gives, and is not cleared.
    ArmFault(array_.dir, "header");
    EXPECT_EQ(SCSI_ModeSense("m1.b", 0, sense_, buffer.data(), 200, 0, 0x2C), kDeviceFailure);
    Bytes image(1144, 0xAA);
    EXPECT_EQ(SCSI_ModeSense("m1.a", 0, sense_, image.data(), 1144, 0, kAllPages), kOk);
    EXPECT_LT((image[0] << 8 | image[1]) + 2, 876);
    EXPECT_EQ(image[8], kAllPages);
    EXPECT_EQ(image[876 + 8], 0x2D);
}

TEST_F(ScsiBuilderTest, ModeSenseTriesTheOtherControllerForPagesBothCanAnswer) {
    Bytes buffer(250);
    struct Case {
        const char* name;
        int page;
        const char* device;
        std::vector<int> controllers;  // of the commands sent
        Status status;
    };
    const Case cases[] = {
        {"drive page", 0x2A, "m1.a", {0, 1}, kOk},
        {"LUN page with its LUN", 0x2B, "m1.a:0", {0, 1}, kOk},
        {"redundant-controller page is not", 0x2C, "m1.a", {0}, kCheckCondition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::ClearRequestLog(array_.dir);
        // The command layer reads every page as part of the all-pages reply.
        ArmFault(array_.dir, "check key=5 asc=0x24 controller=a opcode=0x5a page=0x3f");
        EXPECT_EQ(SCSI_ModeSense(c.device, kScsiNoCache, sense_, buffer.data(), 250, 0, c.page),
                  c.status);
        std::vector<int> controllers;
        for (const auto& r : Log()) controllers.push_back(r.controller);
        EXPECT_EQ(controllers, c.controllers);
        // A LUN named by the caller is asked of the other controller too.
        if (std::strchr(c.device, ':') != nullptr) {
            EXPECT_EQ(Log().back().lun, Log().front().lun);
        }
    }
    // A module with one controller: the first failure comes back.
    RecreateHost(testsupport::TestHostOptions());
    array_ = MakeListedArray("m2", "controller a; lun 0", "solo", 3, 1);
    ArmFault(array_.dir, "check key=5 asc=0x24 opcode=0x5a");
    EXPECT_EQ(SCSI_ModeSense("solo", 0, sense_, buffer.data(), 250, 0, 0x2A), kCheckCondition);
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(ScsiBuilderTest, ModeSelectMovesOwnershipUnderTheModulesSlot) {
    Bytes page = PageForSelect("m1.b");
    EXPECT_EQ(page[48], 2);  // LUN 0 belongs to A
    page[48] = 0x81;
    EXPECT_EQ(SCSI_ModeSelect("m1.b", kScsiNoCache, sense_, page.data(), 114, 0, 0), kOk);
    EXPECT_EQ(Model(array_.dir).luns[0].owner, 1);
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(ModeSelectSlots().requestDepth, 0);

    // Exclusive: TEST UNIT READY first; a reservation conflict there stops the MODE SELECT and
    // still gives the slot back.
    standin::ClearRequestLog(array_.dir);
    ArmFault(array_.dir, "conflict opcode=0");
    EXPECT_EQ(SCSI_ModeSelect("m1.b", kScsiExclusive, sense_, page.data(), 114, 0, 0),
              kReservationConflict);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].Opcode(), kOpTestUnitReady);
    EXPECT_EQ(Count(), "1");
    // Any other failure of TEST UNIT READY does not stop it.
    standin::ClearRequestLog(array_.dir);
    ArmFault(array_.dir, "check opcode=0 key=3");
    EXPECT_EQ(SCSI_ModeSelect("m1.b", kScsiExclusive, sense_, page.data(), 114, 0, 0), kOk);
    EXPECT_EQ(Log().back().Opcode(), kOpModeSelect);

    // Another process's transient lock on the LUN the wait looks at, never released: 23 after
    // the wait, nothing sent.
    standin::ClearRequestLog(array_.dir);
    WriteFile("/etc/raid/lunlocks", "7AB700020005~1~2~" + array_.idB + "\n");
    EXPECT_EQ(SCSI_ModeSelect(array_.idB.c_str(), 0, sense_, page.data(), 114, 0, 0), kLunLocked);
    EXPECT_TRUE(Log().empty());
}

TEST_F(ScsiBuilderTest, FormatUnitReturnsTheCommandsStatus) {
    // The label cannot carry the change, so every signal of it goes to the time-stamp ring as a
    // record of its own (a label written twice within a second would show only one).
    ASSERT_EQ(InitConfigStamp(), kOk);
    ArmFault(array_.dir, "check opcode=0x3b times=always");
    const std::int32_t ringBefore = Changes().CurSeekLocation;
    ArmFault(array_.dir, "check opcode=4 key=3 asc=0x31");
    EXPECT_EQ(SCSI_FormatUnit("m1:0", 0, sense_), kCheckCondition);
    EXPECT_EQ(sense_[12], 0x31);
    // The failed format still signalled the change before and after the command.
    EXPECT_EQ(Changes().CurSeekLocation - ringBefore,
              static_cast<std::int32_t>(2 * kTimeStampRecordSize));
    EXPECT_EQ(SCSI_FormatUnit("nobody", 0, sense_), kNoSuchEntity);
}

TEST_F(ScsiBuilderTest, SlotsCountInTheModulesFileAndNestWithinAProcess) {
    EXPECT_FALSE(std::filesystem::exists(Real("/etc/raid/locks/m1.lock")));
    ASSERT_EQ(RequestOneModeSelTask("m1"), kOk);
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(std::filesystem::status(Real("/etc/raid/locks/m1.lock")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadFile("/etc/raid/locks/m1.lock").size(), 10u);
    // Nested requests, for this module by another name or for any module, take nothing.
    ASSERT_EQ(RequestOneModeSelTask((array_.idB + ":1").c_str()), kOk);
    EXPECT_EQ(ModeSelectSlots().requestDepth, 2);
    EXPECT_EQ(ReleaseOneModeSelTask("m1.b"), kOk);
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(ReleaseOneModeSelTask("m1"), kOk);
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(ModeSelectSlots().requestDepth, 0);

    // A release without a request gives nothing back and leaves the depth at 0.
    EXPECT_EQ(ReleaseOneModeSelTask("m1"), kOk);
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(ModeSelectSlots().requestDepth, 0);

    // A release that fails still ends the request: the next request takes a slot again.
    ASSERT_EQ(RequestOneModeSelTask("m1"), kOk);
    EXPECT_EQ(ReleaseOneModeSelTask("no-such-module"), kNoSuchEntity);
    EXPECT_EQ(ModeSelectSlots().requestDepth, 0);
    WriteFile("/etc/raid/locks/m1.lock", "1");
    ASSERT_EQ(RequestOneModeSelTask("m1"), kOk);
    EXPECT_EQ(Count(), "0");
    ReleaseOneModeSelTask("m1");

    // Content that is not a number counts as an empty file.
    WriteFile("/etc/raid/locks/m1.lock", "junk");
    ASSERT_EQ(RequestOneModeSelTask("m1"), kOk);
    EXPECT_EQ(Count(), "0");
    ReleaseOneModeSelTask("m1");
    EXPECT_EQ(Count(), "1");
}

TEST_F(ScsiBuilderTest, ACountThatCannotBeWrittenTakesNoSlotAndGivesNoneBack) {
    const std::string taken = std::string("0") + std::string(9, '\0');
    // No byte written, or only the first four of the record.
    for (rlim_t limit : {0, 4}) {
        SCOPED_TRACE(limit);
        WriteFile("/etc/raid/locks/m1.lock", "");
        {
            FileSizeLimit full(limit);
            EXPECT_EQ(RequestOneModeSelTask("m1"), kLockFileError);
        }
        EXPECT_EQ(ModeSelectSlots().requestDepth, 0);
        EXPECT_EQ(ReadFile("/etc/raid/locks/m1.lock"), "") << "the slot is still free";

        ASSERT_EQ(RequestOneModeSelTask("m1"), kOk);
        EXPECT_EQ(ReadFile("/etc/raid/locks/m1.lock"), taken);
        ASSERT_EQ(RequestOneModeSelTask("m1"), kOk);
        {
            FileSizeLimit full(limit);
            // A nested release changes no count: it ends all the same.
            EXPECT_EQ(ReleaseOneModeSelTask("m1"), kOk);
            EXPECT_EQ(ModeSelectSlots().requestDepth, 1);
            EXPECT_EQ(ReleaseOneModeSelTask("m1"), kLockFileError);
        }
        EXPECT_EQ(ModeSelectSlots().requestDepth, 1) << "the slot is still this process's";
        EXPECT_EQ(ReadFile("/etc/raid/locks/m1.lock"), taken);
        EXPECT_EQ(ReleaseOneModeSelTask("m1"), kOk);
        EXPECT_EQ(ModeSelectSlots().requestDepth, 0);
        EXPECT_EQ(Count(), "1");
    }
}

TEST_F(ScsiBuilderTest, ModuleNamesNeverLeadOutOfTheLockDirectory) {
    testsupport::RegisterModule("lab disk", "X1", 1, "", 0);
    testsupport::RegisterModule("../escape", "X2", 1, "", 0);
    testsupport::RegisterModule("a/b", "X3", 1, "", 0);
    EXPECT_EQ(RequestOneModeSelTask("lab disk.a"), kOk);
    EXPECT_TRUE(std::filesystem::exists(Real("/etc/raid/locks/lab_disk.lock")));
    ReleaseOneModeSelTask("lab disk");
    for (const char* name : {"../escape", "X2", "a/b", "X3"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(RequestOneModeSelTask(name), kOk);
        EXPECT_EQ(ModeSelectSlots().requestDepth, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(Real("/etc/raid/escape.lock")));
    EXPECT_FALSE(std::filesystem::exists(Real("/etc/raid/locks/a")));
    char path[64];
    EXPECT_EQ(ModeSelectLockFile("..", path, sizeof path), kFailure);
    EXPECT_EQ(ModeSelectLockFile("", path, sizeof path), kFailure);
}

TEST_F(ScsiBuilderTest, ATakenSlotMakesOthersPollAndGiveUpAfter251Seconds) {
    // A process that ended while holding the slot left "0" behind.
    WriteFile("/etc/raid/locks/m1.lock", std::string("0") + std::string(9, '\0'));
    const auto slept = standin::VirtualSecondsSlept();
    EXPECT_EQ(RequestOneModeSelTask("m1"), kLunLocked);
    EXPECT_EQ(standin::VirtualSecondsSlept() - slept, 251u);
    EXPECT_EQ(ModeSelectSlots().requestDepth, 0);
    bool logged = false;
    for (const auto& r : standin::ReadSysLog(root_))
        logged = logged ||
                 r.text == CatalogText(1454, "The message definition file was not found.\n");
    EXPECT_TRUE(logged);
    // MODE SELECT by name is not sent then.
    standin::ClearRequestLog(array_.dir);
    Bytes page(114);
    EXPECT_EQ(SCSI_ModeSelect("m1.a", 0, sense_, page.data(), 114, 0, 0), kLunLocked);
    EXPECT_TRUE(Log().empty());
}

TEST_F(ScsiBuilderTest, ASecondProcessWaitsForTheFirstToRelease) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The holder lets go only once this process has waited a first time.
    const pid_t self = ::getpid();
    const int sleepsBefore = SleepsOf(self);
    HoldSleepsFrom(sleepsBefore + 1);
    pid_t child = ::fork();
    if (child == 0) {
        char c = RequestOneModeSelTask("m1") == kOk ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
        testsupport::WaitUntil([&] { return SleepsOf(self) > sleepsBefore; });
        ReleaseOneModeSelTask("m1");
        LiftSleepGate();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    const auto slept = standin::VirtualSecondsSlept();
    EXPECT_EQ(RequestOneModeSelTask("m1"), kOk);
    EXPECT_GT(standin::VirtualSecondsSlept() - slept, 0u);
    EXPECT_EQ(Count(), "0");
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(ReleaseOneModeSelTask("m1"), kOk);
    EXPECT_EQ(Count(), "1");
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
