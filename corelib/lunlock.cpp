#include "corelib/lunlock.h"

#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* kTableDefault = "lunlocks";
constexpr std::uint16_t kPathSize = 256;
// Lines are read into a buffer of this size; a longer line is cut.
constexpr std::uint16_t kLineSize = 161;
constexpr mode_t kTableMode = 0644;
// The table is read in pieces of this size: a table of n bytes takes n / kReadSize + 1 reads.
constexpr std::size_t kReadSize = 16 * 1024;

Status TablePath(std::string* path) {
    char buf[kPathSize];
    std::uint16_t length = 0;
    if (ExpandPath(kParamLunlocksDirPath, kTableDefault, buf, sizeof buf, &length) != kOk)
        return kLockFileError;
    *path = buf;
    return kOk;
}

// Drops every record that the last merge did not see and this process does not hold, and starts
// the count of the next merge.
void Prune() {
    std::unique_ptr<LunLockRecord>* link = &LunLocks().LunLockListHead;
    while (*link) {
        LunLockRecord& record = **link;
        if (record.seen == 0 && record.held == 0) {
            *link = std::move(record.next);
        } else {
            record.seen = 0;
            link = &record.next;
        }
    }
}

// Merges the table when it can be read. A missing table holds no lock, so it is merged as an
// empty one: records of other processes' locks that are gone are dropped.
void MergeTable(const std::string& path) {
    os::Fd fd(os::Open(path, O_RDONLY));
    if (fd.Valid()) UpdateInternalLunTable(fd.Get());
    else if (errno == ENOENT) Prune();
}

