// The controller list: the array controllers found on this host, each with the path on which the
// host reaches it (host adapter and SCSI target, the numbers after "c" and "t" in the raw disk node
// names "c%dt%dd%ds0"), the per-adapter map of the device nodes the directory scan found, the
// limits the tables are sized from, and the conversions between coordinates and system names.
//
// The scan of the raw disk directory fills the tables; device I/O, the LUN locks, the naming
// functions and the module registry read them. The tables are private to each process.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>
#include <memory>

// Marker of a ControllerCoords record that holds coordinates.
inline constexpr std::uint16_t kCoordsValid = 31415;

// Size of the buffers that hold a system name ("c%dt%dd%ds0", at most 31 characters).
inline constexpr std::uint16_t kSysNameSize = 32;

// Special LUN of a controller that has none.
inline constexpr std::uint8_t kNoSpecialLun = 255;

// States of a controller of the list.
inline constexpr std::uint16_t kControllerUsable = 0;
inline constexpr std::uint16_t kControllerFailed = 1;

// Defaults of the configured limits.
inline constexpr std::uint16_t kDefaultMaxControllers = 7;
inline constexpr std::uint16_t kDefaultMaxLuns = 32;
inline constexpr std::uint16_t kDefaultTargetRows = 16;
inline constexpr std::uint16_t kDefaultHostAdapters = 16;
// Sane ranges of the controller and LUN limits: the tables are sized from them, and LUN numbers
// run from 0 to 63.
inline constexpr std::uint16_t kMaxControllersLimit = 256;
inline constexpr std::uint16_t kMaxLunsLimit = 64;

// The path of one controller.
struct ControllerCoords {
    std::uint16_t marker = 0;   // kCoordsValid when the record holds coordinates, 0 invalid
    std::uint16_t adapter = 0;  // host adapter number
    std::uint16_t target = 0;   // SCSI target
};

// One raw disk node found by the directory scan.
struct CandidateDev {
    std::uint16_t adapter = 0;
    std::uint16_t target = 0;
    std::uint16_t lun = 0;
};

// One controller of the controller list; the module registry uses the same record for modules
// and for each module's controller slots.
struct ArrayListEntry {
    // The controller's 16-character identifier from its redundant-controller page, or the name
    // recorded for it in the master module file.
    char name[32] = {};
    // Bit (n mod 32) for every LUN n the controller owns; LUNs 32-63 fold onto bits 0-31.
    std::uint32_t lunMask = 0;
    std::uint8_t specialLun = kNoSpecialLun;
    // 1 when the controller was recognised by the release-4 stamps.
    std::uint32_t release4 = 0;
};

struct ContTypeEntry {
    std::uint16_t filled = 0;  // 1 once the scan has entered the controller
    std::uint16_t state = kControllerUsable;
};

// The device nodes of one host adapter that the last directory scan found.
struct NodeMapEntry {
    // Slice-0 nodes of this adapter the scan admitted (also those beyond the map's bounds).
    std::uint16_t nodeCount = 0;
    std::uint16_t maxTargets = 0;
    std::uint16_t maxLuns = 0;
    // present[t * maxLuns + d] is 1 when the node of target t, LUN d was found.
    std::unique_ptr<std::uint16_t[]> present;
};

// The process-wide tables. DevList, DevCoords and ContType are parallel: row i of each describes
// the same controller; numDevEntries rows are in use, in the order the scan entered them. The
// tables only grow; pointers to rows stay valid until the next scan.
struct ControllerListState {
    std::unique_ptr<ArrayListEntry[]> DevList;
    std::unique_ptr<ControllerCoords[]> DevCoords;
    std::unique_ptr<ContTypeEntry[]> ContType;
    std::uint16_t tableSize = 0;
    std::uint16_t numDevEntries = 0;
    std::unique_ptr<NodeMapEntry[]> NodeMap;  // one entry per host adapter
    std::uint16_t nodeMapSize = 0;
    std::uint16_t maxControllers = 0;   // limits the last scan read
    std::uint16_t maxLUNs = 0;
    std::uint16_t maxHostAdapters = 0;  // adapter count the last allocation read
};

ControllerListState& ControllerList();
void ResetControllerListState();

// Reads the controller and LUN limits (each output that is not null). A missing or malformed
// limit is replaced by its default with message 5; never fails for the limits. The product-ID
// list output belongs to the scan's recognition of controllers.
Status GetSysdepParameters(std::uint16_t* maxControllers, std::uint16_t* maxLunsPerController,
                           char*** productIds);
// Makes the controller tables and the node map large enough for these limits. kOk, or kNoMemory
// (message 4) with every table freed.
Status AllocateDeviceTables(std::uint16_t maxControllers, std::uint16_t maxLuns);
void ZeroNodeMap(NodeMapEntry* map, std::uint16_t count);

Status GenerateCandidateName(char* out, const CandidateDev* dev);
// "c%dt%dd%ds0" of a controller path and LUN (0xFFFF is taken as 0); kNoSuchEntity for coordinates
// without the marker, out untouched.
Status GenerateSysName(char* out, const ControllerCoords* coords, std::uint16_t lun);
// Coordinates and LUN of a system name, with or without the raw disk directory and the slice
// suffix; kFailure when it does not parse.
Status DecodeSysName(ControllerCoords* coords, std::uint16_t* lun, const char* name);
void CopyControllerCoords(ControllerCoords* out, const CandidateDev* dev);
int IsOnSameController(const CandidateDev* a, const CandidateDev* b);
// 1 when adapter and target are equal; the markers are not compared.
int AreCoordsIdentical(const ControllerCoords* a, const ControllerCoords* b);
Status LookForController(const ControllerCoords* coords, std::uint16_t* index);
// The row of the first listed controller that bears the name `name`.
bool FindControllerRow(const char* name, std::uint16_t* row);
// The row of the listed controller at the coordinates a system name decodes to, and the name's
// LUN.
bool FindControllerBySysName(const char* systemName, std::uint16_t* row, std::uint16_t* lun);
// Coordinates of the listed controller a device name addresses (module names resolve to their
// controller first). kNoSuchEntity when no listed controller bears the name.
Status ConvertDevToCoords(const char* name, ControllerCoords* coords);
Status GetControllerState(const char* systemName, std::uint16_t* state);
Status SetControllerState(const char* systemName, std::uint16_t state);

// Reads a parameter value the way the limits are read: a 16-bit decimal number followed by
// nothing but blanks. False when the text is anything else.
bool ParseShortNumber(const char* text, std::int16_t* value);
