// Controller discovery: finds the array controllers attached to the host. The raw disk directory
// is read, every slice-0 node "c%dt%dd%ds0" becomes a candidate, the candidates are sorted so that
// the nodes of one controller (one adapter and target) lie together, one node per controller is
// opened, its INQUIRY data tell whether an array controller of the supported kind answers, and its
// redundant-controller page 0x2C gives its name and the LUNs it owns. The result is the controller
// list. A controller that cannot be questioned is entered from the master module file when its
// name can be found there.
#pragma once

#include "corelib/base/status.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <memory>

// Operations of GetNextDevice.
inline constexpr std::uint16_t kScanOpen = 1;
inline constexpr std::uint16_t kScanNext = 2;
inline constexpr std::uint16_t kScanClose = 3;

// Length of a product identification in the INQUIRY data and in the controller product-ID list.
inline constexpr std::size_t kProductIdLength = 16;

struct DiscoveryState {
    // The directory stream of a scan, open between GetNextDevice's open and close.
    std::unique_ptr<os::Dir> scan;
    // The controller product-ID list: one text buffer holding the IDs (17 bytes each, 16
    // characters and a terminator) and the pointers to them. Empty until a caller asks
    // GetSysdepParameters for it.
    std::unique_ptr<char[]> ProdIDBuffer;
    std::unique_ptr<char*[]> ProductIDs;
    std::uint16_t numProdIDs = 0;
    std::uint16_t prodIDListSize = 0;
    // Nonzero admits controllers that carry the release-4 page stamps.
    std::int32_t IncludeRel4Controllers = 0;
};

DiscoveryState& Discovery();
void ResetDiscoveryState();

// Hands out the controller list and its count, scanning the host first when rebuild is 1 or no
// list exists yet (the scan's failure status is returned). Valid until the next scan.
Status ArrayList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count);
// Scans the host and rebuilds the controller list. kOk, or kNoMemory when the tables cannot be
// allocated.
Status BuildArrayList();
// Rescans, then refreshes the LUN mask, special LUN and state of the named controller from its
// page 0x2C; entry (when not null) receives its row. kOk; kNoSuchEntity no such controller;
// kDeviceFailure no LUN of the controller answered and none was locked; or the status of the name
// stripping or the scan.
Status UpdateArrayList(const char* name, ArrayListEntry** entry);

// The directory iterator: kScanOpen opens the raw disk directory (kNoMemory when it cannot be
// opened, message 6), kScanNext gives the next admitted node (kFailure at the end or without a
// stream), kScanClose closes it (kFailure without a stream).
Status GetNextDevice(CandidateDev* out, std::uint16_t operation);
// The candidates of the raw disk directory, sorted by adapter, target and LUN; no list for an
// empty directory. kOk, or kNoMemory (message 6 or 4).
Status GenerateCandidateList(std::unique_ptr<CandidateDev[]>* list, std::uint16_t* count);
// The sort order of the candidates: adapter, then target, then LUN, ascending.
std::int32_t DeviceSortingFunction(const CandidateDev* a, const CandidateDev* b);

// 1 when the device behind the open handle is an array controller of the supported kind;
// release4 is set to 1 when it was admitted by the release-4 stamps.
int IsArray(std::int32_t handle, std::uint32_t* release4);
// 1 when bytes 4-7 of the vital product data page read as the big-endian stamp.
int ChkInqPageStamp(std::int32_t handle, std::uint8_t page, std::uint32_t stamp);

// Fills controller-list row `row` (name, LUN mask, special LUN 255) from the master module file:
// by the name of this process's LUN-lock record for the coordinates and LUN, or, without
// coordinates, by the first word of the serial number. kOk, or kFailure when no record names it.
Status GetDevFromNameFile(const ControllerCoords* coords, std::uint16_t lun, std::uint16_t row,
                          const char* serial);

// The controller product-ID list (System_ControllerIds, or the built-in list) as the recognition
// of controllers uses it; the IDs are 16 characters each. kOk, or kNoMemory (message 4).
Status ReadControllerProductIds(char*** productIds);
