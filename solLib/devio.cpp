/*
 * Opens raw disk nodes, sends SCSI commands through them and keeps a table of what is open.
 * DevOpen turns a device name into a system name and coordinates, SysDevOpen opens the node and
 * adds a row, DevCommand finds that row again by its handle, and DevClose removes it. The row also
 * records the LUN and the coordinates, so that a command can wait for the LUN's lock without being
 * told the path. Rows in use are always the first HandleCount ones, which the search, the opening
 * and the closing rely on.
 */
#include "solLib/devio.h"

#include "corelib/base/sense.h"
#include "corelib/lunlock.h"
#include "corelib/params.h"
#include "platform/os.h"
#include "platform/uscsi.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Opcodes in neither list stay at "no data". The table is indexed by opcode and 0x67 is the
// highest one listed, so kDirectionEntries must be greater than that.
constexpr std::array<std::uint8_t, kDirectionEntries> MakeDirections() {
    std::array<std::uint8_t, kDirectionEntries> d{};
    for (auto& e : d) e = kDirNone;
    for (std::uint8_t op : {0x04, 0x06, 0x07, 0x0A, 0x15, 0x18, 0x1D, 0x2A, 0x2E, 0x30, 0x31, 0x32,
                            0x3B, 0x4C, 0x55})
        d[op] = kDirOut;
    for (std::uint8_t op : {0x03, 0x05, 0x08, 0x0F, 0x12, 0x1A, 0x1C, 0x25, 0x28, 0x37, 0x39, 0x3A,
                            0x3C, 0x42, 0x4D, 0x5A, 0x67})
        d[op] = kDirIn;
    return d;
}

// Times are in seconds, as the uscsi interface takes them. The default is 40, and formatting gets
// 12600, which is three and a half hours.
constexpr std::array<std::uint16_t, 256> MakeTimeouts() {
    std::array<std::uint16_t, 256> t{};
    for (auto& e : t) e = 40;
    t[0x04] = 12600;  // FORMAT UNIT
    t[0x07] = 60;     // REASSIGN BLOCKS
    t[0x1B] = 60;     // START STOP UNIT
    t[0x2E] = 60;     // WRITE AND VERIFY
    t[0x2F] = 60;     // VERIFY
    t[0x1C] = 120;    // RECEIVE DIAGNOSTIC RESULTS
    t[0x1D] = 120;    // SEND DIAGNOSTIC
    t[0x3B] = 120;    // WRITE BUFFER
    t[0x55] = 120;    // MODE SELECT(10)
    t[0xBE] = 40;     // a drive command wrapped for the controller
    return t;
}

// The array's own codes on which a command is sent again at once.
constexpr SenseCode kArrayRetry{0x91, 0x00};
constexpr SenseCode kArrayModeSelectRetry{0x91, 0x36};  // only for MODE SELECT
constexpr SenseCode kArrayAbortRetry{0x8B, 0x02};

// Sense codes on which a command is sent again at once.
bool IsRetried(const std::uint8_t* bytes, std::uint8_t opcode) {
    const SenseView sense(bytes);
    switch (sense.key()) {
        case kSenseNotReady: return sense.Is(kAscBecomingReady);
        // Code 0x91/0x36 leads to another send only when the command was MODE SELECT; for other
        // opcodes the caller gets to see it.
        case kSenseIllegalRequest:
            return sense.Is(kArrayRetry) ||
                   (sense.Is(kArrayModeSelectRetry) && opcode == kOpModeSelect);
        // A unit attention reports an event such as a reset and not a fault of the command, so it
        // is sent again whatever the additional code says.
        case kSenseUnitAttention: return true;
        case kSenseAbortedCommand: return sense.Is(kArrayAbortRetry);
        default: return false;
    }
}

// The data direction of a command as sent. An opcode beyond the table moves data in when it has
// any: no command of the system uses one, and reading is the harmless guess.
std::uint8_t DirectionOf(const ScsiCommand& c) {
    const std::uint8_t op = c.cdb[0];
    // The table calls these two outbound, but both are also valid without a parameter list, and
    // then no data moves.
    if ((op == kOpWriteBuffer || op == kOpFormatUnit) && c.length == 0) return kDirNone;
    // A wrapped command carries the drive's own opcode in byte 2, and that one decides: 0xBE with
    // 0x28 in byte 2 reads data.
    const std::uint8_t looked = op == kOpWrappedDriveCommand ? c.cdb[2] : op;
    if (looked < kDirectionEntries) return IO_Direction[looked];
    return c.length > 0 ? kDirIn : kDirNone;
}