// Writes the table anew through a temporary file beside it that replaces it only once it is
// written whole, so that a failed or interrupted write loses no other process's lock.
// kLockFileError when the table cannot be replaced, kLunLockTableIncomplete when it could not be
// written whole; on either failure the table stays as it was.
Status RewriteTable(const std::string& path) {
    const std::string temporary = path + ".tmp";
    os::Fd fd(os::Open(temporary, O_WRONLY | O_CREAT | O_TRUNC, kTableMode));
    if (!fd.Valid()) return kLockFileError;
    Status status = WriteLunLockTable(fd.Get());
    if (status == kOk && os::Fsync(fd.Get()) != 0) status = kLunLockTableIncomplete;
    if (os::Close(fd.Release()) != 0 && status == kOk) status = kLunLockTableIncomplete;
    if (status == kOk && os::Rename(temporary, path) != 0) status = kLockFileError;
    if (status != kOk) {
        os::Unlink(temporary);
        return status;
    }
    os::Chmod(path, kTableMode);
    return kOk;
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

struct TableLine {
    ControllerCoords coords;
    std::uint16_t lun = 0;
    std::int32_t kind = kLunLockNone;
    char name[kDeviceNameSize] = {};
};

// Decodes one line: 12 uppercase hex digits (marker, adapter, target), then "~LUN~kind~name".
// The name ends at the first blank and is cut to its field.
bool ParseLine(const char* line, TableLine* out) {
    std::uint16_t fields[3] = {};
    for (int i = 0; i < 12; ++i) {
        if (!IsUpperHex(line[i])) return false;
        fields[i / 4] = static_cast<std::uint16_t>(fields[i / 4] * 16 + HexValue(line[i]));
    }
    const char* p = line + 12;
    long long lun = 0, kind = 0;
    if (*p != '~' || (p = ScanDecimal(p + 1, INT16_MIN, INT16_MAX, &lun)) == nullptr) return false;
    if (*p != '~' || (p = ScanDecimal(p + 1, INT32_MIN, INT32_MAX, &kind)) == nullptr)
        return false;
    if (*p != '~') return false;
    for (++p; std::isspace(static_cast<unsigned char>(*p)); ++p) {}
    std::size_t length = 0;
    while (p[length] != '\0' && !std::isspace(static_cast<unsigned char>(p[length]))) ++length;
    if (length == 0) return false;
    out->coords = {fields[0], fields[1], fields[2]};
    out->lun = static_cast<std::uint16_t>(lun);
    out->kind = static_cast<std::int32_t>(kind);
    CopyField(out->name, std::string_view(p, length));
    return true;
}

std::string FormatLine(const LunLockRecord& record) {
    char line[kLineSize + 64];
    std::snprintf(line, sizeof line, "%04X%04X%04X~%hd~%d~%s\n",
                  static_cast<unsigned>(record.coords.marker),
                  static_cast<unsigned>(record.coords.adapter),
                  static_cast<unsigned>(record.coords.target),
                  static_cast<short>(record.lun), record.kind, record.name);
    return line;
}

LunLockRecord* PushRecord(const char* name, const ControllerCoords& coords, std::uint16_t lun,
                          std::int32_t kind, std::int32_t held, std::uint16_t seen) {
    LunLockState& s = LunLocks();
    std::unique_ptr<LunLockRecord> record(new (std::nothrow) LunLockRecord);
    if (!record) return nullptr;
    CopyField(record->name, name);
    record->coords = coords;
    record->lun = lun;
    record->kind = kind;
    record->held = held;
    record->seen = seen;
    record->next = std::move(s.LunLockListHead);
    s.LunLockListHead = std::move(record);
    return s.LunLockListHead.get();
}

// The controller a lock operation addresses: the name without its suffixes, which must be a
// registered controller, and its path.
Status LockTarget(const char* name, char* controller, ControllerCoords* coords) {
    if (StripDeviceName(controller, name, kStripAll) != kOk || !IsControllerBaseName(controller))
        return kNoSuchEntity;
    return ConvertDevToCoords(controller, coords);
}

// Reads the table from the descriptor's position to its end into `buffer`, whose storage is kept
// from one merge to the next, and returns the text read. A read error ends the text where it
// happened, as the end of the file would.
std::string_view ReadToEnd(int fd, std::string& buffer) {
    std::size_t filled = 0;
    for (;;) {
        if (buffer.size() < filled + kReadSize) buffer.resize(filled + kReadSize);
        const ssize_t n = os::Read(fd, buffer.data() + filled, kReadSize);
        if (n <= 0) return std::string_view(buffer.data(), filled);
        filled += static_cast<std::size_t>(n);
    }
}

// What a merge reads of one record of the list.
struct RecordState {
    std::uint16_t adapter, target, lun, seen;
    std::int32_t kind, held;
    bool operator==(const RecordState&) const = default;
};

// The last merge: the table text it read, the list it left and what it returned. Merging the
// same text into the same list again changes nothing and returns the same, so a table that has
// not changed since is not parsed again.
struct LastMerge {
    bool valid = false;
    std::string text;
    std::vector<RecordState> list;
    Status result = kOk;

    bool Repeats(std::string_view table) const {
        if (!valid || table != text) return false;
        auto state = list.begin();
        for (const LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr;
             r = r->next.get(), ++state)
            if (state == list.end() || !(*state == Of(*r))) return false;
        return state == list.end();
    }

    void Remember(std::string_view table, Status status) {
        valid = true;
        text.assign(table);
        list.clear();
        for (const LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr;
             r = r->next.get())
            list.push_back(Of(*r));
        result = status;
    }

    static RecordState Of(const LunLockRecord& r) {
        return {r.coords.adapter, r.coords.target, r.lun, r.seen, r.kind, r.held};
    }
};

// Everything this unit keeps for the process: the list of lock records, the last merge, and the
// buffer the table is read into.
struct LunLockProcessState {
    LunLockState locks;
    LastMerge lastMerge;
    std::string readBuffer;
};

LunLockProcessState& ProcessState() {
    static LunLockProcessState state;
    return state;
}

// Counts one table line seen for the record and takes its kind; a lock held here keeps its own.
void MergeLine(LunLockRecord& record, std::int32_t kind) {
    ++record.seen;
    if (record.kind == kLunLockNone || record.held == 0) record.kind = kind;
}

// The records of the list by controller path and LUN, for one merge: the first record of the
// list for a key, as FindRecord finds it by coordinates.
class RecordIndex {
public:
    RecordIndex() {
        for (LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr; r = r->next.get())
            records_.emplace(Key(r->coords, r->lun), r);
    }

    // Merges one table line into its record, or adds a record for it in front of the list.
    Status Update(const char* name, const ControllerCoords& coords, std::uint16_t lun,
                  std::int32_t kind) {
        const auto found = records_.find(Key(coords, lun));
        if (found != records_.end()) {
            MergeLine(*found->second, kind);
            return kOk;
        }
        LunLockRecord* record = PushRecord(name, coords, lun, kind, 0, 1);
        if (record == nullptr) return kNoMemory;
        records_.emplace(Key(coords, lun), record);
        return kOk;
    }

private:
    static std::uint64_t Key(const ControllerCoords& coords, std::uint16_t lun) {
        return std::uint64_t{coords.adapter} << 32 | std::uint64_t{coords.target} << 16 | lun;
    }

    std::unordered_map<std::uint64_t, LunLockRecord*> records_;
};

}  // namespace

LunLockState& LunLocks() { return ProcessState().locks; }

void ResetLunLockState() { ProcessState() = LunLockProcessState{}; }

LunLockRecord* FindRecord(const ControllerCoords* coords, std::uint16_t lun, const char* name) {
    for (LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr; r = r->next.get()) {
        if (r->lun != lun) continue;
        if (coords != nullptr ? AreCoordsIdentical(&r->coords, coords) != 0
                              : name != nullptr && SameDeviceName(r->name, name))
            return r;
    }
    return nullptr;
}

