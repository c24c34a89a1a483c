/*
 * Loads a firmware file into a module's controllers. SetUpDownload opens the file, picks text or
 * binary handling and must run before each TransferFile; TransferFile then sends one buffer after
 * another until a read comes back empty or an end record is met, sends the closing write and polls
 * until the controller answers. The offline and online operations wrap this in securing, locking
 * and role changes, and reopen the file for the second controller of a pair. The open file,
 * buffers, sense bytes and callback sit in one process-wide object, while a DownloadState passed
 * by the caller holds the positions. The two entry points release what an operation that returned
 * early left secured or locked.
 */
#include "corelib/download/firmware.h"

#include "corelib/base/sense.h"
#include "corelib/changes.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/controller.h"
#include "corelib/lunlock.h"
#include "corelib/names.h"
#include "corelib/pair/lundistrib.h"
#include "corelib/pair/pairops.h"
#include "corelib/pair/quiesce.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "platform/os.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;  // LUN -1 of LogIoError
// Both codes are looked for only after a failed binary piece, where they give a status of their
// own; S-record data reports each send failure as kDeviceFailure.
constexpr SenseCode kAscImageRefused{0x87, 0x08};
constexpr SenseCode kAscImageRefused87{0x87, 0x00};
constexpr std::uint32_t kWriteBufferMode = 5;
constexpr std::uint32_t kLineEnd = 2;  // CR LF after every S2 record

// The download of this process: the open file, its type, and the chunk and run buffers.
struct Download {
    int fd = -1;
    bool srecord = false;
    // Cleared only after an address gap, when the current chunk still holds records that have not
    // been decoded.
    bool readNext = true;    // read a new chunk at the next buffer
    bool firstBuffer = true;
    std::array<char, kTextChunk> text{};
    // Two characters make one byte, so a run decoded from one chunk stays below 975 bytes and
    // cannot overrun this buffer.
    std::array<std::uint8_t, kTextChunk> decoded{};
    std::array<std::uint8_t, kBinaryPiece> binary{};
    // Besides the end of the file, an S8 record sets this to 0, which is what stops the loop in
    // TransferFile. A value below kTextChunk tells ParseBuffer that the file ends in this chunk.
    std::uint32_t lastRead = 0;  // bytes of the last read; 0 once the file has ended
    std::array<std::uint8_t, kSenseLength> sense{};
    DownloadProgressCallback progress = nullptr;

    // Closes the file once; later calls find it closed.
    void CloseFile() {
        if (fd >= 0) os::Close(fd);
        fd = -1;
    }
};

Download& D() {
    static Download d;
    return d;
}

// Closes the download's file when the download operation that opened it returns, however it
// returns.
struct FileClosedOnReturn {
    // Declared ahead of SetUpDownload in each operation, so that the early returns close the file
    // too. It cannot be copied, since a copy's destructor would close the file while the operation
    // still reads it.
    FileClosedOnReturn() = default;
    FileClosedOnReturn(const FileClosedOnReturn&) = delete;
    FileClosedOnReturn& operator=(const FileClosedOnReturn&) = delete;
    ~FileClosedOnReturn() { D().CloseFile(); }
};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Lower case is left out here although AsciiToHex takes it: a lower-case digit in the first line
// makes the whole file binary, while in later lines it is decoded normally.
bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// One WRITE BUFFER of file data; a failure is reported and closes the file.
Status SendRun(const char* controller, std::uint8_t* data, std::uint32_t length,
               std::uint32_t offset) {
    Download& d = D();
    // The sense bytes stay in the shared buffer after the return; the binary path reads them there
    // to tell a refused image from other failures.
    const Status st = SCSI_WriteBuffer(controller, kScsiLeaveOpen, d.sense.data(), data, length,
                                       offset, 0, kWriteBufferMode, 0);
    if (st != kOk) {
        LogIoError("SCSI_WriteBuffer", controller, kNoLun, st, d.sense.data());
        d.CloseFile();
    }
    return st;
}

