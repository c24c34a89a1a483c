// Device handles and SCSI pass-through against the emulated array, read back from its request
// log.
#include "solLib/devio.h"

#include "corelib/base/sense.h"
#include "corelib/registry.h"
#include "corelib/scsicmd.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "standin/host/host.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test starts with one array seen through two controllers, A at c1t5 and B at c2t5. LUNs 0, 3
// and 7 belong to A and LUN 1 to B. What the library sent is judged from the request log in the
// array's directory.
class DeviceIoTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        array_ = MakeListedArray("m1", "controller a; controller b; lun 0 owner=a; lun 1 owner=b\n"
                                       "lun 3 owner=a; lun 7 owner=a");
    }
    // Reads the log afresh at each call, so a copy taken earlier does not grow with later
    // commands.
    std::vector<standin::RequestRecord> Log() { return standin::ReadRequestLog(array_.dir); }
    // Mode 0 opens shared and mode 1 exclusively. A failed open is recorded as a test failure, but
    // the caller still gets the handle back and must cope with -1.
    std::int32_t Open(const std::string& name, std::uint32_t mode = 0) {
        std::int32_t handle = -1;
        EXPECT_EQ(DevOpen(name.c_str(), mode, &handle), kOk) << name;
        return handle;
    }
    // Sends a command built by hand and returns the log record it left.
    standin::RequestRecord SendOne(std::int32_t handle, Bytes cdb, std::uint32_t length,
                                   Status expected = kOk) {
        ScsiCommand c;
        std::copy(cdb.begin(), cdb.end(), c.cdb);
        // One byte more than the command may fill, preset to 0xAA, so a write past the requested
        // length shows up in the last byte.
        buffer_.assign(length + 1, 0xAA);
        c.data = length ? buffer_.data() : nullptr;
        c.length = length;
        std::uint8_t sense[kSenseLength];
        const size_t before = Log().size();
        EXPECT_EQ(DevCommand(handle, &c, sense), expected);
        auto log = Log();
        // Exactly one record may be added, so this helper does not suit a command that gets
        // retried; Attempts serves for those.
        EXPECT_EQ(log.size(), before + 1);
        return log.empty() ? standin::RequestRecord{} : log.back();
    }
    // Arms a fault for every command and counts the attempts one command makes.
    size_t Attempts(std::int32_t handle, const std::string& fault, Bytes cdb, std::uint32_t length,
                    std::uint8_t* sense, Status* status) {
        // Emptied first, so that the size of the log at the end is the number of attempts this one
        // command made.
        standin::ClearRequestLog(array_.dir);
        ArmFault(array_.dir, fault);
        ScsiCommand c;
        std::copy(cdb.begin(), cdb.end(), c.cdb);
        buffer_.assign(length, 0);
        c.data = length ? buffer_.data() : nullptr;
        c.length = length;
        *status = DevCommand(handle, &c, sense);
        // A fault armed with times=always outlasts the command, so the list is emptied in a
        // committed transaction before the next case can meet it.
        standin::ArrayTransaction t(array_.dir);
        t.Model().faults.clear();
        t.Commit();
        return Log().size();
    }
    // An exclusive open fails while someone else has the slice open, so success means nobody holds
    // it. The descriptor is closed at once, or the check itself would block the slice for the next
    // open.
    bool SliceFree(const std::string& node) {
        int fd = os::Open("/dev/rdsk/" + node, O_RDWR | O_NDELAY | O_EXCL);
        if (fd < 0) return false;
        os::Close(fd);
        return true;
    }

    ListedArray array_;
    Bytes buffer_;
};

