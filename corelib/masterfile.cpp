#include "corelib/masterfile.h"

#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "solLib/pexa.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kNamefileDefault = "mnf";
constexpr const char* kNametempDefault = "nametmp";
constexpr std::uint16_t kPathSize = 1024;

using LineBuffer = std::array<char, kMasterLineSize>;

bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsBlankText(const char* text) {
    for (; *text != '\0'; ++text)
        if (!IsWhite(*text)) return false;
    return true;
}

// The master module file's path, or its temporary file's. False when the path cannot be formed.
bool FilePath(const char* key, const char* fallback, std::string* out) {
    char path[kPathSize] = {};
    std::uint16_t length = 0;
    if (ExpandPath(key, fallback, path, sizeof path, &length) != kOk) return false;
    *out = path;
    return !out->empty();
}

// The master module file opened for reading and its lock, released together.
class LockedFile {
public:
    // Takes the file's exclusive lock, then opens the file for reading; Ok() tells whether both
    // worked. The lock comes first: writers replace the file by renaming a new one over it, so a
    // file opened before the lock was granted may be one that was replaced meanwhile.
    explicit LockedFile(const std::string& path) {
        if (lock_.Take(path.c_str(), kLockExclusive) != kOk) return;
        file_.Reset(os::Open(path, O_RDONLY | O_CLOEXEC));
    }

    bool Ok() const { return file_.Valid(); }
    int Fd() const { return file_.Get(); }

    // The next line as a line buffer of the file's readers holds it: at most 1023 bytes, the
    // newline included when the line fits. The rest of a longer line is skipped, so such a line
    // arrives without its newline and fails the line check. False at the end of the file.
    bool NextLine(LineBuffer& line) {
        line.fill('\0');
        std::size_t stored = 0;
        bool any = false;
        char c;
        while (ReadChar(&c)) {
            any = true;
            if (stored < line.size() - 1) line[stored++] = c;
            if (c == '\n') break;
        }
        return any;
    }

private:
    bool ReadChar(char* c) {
        if (pos_ == filled_) {
            const ssize_t n = os::Read(file_.Get(), buffer_.data(), buffer_.size());
            if (n <= 0) return false;
            filled_ = static_cast<std::size_t>(n);
            pos_ = 0;
        }
        *c = buffer_[pos_++];
        return true;
    }

    os::Fd file_;
    FileLockHolder lock_;  // released before the file is closed
    std::array<char, 4096> buffer_{};
    std::size_t pos_ = 0, filled_ = 0;
};

// Copies a field into a text of `size` bytes, cutting what does not fit. A field the cut leaves
// blank is emptied, as a blank field reads: so the text is written back as a field that reads
// the same. False when the text is empty.
bool CopyCutField(char* dst, std::size_t size, const char* field) {
    CopyField(dst, size, field != nullptr ? field : "");
    if (IsBlankText(dst)) dst[0] = '\0';
    return dst[0] != '\0';
}

template <std::size_t N>
bool CopyCutField(char (&dst)[N], const char* field) {
    return CopyCutField(dst, N, field);
}

// The fields of one line of the file, split as every reader splits it.
struct SplitLine {
    std::array<char, kMasterLineSize> work{};
    char* fields[kMasterFields] = {};
    std::uint16_t count = 0;

    Status Split(const char* line) {
        return SplitRecordFields(0, line, '~', fields, &count, kMasterFields, work.data(),
                                 static_cast<std::uint16_t>(work.size()));
    }
    const char* Field(int i) const { return i < count ? fields[i] : nullptr; }
};

// Sets bit (value mod 32) of the mask for every item of a LUN list that reads as hexadecimal.
Status ParseLunList(const char* list, std::uint32_t* mask) {
    if (list == nullptr) return kOk;
    std::array<char, kMasterLineSize> work{};
    char* items[kLunListFields] = {};
    std::uint16_t count = 0;
    const Status st = SplitRecordFields(kSplitJoinSeparators | kSplitDropBlank, list, ' ', items,
                                        &count, kLunListFields, work.data(),
                                        static_cast<std::uint16_t>(work.size()));
    if (st != kOk) return st;
    for (std::uint16_t i = 0; i < count && i < kLunListFields; ++i) {
        if (items[i] == nullptr) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(items[i], &end, 16);
        if (end != items[i]) *mask |= 1u << (value % 32);
    }
    return kOk;
}

