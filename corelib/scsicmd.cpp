#include "corelib/scsicmd.h"

#include "corelib/base/byteorder.h"
#include "corelib/cmdcache.h"
#include "corelib/changes.h"
#include "corelib/base/devnames.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/reset.h"
#include "corelib/base/text.h"
#include "solLib/controllerlist.h"
#include "solLib/devio.h"
#include "solLib/naming.h"
#include "solLib/output.h"
#include "standin/seam/os.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- The CDBs, shared by both families -------------------------------------------------------

ScsiCommand InquiryCommand(std::uint8_t* buffer, std::uint32_t length, int evpd, int page) {
    ScsiCommand c;
    c.cdb[0] = kOpInquiry;
    if (evpd == 1) c.cdb[1] = 0x01;
    c.cdb[2] = static_cast<std::uint8_t>(page);
    c.cdb[4] = static_cast<std::uint8_t>(length & 0xFF);
    c.data = buffer;
    c.length = length & 0xFF;
    return c;
}

ScsiCommand ReadCapacityCommand(std::uint8_t* buffer) {
    ScsiCommand c;
    c.cdb[0] = kOpReadCapacity;
    c.data = buffer;
    c.length = 8;
    return c;
}

ScsiCommand RequestAenSenseCommand(std::uint8_t* buffer, std::uint32_t length) {
    ScsiCommand c;
    c.cdb[0] = kOpRequestSense;
    c.cdb[1] = 0x08;
    c.cdb[4] = static_cast<std::uint8_t>(length & 0xFF);
    c.data = buffer;
    c.length = length & 0xFF;
    return c;
}