// Locks LUNs 0-31 of a controller exclusively for this process; a lock that cannot be had is
// left to the securing that preceded it.
Status LockControllerLuns(const char* controller) {
    // The locks outlive this function, also when a name lookup fails part way; the operations and
    // entry points drop them with UnlockAllLuns.
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        char base[32] = {};
        if (Status st = ToControllerBaseName(controller, base); st != kOk) return st;
        LockLun(base, lun, kLunLockExclusive);
    }
    return kOk;
}

// Locks a controller's LUNs and transfers the file with force quiescence on (switched on for the
// transfer when it was off, and back off after it).
Status QuiescedTransfer(const char* controller, DownloadState* state, int phase,
                        std::uint16_t ctl) {
    if (Status st = LockControllerLuns(controller); st != kOk) return st;
    std::uint32_t enabled = 0;
    if (Status st = ForceQuiescenceEnabled(controller, &enabled); st != kOk) return st;
    // Quiescence that was already on is neither switched on here nor switched off below, so the
    // controller keeps the setting it had.
    if (!enabled)
        if (Status st = ForceQuiescence(controller, 1); st != kOk) return st;
    const Status transfer = TransferFile(controller, state, phase, ctl);
    // Switching off is tried after a failed transfer too, but its own failure is returned only
    // when the transfer succeeded, so the first error is the one reported.
    if (!enabled) {
        const Status off = ForceQuiescence(controller, 0);
        if (transfer == kOk && off != kOk) return off;
    }
    return transfer;
}

// Looks the module up and makes it the current module of the maintenance operations.
Status TakeDownloadModule(const char* module) {
    ArrayListEntry* entry = nullptr;
    if (module == nullptr || IsModuleNameValid(module, &entry) != kOk || entry == nullptr)
        return kNoSuchEntity;
    // The entry is stored for ReleaseModule, which then needs no second lookup; moduleSet tells it
    // that there is something to release.
    Maintenance().pMlist = *entry;
    Maintenance().moduleSet = true;
    return kOk;
}

// Releases the LUNs of the validated module, if any.
void ReleaseModule() {
    // T7_DownloadSoftware clears the flag at its start, so a run that ends before the module was
    // found does not release the module of an earlier run.
    if (!Maintenance().moduleSet) return;
    const ArrayListEntry entry = Maintenance().pMlist;
    SecureAllLuns(&entry, 0);
}

// A failed lookup gives an empty string instead of a status.
std::string ControllerName(const char* module, std::uint16_t ctl) {
    char name[32] = {};
    if (PairControllerName(module, ctl, name) != kOk) return std::string();
    return name;
}

}  // namespace

void ResetFirmwareDownloadState() {
    // Closing comes first, because the assignment overwrites the descriptor and the file could no
    // longer be closed.
    D().CloseFile();
    D() = Download{};
}

// SetUpDownload leaves the callback alone, so progress goes on being reported after the file is
// reopened for the second controller.
void SetDownloadCallback(DownloadProgressCallback progress) { D().progress = progress; }

long AsciiToHex(const char* text, int n) {
    long value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (!IsHexDigit(c)) return -1;
        // Setting bit 0x20 turns an upper-case letter into lower case, so one subtraction serves
        // both: 'F' and 'f' give 15, and "1F" gives 1 * 16 + 15 = 31.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + digit;
    }
    return value;
}

int GetFirmwareFileType(int fd) {
    std::array<char, kBinaryPiece> head{};
    const ssize_t n = os::Read(fd, head.data(), head.size());
    // Going back to the start before the checks makes it hold for each return, so the first chunk
    // or piece begins at byte 0.
    os::Seek(fd, 0, SEEK_SET);
    if (n < 2 || head[0] != 'S' || head[1] != '2') return 0;
    for (ssize_t i = 2; i < n; ++i) {
        if (head[i] == '\r' || head[i] == '\n') return 1;
        if (!IsUpperHexDigit(head[i])) return 0;
    }
    // Digits without a line end in the first 4080 bytes count as binary. A failed or very short
    // read also gives 0, from the length check above.
    return 0;
}

