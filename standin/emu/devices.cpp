/*
 * Sorts a node file by its first bytes, then routes opens, closes and control requests to the disk
 * or pexa emulation. It keeps no state itself, so the caller carries the kind from call to call.
 */
#include "standin/emu/devices.h"

#include "standin/emu/disk_node.h"
#include "standin/emu/pexa_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {

NodeKind EmulatedNodeKind(const std::string& realPath) {
    // O_NONBLOCK keeps a FIFO without a writer from stalling the probe.
    int fd = ::open(realPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return NodeKind::None;
    char head[64] = {};
    // One byte stays unread, so the zeroed buffer is still terminated for the string comparisons.
    ssize_t n = ::read(fd, head, sizeof head - 1);
    ::close(fd);
    if (n <= 0) return NodeKind::None;
    const size_t magicLength = std::strlen(kNodeMagic);
    if (std::strncmp(head, kNodeMagic, magicLength) != 0 || head[magicLength] != ' ')
        return NodeKind::None;
    // For "standin-node disk" the magic is 12 long, head[12] is the blank and the kind starts at
    // head[13].
    const char* kind = head + magicLength + 1;
    if (std::strncmp(kind, "disk", 4) == 0) return NodeKind::Disk;
    if (std::strncmp(kind, "pexa", 4) == 0) return NodeKind::Pexa;
    return NodeKind::None;
}

int EmulatedOpen(const std::string& realPath, NodeKind kind, int flags) {
    if (kind == NodeKind::Disk) return DiskNodeOpen(realPath, flags);
    if (kind == NodeKind::Pexa) return PexaNodeOpen(realPath);
    return 0;
}

void EmulatedClose(const std::string& realPath, NodeKind kind, int flags, int fd) {
    // Frees the lock DiskNodeOpen holds, found by path and the O_EXCL bit of `flags`.
    if (kind == NodeKind::Disk) DiskNodeClose(realPath, flags, fd);
}

int EmulatedIoctl(const std::string& realPath, NodeKind kind, int fd, unsigned long request,
                  void* arg, std::uintptr_t value, std::int64_t now, int& err) {
    if (kind == NodeKind::Disk) return DiskNodeIoctl(realPath, fd, request, arg, now, err);
    if (kind == NodeKind::Pexa) return PexaNodeIoctl(realPath, request, arg, value, err);
    err = ENOTTY;
    return -1;
}

void EmulatedNodeCreated(const std::string& realPath, unsigned mode) {
    // `mode` must carry the file type bits; permissions alone create nothing.
    if (S_ISCHR(mode)) CreateDriverNode(realPath);
}

}  // namespace standin