// Compares only the first slot of each row, since that descriptor is the one handed out as the
// handle. The value -1 marks an empty slot and is turned away first, so it cannot match one.
int FindRow(std::int32_t handle) {
    DeviceIoState& s = DeviceIo();
    if (handle == -1 || !s.HandleTable) return -1;
    for (int r = 0; r < s.HandleCount; ++r)
        if (s.HandleTable[static_cast<size_t>(r) * kSlicesPerDevice] == handle) return r;
    return -1;
}

// One pass-through request; returns the request's result and keeps its errno in `err`.
int Send(std::int32_t handle, os::UscsiCommand& request, int& err) {
    DeviceIoState& s = DeviceIo();
    std::memset(s.SenseData, 0, sizeof s.SenseData);
    request.status = 0;
    request.residual = 0;
    request.senseStatus = 0;
    request.senseResidual = 0;
    errno = 0;
    int rc = os::Ioctl(handle, os::kUscsiCommand, &request);
    // errno is saved at once, because later library calls may change it.
    err = rc < 0 ? errno : 0;
    return rc;
}

}  // namespace

const std::array<std::uint8_t, kDirectionEntries> IO_Direction = MakeDirections();
const std::array<std::uint16_t, 256> TimeoutValues = MakeTimeouts();

DeviceIoState& DeviceIo() {
    static DeviceIoState state;
    return state;
}

// The refresh callback is part of this state and has to be set again afterwards.
void ResetDeviceIoState() { DeviceIo() = DeviceIoState{}; }

// The callback runs at the start of each SysDevOpen, before the wait for the LUN lock; null turns
// it off.
void EnableGUIRefreshCB(GUIRefreshCallback callback) { DeviceIo().refresh = callback; }

Status VerifyCtlPath(const char*) { return kOk; }
Status VerifyModuleAccess(const char*, std::uint32_t) { return kOk; }
void AppExitCleanup() {}

Status SetupLunTable() {
    std::uint16_t controllers = 0, luns = 0;
    // The status can be ignored: without a product ID output the limits cannot fail, they fall
    // back to defaults.
    GetSysdepParameters(&controllers, &luns, nullptr);
    // One row for each controller and LUN pair: the defaults give 7 * 32 = 224 rows, the highest
    // limits 256 * 64 = 16384. A row stands for one open, so opening the same LUN twice takes two.
    const std::uint32_t rows = static_cast<std::uint32_t>(controllers) * luns;
    DeviceIoState& s = DeviceIo();
    const size_t slots = static_cast<size_t>(rows) * kSlicesPerDevice;
    s.HandleTable.reset(new (std::nothrow) std::int32_t[slots]);
    s.LunTable.reset(new (std::nothrow) std::uint16_t[rows]);
    s.LockCoordTable.reset(new (std::nothrow) ControllerCoords[rows]);
    if (!s.HandleTable || !s.LunTable || !s.LockCoordTable) {
        VtPrintf(kMsgError, CatalogText(4, "Unable to allocate memory\n"));
        s.HandleTable.reset();
        s.LunTable.reset();
        s.LockCoordTable.reset();
        s.rows = 0;
        return kNoMemory;
    }
    s.rows = rows;
    s.HandleCount = 0;
    return kOk;
}