// Fills an entry and its module-list entry from a split line. A field the line leaves blank
// empties its text; the fields the file does not carry stay as they were.
Status ParseModuleLine(const SplitLine& s, MasterModuleEntry& e, ArrayListEntry& local) {
    // A name the cut leaves blank is as unreadable as a blank one.
    if (!CopyCutField(e.moduleName, s.Field(0))) return kFailure;
    CopyField(local.name, e.moduleName);
    CopyCutField(e.ctlA.name, s.Field(1));
    CopyCutField(e.ctlB.name, s.Field(3));
    std::uint32_t maskA = 0, maskB = 0;
    if (Status st = ParseLunList(s.Field(2), &maskA); st != kOk) return st;
    if (Status st = ParseLunList(s.Field(4), &maskB); st != kOk) return st;
    e.ctlA.lunMask = maskA;
    e.ctlB.lunMask = maskB;
    local.lunMask = maskA | maskB;
    if (s.Field(5) == nullptr) return kFailure;
    long long number = 0;
    if (ScanDecimal(s.Field(5), INT16_MIN, INT16_MAX, &number) != nullptr)
        e.moduleNumber = static_cast<std::int16_t>(number);
    if (s.Field(6) != nullptr) {
        long long flags = 0;
        if (ScanDecimal(s.Field(6), LLONG_MIN, LLONG_MAX, &flags) == nullptr)
            return kFailure;
        e.activeA = (flags & 1) ? 1 : 0;
        e.activeB = (flags & 2) ? 1 : 0;
        e.indCtlFlag = (flags & 4) ? 1 : 0;
    }
    CopyCutField(e.comment, s.Field(7));
    CopyCutField(e.sysNameA, s.Field(8));
    CopyCutField(e.sysNameB, s.Field(9));
    return kOk;
}

void AppendLunList(std::string& line, std::uint32_t mask) {
    char item[16];
    for (unsigned n = 0; n < 32; ++n) {
        if ((mask >> n) & 1u) {
            std::snprintf(item, sizeof item, " %x", n);
            line += item;
        }
    }
    line += '~';
}

