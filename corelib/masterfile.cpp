#include "corelib/masterfile.h"

#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/text.h"
#include "standin/seam/os.h"

#include <fcntl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kFileKey = "System_NamefileDirPath";
constexpr const char* kFileDefault = "mnf";
constexpr std::uint16_t kPathSize = 256;
constexpr std::uint16_t kLineFields = 11;
constexpr std::uint16_t kLunItems = 33;

bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsBlank(const char* field) {
    if (field == nullptr) return true;
    for (; *field != '\0'; ++field)
        if (!IsWhite(*field)) return false;
    return true;
}

// The file opened for reading under its exclusive lock, both released when it goes out of scope.
class LockedFile {
public:
    // 0, or 2 for a path not formed, a missing file or a lock not obtained.
    Status Open() {
        char path[kPathSize];
        std::uint16_t length = 0;
        if (ExpandPath(kFileKey, kFileDefault, path, sizeof path, &length) != kOk)
            return kFailure;
        fd_.Reset(os::Open(path, O_RDONLY));
        if (!fd_.Valid()) return kFailure;
        if (FileLock(path, kLockExclusive, &lock_) != kOk) return kFailure;
        return kOk;
    }
    ~LockedFile() { FileUnlock(lock_); }

    // The next line as a line buffer of 1024 bytes takes it: the characters through the newline,
    // or 1023 of them when the newline lies further on (the rest is then the next line). False
    // at the end of the file.
    bool NextLine(char (&line)[kMasterLineSize]) {
        std::size_t stored = 0;
        char c;
        while (stored < kMasterLineSize - 1 && os::Read(fd_.Get(), &c, 1) == 1) {
            line[stored++] = c;
            if (c == '\n') break;
        }
        line[stored] = '\0';
        return stored > 0;
    }

    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    os::Fd fd_;
    std::int32_t lock_ = -1;
};

// Sets bit (value mod 32) for every item of a LUN list that reads as hexadecimal. The splitter's
// status.
Status ReadLunList(const char* field, std::uint32_t* mask) {
    if (IsBlank(field)) return kOk;
    char* items[kLunItems];
    std::uint16_t count = 0;
    char work[kMasterLineSize];
    Status st = SplitRecordFields(kSplitJoinSeparators | kSplitDropBlank, field, ' ', items,
                                  &count, kLunItems, work, sizeof work);
    if (st != kOk) return st;
    for (std::uint16_t i = 0; i < count && i < kLunItems; ++i) {
        unsigned value = 0;
        if (items[i] != nullptr && std::sscanf(items[i], "%x", &value) == 1)
            *mask |= 1u << (value % 32);
    }
    return kOk;
}

void CopyText(char* out, std::size_t size, const char* field) {
    CopyField(out, size, IsBlank(field) ? "" : field);
}

// One line split into its 11 fields (the splitter's status).
struct SplitLine {
    char* fields[kLineFields] = {};
    char work[kMasterLineSize];
    Status Split(const char* line) {
        std::uint16_t count = 0;
        return SplitRecordFields(0, line, '~', fields, &count, kLineFields, work, sizeof work);
    }
};

}  // namespace

int SanityCheck(const char* line) {
    int tildes = 0;
    for (std::size_t i = 0; i < kMasterLineSize; ++i) {
        if (line[i] == '\n') return tildes == 10 ? 1 : 0;
        if (line[i] == '\0') return 0;
        if (line[i] == '~') ++tildes;
    }
    return 0;
}

Status SplitRecordFields(std::uint32_t flags, const char* text, char separator, char** fields,
                         std::uint16_t* count, std::uint16_t max, char* work,
                         std::uint16_t workSize) {
    if (text == nullptr || fields == nullptr || count == nullptr || work == nullptr ||
        separator == '\0' || max == 0 || std::strlen(text) + 1 > workSize)
        return kFailure;
    const char* p = text;
    char* out = work;
    std::uint32_t i = 0;
    while (true) {
        char* field = out;
        while (*p != '\0' && *p != separator) *out++ = *p++;
        *out++ = '\0';
        if (flags & kSplitJoinSeparators) {
            while (*p == separator) ++p;
        } else if (*p != '\0') {
            ++p;
        }
        const bool blank = IsBlank(field);
        if (i < max) {
            if (blank) {
                fields[i] = nullptr;
            } else {
                fields[i] = field;
                if (flags & kSplitTrimTrailing) {
                    char* end = field + std::strlen(field);
                    while (end > field && IsWhite(end[-1])) *--end = '\0';
                }
            }
        }
        const bool counts = !((flags & kSplitDropBlank) && blank);
        if (*p == '\0') break;
        if (counts) ++i;
    }
    *count = static_cast<std::uint16_t>(i + 1 > 0xFFFF ? 0xFFFF : i + 1);
    return i >= max ? kNoMemory : kOk;
}

