#include "platform/os.h"

#include "platform/standin_platform.h"
#include "platform/visible_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace os {
namespace {

// The stand-in platform installed into this program (none: the real calls only), and whether the
// process runs on one of its hosts, as taken up at the first call (or on ReloadHost).
StandinPlatform* g_platform = nullptr;
bool g_loaded = false;
bool g_onStandinHost = false;

// TV_HOST_ROOT in a program without a stand-in platform stops the process: the real paths are
// never used in place of the host's.
[[noreturn]] void StopWithoutStandinPlatform() {
    // The name is the file the program was started by, which a link can give any bytes.
    std::fprintf(stderr, "%s: %s is set, but this program has no stand-in platform; stopping\n",
                 VisibleText(program_invocation_short_name).c_str(), kHostRootVariable);
    std::fflush(nullptr);
    std::_Exit(1);
}

// A relative TV_HOST_ROOT made absolute against the working folder, once, as the process takes
// its host up: the host stays the same folder when the process changes its working folder (a
// daemon goes to "/"), in the commands it hands the shell and in the processes it starts, and a
// root such as "-7" never reaches a shell as an option.
void MakeHostRootAbsolute() {
    const char* root = std::getenv(kHostRootVariable);
    if (root == nullptr || root[0] == '\0' || root[0] == '/') return;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return;
    const std::string absolute = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + root;
    ::setenv(kHostRootVariable, absolute.c_str(), 1);
}

// The stand-in platform while the process runs on one of its hosts, else null.
StandinPlatform* Standin() {
    if (!g_loaded) {
        g_loaded = true;
        if (g_platform != nullptr) {
            MakeHostRootAbsolute();
            g_onStandinHost = g_platform->Load();
        } else if (std::getenv(kHostRootVariable) != nullptr) StopWithoutStandinPlatform();
        else g_onStandinHost = false;
    }
    return g_onStandinHost ? g_platform : nullptr;
}

}  // namespace

void InstallStandinPlatform(StandinPlatform& platform) {
    g_platform = &platform;
    g_loaded = false;
}

void ReloadHost() {
    g_loaded = false;
    Standin();
}

std::string HostPath(std::string_view path) {
    if (StandinPlatform* s = Standin()) return s->HostPath(path);
    return std::string(path);
}

std::string SystemPath(std::string_view hostPath) {
    if (StandinPlatform* s = Standin()) return s->SystemPath(hostPath);
    return std::string(hostPath);
}

std::string ShellPath(std::string_view path) {
    if (StandinPlatform* s = Standin()) return s->ShellPath(path);
    return std::string(path);
}

// ---- Files ----------------------------------------------------------------------------------

int Open(const std::string& path, int flags, mode_t mode) {
    const std::string real = HostPath(path);
    if (StandinPlatform* s = Standin())
        if (std::optional<int> fd = s->OpenNode(real, flags)) return *fd;
    return ::open(real.c_str(), flags, mode);
}

int Close(int fd) {
    // An emulated node opened on an earlier host closes in the emulation all the same.
    if (g_platform != nullptr) g_platform->CloseNode(fd);
    return ::close(fd);
}

ssize_t Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
off_t Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Fsync(int fd) {
    if (StandinPlatform* s = Standin(); s != nullptr && s->SyncFails()) {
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
    if (StandinPlatform* s = Standin()) {
        s->Chown(path, owner, group);
        return 0;
    }
    return ::chown(path.c_str(), owner, group);
}
int Rmdir(const std::string& path) { return ::rmdir(HostPath(path).c_str()); }
int Access(const std::string& path, int mode) { return ::access(HostPath(path).c_str(), mode); }

int Mknod(const std::string& path, mode_t mode, dev_t dev) {
    if (StandinPlatform* s = Standin()) return s->Mknod(path, mode, dev);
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
    if (g_platform != nullptr)
        if (std::optional<int> rc = g_platform->IoctlNode(fd, request, arg, value)) return *rc;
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

std::time_t Time() {
    if (StandinPlatform* s = Standin()) return s->Time();
    return std::time(nullptr);
}

void Sleep(unsigned seconds) {
    if (StandinPlatform* s = Standin(); s != nullptr && s->Sleep(seconds)) return;
    // Towards a fixed end on the monotonic clock: a signal that cuts the sleep short leaves
    // exactly the rest of it to sleep (sleep(3) would give back only the whole seconds left, so
    // that every interruption shortened it and a poll came too early).
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(seconds);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {}
}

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
    if (StandinPlatform* s = Standin()) return std::system(s->ShellCommand(command).c_str());
    return std::system(command.c_str());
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
    if (StandinPlatform* s = Standin())
        if (std::optional<bool> answered = s->NodeName(name)) return *answered;
    struct utsname u {};
    if (::uname(&u) < 0) return false;
    name = u.nodename;
    return true;
}

// ---- System log -----------------------------------------------------------------------------

void SysLog(const std::string& ident, int option, int facility, int mask, int priority,
            const std::string& text) {
    if (StandinPlatform* s = Standin()) {
        s->SysLog(ident, facility, mask, priority, text);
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