ScsiCommand ModeSenseCommand(std::uint8_t* buffer, std::uint32_t length, int pageControl,
                             int page) {
    ScsiCommand c;
    c.cdb[0] = kOpModeSense;
    c.cdb[1] = 0x08;  // DBD: no block descriptors
    c.cdb[2] = static_cast<std::uint8_t>((pageControl & 3) << 6 | (page & 0x3F));
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand RepairParityCommand(std::uint8_t* buffer) {
    ScsiCommand c;
    c.cdb[0] = kOpRepairParity;
    c.data = buffer;
    // The parameter list carries its own length.
    c.length = buffer != nullptr ? GetBE16(buffer + 2) + 4u : 0;
    return c;
}

ScsiCommand VerifyCommand(std::uint32_t lba, std::uint16_t blocks, int vendorFlag) {
    ScsiCommand c;
    c.cdb[0] = kOpVerify;
    c.cdb[1] = static_cast<std::uint8_t>((vendorFlag & 1) << 3);
    PutBE32(&c.cdb[2], lba);
    PutBE16(&c.cdb[7], blocks);
    return c;
}

ScsiCommand ModeSelectCommand(std::uint8_t* buffer, std::uint32_t length, int pf, int sp) {
    ScsiCommand c;
    c.cdb[0] = kOpModeSelect;
    c.cdb[1] = static_cast<std::uint8_t>((pf & 1) << 4 | (sp & 1));
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand FormatUnitCommand(bool fast) {
    ScsiCommand c;
    c.cdb[0] = kOpFormatUnit;
    if (fast) c.cdb[2] = 0xFF;
    return c;
}

// READ BUFFER and WRITE BUFFER share their layout: byte 1 the mode (and flags), byte 2 the
// buffer, bytes 3-5 the offset, bytes 6-8 the length.
ScsiCommand BufferCommand(std::uint8_t opcode, std::uint8_t byte1, std::uint8_t* buffer,
                          std::uint32_t length, std::uint32_t offset, int bufferId) {
    ScsiCommand c;
    c.cdb[0] = opcode;
    c.cdb[1] = byte1;
    c.cdb[2] = static_cast<std::uint8_t>(bufferId);
    PutBE24(&c.cdb[3], offset);
    PutBE24(&c.cdb[6], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand ReadBufferCommand(std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                              int mode, int bufferId) {
    return BufferCommand(kOpReadBuffer, static_cast<std::uint8_t>(mode & 7), buffer, length,
                         offset, bufferId);
}

ScsiCommand WriteBufferCommand(std::uint8_t* buffer, std::uint32_t length, std::uint32_t offset,
                               int vendorFlag, int mode, int bufferId) {
    const auto byte1 = static_cast<std::uint8_t>((vendorFlag & 1) << 3 | (mode & 7));
    return BufferCommand(kOpWriteBuffer, byte1, buffer, length, offset, bufferId);
}

ScsiCommand ReadWrite10Command(std::uint8_t opcode, std::uint8_t* buffer, std::uint32_t lba,
                               std::uint16_t blocks) {
    ScsiCommand c;
    c.cdb[0] = opcode;
    PutBE32(&c.cdb[2], lba);
    PutBE16(&c.cdb[7], blocks);
    c.data = buffer;
    c.length = static_cast<std::uint32_t>(blocks) * 512;
    return c;
}

ScsiCommand SetPassThroughCommand(std::uint16_t channel, std::uint16_t id, int direction,
                                  std::uint16_t length) {
    ScsiCommand c;
    c.cdb[0] = kOpSetPassThrough;
    c.cdb[1] = static_cast<std::uint8_t>(direction);
    c.cdb[2] = static_cast<std::uint8_t>(channel << 4 | id);
    PutBE16(&c.cdb[3], length);
    return c;
}

ScsiCommand TestUnitReadyCommand() {
    ScsiCommand c;
    c.cdb[0] = kOpTestUnitReady;
    return c;
}

ScsiCommand LogSenseCommand(std::uint8_t* buffer, std::uint16_t length, int ppc, int sp,
                            int pageControl, int page, std::uint16_t parameterPointer) {
    ScsiCommand c;
    c.cdb[0] = kOpLogSense;
    c.cdb[1] = static_cast<std::uint8_t>((ppc & 1) << 1 | (sp & 1));
    c.cdb[2] = static_cast<std::uint8_t>((pageControl & 3) << 6 | (page & 0x3F));
    PutBE16(&c.cdb[5], parameterPointer);
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand LogSelectCommand(std::uint8_t* buffer, std::uint16_t length, int pcr, int sp,
                             int pageControl) {
    ScsiCommand c;
    c.cdb[0] = kOpLogSelect;
    c.cdb[1] = static_cast<std::uint8_t>((pcr & 1) << 1 | (sp & 1));
    c.cdb[2] = static_cast<std::uint8_t>((pageControl & 3) << 6);
    PutBE16(&c.cdb[7], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand ReceiveDiagnosticCommand(std::uint8_t* buffer, std::uint32_t length, int page) {
    ScsiCommand c;
    c.cdb[0] = kOpReceiveDiagnostic;
    c.cdb[1] = 0x01;  // PCV
    c.cdb[2] = static_cast<std::uint8_t>(page);
    PutBE16(&c.cdb[3], length);
    c.data = buffer;
    c.length = length;
    return c;
}

ScsiCommand SendDiagnosticCommand(std::uint8_t* buffer, std::uint32_t length, int pf,
                                  int selfTestCode) {
    ScsiCommand c;
    c.cdb[0] = kOpSendDiagnostic;
    if (pf != 0) {
        c.cdb[1] = 0x10;  // PF
        PutBE16(&c.cdb[3], length);
        c.data = buffer;
        c.length = length;
    } else {
        c.cdb[1] = 0x04;  // SelfTest
        c.cdb[5] = static_cast<std::uint8_t>((selfTestCode & 3) << 6);
    }
    return c;
}

// ---- Replies ----------------------------------------------------------------------------------

// Clears what follows the reply in the caller's buffer; the reply's end is its length field
// (at `at`, big-endian) plus `extra`. Returns that end, or 0 when the buffer cannot hold the
// field.
std::uint32_t ClearAfterReply(std::uint8_t* buffer, std::uint32_t length, std::uint32_t at,
                              std::uint32_t extra) {
    if (buffer == nullptr || length < at + 2) return 0;
    const std::uint32_t end = GetBE16(buffer + at) + extra;
    if (length > end) std::memset(buffer + end, 0, length - end);
    return end;
}

Status SendByName(const char* name, std::uint32_t flags, ScsiCommand command,
                  std::uint8_t* sense) {
    return CacheCommand(name, flags, &command, sense);
}

Status SendOnHandle(std::int32_t handle, ScsiCommand command, std::uint8_t* sense) {
    return DevCommand(handle, &command, sense);
}

// A format changes the module's configuration: its change is signalled before and after it.
Status FormatByName(const char* name, std::uint32_t flags, std::uint8_t* sense, bool fast) {
    ConfigChangeOnModule(name);
    const Status st = SendByName(name, flags, FormatUnitCommand(fast), sense);
    ConfigChangeOnModule(name);
    return st;
}

}  // namespace

// ---- Handle family ----------------------------------------------------------------------------

Status Inquiry(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
               std::uint32_t length, int evpd, int page) {
    return SendOnHandle(handle, InquiryCommand(buffer, length, evpd, page), sense);
}

Status ReadCapacity(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer) {
    return SendOnHandle(handle, ReadCapacityCommand(buffer), sense);
}

Status RequestAenSense(std::int32_t handle, std::uint8_t* buffer, std::uint32_t length) {
    return SendOnHandle(handle, RequestAenSenseCommand(buffer, length), nullptr);
}

Status ModeSense(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                 std::uint32_t length, int pageControl, int page) {
    Status st = SendOnHandle(handle, ModeSenseCommand(buffer, length, pageControl, page), sense);
    if (st != kOk) return st;
    if (ClearAfterReply(buffer, length, 0, 2) == 8) return kModeSenseHeaderOnly;
    return kOk;
}

Status RepairParity(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer) {
    return SendOnHandle(handle, RepairParityCommand(buffer), sense);
}

Status Verify(std::int32_t handle, std::uint8_t* sense, std::uint32_t lba, std::uint16_t blocks,
              int vendorFlag) {
    return SendOnHandle(handle, VerifyCommand(lba, blocks, vendorFlag), sense);
}

Status ModeSelect(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                  std::uint32_t length, int pf, int sp) {
    return SendOnHandle(handle, ModeSelectCommand(buffer, length, pf, sp), sense);
}

Status FormatUnit(std::int32_t handle, std::uint8_t* sense) {
    return SendOnHandle(handle, FormatUnitCommand(false), sense);
}

Status ReadBuffer(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                  std::uint32_t length, std::uint32_t offset, int mode, int bufferId) {
    return SendOnHandle(handle, ReadBufferCommand(buffer, length, offset, mode, bufferId), sense);
}

Status WriteBuffer(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                   std::uint32_t length, std::uint32_t offset, int vendorFlag, int mode,
                   int bufferId) {
    return SendOnHandle(handle,
                        WriteBufferCommand(buffer, length, offset, vendorFlag, mode, bufferId),
                        sense);
}

Status Read10(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer, std::uint32_t lba,
              std::uint16_t blocks) {
    return SendOnHandle(handle, ReadWrite10Command(kOpRead10, buffer, lba, blocks), sense);
}

Status Write10(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer, std::uint32_t lba,
               std::uint16_t blocks) {
    return SendOnHandle(handle, ReadWrite10Command(kOpWrite10, buffer, lba, blocks), sense);
}

Status SetPassThrough(std::int32_t handle, std::uint8_t* sense, std::uint16_t channel,
                      std::uint16_t id, int direction, std::uint16_t length) {
    return SendOnHandle(handle, SetPassThroughCommand(channel, id, direction, length), sense);
}

Status TestUnitReady(std::int32_t handle, std::uint8_t* sense) {
    return SendOnHandle(handle, TestUnitReadyCommand(), sense);
}

Status LogSense(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                std::uint16_t length, int ppc, int sp, int pageControl, int page,
                std::uint16_t parameterPointer) {
    Status st = SendOnHandle(
        handle, LogSenseCommand(buffer, length, ppc, sp, pageControl, page, parameterPointer),
        sense);
    if (st == kOk) ClearAfterReply(buffer, length, 2, 4);
    return st;
}

Status LogSelect(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                 std::uint16_t length, int pcr, int sp, int pageControl) {
    return SendOnHandle(handle, LogSelectCommand(buffer, length, pcr, sp, pageControl), sense);
}

Status ReceiveDiagnostic(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                         std::uint32_t length, int page) {
    return SendOnHandle(handle, ReceiveDiagnosticCommand(buffer, length, page), sense);
}

Status SendDiagnostic(std::int32_t handle, std::uint8_t* sense, std::uint8_t* buffer,
                      std::uint32_t length, int pf, int, int selfTestCode) {
    return SendOnHandle(handle, SendDiagnosticCommand(buffer, length, pf, selfTestCode), sense);
}

// ---- Name family ------------------------------------------------------------------------------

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
