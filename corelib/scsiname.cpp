#include "corelib/scsiname.h"

#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/cmdcache.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/scsicmd.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Status SendByName(const char* name, std::uint32_t flags, ScsiCommand command,
                  std::uint8_t* sense) {
    return CacheCommand(name, flags, &command, sense);
}

// A format changes the module's configuration: its change is signalled before and after it.
Status FormatByName(const char* name, std::uint32_t flags, std::uint8_t* sense, bool fast) {
    ConfigChangeOnModule(name);
    const Status st = SendByName(name, flags, FormatUnitCommand(fast), sense);
    ConfigChangeOnModule(name);
    return st;
}

}  // namespace

Status SCSI_Inquiry(const char* name, std::uint32_t flags, std::uint8_t* sense,
                    std::uint8_t* buffer, std::uint32_t length, int evpd, int page) {
    return SendByName(name, flags, InquiryCommand(buffer, length, evpd, page), sense);
}

Status SCSI_ReadCapacity(const char* name, std::uint32_t flags, std::uint8_t* sense,
                         std::uint8_t* buffer) {
    return SendByName(name, flags, ReadCapacityCommand(buffer), sense);
}

Status SCSI_RequestAenSense(const char* name, std::uint32_t flags, std::uint8_t* buffer,
                            std::uint32_t length) {
    return SendByName(name, flags, RequestAenSenseCommand(buffer, length), nullptr);
}

Status SCSI_ModeSense(const char* name, std::uint32_t flags, std::uint8_t* sense,
                      std::uint8_t* buffer, std::uint32_t length, int pageControl, int page) {
    const int code = page & 0x3F;
    Status st = SendByName(name, flags, ModeSenseCommand(buffer, length, pageControl, page), sense);
    // Pages a LUN or either controller can answer are asked of the other controller once.
    if (st != kOk && (code == 0x08 || code == 0x2A || code == 0x2B || code == 0x2E)) {
        char alternate[kDeviceNameSize] = {};
        if (GetAltController(name, alternate) != kOk) return st;
        st = SendByName(alternate, flags, ModeSenseCommand(buffer, length, pageControl, page),
                        sense);
    }
    // The all-pages image is handed back as the command layer made it.
    if (st != kOk || code == kAllPages) return st;
    if (ClearAfterReply(buffer, length, 0, 2) == 8) {
        InvalidateCache(name);
        return kModeSenseHeaderOnly;
    }
    return kOk;
}

Status SCSI_RepairParity(const char* name, std::uint32_t flags, std::uint8_t* sense,
                         std::uint8_t* buffer) {
    return SendByName(name, flags, RepairParityCommand(buffer), sense);
}

Status SCSI_Verify(const char* name, std::uint32_t flags, std::uint8_t* sense, std::uint32_t lba,
                   std::uint16_t blocks, int vendorFlag) {
    return SendByName(name, flags, VerifyCommand(lba, blocks, vendorFlag), sense);
}

Status SCSI_ModeSelect(const char* name, std::uint32_t flags, std::uint8_t* sense,
                       std::uint8_t* buffer, std::uint32_t length, int pf, int sp) {
    char controller[kDeviceNameSize] = {};
    if (IsModuleBaseName(name)) {
        if (ToControllerBaseName(name, controller) != kOk) controller[0] = '\0';
    } else {
        CopyField(controller, name);
    }
    // The LUN chosen here serves only the wait for other processes' transient locks; the command
    // layer chooses its own LUN for the command.
    std::uint16_t lun = 0;
    if (Status st = ReturnFirstAvailableLUN(controller, &lun); st != kOk) return st;
    ControllerCoords coords;
    if (Status st = ConvertDevToCoords(controller, &coords); st != kOk) return st;
    if (Status st = WaitLunUnlocked(&coords, lun); st != kOk) return st;
    if (Status st = RequestOneModeSelTask(name); st != kOk) return st;

    Status st = kOk;
    if (flags & kScsiExclusive) st = SCSI_TestUnitReady(name, flags, sense);
    if (st != kReservationConflict)
        st = SendByName(name, flags, ModeSelectCommand(buffer, length, pf, sp), sense);
    ReleaseOneModeSelTask(name);
    return st;
}

Status SCSI_FormatUnit(const char* name, std::uint32_t flags, std::uint8_t* sense) {
    return FormatByName(name, flags, sense, false);
}

Status SCSI_FastFormatUnit(const char* name, std::uint32_t flags, std::uint8_t* sense) {
    return FormatByName(name, flags, sense, true);
}