std::string ModuleLine(const MasterModuleEntry& e) {
    std::string line;
    line += e.moduleName;
    line += '~';
    line += e.ctlA.name;
    line += '~';
    AppendLunList(line, e.ctlA.lunMask);
    line += e.ctlB.name;
    line += '~';
    AppendLunList(line, e.ctlB.lunMask);
    const int flags =
        (e.activeA == 1 ? 1 : 0) | (e.activeB == 1 ? 2 : 0) | (e.indCtlFlag == 1 ? 4 : 0);
    line += std::to_string(e.moduleNumber) + "~" + std::to_string(flags) + "~";
    line += e.comment;
    line += '~';
    line += e.sysNameA;
    line += '~';
    line += e.sysNameB;
    line += "~\n";
    return line;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = os::Write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The temporary file through which the master module file is replaced.
os::Fd CreateTempFile(const std::string& path) {
    return os::Fd(os::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

}  // namespace

int SanityCheck(const char* line) {
    if (line == nullptr) return 0;
    int tildes = 0;
    for (std::uint16_t i = 0; i < kMasterLineSize && line[i] != '\0'; ++i) {
        if (line[i] == '\n') return tildes == 10 ? 1 : 0;
        if (line[i] == '~') ++tildes;
    }
    return 0;
}

Status SplitRecordFields(std::uint32_t flags, const char* text, char separator, char** fields,
                         std::uint16_t* count, std::uint16_t max, char* work, std::uint16_t size) {
    if (text == nullptr || fields == nullptr || count == nullptr || work == nullptr ||
        separator == '\0' || max == 0 || std::strlen(text) + 1 > size)
        return kFailure;
    std::uint32_t i = 0;
    const char* p = text;
    char* out = work;
    for (;;) {
        char* field = out;
        while (*p != '\0' && *p != separator) *out++ = *p++;
        *out++ = '\0';
        if ((flags & kSplitJoinSeparators) != 0) {
            while (*p == separator) ++p;
        } else if (*p != '\0') {
            ++p;
        }
        const bool blank = IsBlankText(field);
        if (i < max) {
            if (blank) {
                fields[i] = nullptr;
            } else {
                fields[i] = field;
                if ((flags & kSplitTrimTrailing) != 0) {
                    char* end = field + std::strlen(field);
                    while (end > field && IsWhite(end[-1])) --end;
                    *end = '\0';
                }
            }
        }
        if (*p == '\0') break;
        if (!((flags & kSplitDropBlank) != 0 && blank)) ++i;
    }
    *count = static_cast<std::uint16_t>(i + 1);
    return i >= max ? kNoMemory : kOk;
}

Status ReadMasterFile() {
    RegistryState& r = Registry();
    std::string path;
    FilePath(kParamNamefileDirPath, kNamefileDefault, &path);
    LockedFile file(path);
    if (!file.Ok() || !r.MasterList) return kFailure;

    // The tables hold TableSize entries whatever the limit says now; never read past them.
    std::uint16_t limit = kDefaultMaxControllers;
    GetSysdepParameters(&limit, nullptr, nullptr);
    if (limit > r.TableSize) limit = r.TableSize;

    // The lines are read into copies of the entries and take effect only when the whole file
    // read well, so that a malformed line leaves every entry as it was.
    std::vector<MasterModuleEntry> entries(r.MasterList.get(), r.MasterList.get() + limit);
    std::vector<ArrayListEntry> locals(r.LocalModuleList.get(), r.LocalModuleList.get() + limit);
    std::uint16_t k = 0;
    LineBuffer line;
    while (k < limit && file.NextLine(line)) {
        if (!SanityCheck(line.data())) return kFailure;
        SplitLine s;
        if (Status st = s.Split(line.data()); st != kOk) return st;
        if (Status st = ParseModuleLine(s, entries[k], locals[k]); st != kOk) return st;
        ++k;
    }
    std::copy(entries.begin(), entries.begin() + k, r.MasterList.get());
    std::copy(locals.begin(), locals.begin() + k, r.LocalModuleList.get());
    r.MasterCount = k;
    return kOk;
}

Status WriteMasterFile() {
    const RegistryState& r = Registry();
    std::string path, tempPath;
    if (!FilePath(kParamNamefileDirPath, kNamefileDefault, &path)) return kFailure;
    // The lock is taken also when the file does not exist yet: every process writes the same
    // temporary file.
    FileLockHolder lock;
    if (lock.Take(path.c_str(), kLockExclusive) != kOk) return kFailure;

    if (!FilePath(kParamNametempDirPath, kNametempDefault, &tempPath)) return kFailure;
    os::Fd temp = CreateTempFile(tempPath);
    if (!temp.Valid()) return kFailure;
    bool written = true;
    // Modules of release-4 controllers come after all others.
    for (int pass = 0; pass < 2 && written; ++pass) {
        for (std::uint16_t i = 0; i < r.MasterCount && written; ++i) {
            const MasterModuleEntry& e = r.MasterList[i];
            const bool release4 = e.ctlA.release4 != 0 || e.ctlB.release4 != 0;
            if (release4 != (pass == 1)) continue;
            written = WriteAll(temp.Get(), ModuleLine(e));
        }
    }
    // The new file reaches the disk before it replaces the old one, so a crash leaves one of the
    // two whole.
    if (written && os::Fsync(temp.Get()) != 0) written = false;
    if (os::Close(temp.Release()) != 0) written = false;
    if (!written || os::Rename(tempPath, path) != 0) {
        os::Unlink(tempPath);
        return kFailure;
    }
    os::Chmod(path, 0644);
    return kOk;
}

namespace {

// One line's controllers: identifiers and LUN masks, and the device names when asked for.
// Controller A's identifier is required, also once cut to its size.
Status ParseModuleControllers(const char* line, ArrayListEntry* a, ArrayListEntry* b, char* sysA,
                              char* sysB) {
    if (!SanityCheck(line)) return kFailure;
    SplitLine s;
    if (Status st = s.Split(line); st != kOk) return st;
    char nameA[sizeof(ArrayListEntry::name)];
    if (!CopyCutField(nameA, s.Field(1))) return kFailure;
    std::uint32_t maskA = 0, maskB = 0;
    if (Status st = ParseLunList(s.Field(2), &maskA); st != kOk) return st;
    if (Status st = ParseLunList(s.Field(4), &maskB); st != kOk) return st;
    if (a != nullptr) {
        CopyField(a->name, nameA);
        a->lunMask = maskA;
    }
    if (b != nullptr) {
        CopyCutField(b->name, s.Field(3));
        b->lunMask = maskB;
    }
    if (sysA != nullptr) CopyCutField(sysA, kMasterDeviceNameSize, s.Field(8));
    if (sysB != nullptr) CopyCutField(sysB, kMasterDeviceNameSize, s.Field(9));
    return kOk;
}

}  // namespace

Status ReadModuleRecord(std::uint16_t n, ArrayListEntry* a, ArrayListEntry* b, char* sysA,
                        char* sysB) {
    for (ArrayListEntry* e : {a, b}) {
        if (e == nullptr) continue;
        e->name[0] = '\0';
        e->lunMask = 0;
    }
    if (sysA != nullptr) sysA[0] = '\0';
    if (sysB != nullptr) sysB[0] = '\0';

    std::string path;
    FilePath(kParamNamefileDirPath, kNamefileDefault, &path);
    LockedFile file(path);
    if (!file.Ok()) return kFailure;
    LineBuffer line;
    for (std::uint32_t i = 0; i <= n; ++i)
        if (!file.NextLine(line)) return kNoSuchEntity;
    return ParseModuleControllers(line.data(), a, b, sysA, sysB);
}

Status ReadModuleRecords(std::vector<ModuleControllers>* records) {
    records->clear();
    std::string path;
    FilePath(kParamNamefileDirPath, kNamefileDefault, &path);
    LockedFile file(path);
    if (!file.Ok()) return kFailure;
    LineBuffer line;
    while (file.NextLine(line)) {
        ModuleControllers record;
        if (Status st = ParseModuleControllers(line.data(), &record.a, &record.b, nullptr, nullptr);
            st != kOk)
            return st;
        records->push_back(record);
    }
    return kOk;
}

Status UpdateModuleComment(std::uint16_t position) {
    RegistryState& r = Registry();
    if (!r.MasterList || position >= r.TableSize) return kFailure;
    MasterModuleEntry& e = r.MasterList[position];
    std::string path;
    if (!FilePath(kParamNamefileDirPath, kNamefileDefault, &path)) return kFailure;
    SplitLine found;
    bool isFound = false;
    {
        LockedFile file(path);
        if (!file.Ok()) return kFailure;
        LineBuffer line;
        while (file.NextLine(line)) {
            if (found.Split(line.data()) != kOk) break;
            if (found.Field(0) != nullptr && std::strcmp(found.Field(0), e.moduleName) == 0) {
                isFound = true;
                break;
            }
        }
    }
    if (!isFound) return kFailure;
    CopyCutField(e.comment, found.Field(7));
    return kOk;
}

Status UnRegisterModule(const char* name) {
    if (name == nullptr) return kFailure;
    std::string path, tempPath;
    FilePath(kParamNamefileDirPath, kNamefileDefault, &path);
    {
        LockedFile file(path);
        if (!file.Ok()) return kFailure;
        if (!FilePath(kParamNametempDirPath, kNametempDefault, &tempPath)) return kFailure;
        os::Fd temp = CreateTempFile(tempPath);
        if (!temp.Valid()) return kFailure;
        LineBuffer line;
        while (file.NextLine(line)) {
            // A malformed line leaves the file as it is.
            if (!SanityCheck(line.data())) return kFailure;
            const char* tilde = std::strchr(line.data(), '~');
            const std::string first(line.data(), static_cast<std::size_t>(tilde - line.data()));
            if (SameDeviceName(name, first.c_str())) continue;
            if (!WriteAll(temp.Get(), line.data())) return kFailure;
        }
        if (os::Close(temp.Release()) != 0) return kFailure;
        if (os::Rename(tempPath, path) != 0) return kFailure;
    }
    PexaNameDelete(name);
    return kOk;
}
