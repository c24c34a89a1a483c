#include "corelib/params.h"

#include "corelib/base/paramkeys.h"
#include "platform/os.h"
#include "solLib/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// A text that ends the scan of the image; the file's own last line ends it too when it reads
// exactly this and has no newline.
constexpr const char* kEndMarker = "End_Of_Config_File";
// Lookups see the file as entries of at most this many characters, and at most kMaxEntries of
// them: a longer line continues in the next entry, which is an entry of its own for searching.
constexpr size_t kEntryChars = 254;
constexpr size_t kMaxEntries = 200;

// One entry of the image: a piece of a file line.
struct Entry {
    size_t line;    // index of the file line it belongs to
    size_t offset;  // where in that line (newline included) the entry starts
    std::string text;
};

// The in-memory image of the parameter file. The whole file is kept line by line, so that a
// rewrite keeps every line however long the file is; lookups go through the entries.
struct ParamState {
    std::vector<std::string> lines;  // each with its newline, except a last line without one
    std::vector<Entry> entries;      // what lookups see, in file order
    std::int64_t lastModTime = 0;    // modification time of the loaded file; 0: no valid image
    int traversePosition = -1;
};

ParamState& Params() {
    static ParamState state;
    return state;
}

void BuildEntries(ParamState& s) {
    s.entries.clear();
    for (size_t i = 0; i < s.lines.size() && s.entries.size() < kMaxEntries; ++i) {
        const std::string& line = s.lines[i];
        for (size_t off = 0; off < line.size() && s.entries.size() < kMaxEntries;
             off += kEntryChars)
            s.entries.push_back({i, off, line.substr(off, kEntryChars)});
    }
}

bool IsEndEntry(const ParamState& s, size_t index) {
    const Entry& e = s.entries[index];
    return e.text == kEndMarker && e.line + 1 == s.lines.size();
}

// Image freshness: stale when the file's modification time moved, or when no image was ever
// loaded. A file that cannot be stat'ed keeps a loaded image in use.
bool MemoryImageStale() {
    ParamState& s = Params();
    struct stat st {};
    if (os::Stat(kParamFilePath, &st) != 0) return s.lastModTime == 0;
    if (static_cast<std::int64_t>(st.st_mtime) != s.lastModTime) {
        s.lastModTime = st.st_mtime;
        return true;
    }
    return false;
}

