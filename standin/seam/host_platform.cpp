#include "standin/seam/host_platform.h"

#include "platform/os.h"
#include "platform/shell_quote.h"
#include "platform/standin_platform.h"
#include "platform/visible_text.h"
#include "standin/emu/devices.h"
#include "standin/seam/host_clock.h"
#include "standin/seam/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace standin {
namespace {

using standin_clock::HostClock;
using standin_clock::kLatestClockFileTime;
using standin_clock::kLatestProcessTime;
using standin_clock::kMostSleptSeconds;

// Opens the host's clock file. A host without one gets a zero clock, written whole under another
// name and linked into place, so that no process ever finds a new clock file short.
// Only a plain file is taken: a symbolic link is not followed (the clock is never written through
// one, to a file outside the host), and a folder, a pipe or a device fails with EINVAL.
int OpenClockFile(const std::string& path) {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    auto openPlain = [&path] {
        const int fd = ::open(path.c_str(), kFlags);
        struct stat st {};
        if (fd < 0 || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) return fd;
        ::close(fd);
        errno = EINVAL;
        return -1;
    };
    const int fd = openPlain();
    if (fd >= 0 || errno != ENOENT) return fd;
    std::string temp = path + ".XXXXXX";
    const int tempFd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (tempFd < 0) return -1;
    const HostClock zero;
    const bool written = ::pwrite(tempFd, &zero, sizeof zero, 0) == sizeof zero &&
                         ::fchmod(tempFd, 0644) == 0;
    ::close(tempFd);
    if (written) ::link(temp.c_str(), path.c_str());  // EEXIST: another process made it first
    ::unlink(temp.c_str());
    return openPlain();
}

// A host root that names no stand-in host (empty, the machine's own root, a mistyped directory)
// stops the process: the real paths are never used in its place. The root is shown as the tool
// shows a word, its control characters as \xHH.
void StopUnlessStandinHost(const std::string& root) {
    char resolved[PATH_MAX];
    struct stat st {};
    const bool resolves = !root.empty() && ::realpath(root.c_str(), resolved) != nullptr;
    if (resolves && std::strcmp(resolved, "/") != 0 &&
        ::stat((root + standin_files::kPrivateDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    const std::string line = std::string(program_invocation_short_name) + ": " +
                             os::kHostRootVariable + "=\"" + root +
                             "\" names no stand-in host (no " + (standin_files::kPrivateDir + 1) +
                             " there); stopping";
    std::fprintf(stderr, "%s\n", os::VisibleText(line).c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// The stand-in hosts this process holds (see HoldHost): one descriptor of each host's lock file,
// with the process's record lock on it. Never two descriptors of one file: closing either would
// give back the lock the process holds through the other.
class HostHolds {
public:
    // Holds the host at `root` with a lock of `type` (F_RDLCK or F_WRLCK), waiting for it or not;
    // a host held alone stays held alone. `forLife`: until the process ends; else it is the host
    // the seam takes up, which replaces the one it took up before.
    bool Hold(const std::string& root, short type, bool wait, bool forLife);
    // Gives back the host the seam took up, unless it is held for the process's life too.
    void DropTakenUp() {
        std::erase_if(held_, [](const Held& h) { return !h.forLife; });
    }

private:
    struct Held {
        os::Fd fd;
        dev_t dev = 0;
        ino_t ino = 0;
        short type = F_UNLCK;
        bool forLife = false;
    };
    std::vector<Held> held_;
};

bool HostHolds::Hold(const std::string& root, short type, bool wait, bool forLife) {
    // A descriptor the program closed itself no longer holds its file: it is forgotten, its
    // number not closed again (it may be another file's by now).
    std::erase_if(held_, [](Held& h) {
        struct stat st {};
        if (::fstat(h.fd.Get(), &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino)
            return false;
        h.fd.Release();
        return true;
    });
    const std::string path = root + standin_files::kHostLock;
    struct stat named {};
    std::size_t at = held_.size();
    if (::stat(path.c_str(), &named) == 0)
        for (std::size_t i = 0; i < held_.size(); ++i)
            if (held_[i].dev == named.st_dev && held_[i].ino == named.st_ino) at = i;
    const bool opened = at == held_.size();
    if (opened) {
        os::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return false;
        held_.push_back({std::move(fd), st.st_dev, st.st_ino});
    }
    Held& held = held_[at];
    const short wanted = held.type == F_WRLCK ? F_WRLCK : type;
    if (os::LockWhole(held.fd.Get(), wanted, wait) != 0) {
        const int err = errno;
        // A descriptor just opened holds no lock of this process: closing it gives back nothing.
        if (opened) held_.pop_back();
        errno = err;
        return false;
    }
    held.type = wanted;
    held.forLife = held.forLife || forLife;
    if (!forLife)
        for (std::size_t i = held_.size(); i-- > 0;)
            if (i != at && !held_[i].forLife) held_.erase(held_.begin() + static_cast<long>(i));
    return true;
}

// The holds of this process; never destroyed, so that they last until the process ends.
HostHolds& Holds() {
    static HostHolds* const holds = new HostHolds;
    return *holds;
}

// The processor time of this process so far, in nanoseconds.
std::uint64_t CpuNanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Backslash escapes for tabs, newlines and backslashes, so a record stays on one line.
std::string EscapeField(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

// Everything the stand-in knows about the host this process runs on, read when the OS layer
// takes the host up (at its first call, and again on os::ReloadHost).
class HostPlatform final : public os::StandinPlatform {
public:
    bool Load() override;

    std::string HostPath(std::string_view path) const override;
    std::string SystemPath(std::string_view hostPath) const override;
    std::string ShellPath(std::string_view path) const override;

    std::optional<int> OpenNode(const std::string& hostPath, int flags) override;
    void CloseNode(int fd) override;
    std::optional<int> IoctlNode(int fd, unsigned long request, void* arg,
                                 std::uintptr_t value) override;
    int Mknod(const std::string& path, mode_t mode, dev_t dev) override;

    std::time_t Time() override;
    bool Sleep(unsigned seconds) override;

    bool SyncFails() override { return syncFails_; }
    void Chown(const std::string& path, uid_t owner, gid_t group) override;
    std::optional<bool> NodeName(std::string& name) override;
    void SysLog(const std::string& ident, int facility, int mask, int priority,
                const std::string& text) override;
    std::string ShellCommand(const std::string& command) override;

    bool VirtualTime() const { return virtualTime_; }
    std::uint64_t SecondsSlept() const { return secondsSlept_; }
    std::uint64_t EmulationNs() const { return emulationNs_; }
    std::uint64_t EmulationCpuNs() const { return emulationCpuNs_; }

private:
    // Adds the time of one call into the emulation to the process's totals.
    class EmulationTimer {
    public:
        explicit EmulationTimer(HostPlatform& host)
            : host_(host), start_(std::chrono::steady_clock::now()), cpuStart_(CpuNanoseconds()) {}
        ~EmulationTimer();
        EmulationTimer(const EmulationTimer&) = delete;
        EmulationTimer& operator=(const EmulationTimer&) = delete;

    private:
        HostPlatform& host_;
        std::chrono::steady_clock::time_point start_;
        std::uint64_t cpuStart_;
    };

    bool LockHostClock();
    void NoteUnusableClock();
    std::time_t Forward(std::int64_t now, std::int64_t slept = 0);
    std::optional<std::int64_t> MoveHostClock(unsigned seconds);
    void NoteDamagedClock(ssize_t bytesRead, const HostClock& clock);
    void AppendHostRecord(const char* relative, const std::string& line) const;
    void WaitAtSleepGate() const;

    std::string root_;  // empty on a real host
    bool virtualTime_ = false;
    std::optional<std::string> nodeName_;  // set by the host's settings
    bool nodeNameFails_ = false;
    bool syncFails_ = false;          // every fsync fails with EIO
    std::uint64_t secondsSlept_ = 0;  // virtual sleeps of this process
    std::uint64_t sleepsTaken_ = 0;
    // The host's clock file (virtual time only), open from this process's first look at the
    // clock; while it cannot be used, the process keeps a clock of its own: real time plus its
    // own sleeps.
    int clockFd_ = -1;
    bool clockCaughtUp_ = false;  // this process has brought the host's clock up to real time
    bool clockUnusableNoted_ = false;  // the system log says the clock file cannot be used
    // The latest time this process has seen, and what it adds to the clock so that its time
    // never steps back when the host's clock starts again lower.
    std::int64_t lastTime_ = 0;
    std::int64_t timeAhead_ = 0;
    // Descriptors of emulated nodes open in this process.
    struct EmulatedNode {
        std::string realPath;
        NodeKind kind;
        int flags;
    };
    std::map<int, EmulatedNode> emulated_;
    std::uint64_t emulationNs_ = 0;     // time spent inside the emulated devices
    std::uint64_t emulationCpuNs_ = 0;  // processor time spent there
};

HostPlatform::EmulationTimer::~EmulationTimer() {
    host_.emulationNs_ += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
            .count());
    host_.emulationCpuNs_ += CpuNanoseconds() - cpuStart_;
}

bool HostPlatform::Load() {
    virtualTime_ = false;
    nodeName_.reset();
    nodeNameFails_ = false;
    syncFails_ = false;
    secondsSlept_ = 0;
    sleepsTaken_ = 0;
    if (clockFd_ >= 0) ::close(clockFd_);
    clockFd_ = -1;
    clockCaughtUp_ = false;
    clockUnusableNoted_ = false;
    lastTime_ = 0;
    timeAhead_ = 0;
    emulationNs_ = 0;
    emulationCpuNs_ = 0;

    const char* root = std::getenv(os::kHostRootVariable);
    root_ = root != nullptr ? root : "";
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    if (root != nullptr) StopUnlessStandinHost(root_);
    if (root_.empty()) {
        Holds().DropTakenUp();
        return false;
    }
    // Held before anything of the host is read: a host being re-created is waited for, and found
    // whole. A host whose lock file cannot be had is used all the same.
    Holds().Hold(root_, F_RDLCK, true, false);
    std::ifstream in(root_ + standin_files::kSettings);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "virtual_time") virtualTime_ = value == "1";
        else if (key == "hostname") nodeName_ = value;
        else if (key == "hostname_fails") nodeNameFails_ = value == "1";
        else if (key == "sync_fails") syncFails_ = value == "1";
    }
    return true;
}

// Appends one line to a record file of the stand-in host (system log, sleeps, node creation).
void HostPlatform::AppendHostRecord(const char* relative, const std::string& line) const {
    const std::string path = root_ + relative;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    // One write per record keeps records of concurrent processes whole.
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// ---- Paths ----------------------------------------------------------------------------------

std::string HostPlatform::HostPath(std::string_view path) const {
    if (root_.empty() || path.empty() || path.front() != '/') return std::string(path);
    if (path == "/dev/null") return std::string(path);
    if (path.size() > root_.size() && path.substr(0, root_.size()) == root_ &&
        path[root_.size()] == '/')
        return std::string(path);
    return root_ + std::string(path);
}

std::string HostPlatform::SystemPath(std::string_view hostPath) const {
    if (!root_.empty() && hostPath.size() > root_.size() &&
        hostPath.substr(0, root_.size()) == root_ && hostPath[root_.size()] == '/')
        return std::string(hostPath.substr(root_.size()));
    return std::string(hostPath);
}

std::string HostPlatform::ShellPath(std::string_view path) const {
    const std::string mapped = HostPath(path);
    // Only the root the stand-in puts before the path is quoted; the rest stays as the caller
    // wrote it, as a real host's shell would see it.
    if (root_.empty() || mapped.size() <= root_.size() ||
        mapped.compare(0, root_.size(), root_) != 0 || mapped[root_.size()] != '/')
        return mapped;
    return os::ShellQuote(root_) + mapped.substr(root_.size());
}

// ---- Emulated device nodes ------------------------------------------------------------------

std::optional<int> HostPlatform::OpenNode(const std::string& hostPath, int flags) {
    // Telling an emulated node from a plain file is the emulation's work too.
    EmulationTimer timer(*this);
    const NodeKind kind = EmulatedNodeKind(hostPath);
    if (kind == NodeKind::None) return std::nullopt;
    int err = EmulatedOpen(hostPath, kind, flags);
    if (err != 0) {
        errno = err;
        return -1;
    }
    // The node file itself is only read by the emulation; open it plainly.
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        EmulatedClose(hostPath, kind, flags, -1);
        errno = saved;
        return -1;
    }
    emulated_[fd] = {hostPath, kind, flags};
    return fd;
}

void HostPlatform::CloseNode(int fd) {
    auto it = emulated_.find(fd);
    if (it == emulated_.end()) return;
    EmulationTimer timer(*this);
    EmulatedClose(it->second.realPath, it->second.kind, it->second.flags, fd);
    emulated_.erase(it);
}

std::optional<int> HostPlatform::IoctlNode(int fd, unsigned long request, void* arg,
                                           std::uintptr_t value) {
    auto it = emulated_.find(fd);
    if (it == emulated_.end()) return std::nullopt;
    int err = 0;
    EmulationTimer timer(*this);
    int rc = EmulatedIoctl(it->second.realPath, it->second.kind, fd, request, arg, value,
                           static_cast<std::int64_t>(os::Time()), err);
    if (rc == -1) errno = err;
    return rc;
}

int HostPlatform::Mknod(const std::string& path, mode_t mode, dev_t dev) {
    // A character node needs a real host: record the creation and leave a plain file in its
    // place, so that a second creation finds the node existing.
    const std::string real = HostPath(path);
    int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) return -1;
    ::close(fd);
    EmulatedNodeCreated(real, mode);
    char line[64];
    std::snprintf(line, sizeof line, "\t%o\t%u\t%u", static_cast<unsigned>(mode),
                  static_cast<unsigned>(major(dev)), static_cast<unsigned>(minor(dev)));
    AppendHostRecord(standin_files::kMknodLog, path + line);
    return 0;
}

// ---- Time -----------------------------------------------------------------------------------

// Locks the host's clock file, opening it first, and again when the file its path names is no
// longer the one this process holds (removed or replaced). False when it cannot be had.
bool HostPlatform::LockHostClock() {
    const std::string path = root_ + standin_files::kClock;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (clockFd_ < 0 && (clockFd_ = OpenClockFile(path)) < 0) return false;
        struct stat held {}, named {};
        if (os::LockWhole(clockFd_, F_WRLCK, true) == 0 && ::fstat(clockFd_, &held) == 0 &&
            ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return true;
        ::close(clockFd_);  // gives the lock back with it
        clockFd_ = -1;
    }
    return false;
}

// Notes in the host's system log a clock file that was taken as absent, and what it held. A whole
// clock whose time is past kLatestClockFileTime but not past kLatestProcessTime is what sleeps
// make of a clock near its limit: noted as such, not as a bad file.
void HostPlatform::NoteDamagedClock(ssize_t bytesRead, const HostClock& clock) {
    std::string why;
    struct stat st {};
    if (bytesRead != static_cast<ssize_t>(sizeof(HostClock)))
        why.append(std::to_string(::fstat(clockFd_, &st) == 0 ? st.st_size : bytesRead))
            .append(" bytes long, not ")
            .append(std::to_string(sizeof(HostClock)));
    else if (clock.now < 0 || clock.now > kLatestProcessTime)
        why.append("a time of ").append(std::to_string(clock.now)).append(" seconds");
    else if (clock.slept < 0 || clock.slept > kMostSleptSeconds)
        why.append("virtual sleeps of ").append(std::to_string(clock.slept)).append(" seconds");
    std::string text = standin_files::kClock + 1;
    if (why.empty())
        text.append(": the host's clock passed its limit of ")
            .append(std::to_string(kLatestClockFileTime))
            .append(" (at ")
            .append(std::to_string(clock.now))
            .append(") and starts again from the real time");
    else
        text.append(" held no usable clock (")
            .append(why)
            .append("); the host's clock starts again from the real time");
    SysLog(program_invocation_short_name, LOG_USER, LOG_UPTO(LOG_WARNING), LOG_WARNING, text);
}

// Notes in the host's system log, once per process, a clock file that cannot be used at all (a
// folder, a link, a pipe, or one that cannot be opened): the process keeps a clock of its own.
void HostPlatform::NoteUnusableClock() {
    const int err = errno;
    if (clockUnusableNoted_) return;
    clockUnusableNoted_ = true;
    struct stat st {};
    std::string what;
    if (::lstat((root_ + standin_files::kClock).c_str(), &st) != 0 || S_ISREG(st.st_mode))
        what.append("cannot be used: ").append(std::strerror(err));
    else if (S_ISLNK(st.st_mode))
        what = "is a symbolic link";
    else if (S_ISDIR(st.st_mode))
        what = "is a folder";
    else
        what = "is not a plain file";
    std::string text = standin_files::kClock + 1;
    text.append(" ").append(what).append(
        "; this process keeps a clock of its own, from the real time and its own sleeps");
    SysLog(program_invocation_short_name, LOG_USER, LOG_UPTO(LOG_WARNING), LOG_WARNING, text);
}

// Reads the host's clock under the lock of its file and moves it on by `seconds` slept. It catches
// up with real time (the real time since the epoch plus every virtual sleep, never less than it
// shows, and no later than kLatestClockFileTime) the first time this process touches it and
// whenever it starts afresh; a file of the wrong size, with a time outside 0 to
// kLatestClockFileTime or sleeps outside 0 to kMostSleptSeconds, is taken as absent, and noted.
// So a clock that sleeps carry past kLatestClockFileTime starts again from the real time at its
// next reading, and a process that was past it counts on from its own time (Forward). Returns the
// host's time, or nullopt when the file cannot be used.
std::optional<std::int64_t> HostPlatform::MoveHostClock(unsigned seconds) {
    if (!LockHostClock()) {
        NoteUnusableClock();
        return std::nullopt;
    }
    // One byte more than a clock tells a long file from a whole one.
    unsigned char bytes[sizeof(HostClock) + 1];
    const ssize_t n = ::pread(clockFd_, bytes, sizeof bytes, 0);
    if (n < 0) {
        os::LockWhole(clockFd_, F_UNLCK, false);
        return std::nullopt;
    }
    HostClock clock;
    if (n == static_cast<ssize_t>(sizeof clock)) std::memcpy(&clock, bytes, sizeof clock);
    const bool usable = n == static_cast<ssize_t>(sizeof clock) && clock.now >= 0 &&
                        clock.now <= kLatestClockFileTime && clock.slept >= 0 &&
                        clock.slept <= kMostSleptSeconds;
    if (!usable) {
        NoteDamagedClock(n, clock);
        clock = HostClock{};
    }
    HostClock moved = clock;
    if (!clockCaughtUp_ || moved.now == 0) {
        const std::int64_t real = static_cast<std::int64_t>(std::time(nullptr)) + moved.slept;
        moved.now = std::max(moved.now, std::min(real, kLatestClockFileTime));
        clockCaughtUp_ = true;
    }
    moved.now = std::min(moved.now + seconds, kLatestProcessTime);
    moved.slept = std::min(moved.slept + seconds, kMostSleptSeconds);
    if (!usable || moved.now != clock.now || moved.slept != clock.slept) {
        [[maybe_unused]] int cut = n > static_cast<ssize_t>(sizeof clock)
                                       ? ::ftruncate(clockFd_, sizeof clock)
                                       : 0;
        [[maybe_unused]] ssize_t written = ::pwrite(clockFd_, &moved, sizeof moved, 0);
    }
    os::LockWhole(clockFd_, F_UNLCK, false);
    return moved.now;
}

// Holds this process while the host's sleep gate stands at or below its count of sleeps.
void HostPlatform::WaitAtSleepGate() const {
    const std::string gate = root_ + standin_files::kSleepGate;
    for (;;) {
        std::ifstream in(gate);
        std::uint64_t from = 0;
        if (!in || !(in >> from) || sleepsTaken_ < from) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The process's time from `now`, read after a sleep of `slept` seconds (0: none): never earlier
// than a time it has already seen, moved on by the sleep. When the host's clock starts again lower
// (its file damaged, removed or past the latest time it keeps, or this process's own clock taking
// over from it), the process counts on from its latest time, and its sleeps still move it, the one
// during which the clock started again too.
std::time_t HostPlatform::Forward(std::int64_t now, std::int64_t slept) {
    now += timeAhead_;
    const std::int64_t least = lastTime_ + slept;
    if (now < least) {
        timeAhead_ += least - now;
        now = least;
    }
    if (virtualTime_) now = std::min(now, kLatestProcessTime);
    lastTime_ = now;
    return static_cast<std::time_t>(now);
}

std::time_t HostPlatform::Time() {
    if (virtualTime_)
        if (std::optional<std::int64_t> now = MoveHostClock(0)) return Forward(*now);
    return Forward(static_cast<std::int64_t>(std::time(nullptr)) +
                   static_cast<std::int64_t>(secondsSlept_));
}

bool HostPlatform::Sleep(unsigned seconds) {
    if (!virtualTime_) return false;
    secondsSlept_ += seconds;
    const std::optional<std::int64_t> now = MoveHostClock(seconds);
    Forward(now ? *now
                : static_cast<std::int64_t>(std::time(nullptr)) +
                      static_cast<std::int64_t>(secondsSlept_),
            seconds);
    ++sleepsTaken_;
    AppendHostRecord(standin_files::kSleepLog,
                     std::to_string(::getpid()) + "\t" + std::to_string(seconds));
    WaitAtSleepGate();
    // Yield briefly so that other processes of the test get to run between polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// ---- The host's own answers and records -----------------------------------------------------

void HostPlatform::Chown(const std::string& path, uid_t owner, gid_t group) {
    // Ownership changes need privileges a stand-in host does not have; record them.
    AppendHostRecord(standin_files::kChownLog,
                     path + "\t" + std::to_string(owner) + "\t" + std::to_string(group));
}

std::optional<bool> HostPlatform::NodeName(std::string& name) {
    if (nodeNameFails_) return false;
    if (!nodeName_) return std::nullopt;
    name = *nodeName_;
    return true;
}

void HostPlatform::SysLog(const std::string& ident, int facility, int mask, int priority,
                          const std::string& text) {
    // Records that the mask would drop are not kept, as the system log would not keep them.
    if ((mask & LOG_MASK(LOG_PRI(priority))) == 0) return;
    AppendHostRecord(standin_files::kSysLog, EscapeField(ident) + "\t" +
                                                 std::to_string(facility >> 3) + "\t" +
                                                 std::to_string(LOG_PRI(priority)) + "\t" +
                                                 EscapeField(text));
}

std::string HostPlatform::ShellCommand(const std::string& command) {
    // Commands the system names without a path (drvconfig) are found first among the host's own
    // system commands, as on a real host.
    std::string text = "PATH=";
    text.append(os::ShellQuote(root_ + "/usr/sbin")).append(":\"$PATH\"; export PATH; ").append(command);
    return text;
}

// The one stand-in platform of the process; never destroyed, so that the OS layer can use it
// until the process ends.
HostPlatform& Platform() {
    static HostPlatform* const platform = new HostPlatform;
    return *platform;
}

// Installs the stand-in platform into the OS layer as the program starts.
[[maybe_unused]] const bool kInstalled = [] {
    os::InstallStandinPlatform(Platform());
    return true;
}();

}  // namespace

bool HoldHost(const std::string& root) { return Holds().Hold(root, F_RDLCK, true, true); }
bool HoldHostAlone(const std::string& root) { return Holds().Hold(root, F_WRLCK, false, true); }

std::uint64_t VirtualSecondsSlept() { return Platform().SecondsSlept(); }
bool HostHasVirtualTime() { return Platform().VirtualTime(); }
std::uint64_t EmulationNanoseconds() { return Platform().EmulationNs(); }
std::uint64_t EmulationCpuNanoseconds() { return Platform().EmulationCpuNs(); }

}  // namespace standin
