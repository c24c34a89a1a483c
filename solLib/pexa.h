// The failover driver interface: the driver's character node, one cached open descriptor of it,
// every control request the library sends with its argument record, the failover side's two
// module-name scripts, and the daemon-side start-up that creates the node and turns the calling
// process into a daemon.
#pragma once

#include "corelib/base/status.h"

#include <array>
#include <cstdint>
#include <string>

// Control requests of the failover driver.
inline constexpr unsigned long kPexaRestartWait = 0x5205;
inline constexpr unsigned long kPexaSignalDaemon = 0x5206;
inline constexpr unsigned long kPexaEvent = 0x5207;
inline constexpr unsigned long kPexaWork = 0x5208;
inline constexpr unsigned long kPexaNodeIoCount = 0x520A;
inline constexpr unsigned long kPexaInstalled = 0x520B;
inline constexpr unsigned long kPexaSliceStart = 0x520D;
inline constexpr unsigned long kPexaRenameModule = 0x5212;
inline constexpr unsigned long kPexaCheckDualPath = 0x5213;
inline constexpr unsigned long kPexaKernelResolve = 0x5214;
inline constexpr unsigned long kPexaSetRetryCount = 0x5215;
inline constexpr unsigned long kPexaUnattachedArray = 0x5219;
inline constexpr unsigned long kPexaCheckDebug = 0x5220;
inline constexpr unsigned long kPexaHidePaths = 0x5281;
inline constexpr unsigned long kPexaShowPaths = 0x5282;

// Longest directory and node path the interface keeps (each in a field of 128 characters).
inline constexpr std::size_t kPexaPathMax = 127;
inline constexpr const char* kPexaDefaultDirectory = "/dev/Korvo";
inline constexpr const char* kPexaNameChangeScript = "/etc/raid/bin/pexa_name_change";
inline constexpr const char* kPexaNameDeleteScript = "/etc/raid/bin/pexa_name_delete";

// Mode and minor number of the node the daemon-side start-up creates: a character device with
// permissions 0640.
inline constexpr std::uint32_t kPexaNodeMode = 0x21A0;
inline constexpr std::int32_t kPexaNodeMinor = 3327;
inline constexpr std::uint32_t kPexaNodeGroup = 3;

// Argument records of the requests, as the driver reads and writes them (host byte order).
inline constexpr std::size_t kPexaNameField = 32;
inline constexpr std::size_t kNodeIoCountRecordSize = 8;
inline constexpr std::size_t kSliceStartRecordSize = 16;
inline constexpr std::size_t kModuleRenameRecordSize = 64;
inline constexpr std::size_t kDualPathRecordSize = 36;

struct NodeIoCountRecord {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
};
struct SliceStartRecord {
    std::uint32_t unit = 0;
    std::uint32_t slice = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};
struct ModuleRenameRecord {
    std::string oldName;
    std::string newName;
};
struct DualPathRecord {
    std::string module;
    std::uint32_t lun = 0;
};

std::array<unsigned char, kNodeIoCountRecordSize> EncodeNodeIoCount(const NodeIoCountRecord& r);
NodeIoCountRecord DecodeNodeIoCount(const std::array<unsigned char, kNodeIoCountRecordSize>& b);
std::array<unsigned char, kSliceStartRecordSize> EncodeSliceStart(const SliceStartRecord& r);
SliceStartRecord DecodeSliceStart(const std::array<unsigned char, kSliceStartRecordSize>& b);
std::array<unsigned char, kModuleRenameRecordSize> EncodeModuleRename(const ModuleRenameRecord& r);
std::array<unsigned char, kDualPathRecordSize> EncodeDualPath(const DualPathRecord& r);

// The caller's description of a disk slice, from which PexaSliceStart takes the unit word and the
// slice byte.
struct PexaSliceDevice {
    std::uint32_t unit = 0;
    std::uint8_t slice = 0;
};

// Names the node from System_PexaChrDirectory (default "/dev/Korvo"), once per process.
void InitializeNameStrings();
// The node path, empty when the directory leaves no room for "/pexa" (the node cannot be opened).
const char* PexaNodePath();

Status GetPexaHandle(std::int32_t* fd);
int PexaClose();
int PexaInstalled();
Status SignalPexaDaemon(std::int32_t code);
Status PexaEvent(std::uint32_t value);
Status PexaWork(std::uint32_t value);
Status PexaNodeIOCount(const std::uint32_t* in, std::uint32_t* out);
Status PexaNameChange(const char* oldName, const char* newName);
Status PexaNameDelete(const char* name);
Status PexaCheckDualPath(const char* module, std::uint32_t lun);
Status PexaCheckForUnattachedArray();
Status PexaCheckDebug();
Status PexaSliceStart(const PexaSliceDevice* device, std::uint32_t* start, std::uint32_t* size);
Status PexaKernelResolve(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
Status PexaSetRetryCount(std::uint32_t count);
Status PexaSetOriginalRetryCount(std::uint32_t value);
Status PexaSetClearPathTimeout(std::uint32_t value);
void PexaSystemScan();
Status IsPexaNodeHandle(std::int32_t handle, std::uint32_t* isNode);
Status LaunchPexaRestart();

// Daemon-side start-up, offered to the failover daemon program.
Status TvSysDepInit(int argc, char** argv);
Status CreatePexaNode(const char* path, std::uint32_t mode, std::int32_t major,
                      std::int32_t minor);
void MakeTvdaemon();

// What the daemon-side start-up took from its command line.
struct PexaDaemonSettings {
    std::int32_t majorNumber;     // PEXA_MAJOR_NUMBER
    std::int32_t cprTimeout;      // PexaCPRTimeout, the argument of request 0x5214
    std::int32_t noTvdaemon;      // No_tvdaemonFlag
    std::int32_t verboseFlag;     // Verbose_flag
    std::int32_t verboseArg;      // Verbose_arg
    std::int32_t debugFlags;      // Debug_Flags
    std::int32_t replaceNode;     // FlagForPexaNodeCreation: 1 replaces an existing node
};
PexaDaemonSettings& PexaDaemon();

// Node names, cached descriptor and daemon settings back to a new process's state.
void ResetPexaState();
