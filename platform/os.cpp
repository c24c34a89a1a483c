#include "platform/os.h"

#include "standin/emu/devices.h"
#include "standin/seam/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace os {
namespace {

// The clock of a host with virtual time, in its file, mapped by every process of the host.
struct HostClock {
    std::int64_t now;     // the host's time; 0 until a process first reads it
    std::uint64_t slept;  // every virtual sleep of the host's processes, in seconds
};
static_assert(sizeof(HostClock) == 16, "the host's clock file holds two 8-byte fields");
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free,
              "the host's time is read without a lock");

// Everything the seam knows about the host it runs on, read once per process (or on ReloadHost).
struct HostState {
    bool loaded = false;
    std::string root;                 // empty on a real host
    bool virtualTime = false;
    std::optional<std::string> nodeName;  // set by the host's settings
    bool nodeNameFails = false;
    bool syncFails = false;           // every fsync fails with EIO
    std::uint64_t secondsSlept = 0;   // virtual sleeps of this process
    std::uint64_t sleepsTaken = 0;
    // The host's clock (virtual time only), its file kept open for locking; null when it cannot
    // be mapped, and the process then keeps a clock of its own: real time plus its own sleeps.
    HostClock* clock = nullptr;
    int clockFd = -1;
    bool clockCaughtUp = false;  // this process has brought the host's clock up to real time
    // Descriptors of emulated nodes open in this process.
    struct OpenNode {
        std::string realPath;
        standin::NodeKind kind;
        int flags;
    };
    std::map<int, OpenNode> emulated;
    std::uint64_t emulationNs = 0;     // time spent inside the emulated devices
    std::uint64_t emulationCpuNs = 0;  // processor time spent there
};