Status SCSI_ReadBuffer(const char* name, std::uint32_t flags, std::uint8_t* sense,
                       std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset, int mode,
                       int bufferId) {
    return SendByName(name, flags, ReadBufferCommand(buffer, length, offset, mode, bufferId),
                      sense);
}

Status SCSI_WriteBuffer(const char* name, std::uint32_t flags, std::uint8_t* sense,
                        std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                        int vendorFlag, int mode, int bufferId) {
    return SendByName(name, flags,
                      WriteBufferCommand(buffer, length, offset, vendorFlag, mode, bufferId),
                      sense);
}

Status SCSI_Read10(const char* name, std::uint32_t flags, std::uint8_t* sense,
                   std::uint8_t* buffer, std::uint32_t lba, std::uint16_t blocks) {
    return SendByName(name, flags, ReadWrite10Command(kOpRead10, buffer, lba, blocks), sense);
}

Status SCSI_Write10(const char* name, std::uint32_t flags, std::uint8_t* sense,
                    std::uint8_t* buffer, std::uint32_t lba, std::uint16_t blocks) {
    return SendByName(name, flags, ReadWrite10Command(kOpWrite10, buffer, lba, blocks), sense);
}

Status SCSI_SetPassThrough(const char* name, std::uint32_t flags, std::uint8_t* sense,
                           std::uint16_t channel, std::uint16_t id, int direction,
                           std::uint16_t length) {
    return SendByName(name, flags, SetPassThroughCommand(channel, id, direction, length), sense);
}

Status SCSI_TestUnitReady(const char* name, std::uint32_t flags, std::uint8_t* sense) {
    return SendByName(name, flags, TestUnitReadyCommand(), sense);
}

Status SCSI_LogSense(const char* name, std::uint32_t flags, std::uint8_t* sense,
                     std::uint8_t* buffer, std::uint16_t length, int ppc, int sp, int pageControl,
                     int page, std::uint16_t parameterPointer) {
    Status st = SendByName(
        name, flags, LogSenseCommand(buffer, length, ppc, sp, pageControl, page, parameterPointer),
        sense);
    if (st == kOk) ClearAfterReply(buffer, length, 2, 4);
    return st;
}

Status SCSI_LogSelect(const char* name, std::uint32_t flags, std::uint8_t* sense,
                      std::uint8_t* buffer, std::uint16_t length, int pcr, int sp,
                      int pageControl) {
    return SendByName(name, flags, LogSelectCommand(buffer, length, pcr, sp, pageControl), sense);
}

Status SCSI_ReceiveDiagnostic(const char* name, std::uint32_t flags, std::uint8_t* sense,
                              std::uint8_t* buffer, std::uint32_t length, int page) {
    return SendByName(name, flags, ReceiveDiagnosticCommand(buffer, length, page), sense);
}

Status SCSI_SendDiagnostic(const char* name, std::uint32_t flags, std::uint8_t* sense,
                           std::uint8_t* buffer, std::uint32_t length, int pf, int,
                           int selfTestCode) {
    return SendByName(name, flags, SendDiagnosticCommand(buffer, length, pf, selfTestCode), sense);
}

// ---- Mode-select slots ------------------------------------------------------------------------

namespace {

constexpr std::size_t kCountRecordBytes = 10;

Status CountingFileOf(const char* name, std::string& path) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(name, module); st != kOk) return st;
    char file[128];
    if (Status st = ModeSelectLockFile(module, file, sizeof file); st != kOk) return st;
    path = file;
    return kOk;
}

