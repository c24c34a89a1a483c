// The emulated failover-driver node of a stand-in host.
//
// The node is a regular file that holds the whole state of the emulated driver as readable lines
// below its first line "standin-node pexa". Every open and every request is applied under an
// exclusive lock of that file, so all processes of a host (and a test beside them) share one
// driver. The driver answers the control requests of the family 0x52xx with the argument records
// the system exchanges with it, keeps what a test needs to see (daemon signals, event and work
// values, module paths, the hiding switch, renames, every request with its argument), and can be
// told to answer any request with a chosen result or with -1 and an errno.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// Requests the emulated driver knows.
namespace pexa_request {
inline constexpr unsigned long kRestartWait = 0x5205;
inline constexpr unsigned long kSignalDaemon = 0x5206;
inline constexpr unsigned long kEvent = 0x5207;
inline constexpr unsigned long kWork = 0x5208;
inline constexpr unsigned long kNodeIoCount = 0x520A;
inline constexpr unsigned long kInstalled = 0x520B;
inline constexpr unsigned long kSliceStart = 0x520D;
inline constexpr unsigned long kAddModulePath = 0x520E;
inline constexpr unsigned long kGetModulePath = 0x5211;
inline constexpr unsigned long kRenameModule = 0x5212;
inline constexpr unsigned long kCheckDualPath = 0x5213;
inline constexpr unsigned long kKernelResolve = 0x5214;
inline constexpr unsigned long kSetRetryCount = 0x5215;
inline constexpr unsigned long kUnattachedArray = 0x5219;
inline constexpr unsigned long kCheckDebug = 0x5220;
inline constexpr unsigned long kProbe = 0x5221;
inline constexpr unsigned long kHidePaths = 0x5281;
inline constexpr unsigned long kShowPaths = 0x5282;
}  // namespace pexa_request

// A module path the driver was given (request 0x520E); one per module name and LUN.
struct PexaModulePath {
    std::string name;
    std::uint32_t number = 0;
    std::uint32_t lun = 0;
    std::uint32_t target = 0;
    std::uint32_t bus = 0;
    std::uint32_t fifth = 0;
};

// An answer armed for a request: the next `count` calls (0: every call until cleared) get this
// result instead of the driver's own handling; nothing else happens for them.
struct PexaArmedAnswer {
    unsigned long request = 0;
    int result = 0;
    int err = 0;  // errno of a -1 result
    int count = 1;
};

// One request as the driver received it, with its argument decoded, and what it answered.
struct PexaRequestRecord {
    unsigned long request = 0;
    std::string argument;
    int result = 0;
    int err = 0;
};

struct PexaDriverState {
    std::uint64_t opens = 0;
    bool hidePaths = false;
    std::uint32_t retryCount = 0;
    std::uint32_t resolveTimeout = 0;
    std::vector<std::int32_t> signals;
    std::vector<std::uint32_t> events;
    std::vector<std::uint32_t> works;
    std::vector<PexaModulePath> modules;
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<PexaArmedAnswer> armed;
    std::vector<PexaRequestRecord> requests;
};

// Creates (or resets) a driver node at a real path, with a fresh driver behind it.
bool CreateDriverNode(const std::string& realPath);
// Reads the driver's state; false when the node is missing or not a driver node.
bool ReadDriverState(const std::string& realPath, PexaDriverState& state);
// Arms an answer; false when the node is missing.
bool ArmDriverAnswer(const std::string& realPath, const PexaArmedAnswer& answer);
// Drops every armed answer.
bool ClearDriverAnswers(const std::string& realPath);
// The state as readable lines, for the stand-in tool.
std::string DescribeDriverState(const PexaDriverState& state);

// Called by the device dispatch for a node of kind Pexa.
int PexaNodeOpen(const std::string& realPath);
int PexaNodeIoctl(const std::string& realPath, unsigned long request, void* arg,
                  std::uintptr_t value, int& err);

}  // namespace standin
