// The command layer: the one entry for every name-addressed SCSI command. It turns a device name
// into a controller and a LUN (or a drive behind a controller), routes drive commands through the
// controller, answers repeated reads from a per-process result cache, opens the device or reuses
// one an earlier command left open, sends the command, stores the reply and closes the device
// unless the caller asked for it to stay open.
//
// The cache holds, per controller, the vital product data pages and the mode pages the
// controller shares (0x2A, 0x2C, 0x2D, 0x3A) and the diagnostic pages; per LUN, its mode pages
// (0x08, 0x2B, 0x2E), its all-pages image, its other INQUIRY data and its READ CAPACITY data; per
// drive, its INQUIRY and READ CAPACITY data. Every MODE SENSE to a controller or LUN is sent as
// one read of all pages (page 0x3F, 4096 bytes) and split into the cache. Commands that change a
// module (MODE SELECT, SEND DIAGNOSTIC) drop the module's cached results first; other areas that
// keep results of their own register a procedure that is told when that happens.
//
// A drive command (a name with "%" and the drive location) goes out by one of two roads, chosen
// by the module's safe pass-through capability: wrapped in the vendor command 0xBE, or, without
// safe pass-through, after a SET PASS THROUGH on the LUN named by System_SafePassThroughLun, which
// is then opened exclusively and held under a transient LUN lock for the length of the command.
#pragma once

#include "corelib/base/scsi.h"
#include "corelib/base/status.h"

#include <cstddef>
#include <cstdint>

// The SCSI flag word of every name-addressed command, as the command layer reads it.
inline constexpr std::uint32_t kScsiLeaveOpen = 1;     // leave the device open after success
inline constexpr std::uint32_t kScsiNoCache = 2;       // do not answer from the result cache
inline constexpr std::uint32_t kScsiExclusive = 4;     // open the device exclusively
inline constexpr std::uint32_t kScsiKeepOpen = 8;      // keep the device open across commands
inline constexpr std::uint32_t kScsiAllowClose = 16;   // allow closing a device kept open

// The all-pages image: the reply's header, then one slot per split-out page, each beginning with
// a copy of the reply's header so that it reads like the reply to a MODE SENSE of that page
// (except that the mode data length is the whole reply's). Callers ask for it as page 0x3F.
inline constexpr std::uint32_t kAllPagesImageSize = 1144;
struct AllPagesSlot {
    std::uint8_t page;
    std::uint16_t offset;  // of the slot's header copy; the page follows 8 bytes later
    std::uint16_t room;    // page bytes the slot holds
};
inline constexpr AllPagesSlot kAllPagesSlots[] = {
    {0x08, 12, 12},  {0x2A, 32, 244},  {0x2B, 284, 132}, {0x2C, 424, 108},
    {0x2E, 540, 64}, {0x3A, 612, 256}, {0x2D, 876, 260},
};
static_assert(876 + 8 + 260 == kAllPagesImageSize);
// Where page `code` begins in the all-pages image (after its slot's header copy); 0 for a page
// the image does not hold.
constexpr std::size_t AllPagesPageStart(std::uint8_t code) {
    for (const auto& slot : kAllPagesSlots)
        if (slot.page == code) return slot.offset + 8u;
    return 0;
}

// The LUNs that have nodes of their own in the cache. For a higher LUN number (only a ":" suffix of
// the caller's name gives one) nothing of the LUN's own is kept; what the controller shares is.
inline constexpr std::uint16_t kCachedLuns = 32;
inline constexpr std::uint16_t kMaxNotifyProcs = 32;

// A procedure told, with a module name or null for all, when cached results are dropped.
using CachInvNotifyProc = void (*)(const char* module);

// Forgets the open-device list (without closing its devices), the cache and the notify table.
void ResetCommandCacheState();

// Carries out one command for a module, controller, LUN or drive name with the SCSI flag word
// (1 leave open, 2 not from the cache, 4 exclusive, 8 keep open, 16 allow closing). The status of
// the name resolution, the capability question, the LUN choice, the lock, the open or the
// command; kNoSafePassThroughLun when a drive command needs the safe pass-through LUN and the
// parameter does not give one (message 16); kPassThroughOpenFailed when that LUN cannot be opened;
// kNoMemoryOpenDevice when no memory is left for an open-device entry; kDeviceFailure when the
// asked mode page is not in the array's reply.
Status CacheCommand(const char* name, std::uint32_t flags, ScsiCommand* command,
                    std::uint8_t* sense);
// Forgets the open-device list (without closing its devices) and empties the cache.
void InitializeCache();
// Drops the cached results of the module `name` belongs to, after telling the registered
// procedures its name; with a null name, tells them null and drops everything. Devices left open
// stay open.
void InvalidateCache(const char* name);
// Adds a procedure to the notify table. kOk; kFailure for none; kNoMemory when the table is full.
Status RegisterCachInvNotifyProc(CachInvNotifyProc procedure);

// The handle of the device left open for a controller and LUN. kOk, or kFailure when there is
// none.
Status LookForOpenDevice(const char* controller, std::uint16_t lun, std::int32_t* handle);