Status ReadModuleRecord(std::uint16_t n, ArrayListEntry* a, ArrayListEntry* b, char* deviceA,
                        char* deviceB) {
    for (ArrayListEntry* e : {a, b}) {
        e->name[0] = '\0';
        e->lunMask = 0;
    }
    if (deviceA != nullptr) deviceA[0] = '\0';
    if (deviceB != nullptr) deviceB[0] = '\0';

    LockedFile file;
    if (Status st = file.Open(); st != kOk) return st;
    char line[kMasterLineSize];
    for (std::uint32_t k = 0; k <= n; ++k)
        if (!file.NextLine(line)) return kNoSuchEntity;
    if (!SanityCheck(line)) return kFailure;
    SplitLine split;
    if (Status st = split.Split(line); st != kOk) return st;
    char** f = split.fields;
    if (IsBlank(f[1])) return kFailure;

    CopyField(a->name, sizeof a->name, f[1]);
    CopyText(b->name, sizeof b->name, f[3]);
    if (Status st = ReadLunList(f[2], &a->lunMask); st != kOk) return st;
    if (Status st = ReadLunList(f[4], &b->lunMask); st != kOk) return st;
    if (deviceA != nullptr) CopyText(deviceA, kMasterDeviceNameSize, f[8]);
    if (deviceB != nullptr) CopyText(deviceB, kMasterDeviceNameSize, f[9]);
    return kOk;
}

Status ReadMasterFile() {
    LockedFile file;
    if (Status st = file.Open(); st != kOk) return st;
    RegistryState& r = Registry();
    std::uint16_t limit = kDefaultMaxControllers;
    GetSysdepParameters(&limit, nullptr, nullptr);
    if (limit > r.TableSize) limit = r.TableSize;

    std::uint16_t k = 0;
    char line[kMasterLineSize];
    while (k < limit && file.NextLine(line)) {
        if (!SanityCheck(line)) return kFailure;
        SplitLine split;
        if (Status st = split.Split(line); st != kOk) return st;
        char** f = split.fields;
        if (IsBlank(f[0])) return kFailure;

        MasterModuleEntry& e = r.MasterList[k];
        ArrayListEntry& local = r.LocalModuleList[k];
        CopyField(e.moduleName, f[0]);
        CopyField(local.name, f[0]);
        CopyText(e.ctlA.name, sizeof e.ctlA.name, f[1]);
        CopyText(e.ctlB.name, sizeof e.ctlB.name, f[3]);
        e.ctlA.lunMask = 0;
        e.ctlB.lunMask = 0;
        if (Status st = ReadLunList(f[2], &e.ctlA.lunMask); st != kOk) return st;
        if (Status st = ReadLunList(f[4], &e.ctlB.lunMask); st != kOk) return st;
        local.lunMask = e.ctlA.lunMask | e.ctlB.lunMask;

        if (IsBlank(f[5])) return kFailure;
        short number = 0;
        if (std::sscanf(f[5], "%hd", &number) == 1) e.moduleNumber = number;
        if (!IsBlank(f[6])) {
            long flags = 0;
            if (std::sscanf(f[6], "%ld", &flags) != 1) return kFailure;
            e.activeA = (flags & 1) ? 1 : 0;
            e.activeB = (flags & 2) ? 1 : 0;
            e.indCtlFlag = (flags & 4) ? 1 : 0;
        }
        CopyText(e.comment, sizeof e.comment, f[7]);
        CopyText(e.sysNameA, sizeof e.sysNameA, f[8]);
        CopyText(e.sysNameB, sizeof e.sysNameB, f[9]);
        ++k;
    }
    r.MasterCount = k;
    return kOk;
}
