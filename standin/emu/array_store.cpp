/*
 * Keeps each array's state as a text file in its own directory and lets processes change it one at
 * a time. A transaction takes an exclusive lock on the lock file, reads the state text, and parses
 * it unless this process has already cached a model for exactly that text. The caller edits a
 * private copy, and Commit writes back only what differs; without Commit the edits are dropped.
 * The state file is replaced by rename, so the lock sits on a separate file that stays in place.
 * That file also holds the count of commands, which can then advance without rewriting the state.
 */
#include "standin/emu/array_store.h"

#include "standin/emu/description.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace standin {

namespace {

constexpr const char* kStateFile = "/state";
constexpr const char* kLockFile = "/lock";

std::string BaseName(const std::string& dir) {
    auto slash = dir.find_last_of('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// The count of commands in the lock file: one line of 20 decimal digits at its start, rewritten
// in place. nullopt when the file holds none yet.
constexpr std::size_t kCountBytes = 21;

// A short read means no count yet. The end check refuses text with stray characters after the
// digits, and errno catches 20 digits that exceed 64 bits, such as 99999999999999999999.
std::optional<std::uint64_t> ReadCount(int fd) {
    char text[kCountBytes + 1] = {};
    if (::pread(fd, text, kCountBytes, 0) != static_cast<ssize_t>(kCountBytes) ||
        text[kCountBytes - 1] != '\n')
        return std::nullopt;
    text[kCountBytes - 1] = '\0';
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || end != text + kCountBytes - 1) return std::nullopt;
    return n;
}

// The fixed width lets a new count cover the old one completely: 42 becomes eighteen zeros, "42"
// and a newline. The largest 64-bit value has exactly 20 digits, so it fits as well.
bool WriteCount(int fd, std::uint64_t n) {
    char text[kCountBytes + 1];
    std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(n));
    return ::pwrite(fd, text, kCountBytes, 0) == static_cast<ssize_t>(kCountBytes);
}

// Whether two models hold the same state; the count of commands is not part of it.
bool SameState(ArrayModel& a, const ArrayModel& b) {
    const std::uint64_t sequence = a.sequence;
    a.sequence = b.sequence;
    const bool same = a == b;
    a.sequence = sequence;
    return same;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Zero is the end of the file and a negative value a read error, in which case out may hold
    // part of the text.
    return n == 0;
}

// Readers of path see either the old text or the new one whole, because the rename is atomic. The
// temporary file must be on the same file system as path, or the rename fails. Writers sharing a
// temporary name must exclude each other, as Commit does by holding the lock.
bool ReplaceFile(const std::string& path, const std::string& text, const std::string& temporary) {
    const std::string written = temporary.empty() ? path + ".new" : temporary;
    int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(written.c_str());
            return false;
        }
        // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(written.c_str(), path.c_str()) != 0) {
        ::unlink(written.c_str());
        return false;
    }
    return true;
}

struct ArrayStateSnapshot {
    std::string text;
    ArrayModel model;
};

namespace {

// The last state this process read or wrote of each array, by array directory. Taken only while
// the state file holds exactly the same text, so that every change by any process or host is
// seen.
class SnapshotCache {
public:
    using Snapshot = std::shared_ptr<const ArrayStateSnapshot>;
    Snapshot Find(const std::string& dir, const std::string& text) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = snapshots_.find(dir);
        if (it == snapshots_.end() || it->second->text != text) return nullptr;
        return it->second;
    }
    void Keep(const std::string& dir, Snapshot snapshot) {
        std::lock_guard<std::mutex> hold(mutex_);
        snapshots_[dir] = std::move(snapshot);
    }

private:
    // Guards the map itself: transactions on different arrays hold different file locks and may
    // run in several threads at once.
    std::mutex mutex_;
    std::map<std::string, Snapshot> snapshots_;
};

SnapshotCache& Snapshots() {
    static SnapshotCache cache;
    return cache;
}

}  // namespace

std::string ArraysDirectory() {
    const char* dir = std::getenv(kArraysDirVariable);
    return dir != nullptr ? dir : "";
}