// The LUN goes into the top three bits of CDB byte 1 and the low five are kept: LUN 3 with 0x01
// gives 0x60 + 0x01 = 0x61, and LUN 1 with 0x08 gives 0x28. Commands wrapped in 0xBE keep byte 1
// as the caller wrote it.
TEST_F(DeviceIoTest, CommandsGoOutWithTheLunBitsLengthFlagsTimeoutAndDirection) {
    struct Case {
        const char* name;
        std::string device;
        Bytes cdb;
        std::uint32_t length;
        int byte1;            // CDB byte 1 as sent
        size_t cdbLength;
        // Commands that read data have 0x8 set and those without data do not. Verify and parity
        // repair drop the lowest bit, and a wrapped command adds 0x2: 0x10009 becomes 0x1000B.
        std::uint32_t flags;
        // Chosen by command: 40 for an inquiry, 60 for verify, 120 for the buffer, mode select and
        // diagnostic commands, 12600 for format unit. A wrapped verify gets 40, not 60.
        unsigned timeout;
        const char* direction;
        Status status = kOk;
    };
    const Case cases[] = {
        {"inquiry on LUN 3", array_.idA + ":3", {0x12, 0x01, 0xC0, 0, 160, 0}, 160, 0x61, 6,
         0x10009, 40, "in"},
        {"LUN bits replace byte 1's", array_.idA + ":7", {0x12, 0xE1, 0x80, 0, 36, 0}, 36, 0xE1,
         6, 0x10009, 40, "in"},
        {"LUN 0 clears them", array_.idA + ":0", {0x00, 0xE0, 0, 0, 0, 0}, 0, 0x00, 6, 0x10001,
         40, "none"},
        {"mode sense is ten bytes", array_.idB + ":1", {0x5A, 0x08, 0x2C, 0, 0, 0, 0, 0, 114, 0},
         114, 0x28, 10, 0x10009, 40, "in"},
        {"verify runs without the silent bit", array_.idA + ":0",
         {0x2F, 0x08, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 0x08, 10, 0x10000, 60, "none"},
        {"parity repair too", array_.idA + ":0", {0x06, 0, 0, 0, 0, 0}, 0, 0x00, 6, 0x10000, 40,
         "none"},
        {"format unit without data", array_.idA + ":0", {0x04, 0, 0, 0, 0, 0}, 0, 0x00, 6,
         0x10001, 12600, "none"},
        {"write buffer of length 0", array_.idA + ":0", {0x3B, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
         0x04, 10, 0x10001, 120, "none"},
        {"mode select (without its page: refused)", array_.idA + ":0",
         {0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x00, 10, 0x10001, 120, "none", kCheckCondition},
        {"receive diagnostic", array_.idA + ":0", {0x1C, 0x01, 0, 0, 16, 0}, 16, 0x01, 6,
         0x10009, 120, "in"},
        {"wrapped inquiry keeps byte 1", array_.idA + ":3",
         {0xBE, 0x21, 0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}, 36, 0x21, 12, 0x1000B, 40, "in",
         kCheckCondition},
        {"wrapped verify", array_.idA + ":3", {0xBE, 0x21, 0x2F, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
         0x21, 12, 0x10002, 40, "none", kCheckCondition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t h = Open(c.device);
        ASSERT_NE(h, -1);
        // What counts is the request; the emulated controllers do not take wrapped drive
        // commands yet.
        standin::RequestRecord r = SendOne(h, c.cdb, c.length, c.status);
        // Asserted because the checks below index the CDB and compare it over this length.
        ASSERT_EQ(r.cdb.size(), c.cdbLength);
        EXPECT_EQ(r.cdb[0], c.cdb[0]);
        EXPECT_EQ(r.cdb[1], c.byte1);
        // Byte 1 is the only byte the library may change; everything after it must arrive as the
        // caller wrote it.
        EXPECT_TRUE(std::equal(r.cdb.begin() + 2, r.cdb.end(), c.cdb.begin() + 2));
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.timeout, c.timeout);
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.length, c.length);
        DevClose(h);
    }
}

// An odd length of 113 is rounded up to 114 for the transfer, and the extra byte must not reach
// the caller, whose buffer ends at 113.
TEST_F(DeviceIoTest, AnOddModeSenseReadsOneMoreByteAndHandsBackWhatWasAsked) {
    std::int32_t h = Open(array_.idA);
    standin::RequestRecord r = SendOne(h, {0x5A, 0x08, 0x2C, 0, 0, 0, 0, 0, 113, 0}, 113);
    EXPECT_EQ(r.length, 114u);       // the request's buffer
    EXPECT_EQ(r.cdb[8], 113);        // the allocation length stays as asked
    EXPECT_EQ(buffer_[112], 0);     // the last byte asked for: an ownership entry
    EXPECT_EQ(buffer_[113], 0xAA);  // nothing past it
    // Byte 10 holds the first character of controller A's id, which shows that the page itself was
    // copied back.
    EXPECT_EQ(buffer_[10], array_.idA[0]);
    DevClose(h);
}

// A retried command makes five attempts in all, the first and four more. Key, ASC and ASCQ must
// all fit, and 91/36 is retried for mode select only. A key byte of 0x26 has 6 in its low four
// bits and still does not count as unit attention.
TEST_F(DeviceIoTest, CheckConditionsAreRetriedOnlyForTheirSenseCodes) {
    std::int32_t h = Open(array_.idA);
    const Bytes inquiry{0x12, 0, 0, 0, 36, 0};
    const Bytes select{0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        const char* fault;
        Bytes cdb;
        size_t attempts;
    };
    const Case cases[] = {
        {"unit attention", "check key=0x06 asc=0x29 ascq=0 times=always", inquiry, 5},
        {"becoming ready", "check key=0x02 asc=0x04 ascq=0x01 times=always", inquiry, 5},
        {"not ready otherwise", "check key=0x02 asc=0x04 ascq=0x02 times=always", inquiry, 1},
        {"91/00 for any command", "check key=0x05 asc=0x91 ascq=0 times=always", inquiry, 5},
        {"91/36 for mode select", "check key=0x05 asc=0x91 ascq=0x36 times=always", select, 5},
        {"91/36 not for inquiry", "check key=0x05 asc=0x91 ascq=0x36 times=always", inquiry, 1},
        {"aborted 8B/02", "check key=0x0b asc=0x8b ascq=0x02 times=always", inquiry, 5},
        {"aborted otherwise", "check key=0x0b asc=0x8b ascq=0x03 times=always", inquiry, 1},
        {"unit attention with a flag bit", "check key=0x26 asc=0x29 ascq=0 times=always",
         inquiry, 1},
        {"medium error", "check key=0x03 asc=0x11 ascq=0 times=always", inquiry, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the 0x70 checked below can only come from this command.
        std::uint8_t sense[kSenseLength] = {};
        Status st = kOk;
        // The inquiry's data length must match the 36 in its CDB; the mode select is sent without
        // data.
        EXPECT_EQ(Attempts(h, c.fault, c.cdb, c.cdb[0] == 0x12 ? 36 : 0, sense, &st), c.attempts);
        EXPECT_EQ(st, kCheckCondition);
        EXPECT_EQ(sense[0], 0x70);  // the array's sense reached the caller
        Status without = kOk;
        // A caller that passes no sense buffer gets kDeviceFailure for the same fault instead of
        // kCheckCondition.
        Attempts(h, c.fault, c.cdb, c.cdb[0] == 0x12 ? 36 : 0, nullptr, &without);
        EXPECT_EQ(without, kDeviceFailure);
    }

    // A command that stops failing succeeds; other outcomes end at once.
    std::uint8_t sense[kSenseLength] = {};
    // Starts as a failure, so the kOk expected below must have been written by the command.
    Status st = kDeviceFailure;
    // Two attempts meet the fault and the third gets through, so three are logged.
    EXPECT_EQ(Attempts(h, "check key=6 times=2", inquiry, 36, sense, &st), 3u);
    EXPECT_EQ(st, kOk);
    EXPECT_EQ(Attempts(h, "conflict times=always", inquiry, 36, sense, &st), 1u);
    EXPECT_EQ(st, kReservationConflict);
    EXPECT_EQ(Attempts(h, "nosense times=always", inquiry, 36, sense, &st), 1u);
    EXPECT_EQ(st, kDeviceFailure);
    EXPECT_EQ(Attempts(h, "gone", inquiry, 36, sense, &st), 1u);
    EXPECT_EQ(st, kDeviceFailure);
    DevClose(h);
}

// Each attempt meets its own fault, with ASCQ 1 to 5 in turn. All five attempts are made, but the
// caller's buffer ends up with ASCQ 4: the sense of the last attempt is not handed over.
TEST_F(DeviceIoTest, TheCallerKeepsTheSenseOfTheFourthAttempt) {
    std::int32_t h = Open(array_.idA);
    for (int ascq = 1; ascq <= 5; ++ascq)
        ArmFault(array_.dir, "check key=6 asc=0x29 ascq=" + std::to_string(ascq));
    ScsiCommand c;
    c.cdb[0] = 0x00;
    std::uint8_t sense[kSenseLength] = {};
    EXPECT_EQ(DevCommand(h, &c, sense), kCheckCondition);
    EXPECT_EQ(SenseView(sense).ascq(), 4);
    EXPECT_EQ(Log().size(), 5u);
    DevClose(h);
}

TEST_F(DeviceIoTest, UnknownHandlesSendNothing) {
    ScsiCommand c;
    EXPECT_EQ(DevCommand(-1, &c, nullptr), kNoSuchEntity);
    // A working descriptor, but one opened past DevOpen and so without a row in the handle table;
    // the library must refuse both to use it and to close it.
    int stray = os::Open("/dev/rdsk/c1t5d0s0", O_RDWR | O_NDELAY);
    ASSERT_GE(stray, 0);
    EXPECT_EQ(DevCommand(stray, &c, nullptr), kNoSuchEntity);
    EXPECT_EQ(DevClose(stray), kNoSuchEntity);
    EXPECT_EQ(DevClose(-1), kNoSuchEntity);
    os::Close(stray);
    // A row whose descriptor the system no longer knows.
    const std::int32_t closed = Open(array_.idA + ":0");
    // Closed behind the library's back, so the table still has the row while the descriptor is
    // dead.
    os::Close(closed);
    EXPECT_EQ(DevCommand(closed, &c, nullptr), kNoSuchEntity);
    DevClose(closed);
    // Covers all the calls above: each was refused before a request reached the array.
    EXPECT_TRUE(Log().empty());
}

TEST_F(DeviceIoTest, OpenFailuresMapToStatusesAndLeaveNoRow) {
    struct Case {
        const char* name;
        const char* fault;
        Status status;
    };
    const Case cases[] = {
        {"missing", "open errno=ENOENT", kNoSuchEntity},
        {"no device", "open errno=ENXIO", kNoSuchEntity},
        {"read-only", "open errno=EROFS", kNoSuchEntity},
        {"busy", "open errno=EBUSY", kDeviceBusy},
        {"other", "open errno=EIO", kDeviceFailure},
    };
    ControllerCoords coords{kCoordsValid, 1, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a times value the fault is used up by one open, so each case arms its own.
        ArmFault(array_.dir, c.fault);
        // 0 is a valid descriptor number, so the -1 checked below proves that a failed open
        // overwrites the handle.
        std::int32_t h = 0;
        EXPECT_EQ(SysDevOpen("c1t5d0s0", 0, &h, &coords, 0), c.status);
        EXPECT_EQ(h, -1);
        EXPECT_EQ(DeviceIo().HandleCount, 0);
    }
    bool logged = false;
    // The EIO case is the one meant here: its errno is 5, and an open failure without a status of
    // its own is logged with its number.
    for (const auto& r : standin::ReadSysLog(root_))
        logged = logged || r.text.find("SysDevOpen failed, errno=5(") != std::string::npos;
    EXPECT_TRUE(logged);
    // A node that does not exist at all.
    std::int32_t h = 0;
    EXPECT_EQ(SysDevOpen("c9t9d0s0", 0, &h, &coords, 0), kNoSuchEntity);
}

// Naming slice 0 is enough to take all eight slices of the LUN, because a user of any other slice
// would be working on the same disk.
TEST_F(DeviceIoTest, AnExclusiveOpenHoldsEverySliceOrNone) {
    std::int32_t h = Open(array_.idA + ":0", 1);
    for (int s = 0; s < 8; ++s)
        EXPECT_FALSE(SliceFree("c1t5d0s" + std::to_string(s))) << s;
    DevClose(h);
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(SliceFree("c1t5d0s" + std::to_string(s))) << s;

    // Slice 3 busy: slices 0-2 are closed again and no row is left.
    int holder = os::Open("/dev/rdsk/c1t5d0s3", O_RDWR | O_NDELAY);
    ASSERT_GE(holder, 0);
    ControllerCoords coords{kCoordsValid, 1, 5};
    // The holder opened slice 3 without O_EXCL, and even that is enough to make an exclusive open
    // fail. The slices taken before it must be given back.
    EXPECT_EQ(SysDevOpen("c1t5d0s0", 1, &h, &coords, 0), kDeviceBusy);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(DeviceIo().HandleCount, 0);
    for (int s : {0, 1, 2}) EXPECT_TRUE(SliceFree("c1t5d0s" + std::to_string(s))) << s;
    os::Close(holder);

    // Slice 5 missing: status 8, nothing left open.
    std::filesystem::remove(Real("/dev/rdsk/c1t5d0s5"));
    // Slices are opened in ascending order, so 0 to 4 were already held when the missing one was
    // reached.
    EXPECT_EQ(SysDevOpen("c1t5d0s0", 1, &h, &coords, 0), kNoSuchEntity);
    for (int s : {0, 1, 2, 3, 4}) EXPECT_TRUE(SliceFree("c1t5d0s" + std::to_string(s))) << s;
}

// The same LUN has separate nodes under c1t5 and c2t5, and holding one does not block the other.
// The exclusive open therefore also tries the other controller's node to find users there.
TEST_F(DeviceIoTest, TheExclusiveOpenProbesTheAlternatePath) {
    // Controller B's path to LUN 0 in use: the exclusive open of A's fails as busy.
    int holder = os::Open("/dev/rdsk/c2t5d0s0", O_RDWR | O_NDELAY);
    ASSERT_GE(holder, 0);
    std::int32_t h = 0;
    EXPECT_EQ(DevOpen((array_.idA + ":0").c_str(), 1, &h), kDeviceBusy);
    EXPECT_EQ(h, -1);
    // The primary path had been opened by the time the probe failed, so its row and its slices
    // must be released again.
    EXPECT_EQ(DeviceIo().HandleCount, 0);
    EXPECT_TRUE(SliceFree("c1t5d0s0"));
    // A shared open does not probe.
    EXPECT_EQ(DevOpen((array_.idA + ":0").c_str(), 0, &h), kOk);
    DevClose(h);
    os::Close(holder);
    // The probe leaves the alternate path closed again.
    EXPECT_EQ(DevOpen((array_.idA + ":0").c_str(), 1, &h), kOk);
    // The other path was opened only for the probe: its slice is free again, and only the primary
    // handle keeps a row.
    EXPECT_TRUE(SliceFree("c2t5d0s0"));
    EXPECT_EQ(DeviceIo().HandleCount, 1);
    DevClose(h);
    // No node on the alternate path for this LUN: the primary open stands.
    for (int s = 0; s < 8; ++s)
        std::filesystem::remove(Real("/dev/rdsk/c2t5d3s" + std::to_string(s)));
    // A missing alternate node means there is nobody to conflict with, unlike a busy one, so the
    // open succeeds on the primary path alone.
    EXPECT_EQ(DevOpen((array_.idA + ":3").c_str(), 1, &h), kOk);
    EXPECT_NE(h, -1);
    DevClose(h);
}

// The child takes LUN 0 exclusively and reports over one pipe, then holds it until the parent
// writes to the other. The pipes fix the order, so the parent's opens fall within the time the
// child holds the LUN.
TEST_F(DeviceIoTest, ExclusiveOpensKeepTwoProcessesApart) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    if (child == 0) {
        std::int32_t h = -1;
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as one byte.
        char c = DevOpen((array_.idA + ":0").c_str(), 1, &h) == kOk ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
        // Blocks until the parent is done. The child then exits without DevClose, and the system
        // closes its descriptors.
        [[maybe_unused]] ssize_t r = ::read(done[0], &c, 1);
        ::_exit(0);
    }
    char answer = 0;
    // Waits for the child's answer; opening earlier could find LUN 0 still free.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    std::int32_t h = 0;
    EXPECT_EQ(DevOpen((array_.idA + ":0").c_str(), 0, &h), kDeviceBusy);  // shared on A
    EXPECT_EQ(DevOpen((array_.idB + ":0").c_str(), 1, &h), kDeviceBusy);  // through B: the probe
    EXPECT_EQ(DevOpen((array_.idA + ":3").c_str(), 1, &h), kOk);          // another LUN is free
    DevClose(h);
    [[maybe_unused]] ssize_t w = ::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Succeeds only because the child has been waited for, so its descriptors are gone by now.
    EXPECT_EQ(DevOpen((array_.idB + ":0").c_str(), 1, &h), kOk);
    DevClose(h);
    for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
}

// Closing a row moves the later ones up: B's handle goes from row 2 to row 1, and its LUN and
// coordinates must move with it. Handle values do not change, so callers can go on using theirs.
TEST_F(DeviceIoTest, ClosingTheMiddleHandleKeepsTheOthersInOrder) {
    std::int32_t a = Open(array_.idA + ":0"), b = Open(array_.idA + ":3"),
                 c = Open(array_.idB + ":1");
    EXPECT_EQ(DevClose(b), kOk);
    ASSERT_EQ(DeviceIo().HandleCount, 2);
    EXPECT_EQ(DeviceIo().HandleTable[0], a);
    // The handle table has kSlicesPerDevice entries for each row, so this index is the first slice
    // of row 1; the other tables have one entry per row.
    EXPECT_EQ(DeviceIo().HandleTable[kSlicesPerDevice], c);
    EXPECT_EQ(DeviceIo().LunTable[1], 1);
    EXPECT_EQ(DeviceIo().LockCoordTable[1].adapter, 2);
    // The rows still carry their own LUNs.
    EXPECT_EQ(SendOne(c, {0x00, 0, 0, 0, 0, 0}, 0).lun, 1);
    EXPECT_EQ(SendOne(a, {0x00, 0, 0, 0, 0, 0}, 0).lun, 0);
    DevClose(a);
    DevClose(c);
}

TEST_F(DeviceIoTest, AFullHandleTableRefusesOpensCleanly) {
    standin::HostOptions options = testsupport::TestHostOptions();
    // One controller with one LUN leaves the handle table a single row.
    options.params = {{"System_MaxControllers", "1"}, {"System_MaxLunsPerController", "1"}};
    // The new host replaces the one from SetUp, so the array has to be built and listed again.
    RecreateHost(options);
    array_ = MakeListedArray("m2", "controller a; controller b; lun 0 owner=a; lun 1 owner=b");
    // The primary open takes the only row, so the alternate path cannot be probed: the open is
    // refused as the full table it met, and nothing stays open.
    std::int32_t first = 0;
    EXPECT_EQ(DevOpen((array_.idA + ":0").c_str(), 1, &first), kNoMemory);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(DeviceIo().HandleCount, 0);
    for (int s = 0; s < 8; ++s) EXPECT_TRUE(SliceFree("c1t5d0s" + std::to_string(s))) << s;
    // A shared open does not probe the other path, so it needs one row only and fits where the
    // exclusive open did not.
    first = Open(array_.idA + ":0");
    ASSERT_NE(first, -1);
    std::int32_t second = 0;
    EXPECT_EQ(DevOpen((array_.idB + ":1").c_str(), 0, &second), kNoMemory);
    EXPECT_EQ(second, -1);
    EXPECT_TRUE(SliceFree("c2t5d1s0"));
    EXPECT_EQ(DeviceIo().HandleCount, 1);
    DevClose(first);
    // The refusal came from the full table alone: once the first handle is closed, the same open
    // succeeds.
    EXPECT_EQ(DevOpen((array_.idB + ":1").c_str(), 0, &second), kOk);
    DevClose(second);
}

TEST_F(DeviceIoTest, OpensAndCommandsWaitForOtherProcessesLunLocks) {
    std::int32_t h = Open(array_.idA + ":0");
    int calls = 0;
    // The callback is a lambda without captures, so it can reach the local count only through a
    // static pointer.
    static int* counter = nullptr;
    counter = &calls;
    EnableGUIRefreshCB([] { ++*counter; });
    // Another process holds LUN 0 of controller A exclusively.
    WriteFile("/etc/raid/lunlocks", "7AB700010005~0~1~" + array_.idA + "\n");
    ScsiCommand c;
    // The lock is checked before anything is sent: the command comes back as kLunLocked and the
    // request log stays empty.
    EXPECT_EQ(DevCommand(h, &c, nullptr), kLunLocked);
    EXPECT_TRUE(Log().empty());
    std::int32_t other = 0;
    EXPECT_EQ(DevOpen((array_.idA + ":0").c_str(), 0, &other), kLunLocked);
    EXPECT_EQ(other, -1);
    // The lock names LUN 0 only, so LUN 3 of the same controller still opens.
    EXPECT_EQ(DevOpen((array_.idA + ":3").c_str(), 0, &other), kOk);
    // One command and two opens have run by now, and the callback has been called twice.
    EXPECT_EQ(calls, 2);
    // Removed before the test ends, because the static pointer would otherwise lead to a local
    // variable that no longer exists.
    EnableGUIRefreshCB(nullptr);
    EXPECT_EQ(DevOpen((array_.idA + ":3").c_str(), 0, &other), kOk);
    EXPECT_EQ(calls, 2);
    DevClose(h);
}

}  // namespace