// Mode 1 opens each slice of the disk exclusively; other modes open just the node named. The row
// is filled in place but counts only once HandleCount goes up, so a failed open leaves nothing to
// undo in the table.
Status SysDevOpen(const char* systemName, std::uint32_t mode, std::int32_t* handle,
                  const ControllerCoords* coords, std::uint16_t lun) {
    DeviceIoState& s = DeviceIo();
    *handle = -1;
    if (s.refresh != nullptr) s.refresh();
    // The wait comes before the table is touched, so a LUN that stays locked costs no row.
    if (Status st = WaitLunUnlocked(coords, lun); st != kOk) return st;
    if (!s.HandleTable) {
        if (Status st = SetupLunTable(); st != kOk) return st;
    }
    // The table is never enlarged: with every row in use the open is refused before anything
    // is opened.
    if (s.HandleCount >= s.rows) return kNoMemory;

    std::string path;
    if (systemName[0] == '/') {
        path = systemName;
    } else {
        char directory[256];
        std::uint16_t length = 0;
        DeviceDirectory(directory, sizeof directory, &length);
        path = std::string(directory) + systemName;
    }

    std::int32_t* row = &s.HandleTable[static_cast<size_t>(s.HandleCount) * kSlicesPerDevice];
    // The table is allocated without initial values and a reused row holds old descriptors.
    // DevClose closes whatever is not -1, so stale numbers here would close files of others.
    for (int slot = 0; slot < kSlicesPerDevice; ++slot) row[slot] = -1;
    int failure = 0;
    if (mode == 1) {
        // The last "s" is the one before the slice number, even when the directory contains that
        // letter. "c1t5d0s0" gives the stem "c1t5d0s", to which 0, 1, 2 and so on are added.
        const size_t cut = path.rfind('s');
        const std::string stem = cut == std::string::npos ? path : path.substr(0, cut + 1);
        for (int slice = 0; slice < kSlicesPerDevice; ++slice) {
            const std::string slicePath =
                cut == std::string::npos ? path : stem + std::to_string(slice);
            int fd = os::Open(slicePath, O_RDWR | O_NDELAY | O_EXCL);
            if (fd < 0) {
                failure = errno;  // kept before the slices opened so far are closed again
                // Exclusive opening is all or nothing: when slice 3 fails, slices 0 to 2 are
                // closed again. Slot 0 is then -1, which sends the code below to the failure
                // branch.
                for (int open = 0; open < slice; ++open) {
                    os::Close(row[open]);
                    row[open] = -1;
                }
                break;
            }
            row[slice] = fd;
        }
    } else {
        int fd = os::Open(path, O_RDWR | O_NDELAY);
        if (fd < 0) failure = errno;
        else row[0] = fd;
    }

    if (row[0] >= 0) {
        s.LunTable[s.HandleCount] = lun;
        // Without coordinates the row gets a record whose marker is 0, meaning invalid.
        s.LockCoordTable[s.HandleCount] = coords != nullptr ? *coords : ControllerCoords{};
        ++s.HandleCount;
        *handle = row[0];
        return kOk;
    }
    // An absent or read-only node and a busy one are ordinary answers and get a status without a
    // message; other errors are also printed.
    switch (failure) {
        case ENOENT:
        case ENXIO:
        case EROFS:
            return kNoSuchEntity;
        case EBUSY:
            return kDeviceBusy;
        default:
            VtPrintf(kMsgError,
                     CatalogText(1568, "SysDevOpen failed, errno=%d(%s), %s\n"), failure,
                     std::strerror(failure), systemName);
            return kDeviceFailure;
    }
}

Status DevOpen(const char* deviceName, std::uint32_t mode, std::int32_t* handle) {
    *handle = -1;
    ControllerCoords coords;
    if (Status st = ConvertDevToCoords(deviceName, &coords); st != kOk) return st;

    char systemName[kSysNameSize + 8] = {};
    std::uint16_t lun = 0;
    // A name that carries no LUN is completed with the first available one in the form "name:lun",
    // so both branches convert a full name.
    if (DevSpecifiesLUN(deviceName, &lun)) {
        if (ToSystemName(systemName, deviceName) == nullptr) return kNoSuchEntity;
    } else {
        if (Status st = ReturnFirstAvailableLUN(deviceName, &lun); st != kOk) return st;
        char withLun[64];
        std::snprintf(withLun, sizeof withLun, "%s:%u", deviceName, lun);
        if (ToSystemName(systemName, withLun) == nullptr) return kNoSuchEntity;
    }
    // The conversion leaves the slice out, and SysDevOpen looks for the "s" when it opens the
    // slices one by one.
    std::strcat(systemName, "s0");

    // The check through the alternate controller is made for exclusive use only.
    if (mode == 0) return SysDevOpen(systemName, 0, handle, &coords, lun);
    if (Status st = SysDevOpen(systemName, mode, handle, &coords, lun); st != kOk) return st;

    // The other controller's path to the same LUN: busy there means another process uses the
    // LUN through the alternate controller. When the primary took the table's last row the
    // path cannot be checked, and the open is refused as the full table it met.
    char altName[kSysNameSize + 8] = {};
    ControllerCoords altCoords;
    if (!GetAltDevNameAndCoords(deviceName, lun, altName, &altCoords)) return kOk;
    std::int32_t altHandle = -1;
    // This open is just a probe and is closed again on success. Failures other than busy or a full
    // table, such as an absent node, do not stop the caller from using the primary path.
    Status st = SysDevOpen(altName, 1, &altHandle, &altCoords, lun);
    if (st == kDeviceBusy || st == kNoMemory) {
        // The primary is given back before the refusal is returned, so the caller has nothing to
        // close.
        DevClose(*handle);
        *handle = -1;
        return st;
    }
    if (st == kOk) DevClose(altHandle);
    return kOk;
}

