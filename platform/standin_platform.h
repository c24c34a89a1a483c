// The hook through which a stand-in platform takes the operating system's place.
//
// A stand-in platform (standin/ in this tree) installs itself once, when its program starts. From
// then on, while the process runs on one of its hosts (the environment variable TV_HOST_ROOT names
// one), the OS layer asks it at every call that differs there: it maps the paths, answers for the
// emulated device nodes, keeps the host's clock and writes the host's own records. Without a
// stand-in platform the OS layer makes the real calls, and a set TV_HOST_ROOT stops the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace os {

class StandinPlatform {
public:
    virtual ~StandinPlatform() = default;

    // Takes up the host TV_HOST_ROOT names: reads its settings afresh and starts this process's
    // clock and counters anew. False when the variable is not set (a real host); a value that
    // names no stand-in host stops the process.
    virtual bool Load() = 0;

    // ---- Paths (see os::HostPath, os::SystemPath and os::ShellPath) -------------------------
    virtual std::string HostPath(std::string_view path) const = 0;
    virtual std::string SystemPath(std::string_view hostPath) const = 0;
    virtual std::string ShellPath(std::string_view path) const = 0;

    // ---- Emulated device nodes --------------------------------------------------------------
    // Opens the node at a mapped path: nullopt when it is no emulated node (it is then opened
    // plainly), else the descriptor, or -1 with errno set.
    virtual std::optional<int> OpenNode(const std::string& hostPath, int flags) = 0;
    // Told of every descriptor about to close, so that an emulated node's close reaches the
    // emulation.
    virtual void CloseNode(int fd) = 0;
    // A device-control request: nullopt when the descriptor is no emulated node's, else the
    // result, with errno set when it is -1.
    virtual std::optional<int> IoctlNode(int fd, unsigned long request, void* arg,
                                         std::uintptr_t value) = 0;
    // Creates a device node (os::Mknod).
    virtual int Mknod(const std::string& path, mode_t mode, dev_t dev) = 0;

    // ---- Time ---------------------------------------------------------------------------------
    // The host's time (os::Time).
    virtual std::time_t Time() = 0;
    // Sleeps virtually; false when the host has no virtual time, and the process sleeps for real.
    virtual bool Sleep(unsigned seconds) = 0;

    // ---- The host's own answers and records -----------------------------------------------
    // Whether every fsync fails (with EIO).
    virtual bool SyncFails() = 0;
    // Records an ownership change in place of making it.
    virtual void Chown(const std::string& path, uid_t owner, gid_t group) = 0;
    // The node name the host's settings give (or false when they make it fail); nullopt when they
    // leave it to the system.
    virtual std::optional<bool> NodeName(std::string& name) = 0;
    // Keeps one system-log record the mask lets through.
    virtual void SysLog(const std::string& ident, int facility, int mask, int priority,
                        const std::string& text) = 0;
    // The text the shell runs for a command (os::RunShell).
    virtual std::string ShellCommand(const std::string& command) = 0;
};

// Installs the stand-in platform, which must outlive every call into the OS layer; the OS layer
// takes up its host at its next call.
void InstallStandinPlatform(StandinPlatform& platform);

}  // namespace os