int OpenCountingFile(const std::string& path) {
    // The name comes from the registry, whose names other hosts can write through the module
    // label: the file is never reached through a link.
    return os::Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The counting file's first record as it was read: its bytes, and how many (-1 when the read
// failed).
struct CountRecord {
    char bytes[kCountRecordBytes + 1] = {};
    ssize_t length = 0;
};

// The free slots the file holds; an empty file, or one that does not begin with a number,
// counts as holding nothing (`empty` set).
int ReadCount(int fd, CountRecord& record, bool& empty) {
    os::Seek(fd, 0, SEEK_SET);
    record.length = os::Read(fd, record.bytes, kCountRecordBytes);
    char* end = nullptr;
    long count = record.length > 0 ? std::strtol(record.bytes, &end, 10) : 0;
    empty = record.length < 1 || end == record.bytes;
    // Whatever the file holds, the count written back must fit the 10-byte record.
    return static_cast<int>(std::clamp(count, -99999999L, 999999999L));
}

// Writes the count as a new 10-byte record at offset 0. A write that fails or falls short puts
// back the record read before, so that the file still counts the slots it counted; false then.
bool WriteCount(int fd, int count, const CountRecord& previous) {
    char text[16] = {};
    std::snprintf(text, sizeof text, "%d", count);
    char record[kCountRecordBytes] = {};
    std::memcpy(record, text, kCountRecordBytes - 1);
    if (os::Seek(fd, 0, SEEK_SET) == 0 &&
        os::Write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record))
        return true;
    if (previous.length >= 0 && os::Seek(fd, 0, SEEK_SET) == 0) {
        if (previous.length > 0)
            os::Write(fd, previous.bytes, static_cast<size_t>(previous.length));
        // A record shorter than 10 bytes was the whole file.
        if (previous.length < static_cast<ssize_t>(kCountRecordBytes))
            os::Ftruncate(fd, previous.length);
    }
    return false;
}

}  // namespace

ModeSelectState& ModeSelectSlots() {
    static ModeSelectState state;
    return state;
}

void ResetModeSelectState() { ModeSelectSlots() = ModeSelectState{}; }

Status ModeSelectLockFile(const char* module, char* out, std::uint32_t size) {
    std::string name = module;
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos)
        return kFailure;
    for (char& c : name)
        if (c == ' ') c = '_';
    const std::string path = std::string(kLockDirectory) + "/" + name + ".lock";
    if (path.size() + 1 > size) return kFailure;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return kOk;
}

Status RequestOneModeSelTask(const char* name) {
    std::string path;
    if (Status st = CountingFileOf(name, path); st != kOk) return st;
    os::Fd file(OpenCountingFile(path));
    if (!file.Valid()) return kLockFileError;
    ModeSelectState& s = ModeSelectSlots();
    if (++s.requestDepth != 1) return kOk;  // nested: the outer request holds the slot

    for (unsigned tries = 0;;) {
        // A slot counts as taken only once the file says so: without the lock, or when the
        // count cannot be written, this process takes none and says so.
        if (os::LockWhole(file.Get(), F_WRLCK, true) != 0) {
            --s.requestDepth;
            return kLockFileError;
        }
        CountRecord record;
        bool empty = false;
        int count = ReadCount(file.Get(), record, empty);
        if (empty) count = 1;
        if (count > 0) {
            const bool written = WriteCount(file.Get(), count - 1, record);
            os::LockWhole(file.Get(), F_UNLCK, true);
            if (written) return kOk;
            --s.requestDepth;
            return kLockFileError;
        }
        os::LockWhole(file.Get(), F_UNLCK, true);
        os::Sleep(1);
        if (++tries >= kModeSelectSlotPolls) break;
    }
    --s.requestDepth;
    file.Reset();
    SetDisplayLevel(kDisplayVerbose);
    VtPrintf(kMsgError, "%s", CatalogText(1454, "The message definition file was not found.\n"));
    return kLunLocked;
}

Status ReleaseOneModeSelTask(const char* name) {
    ModeSelectState& s = ModeSelectSlots();
    // A release without a request holds nothing to give back.
    if (s.requestDepth == 0) return kOk;
    std::string path;
    Status st = CountingFileOf(name, path);
    os::Fd file(st == kOk ? OpenCountingFile(path) : -1);
    if (!file.Valid()) {
        // The slot cannot be given back, but this process must not go on as if nested: it
        // would never take a slot again.
        --s.requestDepth;
        return st != kOk ? st : kLockFileError;
    }
    // Only the outer release gives the slot back. When the file cannot be locked or its count
    // cannot be written, the slot stays this process's (the depth is left as it was), so that a
    // later release can still give it back. A nested release changes no count: it ends
    // whatever the file allows.
    const bool outer = s.requestDepth == 1;
    if (os::LockWhole(file.Get(), F_WRLCK, true) != 0) {
        if (outer) return kLockFileError;
        --s.requestDepth;
        return kOk;
    }
    CountRecord record;
    bool empty = false;
    int count = ReadCount(file.Get(), record, empty);
    bool written = true;
    if (!empty) {
        if (outer) ++count;
        written = WriteCount(file.Get(), count, record);
    }
    os::LockWhole(file.Get(), F_UNLCK, true);
    if (!written && outer) return kLockFileError;
    --s.requestDepth;
    return kOk;
}