// Loads the file into the image.
Status GetParamFile() {
    ParamState& s = Params();
    os::Fd fd(os::Open(kParamFilePath, O_RDONLY));
    if (!fd.Valid()) {
        s.lastModTime = 0;
        return kParamFileError;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = os::Read(fd.Get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (n < 0) {
        s.lastModTime = 0;
        return kParamFileError;
    }
    s.lines.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        s.lines.push_back(text.substr(start, end - start));
        start = end;
    }
    BuildEntries(s);
    return kOk;
}

// Loads the image under a shared lock when it is stale. A failure leaves it marked for reload.
Status RefreshImage() {
    if (!MemoryImageStale()) return kOk;
    FileLockHolder lock;
    if (Status st = lock.Take(kParamFilePath, kLockShared); st != kOk) {
        Params().lastModTime = 0;
        return st;
    }
    return GetParamFile();
}

// Advances TraversePosition to the next entry that is not a comment; false at the end.
bool NextParam() {
    ParamState& s = Params();
    for (;;) {
        ++s.traversePosition;
        const auto i = static_cast<size_t>(s.traversePosition);
        if (i >= s.entries.size() || IsEndEntry(s, i)) return false;
        if (s.entries[i].text.empty() || s.entries[i].text[0] != '#') return true;
    }
}

// Finds the first entry that carries the key: it begins with the key and holds an "=" (a line
// without "=" carries no parameter). Leaves TraversePosition on it; -1 when none.
int SearchForParam(const char* key) {
    ParamState& s = Params();
    const size_t keyLength = std::strlen(key);
    s.traversePosition = -1;
    while (NextParam()) {
        const std::string& text = s.entries[static_cast<size_t>(s.traversePosition)].text;
        if (text.compare(0, keyLength, key) == 0 && text.find('=') != std::string::npos)
            return s.traversePosition;
    }
    return -1;
}

// The value an entry carries: after its first "=", leading spaces skipped, cut at its newline.
std::string EntryValue(const std::string& text) {
    size_t pos = text.find('=') + 1;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::string value = text.substr(pos);
    size_t nl = value.rfind('\n');
    if (nl != std::string::npos) value.resize(nl);
    return value;
}

bool ValidKey(const char* key) {
    if (key == nullptr || *key == '\0' || *key == '#') return false;
    for (const char* p = key; *p; ++p)
        if (*p == '=' || *p == '\n' || *p == ' ' || *p == '\t') return false;
    return true;
}

// Sets the key in the image. A value that the image could not read back whole (a newline in it,
// or an entry longer than one entry can hold) and a new key that would land beyond the entries
// lookups see are refused with kFailure, and the image is left as it was.
Status ReplaceParam(const char* key, const char* value) {
    ParamState& s = Params();
    const std::string v(value);
    if (v.find('\n') != std::string::npos) return kFailure;
    int found = SearchForParam(key);
    if (found >= 0) {
        const Entry& e = s.entries[static_cast<size_t>(found)];
        size_t eq = e.text.find('=');
        std::string head = s.lines[e.line].substr(0, e.offset + eq + 1);
        if (eq + 1 + 1 + v.size() + 1 > kEntryChars) return kFailure;
        s.lines[e.line] = head + " " + v + "\n";
    } else {
        std::string line = std::string(key) + "\t\t= " + v + "\n";
        if (line.size() > kEntryChars) return kFailure;
        size_t visible = 0;
        for (const auto& l : s.lines) visible += (l.size() + kEntryChars - 1) / kEntryChars;
        if (visible + 1 > kMaxEntries) return kFailure;
        if (!s.lines.empty() && s.lines.back().back() != '\n') s.lines.back() += '\n';
        s.lines.push_back(line);
    }
    BuildEntries(s);
    return kOk;
}

// The file a rewrite replaces: the parameter file, or the target of the link it is. A relative
// target is taken relative to the link's own directory, as the system resolves it.
bool ParamFileTarget(std::string& target) {
    const char* resolved = ResolveSymbolicLink(kParamFilePath);
    if (resolved == nullptr) return false;
    target = resolved;
    if (target.empty()) return false;
    if (target.front() != '/') {
        std::string dir(kParamFilePath);
        dir.resize(dir.rfind('/') + 1);
        target = dir + target;
    }
    return true;
}

// Writes the image to a new file beside the target, with the target's permissions, and renames
// it over the target, so that a reader sees either the old file or the new one whole.
Status PutParamFile() {
    ParamState& s = Params();
    std::string target;
    if (!ParamFileTarget(target)) return kFailure;
    struct stat st {};
    const mode_t mode = os::Stat(target, &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string temp = target + ".savXXXXXX";
    os::Fd fd(os::MakeTemp(temp));
    if (!fd.Valid()) return kFailure;
    bool ok = os::Fchmod(fd.Get(), mode) == 0;
    for (const auto& line : s.lines) {
        if (!ok) break;
        ok = os::Write(fd.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    ok = ok && os::Fsync(fd.Get()) == 0;
    fd.Reset();
    if (!ok || !RenameFile(temp.c_str(), target.c_str())) {
        os::Unlink(temp);
        return kFailure;
    }
    return kOk;
}

// Copies at most size-1 characters and always terminates.
void BoundedCopy(char* dst, std::uint16_t size, const std::string& text) {
    if (size == 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

bool IsAbsolute(const std::string& text) {
    if (text.empty()) return false;
    if (text[0] == '/') return true;
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
           static_cast<unsigned char>(text[1]) == 0xFF;
}

std::uint16_t Clamp16(size_t n) { return static_cast<std::uint16_t>(std::min<size_t>(n, 0xFFFF)); }

// The relative part of ExpandPath: the home directory, a "/" and the relative text.
Status ExpandUnderHome(const std::string& relative, size_t relativeLength, char* out,
                       std::uint16_t size, std::uint16_t* len) {
    std::uint16_t homeLength = 0;
    Status st = GetParam(kParamVtHomeDirectory, out, size, &homeLength);
    if (st == kTruncated) {
        if (len) *len = Clamp16(homeLength + relativeLength);
        return kTruncated;
    }
    if (st != kOk) {
        VtPrintf(kMsgError, CatalogText(16, "No definition for parameter %s - aborting\n"),
                 kParamVtHomeDirectory);
        return kNoHomeDirectory;
    }
    TrimString(out);
    std::string path(out);
    size_t total = homeLength;
    if (path.empty() || path.back() != '/') {
        path += '/';
        ++total;
    }
    path += relative;
    total += relativeLength;
    BoundedCopy(out, size, path);
    if (len) *len = Clamp16(total);
    return total + 1 > size ? kTruncated : kOk;
}

}  // namespace

void ResetParamsState() { Params() = ParamState{}; }

void ResetVtparamsReadTime() { Params().lastModTime = 0; }

Status GetParam(const char* key, char* dst, std::uint16_t size, std::uint16_t* len) {
    Status st = RefreshImage();
    if (st != kOk) return st;
    int found = SearchForParam(key);
    if (found < 0) return kFailure;
    const std::string value = EntryValue(Params().entries[static_cast<size_t>(found)].text);
    BoundedCopy(dst, size, value);
    if (len) *len = Clamp16(value.size());
    return value.size() > static_cast<size_t>(size - 1) ? kTruncated : kOk;
}

Status PutParam(const char* key, const char* value) {
    if (!ValidKey(key) || value == nullptr) return kFailure;
    FileLockHolder lock;
    Status st = lock.Take(kParamFilePath, kLockExclusive);
    if (st != kOk) return st;
    // Under the exclusive lock the file is always read again: another writer may have changed
    // it within the same second, which the modification time cannot show.
    MemoryImageStale();
    st = GetParamFile();
    if (st == kOk) st = ReplaceParam(key, value);
    if (st == kOk) st = PutParamFile();
    // Whatever happened, the next read loads what the file now holds.
    ResetVtparamsReadTime();
    return st;
}

Status ExpandPath(const char* key, const char* defaultPath, char* out, std::uint16_t size,
                  std::uint16_t* len) {
    if (key != nullptr) {
        std::vector<char> work;
        try {
            work.assign(size == 0 ? 1 : size, '\0');
        } catch (const std::bad_alloc&) {
            VtPrintf(kMsgError, CatalogText(4, "Unable to allocate memory\n"));
            return kNoMemory;
        }
        std::uint16_t valueLength = 0;
        Status st = GetParam(key, work.data(), size, &valueLength);
        if (st != kOk && st != kTruncated) {
            ResetVtparamsReadTime();
            st = GetParam(key, work.data(), size, &valueLength);
        }
        if (st == kOk || st == kTruncated) {
            std::string value(work.data());
            if (IsAbsolute(value)) {
                BoundedCopy(out, size, value);
                if (len) *len = valueLength;
                return st;
            }
            return ExpandUnderHome(value, valueLength, out, size, len);
        }
        VtPrintf(kMsgError,
                 CatalogText(5, "The parameter %s in parameter file is missing or corrupt.  Using "
                                "default.\n"),
                 key);
    }
    if (defaultPath == nullptr) {
        VtPrintf(kMsgError,
                 CatalogText(5, "The parameter %s in parameter file is missing or corrupt. Cannot "
                                "use default.\n"),
                 key != nullptr ? key : "(null)");
        return kFailure;
    }
    const std::string def(defaultPath);
    if (IsAbsolute(def)) {
        BoundedCopy(out, size, def);
        if (len) *len = Clamp16(def.size());
        return def.size() + 1 > size ? kTruncated : kOk;
    }
    return ExpandUnderHome(def, def.size(), out, size, len);
}

Status DeviceDirectory(char* out, std::uint16_t size, std::uint16_t* len) {
    std::uint16_t length = 0;
    Status st = GetParam(kParamAltDevDirRoot, out, size, &length);
    if (st == kTruncated) {
        if (len) *len = length;
        return kTruncated;
    }
    if (st == kOk) {
        size_t n = std::strlen(out);
        if (n == 0 || out[n - 1] != '/') {
            ++length;
            if (n + 1 <= static_cast<size_t>(size - 1)) {
                out[n] = '/';
                out[n + 1] = '\0';
            } else {
                if (len) *len = length;
                return kTruncated;
            }
        }
        if (len) *len = length;
        return kOk;
    }
    const std::string fallback = "/dev/rdsk/";
    BoundedCopy(out, size, fallback);
    if (len) *len = Clamp16(fallback.size());
    return fallback.size() + 1 > size ? kTruncated : kOk;
}

void TrimString(char* str) {
    size_t n = std::strlen(str);
    while (n > 0 && std::strchr(" \t\n\r\v\f", str[n - 1]) != nullptr) --n;
    str[n] = '\0';
}

Status FileLock(const char* path, std::uint16_t kind, std::int32_t* fd) {
    *fd = -1;
    const std::string guarded(path);
    const size_t slash = guarded.rfind('/');
    const std::string lockName = slash == std::string::npos
                                     ? guarded + ".lock"
                                     : std::string(kLockDirectory) + "/" +
                                           guarded.substr(slash + 1) + ".lock";
    if (lockName.size() > 1023) return kLockFileError;
    const int flags = (kind == kLockExclusive ? O_RDWR : O_RDONLY) | O_CREAT | O_CLOEXEC;
    os::Fd lockFd(os::Open(lockName, flags, 0600));
    if (!lockFd.Valid()) return kLockFileError;
    // A refused or failed lock request is a failure, never taken for a lock.
    if (os::LockWhole(lockFd.Get(), kind == kLockExclusive ? F_WRLCK : F_RDLCK, true) != 0)
        return kLockFileError;
    *fd = lockFd.Release();
    return kOk;
}

void FileUnlock(std::int32_t fd) {
    if (fd < 0) return;
    os::LockWhole(fd, F_UNLCK, false);
    os::Close(fd);
}

int GetLineFromFile(int fd, char* buf, std::uint16_t size) {
    if (size == 0) return 0;
    size_t stored = 0;
    int result = 0;
    char c;
    while (os::Read(fd, &c, 1) == 1) {
        if (c == '\n') {
            result = 1;
            break;
        }
        if (stored < static_cast<size_t>(size - 1)) buf[stored++] = c;
    }
    buf[stored] = '\0';
    return result;
}