int AreCoordsInvalid(const ControllerCoords* coords) {
    return coords == nullptr || coords->marker != kCoordsValid ? 1 : 0;
}

Status SetCoordsToInvalid(ControllerCoords* coords) {
    if (coords == nullptr) return kFailure;
    coords->marker = 0;
    return kOk;
}

Status UpdateOneRecord(const char* name, const ControllerCoords* coords, std::uint16_t lun,
                       std::int32_t kind) {
    if (LunLockRecord* record = FindRecord(coords, lun, name); record != nullptr) {
        MergeLine(*record, kind);
        return kOk;
    }
    return PushRecord(name, *coords, lun, kind, 0, 1) != nullptr ? kOk : kNoMemory;
}

Status UpdateInternalLunTable(int fd) {
    if (fd == -1) return kFailure;
    if (os::Seek(fd, 0, SEEK_SET) < 0) return kFailure;
    LunLockProcessState& s = ProcessState();
    const std::string_view text = ReadToEnd(fd, s.readBuffer);
    if (s.lastMerge.Repeats(text)) return s.lastMerge.result;
    RecordIndex index;
    Status result = kOk;
    bool whole = true;  // every line found its record
    // Only lines ended by a newline count; an empty line ends the table. A line is read as far
    // as its buffer holds (a longer line is cut) and ends at a NUL byte.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        char line[kLineSize];
        CopyField(line, text.substr(start, end - start));
        if (line[0] == '\0') break;
        if (line[0] == '~') continue;
        TableLine parsed;
        if (!ParseLine(line, &parsed)) {
            // Passed over, not the end: the lines after it are other processes' locks too, and
            // dropping them would let two processes use one LUN.
            result = kFailure;
            continue;
        }
        if (index.Update(parsed.name, parsed.coords, parsed.lun, parsed.kind) != kOk) whole = false;
    }
    Prune();
    if (whole) s.lastMerge.Remember(text, result);
    else s.lastMerge = LastMerge{};
    return result;
}