// A host root that names no stand-in host (empty, the machine's own root, a mistyped directory)
// stops the process: the real paths are never used in its place.
void StopUnlessStandinHost(const std::string& root) {
    char resolved[PATH_MAX];
    struct stat st {};
    const bool resolves = !root.empty() && ::realpath(root.c_str(), resolved) != nullptr;
    if (resolves && std::strcmp(resolved, "/") != 0 &&
        ::stat((root + standin_files::kPrivateDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    std::fprintf(stderr, "%s: %s=\"%s\" names no stand-in host (no %s there); stopping\n",
                 program_invocation_short_name, kHostRootVariable, root.c_str(),
                 standin_files::kPrivateDir + 1);
    std::fflush(nullptr);
    std::_Exit(1);
}

// Maps the host's clock file, made (zero) when the host has none yet.
void MapHostClock(HostState& s) {
    const std::string path = s.root + standin_files::kClock;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    // Growing the file adds zeros only, so a process that finds it short undoes nothing.
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(HostClock)) ||
                                  ::ftruncate(fd, sizeof(HostClock)) == 0))
        mapped = ::mmap(nullptr, sizeof(HostClock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return;
    }
    s.clock = static_cast<HostClock*>(mapped);
    s.clockFd = fd;
}

HostState& State() {
    static HostState state;
    if (!state.loaded) {
        state.loaded = true;
        const char* root = std::getenv(kHostRootVariable);
        state.root = root != nullptr ? root : "";
        while (state.root.size() > 1 && state.root.back() == '/') state.root.pop_back();
        if (root != nullptr) StopUnlessStandinHost(state.root);
        if (!state.root.empty()) {
            std::ifstream in(state.root + standin_files::kSettings);
            std::string line;
            while (std::getline(in, line)) {
                auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                std::string key = line.substr(0, eq);
                std::string value = line.substr(eq + 1);
                if (key == "virtual_time") state.virtualTime = value == "1";
                else if (key == "hostname") state.nodeName = value;
                else if (key == "hostname_fails") state.nodeNameFails = value == "1";
                else if (key == "sync_fails") state.syncFails = value == "1";
            }
            if (state.virtualTime) MapHostClock(state);
        }
    }
    return state;
}

// The processor time of this process so far, in nanoseconds.
std::uint64_t CpuNanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Adds the time of one call into the emulation to the process's totals.
class EmulationTimer {
public:
    EmulationTimer() : start_(std::chrono::steady_clock::now()), cpuStart_(CpuNanoseconds()) {}
    ~EmulationTimer();
    EmulationTimer(const EmulationTimer&) = delete;
    EmulationTimer& operator=(const EmulationTimer&) = delete;

private:
    std::chrono::steady_clock::time_point start_;
    std::uint64_t cpuStart_;
};

// Appends one line to a record file of the stand-in host (system log, sleeps, node creation).
void AppendHostRecord(const char* relative, const std::string& line) {
    const std::string path = State().root + relative;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    // One write per record keeps records of concurrent processes whole.
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Holds this process while the host's sleep gate stands at or below its count of sleeps.
void WaitAtSleepGate(std::uint64_t sleepsTaken) {
    const std::string gate = State().root + standin_files::kSleepGate;
    for (;;) {
        std::ifstream in(gate);
        std::uint64_t from = 0;
        if (!in || !(in >> from) || sleepsTaken < from) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

EmulationTimer::~EmulationTimer() {
    State().emulationNs += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
            .count());
    State().emulationCpuNs += CpuNanoseconds() - cpuStart_;
}

}  // namespace

std::uint64_t EmulationNanoseconds() { return State().emulationNs; }
std::uint64_t EmulationCpuNanoseconds() { return State().emulationCpuNs; }

bool OnStandinHost() { return !State().root.empty(); }

void ReloadHost() {
    HostState& s = State();
    s.loaded = false;
    s.virtualTime = false;
    s.nodeName.reset();
    s.nodeNameFails = false;
    s.syncFails = false;
    s.secondsSlept = 0;
    s.sleepsTaken = 0;
    if (s.clock != nullptr) ::munmap(s.clock, sizeof(HostClock));
    if (s.clockFd >= 0) ::close(s.clockFd);
    s.clock = nullptr;
    s.clockFd = -1;
    s.clockCaughtUp = false;
    s.emulationNs = 0;
    s.emulationCpuNs = 0;
    State();
}

std::string HostPath(std::string_view path) {
    const std::string& root = State().root;
    if (root.empty() || path.empty() || path.front() != '/') return std::string(path);
    if (path == "/dev/null") return std::string(path);
    if (path.size() > root.size() && path.substr(0, root.size()) == root &&
        path[root.size()] == '/')
        return std::string(path);
    return root + std::string(path);
}

std::string SystemPath(std::string_view hostPath) {
    const std::string& root = State().root;
    if (!root.empty() && hostPath.size() > root.size() &&
        hostPath.substr(0, root.size()) == root && hostPath[root.size()] == '/')
        return std::string(hostPath.substr(root.size()));
    return std::string(hostPath);
}

// ---- Files ----------------------------------------------------------------------------------

int Open(const std::string& path, int flags, mode_t mode) {
    const std::string real = HostPath(path);
    standin::NodeKind kind = standin::NodeKind::None;
    if (OnStandinHost()) {
        // Telling an emulated node from a plain file is the emulation's work too.
        EmulationTimer timer;
        kind = standin::EmulatedNodeKind(real);
        if (kind != standin::NodeKind::None) {
            int err = standin::EmulatedOpen(real, kind, flags);
            if (err != 0) {
                errno = err;
                return -1;
            }
            // The node file itself is only read by the emulation; open it plainly.
            int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                int saved = errno;
                standin::EmulatedClose(real, kind, flags, -1);
                errno = saved;
                return -1;
            }
            State().emulated[fd] = {real, kind, flags};
            return fd;
        }
    }
    return ::open(real.c_str(), flags, mode);
}

int Close(int fd) {
    auto& emulated = State().emulated;
    auto it = emulated.find(fd);
    if (it != emulated.end()) {
        EmulationTimer timer;
        standin::EmulatedClose(it->second.realPath, it->second.kind, it->second.flags, fd);
        emulated.erase(it);
    }
    return ::close(fd);
}

ssize_t Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
off_t Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Fsync(int fd) {
    if (State().syncFails) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
int Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int Stat(const std::string& path, struct stat* st) { return ::stat(HostPath(path).c_str(), st); }
int Lstat(const std::string& path, struct stat* st) { return ::lstat(HostPath(path).c_str(), st); }
int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int Unlink(const std::string& path) { return ::unlink(HostPath(path).c_str()); }
int Rename(const std::string& from, const std::string& to) {
    return ::rename(HostPath(from).c_str(), HostPath(to).c_str());
}
int Link(const std::string& from, const std::string& to) {
    return ::link(HostPath(from).c_str(), HostPath(to).c_str());
}
int Chmod(const std::string& path, mode_t mode) { return ::chmod(HostPath(path).c_str(), mode); }
int Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Chown(const std::string& path, uid_t owner, gid_t group) {
    if (OnStandinHost()) {
        // Ownership changes need privileges a stand-in host does not have; record them.
        AppendHostRecord(standin_files::kChownLog, path + "\t" + std::to_string(owner) + "\t" +
                                                     std::to_string(group));
        return 0;
    }
    return ::chown(path.c_str(), owner, group);
}
int Rmdir(const std::string& path) { return ::rmdir(HostPath(path).c_str()); }
int Access(const std::string& path, int mode) { return ::access(HostPath(path).c_str(), mode); }

int Mknod(const std::string& path, mode_t mode, dev_t dev) {
    if (OnStandinHost()) {
        // A character node needs a real host: record the creation and leave a plain file in
        // its place, so that a second creation finds the node existing.
        const std::string real = HostPath(path);
        int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
        if (fd < 0) return -1;
        ::close(fd);
        standin::EmulatedNodeCreated(real, mode);
        char line[64];
        std::snprintf(line, sizeof line, "\t%o\t%u\t%u", static_cast<unsigned>(mode),
                      static_cast<unsigned>(major(dev)), static_cast<unsigned>(minor(dev)));
        AppendHostRecord(standin_files::kMknodLog, path + line);
        return 0;
    }
    return ::mknod(path.c_str(), mode, dev);
}

ssize_t Readlink(const std::string& path, char* buf, size_t size) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(HostPath(path).c_str(), target.data(), target.size());
    if (n < 0) return -1;
    target.resize(static_cast<size_t>(n));
    const std::string system = SystemPath(target);
    size_t count = std::min(system.size(), size);
    std::memcpy(buf, system.data(), count);
    return static_cast<ssize_t>(count);
}

int MakeTemp(std::string& pathTemplate) {
    std::string real = HostPath(pathTemplate);
    int fd = ::mkstemp(real.data());
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    pathTemplate = SystemPath(real);
    return fd;
}

int LockWhole(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

Dir::Dir(const std::string& path) : handle_(::opendir(HostPath(path).c_str())) {}
Dir::~Dir() {
    if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
}
std::optional<std::string> Dir::Next() {
    if (handle_ == nullptr) return std::nullopt;
    struct dirent* entry = ::readdir(static_cast<DIR*>(handle_));
    if (entry == nullptr) return std::nullopt;
    return std::string(entry->d_name);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}
int Fd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}
void Fd::Reset(int fd) {
    if (fd_ >= 0) Close(fd_);
    fd_ = fd;
}

// ---- Device control -------------------------------------------------------------------------

namespace {
int IoctlImpl(int fd, unsigned long request, void* arg, std::uintptr_t value) {
    auto& emulated = State().emulated;
    auto it = emulated.find(fd);
    if (it != emulated.end()) {
        int err = 0;
        EmulationTimer timer;
        int rc = standin::EmulatedIoctl(it->second.realPath, it->second.kind, fd, request, arg,
                                        value, static_cast<std::int64_t>(Time()), err);
        if (rc == -1) errno = err;
        return rc;
    }
    return ::ioctl(fd, request, arg);
}
}  // namespace

int Ioctl(int fd, unsigned long request, void* arg) {
    return IoctlImpl(fd, request, arg, reinterpret_cast<std::uintptr_t>(arg));
}
int Ioctl(int fd, unsigned long request, std::uintptr_t value) {
    return IoctlImpl(fd, request, reinterpret_cast<void*>(value), value);
}

// ---- Time -----------------------------------------------------------------------------------

namespace {

// Changes the host's clock under the lock of its file: catches it up with real time (the real
// time since the epoch plus every virtual sleep, never less than it shows) the first time this
// process touches it, then adds `seconds` slept.
void MoveHostClock(HostState& s, unsigned seconds) {
    LockWhole(s.clockFd, F_WRLCK, true);
    std::atomic_ref<std::int64_t> now(s.clock->now);
    std::atomic_ref<std::uint64_t> slept(s.clock->slept);
    if (!s.clockCaughtUp) {
        const std::int64_t real =
            static_cast<std::int64_t>(std::time(nullptr)) + static_cast<std::int64_t>(slept.load());
        if (now.load() < real) now.store(real);
        s.clockCaughtUp = true;
    }
    slept.store(slept.load() + seconds);
    now.store(now.load() + seconds);
    LockWhole(s.clockFd, F_UNLCK, false);
}

}  // namespace

std::time_t Time() {
    HostState& s = State();
    if (s.clock == nullptr)
        return std::time(nullptr) + static_cast<std::time_t>(s.secondsSlept);
    if (!s.clockCaughtUp) MoveHostClock(s, 0);
    return static_cast<std::time_t>(std::atomic_ref<std::int64_t>(s.clock->now).load());
}

void Sleep(unsigned seconds) {
    HostState& s = State();
    if (s.virtualTime) {
        s.secondsSlept += seconds;
        if (s.clock != nullptr) MoveHostClock(s, seconds);
        ++s.sleepsTaken;
        AppendHostRecord(standin_files::kSleepLog,
                         std::to_string(::getpid()) + "\t" + std::to_string(seconds));
        WaitAtSleepGate(s.sleepsTaken);
        // Yield briefly so that other processes of the test get to run between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
    }
    unsigned left = seconds;
    while (left > 0) left = ::sleep(left);
}

std::uint64_t VirtualSecondsSlept() { return State().secondsSlept; }

// ---- Processes ------------------------------------------------------------------------------

pid_t Fork() {
    std::fflush(nullptr);
    return ::fork();
}
pid_t GetPpid() { return ::getppid(); }
pid_t Setsid() { return ::setsid(); }
pid_t WaitPid(pid_t pid, int* status, int options) {
    pid_t rc;
    do {
        rc = ::waitpid(pid, status, options);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
void Exit(int status) { std::exit(status); }
void ExitChild(int status) { ::_exit(status); }

int RunShell(const std::string& command) {
    std::fflush(nullptr);
    if (!OnStandinHost()) return std::system(command.c_str());
    // Commands the system names without a path (drvconfig) are found first among the host's own
    // system commands, as on a real host.
    std::string dir = State().root + "/usr/sbin", quoted = "'";
    for (char c : dir) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string text = "PATH=" + quoted + ":\"$PATH\"; export PATH; " + command;
    return std::system(text.c_str());
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    const std::string program = HostPath(argv[0]);
    if (::access(program.c_str(), X_OK) != 0) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child reports a failed exec through a pipe that closes on a successful one, so that a
    // program that could not be run is told apart from one that ran and ended with 127.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(report[0]);
        ::execve(program.c_str(), args.data(), environ);
        const int err = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int execErrno = 0;
    ssize_t got;
    do got = ::read(report[0], &execErrno, sizeof execErrno);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    if (WaitPid(pid, &status, 0) < 0) return -1;
    if (got > 0) {
        errno = execErrno;
        return -1;
    }
    return status;
}

int SetOpenFileLimit(rlim_t limit) {
    struct rlimit rl {};
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    return ::setrlimit(RLIMIT_NOFILE, &rl);
}

int Chdir(const std::string& path) { return ::chdir(HostPath(path).c_str()); }
mode_t Umask(mode_t mask) { return ::umask(mask); }
int IgnoreSignal(int sig) { return ::signal(sig, SIG_IGN) == SIG_ERR ? -1 : 0; }

// ---- Host identity --------------------------------------------------------------------------

bool NodeName(std::string& name) {
    HostState& s = State();
    if (!s.root.empty()) {
        if (s.nodeNameFails) return false;
        if (s.nodeName) {
            name = *s.nodeName;
            return true;
        }
    }
    struct utsname u {};
    if (::uname(&u) < 0) return false;
    name = u.nodename;
    return true;
}

// ---- System log -----------------------------------------------------------------------------

void SysLog(const std::string& ident, int option, int facility, int mask, int priority,
            const std::string& text) {
    if (OnStandinHost()) {
        // Records that the mask would drop are not kept, as the system log would not keep them.
        if ((mask & LOG_MASK(LOG_PRI(priority))) == 0) return;
        AppendHostRecord(standin_files::kSysLog, EscapeField(ident) + "\t" +
                                                     std::to_string(facility >> 3) + "\t" +
                                                     std::to_string(LOG_PRI(priority)) + "\t" +
                                                     EscapeField(text));
        return;
    }
    ::openlog(ident.c_str(), option, facility);
    ::setlogmask(mask);
    ::syslog(priority, "%s", text.c_str());
    ::closelog();
}

// ---- Message catalog ------------------------------------------------------------------------

nl_catd CatOpen(const std::string& path) { return ::catopen(HostPath(path).c_str(), NL_CAT_LOCALE); }

const char* CatGets(nl_catd catalog, int set, int number, const char* fallback) {
    return ::catgets(catalog, set, number, fallback);
}

int CatClose(nl_catd catalog) { return ::catclose(catalog); }

}  // namespace os
