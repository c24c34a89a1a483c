// LUN operations: the changes a management front end makes to existing LUNs of a module. Each
// reads a mode page, changes a few fields and writes the page back with MODE SELECT: deleting
// LUNs (page 0x2B, action 0x81), tuning a LUN (its rebuild rate on page 0x2B, the two cache flags
// of the vendor cache page 0x2E, the write cache of the caching page 0x08, and its owning
// controller on the redundant-controller page 0x2C), changing its segment size (page 0x2B,
// action 0x82), and listing the segment sizes it may change to. A change that alters the
// configuration is flagged for the other processes and hosts (ConfigChangeOnModule).
//
// Every page that is written back whole is read from the array first, not from the result cache:
// a cached copy may predate another process's or host's change, and sending it back would undo
// that change.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

struct LunDefinition;

// Pages and their lengths as MODE SENSE(10) / MODE SELECT(10) data (header included).
inline constexpr std::uint8_t kCachingPage = 0x08;
inline constexpr std::uint8_t kVendorCachePage = 0x2E;
inline constexpr std::uint32_t kCachingPageLength = 20;
inline constexpr std::uint32_t kVendorCachePageLength = 72;

// Actions of page byte 2 of a LUN definition page sent with MODE SELECT.
inline constexpr std::uint8_t kLunActionDelete = 0x81;
inline constexpr std::uint8_t kLunActionChange = 0x82;

// Catalog message of a deleted LUN's event.
inline constexpr int kMsgLunDeleted = 1646;

// A tuning field that is not to change holds all ones of its width.
inline constexpr std::int16_t kTuneKeepOwner = -1;
inline constexpr std::uint16_t kTuneKeepRate = 0xFFFF;
inline constexpr std::uint32_t kTuneKeepFlag = 0xFFFFFFFF;
// What the family's tuning template sets in a field it can tune.
inline constexpr std::uint32_t kTunableFlag = 0x0FFFFFFF;

// Deletes the LUNs of the list from the module, in order, each with an exclusive open; a LUN that
// cannot be deleted is reported and the others are still deleted. Every deleted LUN is posted as
// an event; when any was deleted the change is flagged and the module list rebuilt. kOk when every
// LUN was deleted, else the status of the last LUN whose deletion failed.
Status DeleteLuns(const char* module, std::uint16_t count, const std::uint16_t* luns);

// The family's tuning template: the owner, the rebuild rate, the write cache and the two cache
// flags can be tuned. kOk; kFailure without a record.
Status T7_TunableLunParms(const char* device, LunDefinition* tunable);

// Tunes LUN `lun` of the module `name` belongs to with the fields of `request` that the family
// can tune and that are not all ones: the rebuild rate (index 0-4), cache flag A, cache flag B,
// the write cache, then the owning controller (`owner`, a position in the controller list; it
// must be one of the module's controllers). Stops at the first failure, whose status is the
// result; the steps made before it stay. kFailure for a missing request, a rebuild-rate index
// above 4, an owner that is not one of the module's controllers, or a LUN the ownership page
// cannot hold.
Status TuneLun(const char* name, std::uint16_t lun, const LunDefinition* request);

// Asks the array to change the segment size of LUN `lun` to `size` blocks. kOk when the array
// takes it (the change then runs on the array: the LUN shows "Modifying" until it ends);
// kReconfigurationRefused, kReconfigurationRefused8A or kSegmentSizeChangeRefused when the array
// refuses it; the status of a failing command.
Status PerformSegmentSizeMigration(const char* name, std::uint16_t lun, std::uint32_t size);

// The segment sizes LUN `lun` may change to: the neighbours of its segment size on the ladder of
// the controller's range (the smallest size times powers of 2, never above the largest). kOk with
// count 1 or 2, or count 0 when the range holds no other size; kSegmentSizeNotOnLadder with count
// 0 when the LUN's size is not on the ladder; kFailure with count 0 when the controller reports no
// usable range (none, a smallest size of 0, or a largest below the smallest) or an output is
// missing; the status of a failing callee with count 0.
Status GetLegalSegSizeChanges(const char* name, std::uint16_t lun, std::uint32_t* sizes,
                              std::uint16_t* count);