Status WriteLunLockTable(int fd) {
    for (const LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr;
         r = r->next.get()) {
        if (r->kind == kLunLockNone) continue;
        const std::string line = FormatLine(*r);
        if (os::Write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return kLunLockTableIncomplete;
    }
    return kOk;
}

Status LockLun(const char* name, std::uint16_t lun, std::int32_t kind) {
    if (kind != kLunLockExclusive && kind != kLunLockTransient) return kLunLockBadKind;
    char controller[kDeviceNameSize];
    ControllerCoords coords;
    Status status = LockTarget(name, controller, &coords);
    if (status != kOk) return status;
    if (const LunLockRecord* own = FindRecord(&coords, lun, controller); own && own->held != 0)
        return kOk;

    std::string path;
    if (TablePath(&path) != kOk) return kLockFileError;
    FileLockHolder lock;
    for (unsigned polls = 0;;) {
        status = lock.Take(path.c_str(), kLockExclusive);
        if (status != kOk) return status;
        MergeTable(path);
        const LunLockRecord* other = FindRecord(&coords, lun, controller);
        if (other == nullptr || other->kind == kLunLockNone) break;
        lock.Release();
        // Any kind but transient is refused like an exclusive lock.
        if (other->kind != kLunLockTransient) return kLunLockHeld;
        os::Sleep(1);
        if (++polls >= kLunLockPolls) return kLunLocked;
    }

    LunLockRecord* record = FindRecord(&coords, lun, controller);
    if (record == nullptr) record = PushRecord(controller, coords, lun, kind, 1, 0);
    if (record == nullptr) return kNoMemoryLunLock;
    record->kind = kind;
    record->held = 1;

    status = RewriteTable(path);
    if (status != kOk) {
        // The table was left as it was: the lock is not taken.
        record->kind = kLunLockNone;
        record->held = 0;
        os::Chmod(path, kTableMode);
    }
    return status;
}

Status UnlockLun(const char* name, std::uint16_t lun) {
    char controller[kDeviceNameSize];
    ControllerCoords coords;
    Status status = LockTarget(name, controller, &coords);
    if (status != kOk) return status;
    LunLockRecord* record = FindRecord(&coords, lun, controller);
    if (record == nullptr || record->held == 0) return kLunLockNotHeld;

    std::string path;
    if (TablePath(&path) != kOk) return kLockFileError;
    FileLockHolder lock;
    status = lock.Take(path.c_str(), kLockExclusive);
    if (status != kOk) return status;
    {
        os::Fd fd(os::Open(path, O_RDONLY));
        if (!fd.Valid()) return kLockFileError;
        UpdateInternalLunTable(fd.Get());
    }
    // A held record survives the merge, so `record` still points at it.
    const std::int32_t kind = record->kind;
    record->kind = kLunLockNone;
    record->held = 0;
    status = RewriteTable(path);
    if (status != kOk) {
        // The table still lists the lock: this process keeps holding it.
        record->kind = kind;
        record->held = 1;
    }
    return status;
}

int HoldsAnyLunLock() {
    for (const LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr; r = r->next.get())
        if (r->held != 0) return 1;
    return 0;
}

Status UnlockAllLuns() {
    std::string path;
    if (TablePath(&path) != kOk) return kLockFileError;
    FileLockHolder lock;
    Status status = lock.Take(path.c_str(), kLockExclusive);
    if (status != kOk) return status;
    MergeTable(path);

    struct Released {
        LunLockRecord* record;
        std::int32_t kind;
    };
    std::vector<Released> released;
    for (LunLockRecord* r = LunLocks().LunLockListHead.get(); r != nullptr; r = r->next.get()) {
        if (r->held == 0) continue;
        released.push_back({r, r->kind});
        r->kind = kLunLockNone;
        r->held = 0;
    }
    status = RewriteTable(path);
    if (status != kOk) {
        for (const Released& r : released) {
            r.record->kind = r.kind;
            r.record->held = 1;
        }
    }
    return status;
}

Status IsSysLunLocked(const ControllerCoords* coords, std::uint16_t lun, std::uint32_t* kind,
                      const char* name) {
    if (const LunLockRecord* own = FindRecord(coords, lun, name); own && own->held != 0)
        return kLunLockHeld;
    std::string path;
    if (TablePath(&path) != kOk) return kLockFileError;
    FileLockHolder lock;
    Status status = lock.Take(path.c_str(), kLockShared);
    if (status != kOk) return status;
    MergeTable(path);
    lock.Release();
    const LunLockRecord* record = FindRecord(coords, lun, name);
    *kind = record != nullptr ? static_cast<std::uint32_t>(record->kind) : 0;
    return kOk;
}

Status IsLunLocked(const char* name, std::uint16_t lun, std::uint32_t* kind) {
    if (name == nullptr) return kNoSuchEntity;
    char resolved[kDeviceNameSize];
    if (IsControllerBaseName(name)) {
        CopyField(resolved, name);
    } else if (ToControllerBaseName(name, resolved) != kOk) {
        return kNoSuchEntity;
    }
    char controller[kDeviceNameSize];
    Status status = StripDevName(controller, resolved, 1, 1);
    if (status != kOk) return status;

    ControllerCoords coords;
    if (controller[0] == '\0') {
        // No module bears the name. It still names a controller when the controller list holds
        // it (a controller found on the host that no module holds yet); anything else is no
        // controller's name.
        status = StripDevName(controller, name, 1, 1);
        if (status != kOk) return status;
        if (controller[0] == '\0' || ConvertDevToCoords(controller, &coords) != kOk)
            return kNoSuchEntity;
        return IsSysLunLocked(&coords, lun, kind, controller);
    }
    status = ConvertDevToCoords(controller, &coords);
    // A controller without a known path is asked about by name.
    if (status == kNoSuchEntity) return IsSysLunLocked(nullptr, lun, kind, controller);
    if (status != kOk) return status;
    return IsSysLunLocked(&coords, lun, kind, controller);
}

Status WaitLunUnlocked(const ControllerCoords* coords, std::uint16_t lun) {
    if (AreCoordsInvalid(coords)) return kNoSuchEntity;
    for (unsigned polls = 0;;) {
        std::uint32_t kind = kLunLockNone;
        const Status status = IsSysLunLocked(coords, lun, &kind, nullptr);
        if (status == kLunLockHeld) return kOk;
        if (status != kOk) return status;
        if (kind == kLunLockNone) return kOk;
        if (kind != kLunLockTransient) return kLunLocked;
        os::Sleep(1);
        if (++polls >= kLunLockPolls) break;
    }
    SetDisplayLevel(kDisplayVerbose);
    VtPrintf(kMsgError, CatalogText(1454, "The message definition file was not found.\n"));
    return kLunLocked;
}

Status LockFirstAvailableLUN(const char* name, char* out, std::int32_t kind) {
    char resolved[kDeviceNameSize];
    if (IsModuleBaseName(name)) {
        Status status = ToControllerBaseName(name, resolved);
        if (status != kOk) return status;
    } else {
        CopyField(resolved, name);
    }
    char controller[kDeviceNameSize];
    Status status = StripDevName(controller, resolved, 1, 1);
    if (status != kOk) return status;
    std::uint16_t lun = 0;
    status = ReturnFirstAvailableLUN(controller, &lun);
    if (status != kOk) return status;
    status = LockLun(controller, lun, kind);
    if (status != kOk) return status;
    CopyField(out, kDeviceNameSize, std::string(controller) + ":" + std::to_string(lun));
    return kOk;
}
