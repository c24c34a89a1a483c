// The operating-system layer.
//
// Every request the platform layer, the library and the programs make of the operating system
// goes through these functions. On a real host they make the real calls. On a stand-in host (the
// environment variable TV_HOST_ROOT names a directory) they ask the stand-in platform installed
// through platform/standin_platform.h instead, where it differs: every absolute path is resolved
// under that directory at the moment it leaves the system, sleeps can be virtual, the system log
// is a file of the host, the node name comes from the host's settings, and device-control
// requests on emulated nodes are answered by the emulation.
//
// Callers keep seeing the real, short paths ("/etc/raid/vtparams"); only this layer maps them.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <nl_types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Name of the environment variable that makes this process run on a stand-in host. When it is set
// but names no stand-in host (empty, "/", a directory without ".standin"), or the program has no
// stand-in platform, the first call into this layer stops the process with a message instead of
// making the real calls.
// A relative value is taken against the working folder when the process takes its host up, and
// the variable is set to that absolute path, for this process and the processes it starts.
inline constexpr const char* kHostRootVariable = "TV_HOST_ROOT";

// ---- Host root ------------------------------------------------------------------------------

// Re-reads TV_HOST_ROOT and the host's settings and starts the clock and counters afresh (tests
// switch hosts within one process).
void ReloadHost();

// Maps a system path to the path the operating system sees. Relative paths, "/dev/null" and
// paths already under the host root are returned unchanged, so a path is never mapped twice.
std::string HostPath(std::string_view path);
// The reverse: a path the operating system gave back (a link target) as the system sees it.
std::string SystemPath(std::string_view hostPath);
// A system path as one word of a shell command, naming what HostPath names. On a real host it is
// the path as it stands: a command is run as its text reads, so the paths placed in it hold no
// blank or shell character. On a stand-in host the host root put before the path is quoted, so
// that whatever the root holds (a blank, a quote, a "$") reaches the shell as part of the path.
std::string ShellPath(std::string_view path);

// ---- Files --------------------------------------------------------------------------------

int Open(const std::string& path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Write(int fd, const void* buf, size_t n);
off_t Seek(int fd, off_t offset, int whence);
int Fsync(int fd);
int Ftruncate(int fd, off_t length);
int Stat(const std::string& path, struct stat* st);
int Lstat(const std::string& path, struct stat* st);
int Fstat(int fd, struct stat* st);
int Unlink(const std::string& path);
int Rename(const std::string& from, const std::string& to);
// A second name for a file; fails with EEXIST when `to` exists, so it never replaces a file.
int Link(const std::string& from, const std::string& to);
int Chmod(const std::string& path, mode_t mode);
int Fchmod(int fd, mode_t mode);
int Chown(const std::string& path, uid_t owner, gid_t group);
int Rmdir(const std::string& path);
int Access(const std::string& path, int mode);
// Creates a device node; on a stand-in host the creation is recorded in the host instead.
int Mknod(const std::string& path, mode_t mode, dev_t dev);
// Reads a symbolic link; the target comes back as the system sees it (see SystemPath).
// Returns the number of bytes stored (not terminated), or -1 with errno set.
ssize_t Readlink(const std::string& path, char* buf, size_t size);
// Creates a file with a unique name from a template ending in "XXXXXX" (replaced in place)
// exclusively, with mode 0600. Returns the descriptor or -1.
int MakeTemp(std::string& pathTemplate);

// Whole-file record locks (classic per-process fcntl locks). type: F_RDLCK, F_WRLCK or F_UNLCK.
int LockWhole(int fd, short type, bool wait);

// A directory stream; names come back one by one ("." and ".." included, as the system gives).
class Dir {
public:
    explicit Dir(const std::string& path);
    ~Dir();
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    bool IsOpen() const { return handle_ != nullptr; }
    // The next name, or nullopt at the end.
    std::optional<std::string> Next();

private:
    void* handle_ = nullptr;
};

// RAII owner of a descriptor opened through this layer.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// ---- Device control -----------------------------------------------------------------------

// A device-control request on an open descriptor. On a stand-in host a descriptor of an
// emulated node is answered by the emulation; others go to the real ioctl.
int Ioctl(int fd, unsigned long request, void* arg);
int Ioctl(int fd, unsigned long request, std::uintptr_t value);

// ---- Time ---------------------------------------------------------------------------------

// Seconds since the epoch. On a host with virtual time, the host's clock, one for all of its
// processes: it moves on by every virtual sleep of any of them, and catches up with the real
// time that passed when a process first reads it; the time a process spends working does not
// move it, so that what a run sees does not depend on the machine's speed.
std::time_t Time();
// Sleeps the whole time asked, however often a signal interrupts it; on a host with virtual
// time the host's clock advances and the process only yields briefly.
void Sleep(unsigned seconds);

// ---- Processes ----------------------------------------------------------------------------

pid_t Fork();
pid_t GetPpid();
pid_t Setsid();
pid_t WaitPid(pid_t pid, int* status, int options);
[[noreturn]] void Exit(int status);
// Ends a forked child without flushing the parent's inherited stdio buffers.
[[noreturn]] void ExitChild(int status);
// Runs a command through the shell (system()); the text must already hold mapped paths, each
// given as ShellPath gives it.
int RunShell(const std::string& command);
// Runs a program by argument vector without a shell and waits for it. argv[0] is a system path
// (mapped here). Returns the wait status, or -1 when it could not be started (missing, not
// executable, or the exec failed, with errno set).
int RunProgram(const std::vector<std::string>& argv);
int SetOpenFileLimit(rlim_t limit);
int Chdir(const std::string& path);
mode_t Umask(mode_t mask);
// Sets a signal to be ignored.
int IgnoreSignal(int sig);

// ---- Host identity ------------------------------------------------------------------------

// The node name; false when the system cannot say.
bool NodeName(std::string& name);

// ---- System log ---------------------------------------------------------------------------

// One system-log record. On a stand-in host it is appended to the host's log file.
void SysLog(const std::string& ident, int option, int facility, int mask, int priority,
            const std::string& text);

// ---- Message catalog ----------------------------------------------------------------------

nl_catd CatOpen(const std::string& path);
const char* CatGets(nl_catd catalog, int set, int number, const char* fallback);
int CatClose(nl_catd catalog);

}  // namespace os
