// tvsetup: adds a module path to a failover driver node, reads one back, or probes the node.
//
//   tvsetup NODE NAME NUMBER BUS TARGET LUN FIFTH   add a module path (request 0x520E)
//   tvsetup NODE NAME LUN                           get a module path (request 0x5211)
//   tvsetup NODE                                    probe the node (request 0x5221)
//
// Exit statuses: 0 accepted; 1 usage error or node not openable; 2 refused (or the probe failed);
// 3 the probe failed with ENXIO.
#include "corelib/base/byteorder.h"
#include "corelib/base/text.h"
#include "platform/os.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned long kAddModulePath = 0x520E;
constexpr unsigned long kGetModulePath = 0x5211;
constexpr unsigned long kProbeNode = 0x5221;

// The module path record the driver reads and fills, in the host's byte order.
struct ModuleNexusRecord {
    std::uint32_t moduleNumber = 0;
    std::uint32_t lun = 0;
    std::uint32_t target = 0;
    std::uint32_t bus = 0;
    std::uint32_t fifth = 0;
    std::string name;  // at most kNameField - 1 characters
};

constexpr size_t kNameField = 32;
constexpr size_t kNameOffset = 20;
constexpr size_t kNexusRecordSize = 52;
static_assert(kNexusRecordSize == kNameOffset + kNameField);
using NexusBytes = std::array<unsigned char, kNexusRecordSize>;

NexusBytes Encode(const ModuleNexusRecord& r) {
    NexusBytes b{};
    PutHost32(&b[0], r.moduleNumber);
    PutHost32(&b[4], r.lun);
    PutHost32(&b[8], r.target);
    PutHost32(&b[12], r.bus);
    PutHost32(&b[16], r.fifth);
    CopyField(reinterpret_cast<char*>(&b[kNameOffset]), kNameField, r.name);
    return b;
}

ModuleNexusRecord Decode(const NexusBytes& b) {
    ModuleNexusRecord r;
    r.moduleNumber = GetHost32(&b[0]);
    r.lun = GetHost32(&b[4]);
    r.target = GetHost32(&b[8]);
    r.bus = GetHost32(&b[12]);
    r.fifth = GetHost32(&b[16]);
    size_t n = 0;
    while (n < kNameField && b[kNameOffset + n] != 0) ++n;
    r.name.assign(reinterpret_cast<const char*>(&b[kNameOffset]), n);
    return r;
}

// Decimal, "0x" hexadecimal or leading-0 octal; text that is no number gives 0.
std::uint32_t Number(const char* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

int Usage() {
    std::printf("Usage: tvsetup PEXA_Node_Path Module_name Module_Number Nexus_Bus Target LUN\n");
    std::printf("       tvsetup PEXA_Node_Path Module_name LUN\n");
    std::printf("       tvsetup PEXA_Node_Path\n");
    return 1;
}

int OpenNode(const char* path) {
    int fd = os::Open(path, O_RDWR);
    if (fd < 0) std::printf("Unable to find the PEXA node at %s\n", path);
    return fd;
}

int Probe(const char* path) {
    int fd = OpenNode(path);
    if (fd < 0) return 1;
    errno = 0;
    int rc = os::Ioctl(fd, kProbeNode, std::uintptr_t{0});
    // The error number of the request, before the close can change it.
    const int err = rc == -1 ? errno : 0;
    os::Close(fd);
    if (rc == 0) return 0;
    return err == ENXIO ? 3 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int operands = argc - 1;
    if (operands != 7 && operands != 3 && operands != 1) return Usage();
    const char* node = argv[1];
    if (operands == 1) return Probe(node);

    ModuleNexusRecord record;
    const char* name = argv[2];
    if (std::strlen(name) > kNameField - 1) {
        // The driver's name field holds 31 characters and a terminator; a cut name would register
        // or look up another module.
        std::printf("Module name %s is longer than %zu characters\n", name, kNameField - 1);
        return 1;
    }
    record.name = name;
    const bool add = operands == 7;
    if (add) {
        record.moduleNumber = Number(argv[3]);
        record.bus = Number(argv[4]);
        record.target = Number(argv[5]);
        record.lun = Number(argv[6]);
        record.fifth = Number(argv[7]);
    } else {
        record.lun = Number(argv[3]);
    }

    int fd = OpenNode(node);
    if (fd < 0) return 1;
    NexusBytes bytes = Encode(record);
    int rc = os::Ioctl(fd, add ? kAddModulePath : kGetModulePath, bytes.data());
    // The node is left to the process exit.
    if (add) {
        if (rc == 0) return 0;
        std::printf("Unable to add Module %s, with bus:module:target:lun: %d:%d:%d:%d\n", name,
                    static_cast<int>(record.bus), static_cast<int>(record.moduleNumber),
                    static_cast<int>(record.target), static_cast<int>(record.lun));
        return 2;
    }
    if (rc != 0) {
        std::printf("Unable to get Module %s, with lun: %d\n", name, static_cast<int>(record.lun));
        return 2;
    }
    const ModuleNexusRecord answer = Decode(bytes);
    std::printf("%s:%d:%d:%d\n", answer.name.c_str(), static_cast<int>(answer.lun),
                static_cast<int>(answer.bus), static_cast<int>(answer.target));
    return 0;
}