// Decodes records from readPos on until the chunk ends or a record stops it. After a gap, a cut
// record or an end record, runLength still counts the complete records before it, and the caller
// sends those unless it treats the result as a failure.
int ParseBuffer(DownloadState* state) {
    Download& d = D();
    const char* text = d.text.data();
    const std::uint32_t end = state->readPos + state->charsLeft;
    std::uint32_t pos = state->readPos;
    bool decoded = false;
    std::uint32_t expected = 0;
    state->runLength = 0;
    while (pos < end) {
        if (text[pos] == '\r' || text[pos] == '\n') {
            ++pos;
            continue;
        }
        if (text[pos] != 'S') return kNotSRecord;
        // Both marks are set before anything can return: recordPos serves to reread a cut record
        // from the file, restartPos to resume inside the same chunk after a gap.
        state->recordPos = pos;
        state->restartPos = pos;
        if (pos + 1 >= end) return kRecordCut;
        // Two characters are enough to recognise the end record, so it is accepted even when the
        // rest of it lies beyond the chunk.
        if (text[pos + 1] == '8') return kEndRecord;
        if (text[pos + 1] != '2') return kNotSRecord;
        if (pos + 4 > end) return kRecordCut;
        const long count = AsciiToHex(text + pos + 2, 2);
        // The count covers three address bytes, the data and one checksum byte, hence at least 4.
        // The -1 for bad digits is caught here as well.
        if (count < 4) return kNotSRecord;
        // Four characters for type and count, then two per counted byte: a count of 0x24 (36)
        // gives 4 + 72 = 76 characters and 32 data bytes.
        const std::uint32_t length = 4 + 2 * static_cast<std::uint32_t>(count);
        // A record counts with the CR LF that ends its line: one whose line end does not fit
        // into the chunk is read again from its start in the next chunk, so that what follows
        // it on its line is looked at. Only at the end of the file may the line end be missing.
        const bool fileEnds = d.lastRead < kTextChunk;
        // When a full chunk ends exactly with the file's last record, that record is first taken
        // as cut; reread, it lies in a shorter chunk, where the missing line end is allowed.
        if (pos + length > end || (pos + length + kLineEnd > end && !fileEnds))
            return kRecordCut;
        // The record ends at a line end or at the end of the file.
        if (pos + length < end && text[pos + length] != '\r' && text[pos + length] != '\n')
            return kNotSRecord;
        const long address = AsciiToHex(text + pos + 4, 6);
        if (address < 0) return kNotSRecord;
        // The first record fixes where the run goes. A later one that does not continue it returns
        // before any of its data is added, so the run can be sent as it stands.
        if (!decoded) state->deviceOffset = static_cast<std::uint32_t>(address);
        else if (static_cast<std::uint32_t>(address) != expected) return kAddressGap;
        // Count, address and data bytes plus the checksum must end in 0xFF. For S208001000 with
        // data 01020304 the sum is 0x08 + 0x10 + 0x0A = 0x22, so the checksum has to be 0xDD.
        unsigned sum = static_cast<unsigned>(count) + (address >> 16 & 0xFF) +
                       (address >> 8 & 0xFF) + (address & 0xFF);
        const int dataBytes = static_cast<int>(count) - 4;
        for (int i = 0; i < dataBytes; ++i) {
            // Data starts ten characters into the record, after type (2), count (2) and address
            // (6).
            const long byte = AsciiToHex(text + pos + 10 + 2 * i, 2);
            if (byte < 0) return kNotSRecord;
            d.decoded[state->runLength++] = static_cast<std::uint8_t>(byte);
            sum += static_cast<unsigned>(byte);
        }
        const long checksum = AsciiToHex(text + pos + 10 + 2 * dataBytes, 2);
        if (checksum < 0) return kNotSRecord;
        if (((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0xFF) return kChecksumError;
        // A record at 0x1000 with 32 data bytes makes 0x1020 the only address that continues the
        // run.
        expected = static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(dataBytes);
        decoded = true;
        pos += length;
    }
    return kChunkParsed;
}

Status SetUpDownload(const char* file, DownloadState* state) {
    Download& d = D();
    // Needed when the file is opened again for the second controller, as the old descriptor would
    // otherwise be overwritten while open.
    d.CloseFile();
    d.fd = os::Open(file, O_RDONLY);
    if (d.fd < 0) return kDeviceFailure;
    d.srecord = GetFirmwareFileType(d.fd) == 1;
    struct stat st {};
    if (os::Fstat(d.fd, &st) != 0) {
        d.CloseFile();
        return kDeviceFailure;
    }
    *state = DownloadState{};
    // The size is used only to work out the progress percentage.
    state->fileSize = static_cast<std::uint32_t>(st.st_size);
    d.readNext = true;
    d.firstBuffer = true;
    d.lastRead = 0;
    return kOk;
}

Status GetandDownloadOneBuffer(const char* controller, DownloadState* state) {
    Download& d = D();
    if (d.readNext) {
        d.text.fill(0);
        const ssize_t n = os::Read(d.fd, d.text.data(), d.text.size());
        if (n < 0) {
            d.CloseFile();
            return kFirmwareFileError;
        }
        d.lastRead = static_cast<std::uint32_t>(n);
        // Together with the correction for cut records, this stays equal to the file offset just
        // after the chunk, which the seek below relies on.
        state->bytesConsumed += d.lastRead;
        state->readPos = 0;
        state->charsLeft = d.lastRead;
    } else {
        // The leftover chunk is reused for this call only; another gap in it clears the flag
        // again.
        d.readNext = true;
    }
    d.firstBuffer = false;
    if (d.lastRead == 0) return kOk;

    const int parsed = ParseBuffer(state);
    bool failed = parsed == kNotSRecord || parsed == kChecksumError;
    switch (parsed) {
        case kAddressGap:
            // Start and length move by the same amount, so the chunk's end stays put: with readPos
            // 0, charsLeft 1950 and a gap at 760, parsing resumes at 760 with 1190 characters
            // left.
            state->charsLeft -= state->restartPos - state->readPos;
            state->readPos = state->restartPos;
            d.readNext = false;
            break;
        case kRecordCut:
            // A record cut at the start of a full chunk can never fit; one cut by the end of the
            // file is truncated.
            if (state->recordPos == 0 || d.lastRead < kTextChunk) {
                failed = true;
                break;
            }
            // This gives the file offset of the cut record: after a first chunk of 1950 with the
            // record at 1900, 1950 - 50 = 1900. The next read then begins with that record.
            state->bytesConsumed -= d.lastRead - state->recordPos;
            os::Seek(d.fd, static_cast<off_t>(state->bytesConsumed), SEEK_SET);
            break;
        case kEndRecord:
            // Ends the loop in TransferFile after this call; the records decoded ahead of the S8
            // record are still sent below.
            d.lastRead = 0;
            break;
        default:
            break;
    }
    if (failed) {
        // The controller is told the data ended; it decides what it keeps.
        SCSI_WriteBuffer(controller, kScsiLeaveOpen, d.sense.data(), d.decoded.data(), 0, 0, 0,
                         kWriteBufferMode, 0);
        d.CloseFile();
        return kFirmwareFileError;
    }
    if (state->runLength == 0) return kOk;  // nothing decoded: no empty run is sent
    if (SendRun(controller, d.decoded.data(), state->runLength, state->deviceOffset) != kOk)
        return kDeviceFailure;
    state->runLength = 0;
    return kOk;
}

Status GetandDownloadOneBinaryBuffer(const char* controller, DownloadState* state) {
    Download& d = D();
    if (d.firstBuffer) state->deviceOffset = 0;
    d.firstBuffer = false;
    d.binary.fill(0);
    const ssize_t n = os::Read(d.fd, d.binary.data(), d.binary.size());
    if (n < 0) {
        d.CloseFile();
        return kFirmwareFileError;
    }
    d.lastRead = static_cast<std::uint32_t>(n);
    state->charsLeft = d.lastRead;
    if (n == 0) return kOk;
    // The length is what was read, so the zero padding of a short last piece is not sent.
    if (Status st = SendRun(controller, d.binary.data(), d.lastRead, state->deviceOffset);
        st != kOk) {
        const SenseView sense(d.sense.data());
        // These statuses have to stay distinct from kDeviceFailure, because TransferFile skips the
        // closing write for them.
        if (st == kCheckCondition && sense.Is(kAscImageRefused)) return kFirmwareImageRefused;
        if (st == kCheckCondition && sense.Is(kAscImageRefused87)) return kFirmwareImageRefused87;
        return kDeviceFailure;
    }
    state->deviceOffset += d.lastRead;
    // Pieces follow each other from offset 0, so the device offset is also the number of file
    // bytes sent.
    state->bytesConsumed = state->deviceOffset;
    return kOk;
}

Status CleanUpDownload(const char* controller) {
    Download& d = D();
    d.CloseFile();
    if (Status st = SCSI_WriteBuffer(controller, kScsiNoCache, d.sense.data(), d.decoded.data(), 0,
                                     0, 0, kWriteBufferMode, 0);
        st != kOk) {
        LogIoError("SCSI_WriteBuffer", controller, kNoLun, st, d.sense.data());
        return kDeviceFailure;
    }
    return kOk;
}

Status ResetCtrlForDownload(const char* controller) {
    Download& d = D();
    Status st = kOk;
    // The wait precedes each question, so even a controller that answers at once costs 10 seconds,
    // and one that stays silent 25 * 10 = 250 seconds plus the time of the commands.
    for (int poll = 0; poll < kDownloadPolls; ++poll) {
        os::Sleep(kDownloadPollSeconds);
        ArrayListEntry* list = nullptr;
        std::uint16_t count = 0;
        ModuleList(&list, 1, &count);
        std::uint8_t page[kPexaPageLength] = {};
        st = SCSI_ModeSense(controller, kScsiNoCache, d.sense.data(), page, kPexaPageLength, 0,
                            kRedundantPage);
        if (st == kOk) return kOk;
    }
    // The status and sense bytes logged are those of the last poll.
    LogIoError("SCSI_ModeSense", controller, kNoLun, st, d.sense.data());
    return kNoAnswerAfterDownload;
}

Status TransferFile(const char* controller, DownloadState* state, int phase, std::uint16_t ctl) {
    Download& d = D();
    // The type was decided by SetUpDownload; both functions share one signature and signal the end
    // of data through lastRead.
    auto one = d.srecord ? GetandDownloadOneBuffer : GetandDownloadOneBinaryBuffer;
    Status st = one(controller, state);
    bool first = true;
    while (st == kOk && d.lastRead != 0) {
        const std::uint64_t size = state->fileSize == 0 ? 1 : state->fileSize;
        // The product is formed in 64 bits, since 100 times a count above 42,949,672 would
        // overflow 32. With half the file consumed, phase 1 reports 50, phase 2 reports 25 and
        // phase 3 reports 25 + 50 = 75.
        std::uint64_t percent = static_cast<std::uint64_t>(state->bytesConsumed) *
                                (phase == 1 ? 100 : 50) / size;
        if (phase == 3) percent += 50;
        if (d.progress != nullptr)
            d.progress(static_cast<std::uint16_t>(percent), ctl);
        st = one(controller, state);
        first = false;
    }
    if (st == kFirmwareFileError || st == kDeviceFailure) {
        // If the very first buffer failed, no closing write is sent from here.
        if (!first) CleanUpDownload(controller);
        d.CloseFile();
        return st;
    }
    // Only the two image refusals get this far; they return without a closing write and without
    // waiting for the controller.
    if (st != kOk) return st;
    if (Status clean = CleanUpDownload(controller); clean != kOk) return clean;
    // Returning only once the controller answers is what keeps the pair operations from starting
    // on the partner too early.
    return ResetCtrlForDownload(controller);
}

Status CheckForActivePassive(const char* module, char* letter, int* result) {
    Download& d = D();
    const std::string a = ControllerName(module, 0);
    std::uint8_t page[kPexaPageLength] = {};
    *letter = 'b';
    *result = 1;
    if (Status st = SCSI_ModeSense(a.c_str(), kScsiNoCache, d.sense.data(), page, kPexaPageLength,
                                   0, kRedundantPage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", a.c_str(), kNoLun, st, d.sense.data());
        return st;
    }
    // Values other than 0 and 2 keep the preset answer, B passive. With 2 the letter stays 'b', so
    // B is also loaded first when both are active.
    const std::uint8_t own = page[kPageOwnModeOffset];
    if (own == 2) *result = 2;
    if (own == 0) {
        *letter = 'a';
        *result = 0;
    }
    return kOk;
}

Status DownloadOffline(const char* module, const char* file, DownloadState* state,
                       std::uint32_t mode) {
    const FileClosedOnReturn closeFile;
    if (SetUpDownload(file, state) != kOk) return kDeviceFailure;
    if (Status st = TakeDownloadModule(module); st != kOk) return st;
    if (mode != kDownloadUnsecured) {
        const ArrayListEntry entry = Maintenance().pMlist;
        if (Status st = SecureAllLuns(&entry, 1); st != kOk) return st;
    }
    std::uint16_t last = 0;
    int phase = 1;
    if (TwoGoodControllers(module)) {
        char letter = 'b';
        int which = 1;
        // An unreadable page loads B first, as when both are active.
        CheckForActivePassive(module, &letter, &which);
        // The passive controller goes first. A failure returns before the other one is touched,
        // and T7_DownloadSoftware then releases the LUNs.
        const std::uint16_t first = letter == 'a' ? 0 : 1;
        const std::string name = ControllerName(module, first);
        if (Status st = QuiescedTransfer(name.c_str(), state, 2, first); st != kOk) return st;
        // The first transfer consumed the file and its positions, so both start afresh for the
        // second controller.
        if (SetUpDownload(file, state) != kOk) return kDeviceFailure;
        UnlockAllLuns();
        last = first ^ 1;
        phase = 3;
    }
    const std::string name = ControllerName(module, last);
    const Status transfer = QuiescedTransfer(name.c_str(), state, phase, last);
    const ArrayListEntry entry = Maintenance().pMlist;
    const Status release = SecureAllLuns(&entry, 0);
    // A transfer error outranks a release error, which is returned only after a successful
    // transfer.
    if (transfer != kOk || release == kOk) {
        UnlockAllLuns();
        return transfer;
    }
    return release;
}

Status DownloadToControllerOffline(const char* module, std::uint16_t ctl, std::uint32_t mode,
                                   const char* file, DownloadState* state) {
    const FileClosedOnReturn closeFile;
    if (SetUpDownload(file, state) != kOk) return kDeviceFailure;
    ArrayListEntry* found = nullptr;
    if (module == nullptr || IsModuleNameValid(module, &found) != kOk || found == nullptr)
        return kNoSuchEntity;
    ComponentRecord record;
    if (Status st = ControllerInfo(&record, module, ctl, 0); st != kOk) return st;
    // Only this controller's LUNs are secured.
    ArrayListEntry local = *found;
    // The mask is narrowed in a local copy, leaving the found entry unchanged; securing and
    // release both use the copy and so cover the same LUNs.
    local.lunMask = record.contains.luns;
    if (mode != kDownloadUnsecured)
        if (Status st = SecureAllLuns(&local, 1); st != kOk) return st;
    const std::string name = ControllerName(module, ctl);
    const Status transfer = QuiescedTransfer(name.c_str(), state, 1, ctl);
    // Release and unlock both run whatever the transfer gave; the first failure in the order
    // transfer, release, unlock is returned.
    const Status release = SecureAllLuns(&local, 0);
    const Status unlock = UnlockAllLuns();
    if (transfer != kOk) return transfer;
    if (release != kOk) return release;
    return unlock;
}

Status DownloadOnline(const char* module, const char* file, DownloadState* state) {
    const FileClosedOnReturn closeFile;
    if (SetUpDownload(file, state) != kOk) return kDeviceFailure;
    if (Status st = TakeDownloadModule(module); st != kOk) return st;
    // Saved before any role changes, so that RestoreLunDistrib can bring back the original
    // distribution at the end.
    if (Status st = SaveLunDistrib(module, 0); st != kOk) return st;
    char letter = 'b';
    int which = 1;
    // Loading a controller whose page cannot be read could take LUNs away from their only path.
    if (Status st = CheckForActivePassive(module, &letter, &which); st != kOk) return st;
    // With both active, B is made passive; the letter is 'b' in that case, so B is also the one
    // loaded first.
    if (which == 2)
        if (Status st = MakePassive(module, 1); st != kOk) return st;
    const std::uint16_t first = letter == 'a' ? 0 : 1;
    const std::uint16_t second = first ^ 1;
    const std::string firstName = ControllerName(module, first);
    if (Status st = LockControllerLuns(firstName.c_str()); st != kOk) return st;
    Status transfer = TransferFile(firstName.c_str(), state, 2, first);
    UnlockAllLuns();
    if (transfer != kOk) {
        // The partner is not loaded after a failed first transfer; the LUN distribution is put
        // back at once.
        RestoreLunDistrib(module, 2);
        return transfer;
    }
    if (SetUpDownload(file, state) != kOk) return kDeviceFailure;
    // The roles swap only after the first controller has answered again, since it must now carry
    // the LUNs.
    if (Status st = MakePassive(module, second); st != kOk) return st;
    const std::string secondName = ControllerName(module, second);
    if (Status st = LockControllerLuns(secondName.c_str()); st != kOk) return st;
    transfer = TransferFile(secondName.c_str(), state, 3, second);
    UnlockAllLuns();
    const Status restore = RestoreLunDistrib(module, 2);
    return transfer != kOk ? transfer : restore;
}

Status T7_DownloadSoftware(const char* module, const char* file, std::uint32_t mode,
                           DownloadProgressCallback progress) {
    SetDownloadCallback(progress);
    DownloadState state;
    Maintenance().moduleSet = false;
    if (Status st = CheckForReconfiguringLuns(module); st != kOk) return st;
    Status st = kOk;
    if (mode == kDownloadOnline) {
        if (Status save = SaveWCEstate(module); save != kOk) return save;
        st = DownloadOnline(module, file, &state);
        // Restored after a failed download as well; the result returned is that of the download.
        RestoreWCEstate(module);
    } else {
        st = DownloadOffline(module, file, &state, mode);
    }
    // Repeats the release of a completed offline run and makes up for one that returned early; the
    // change notice follows on success and failure alike.
    ReleaseModule();
    UnlockAllLuns();
    ConfigChangeOnModule(module);
    return st;
}

// Online mode has no branch of its own here: each mode except kDownloadUnsecured secures the
// controller's LUNs and loads offline.
Status DownloadSoftwareToController(const char* module, std::uint16_t ctl, std::uint32_t mode,
                                    const char* file, DownloadProgressCallback progress) {
    SetDownloadCallback(progress);
    DownloadState state;
    if (Status st = CheckForReconfiguringLuns(module); st != kOk) return st;
    const Status st = DownloadToControllerOffline(module, ctl, mode, file, &state);
    UnlockAllLuns();
    ConfigChangeOnModule(module);
    return st;
}
