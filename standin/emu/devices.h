// The emulated device nodes of a stand-in host, as the operating-system layer sees them.
//
// A node of a stand-in host is a small regular file whose first line says what it emulates. The
// stand-in platform (seam/host_platform) asks here on every open of a file of a stand-in host, and
// hands device-control requests on such nodes to the emulation instead of the kernel. This code
// lies below the operating-system layer and makes its own system calls.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

enum class NodeKind { None, Disk, Pexa };

// First word of an emulated node file, followed by its kind ("disk" or "pexa").
inline constexpr const char* kNodeMagic = "standin-node";

// The kind of emulated node behind a real path (None for an ordinary file or a missing one).
NodeKind EmulatedNodeKind(const std::string& realPath);

// An open of an emulated node: 0 to go on, or an errno value that the open fails with.
int EmulatedOpen(const std::string& realPath, NodeKind kind, int flags);
// The matching close of an open that succeeded, with the descriptor it gave (-1 when the open
// failed after the emulation had taken it).
void EmulatedClose(const std::string& realPath, NodeKind kind, int flags, int fd);

// A device-control request on an emulated node. `arg` is the pointer argument, `value` the same
// argument taken as a plain value (requests that pass a number). Returns the request's result;
// -1 with `err` set for a failed request. `now` is the host's clock, which the arrays run on.
int EmulatedIoctl(const std::string& realPath, NodeKind kind, int fd, unsigned long request,
                  void* arg, std::uintptr_t value, std::int64_t now, int& err);

// A device node the system created on a stand-in host (its plain file exists). The failover
// driver's node is the only character node the system creates: it gets a fresh emulated driver.
void EmulatedNodeCreated(const std::string& realPath, unsigned mode);

}  // namespace standin