Status DevCommand(std::int32_t handle, ScsiCommand* command, std::uint8_t* sense) {
    DeviceIoState& s = DeviceIo();
    const int row = FindRow(handle);
    if (row < 0) return kNoSuchEntity;
    const std::uint16_t lun = s.LunTable[row];
    if (Status st = WaitLunUnlocked(&s.LockCoordTable[row], lun); st != kOk) return st;

    std::uint8_t* cdb = command->cdb;
    const std::uint8_t opcode = cdb[0];
    // The LUN goes into the top three bits of byte 1 of the caller's own command block, and the
    // lower five are kept. LUN 3 gives 0x60; of a larger LUN only the low three bits fit, so 9
    // gives 0x20. A wrapped command keeps its byte 1.
    if (opcode != kOpWrappedDriveCommand)
        cdb[1] = static_cast<std::uint8_t>((cdb[1] & 0x1F) | ((lun << 5) & 0xE0));
    const std::uint8_t direction = DirectionOf(*command);

    os::UscsiCommand request;
    if (opcode == kOpWrappedDriveCommand)
        request.flags = (cdb[2] == kOpVerify || cdb[2] == kOpRepairParity) ? 0x10002 : 0x10003;
    else
        request.flags = (opcode == kOpVerify || opcode == kOpRepairParity) ? 0x10000 : 0x10001;
    // Only inbound data sets the read flag; outbound commands and those without data go without
    // it.
    if (direction == kDirIn) request.flags |= os::kUscsiRead;
    request.timeout = TimeoutValues[opcode];
    request.cdb = cdb;
    // The length follows from the opcode: 0x1A is below 0x20 and takes 6 bytes, 0x28 takes 10, the
    // wrapped form 12.
    request.cdbLength = opcode < 0x20 ? 6 : opcode == kOpWrappedDriveCommand ? 12 : 10;
    request.buffer = command->data;
    request.bufferLength = command->length;
    // An odd MODE SENSE length is read one byte longer; the caller gets the length it asked for.
    std::unique_ptr<std::uint8_t[]> evenBuffer;
    if (opcode == kOpModeSense && (command->length & 1) != 0) {
        // A length of 5 is read as 6 into this buffer. It starts zeroed, so a short transfer
        // leaves zeros behind the data. If it cannot be allocated, the odd length goes straight to
        // the caller's buffer.
        evenBuffer.reset(new (std::nothrow) std::uint8_t[command->length + 1]());
        if (evenBuffer) {
            request.buffer = evenBuffer.get();
            request.bufferLength = command->length + 1;
        }
    }
    request.senseBuffer = s.SenseData;
    request.senseLength = kSenseLength;

    // Each success passes through here, so the caller's buffer receives the bytes it asked for and
    // not the extra one.
    auto finish = [&] {
        if (evenBuffer) std::memcpy(command->data, evenBuffer.get(), command->length);
        return kOk;
    };
    int err = 0;
    if (Send(handle, request, err) == 0) return finish();
    // At most four further sends follow the first, without a pause. The loop also ends when a send
    // fails with a status other than check condition.
    for (int retries = 0; request.status == os::kScsiCheckCondition && retries < 4; ++retries) {
        std::uint8_t working[kSenseLength];
        std::memcpy(working, s.SenseData, kSenseLength);
        if (sense != nullptr) std::memcpy(sense, s.SenseData, kSenseLength);
        // A caller that gave no sense buffer could not interpret a check condition, so it gets a
        // plain device failure.
        if (!IsRetried(working, opcode)) return sense != nullptr ? kCheckCondition : kDeviceFailure;
        if (Send(handle, request, err) == 0) return finish();
    }
    // The descriptor is in the table but the system no longer knows it, which is reported like an
    // unknown handle.
    if (err == EBADF) return kNoSuchEntity;
    if (request.status == os::kScsiCheckCondition && sense != nullptr) return kCheckCondition;
    if (request.status == os::kScsiReservationConflict) return kReservationConflict;
    return kDeviceFailure;
}

Status DevClose(std::int32_t handle) {
    DeviceIoState& s = DeviceIo();
    const int row = FindRow(handle);
    if (row < 0) return kNoSuchEntity;
    std::int32_t* slots = &s.HandleTable[static_cast<size_t>(row) * kSlicesPerDevice];
    for (int slot = 0; slot < kSlicesPerDevice; ++slot)
        if (slots[slot] != -1) os::Close(slots[slot]);
    // Moves the later rows down by one to keep the used rows together: with three open, closing
    // row 1 moves row 2 into its place. Handles of the moved rows remain valid, because they are
    // descriptors that FindRow searches for and not row numbers.
    for (int r = row; r + 1 < s.HandleCount; ++r) {
        std::memcpy(&s.HandleTable[static_cast<size_t>(r) * kSlicesPerDevice],
                    &s.HandleTable[static_cast<size_t>(r + 1) * kSlicesPerDevice],
                    sizeof(std::int32_t) * kSlicesPerDevice);
        s.LunTable[r] = s.LunTable[r + 1];
        s.LockCoordTable[r] = s.LockCoordTable[r + 1];
    }
    --s.HandleCount;
    return kOk;
}