std::string ArrayDirectory(const std::string& arraysDir, const std::string& name) {
    return arraysDir + "/" + name;
}

bool ValidArrayName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

bool ArrayStoreExists(const std::string& arrayDir) {
    struct stat st {};
    return ::stat((arrayDir + kStateFile).c_str(), &st) == 0;
}

// mkdir both tests and claims the name, so of two creators only one succeeds. The state file comes
// last, so ArrayStoreExists turns true only after the count is in place.
bool CreateArrayStore(const std::string& arrayDir, const ArrayModel& model, std::string* error) {
    if (::mkdir(arrayDir.c_str(), 0755) != 0) {
        if (error)
            *error = errno == EEXIST ? "array " + arrayDir + " exists already"
                                     : "cannot create " + arrayDir + ": " + std::strerror(errno);
        return false;
    }
    int fd = ::open((arrayDir + kLockFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool counted = fd >= 0 && WriteCount(fd, model.sequence);
    if (fd >= 0) ::close(fd);
    if (!counted || !ReplaceFile(arrayDir + kStateFile, FormatArrayModel(model))) {
        if (error) *error = "cannot write the state of " + arrayDir;
        return false;
    }
    return true;
}

ArrayTransaction::ArrayTransaction(const std::string& arrayDir) : dir_(arrayDir) {
    lockFd_ = ::open((dir_ + kLockFile).c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd_ < 0) {
        error_ = "no array at " + dir_;
        return;
    }
    int rc;
    // A signal can interrupt the wait for the lock, which is then simply resumed.
    do {
        rc = ::flock(lockFd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error_ = "cannot lock " + dir_;
        return;
    }
    std::string text;
    if (!ReadWholeFile(dir_ + kStateFile, text)) {
        error_ = "cannot read the state of " + dir_;
        return;
    }
    read_ = Snapshots().Find(dir_, text);
    if (read_ == nullptr) {
        auto parsed = std::make_shared<ArrayStateSnapshot>();
        std::string why;
        if (!ParseArrayDescription(text, BaseName(dir_), parsed->model, &why)) {
            error_ = "broken state of " + dir_ + ": " + why;
            return;
        }
        parsed->text = std::move(text);
        read_ = parsed;
        Snapshots().Keep(dir_, read_);
    }
    model_ = read_->model;
    // The count in the lock file wins over the one in the snapshot, which falls behind when a
    // commit changes only the count.
    if (auto count = ReadCount(lockFd_)) model_.sequence = *count;
    readSequence_ = model_.sequence;
    ok_ = true;
}

ArrayTransaction::~ArrayTransaction() {
    if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

// A command that only moves the count from 41 to 42 rewrites 21 bytes and leaves the state file
// alone. After each successful write the baseline moves on, so a later Commit in the same
// transaction compares with what was last stored.
bool ArrayTransaction::Commit() {
    if (!ok_) return false;
    if (!SameState(model_, read_->model)) {
        auto written = std::make_shared<ArrayStateSnapshot>();
        written->text = FormatArrayModel(model_);
        written->model = model_;
        if (!ReplaceFile(dir_ + kStateFile, written->text)) {
            error_ = "cannot write the state of " + dir_;
            return false;
        }
        read_ = written;
        Snapshots().Keep(dir_, read_);
    }
    if (model_.sequence != readSequence_) {
        if (!WriteCount(lockFd_, model_.sequence)) {
            error_ = "cannot write the count of commands of " + dir_;
            return false;
        }
        readSequence_ = model_.sequence;
    }
    return true;
}

// Takes the exclusive lock too, so it waits for a running transaction. A thread that already holds
// one on the same array must not call this: flock treats the second open as a rival and would
// block forever. On failure out is left as it was.
bool LoadArrayModel(const std::string& arrayDir, ArrayModel& out, std::string* error) {
    ArrayTransaction t(arrayDir);
    if (!t.Ok()) {
        if (error) *error = t.Error();
        return false;
    }
    out = t.Model();
    return true;
}

}  // namespace standin
