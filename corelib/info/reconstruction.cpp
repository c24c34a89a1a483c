/*
 * Reports how far drive reconstruction and group reconfiguration have come on the LUNs of a
 * module, from bytes of the LUN definition page and the drive state page. T7_ReconstructProgress
 * drives the module-wide path: it finds the module in the list, drops cached results, takes each
 * selected LUN's record from UnitInfo and turns the state into a percent or a progress code. The
 * page reads are kept apart from the arithmetic, so the two functions that take a page also work
 * on one the caller has already read. Nothing is remembered here between calls.
 */
#include "corelib/info/reconstruction.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/cmdcache.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"

#include <cstdio>

namespace {

// MODE SENSE(10) data: the 8-byte header, then the page.
constexpr std::size_t kModeHeader = 8;
// Capacities above this many blocks are scaled down by 256 before the percent is taken.
constexpr std::uint32_t kLargeLun = 0x1000000;

// The LUN definition page of a LUN, fresh from the array, into `data`
// (kLunDefinitionPageLength bytes).
Status ReadLunPage(const char* name, std::uint16_t lun, std::uint8_t* data) {
    char device[kDeviceNameSize];
    // The page is requested through the LUN's own device name, so a name that cannot be built
    // fails before any command is sent.
    if (name == nullptr || !LunDeviceName(name, lun, device)) return kFailure;
    std::uint8_t sense[kSenseLength] = {};
    return SCSI_ModeSense(device, kScsiNoCache, sense, data, kLunDefinitionPageLength, 0,
                          kLunDefinitionPage);
}

}  // namespace

Status T7_GetReconstructionTable(const char*, ReconstructionTable* out) {
    if (out == nullptr) return kFailure;
    // Only the delay tells the five rates apart: it falls from 8 at index 0 to 0 at index 4, while
    // the amount is 1024 blocks at each step.
    static constexpr std::uint32_t kDelays[kRebuildRates] = {8, 4, 2, 1, 0};
    for (int i = 0; i < kRebuildRates; ++i) {
        out->delay[i] = kDelays[i];
        out->amount[i] = 1024;
    }
    return kOk;
}

Status T7_ReconstructProgress(const char* module, std::uint32_t* luns, std::uint16_t* progress) {
    if (module == nullptr || luns == nullptr || progress == nullptr) return kFailure;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ModuleList(&list, 0, &count); st != kOk) return st;
    const ArrayListEntry* entry = nullptr;
    for (std::uint16_t i = 0; i < count && entry == nullptr; ++i)
        if (SameDeviceName(list[i].name, module)) entry = &list[i];
    if (entry == nullptr) return kNoSuchEntity;
    const std::uint32_t mask = entry->lunMask;
    // Every slot gets a code before the LUNs are examined, so a failure further down still leaves
    // the array readable. A failure above this point leaves it untouched.
    for (int lun = 0; lun < kProgressLuns; ++lun)
        progress[lun] = (mask >> lun & 1u) ? kProgressNotExamined : kProgressNoSuchLun;

    // Progress moves on between calls: nothing may come from results cached before.
    InvalidateCache(module);
    // A selected LUN that the module lacks keeps kProgressNoSuchLun. With a set of 0x0F and a
    // module mask of 0x05, LUNs 0 and 2 are examined and LUNs 1 and 3 are not.
    const std::uint32_t selected = *luns & mask;
    bool reconstructing = false;
    for (std::uint16_t lun = 0; lun < kProgressLuns; ++lun) {
        if ((selected >> lun & 1u) == 0) continue;
        ComponentRecord record;
        // Detail 1 is required: with detail 0 UnitInfo leaves out the state that the switch below
        // depends on.
        const Status st = UnitInfo(&record, module, lun, 1);
        if (st == kNoSuchEntity) continue;
        // Any other failure ends the call at once, so later LUNs stay at kProgressNotExamined and
        // the closing pass over degraded LUNs does not run.
        if (st != kOk) return st;
        // Needs the drive set that UnitInfo has just put into the record. The answer only matters
        // to a degraded LUN, where an unreadable drive state page leads to waiting, not degraded.
        const bool driveInReconstruction = IsGrpReconstructing(module, &record) == 1;
        switch (record.state) {
            case kLunStateOptimal: progress[lun] = kProgressOptimal; break;
            case kLunStateFormatting: progress[lun] = kProgressWaiting; break;
            case kLunStateDegraded:
                progress[lun] = driveInReconstruction ? kProgressWaiting : kProgressDegraded;
                break;
            case kLunStateReconstructing: {
                // Set before the percent is read, so degraded LUNs are still turned to waiting
                // when that read fails. The failure itself only costs this LUN its percent.
                reconstructing = true;
                std::uint16_t percent = 0;
                progress[lun] = GetReconPercent(module, lun, &percent) == kOk ? percent
                                                                              : kProgressUnknown;
                break;
            }
            default: progress[lun] = kProgressUnknown; break;
        }
    }
    // A degraded LUN waits while another LUN of the module is being reconstructed.
    if (reconstructing)
        for (int lun = 0; lun < kProgressLuns; ++lun)
            if ((*luns >> lun & 1u) && progress[lun] == kProgressDegraded)
                progress[lun] = kProgressWaiting;
    return kOk;
}

Status ReconPercentOfPage(const std::uint8_t* page, std::uint16_t* percent) {
    std::uint32_t total = GetBE32(page + kLunPageCapacity);
    std::uint32_t done = GetBE32(page + kLunPageReconstructed);
    // Both values are shifted alike, so their ratio holds apart from the low 8 bits. A capacity of
    // 0x2000000 with 0x800000 blocks done becomes 0x20000 and 0x8000, which gives 25 percent.
    if (total > kLargeLun) {
        total >>= 8;
        done >>= 8;
    }
    // A LUN of no blocks, or more blocks reconstructed than the LUN has, gives no percent.
    if (total == 0 || done > total) return kFailure;
    *percent = static_cast<std::uint16_t>(std::uint64_t{done} * 100 / total);
    return kOk;
}

Status GetReconPercent(const char* name, std::uint16_t lun, std::uint16_t* percent) {
    if (percent == nullptr) return kFailure;
    std::uint8_t data[kLunDefinitionPageLength] = {};
    if (Status st = ReadLunPage(name, lun, data); st != kOk) return st;
    // The page offsets count from page byte 0, so the mode header has to be skipped first.
    return ReconPercentOfPage(data + kModeHeader, percent);
}

int IsGrpReconstructing(const char* name, const ComponentRecord* record) {
    // A missing argument is answered like an unreadable page. A result of 1 therefore does not
    // prove that a drive is being reconstructed.
    if (name == nullptr || record == nullptr) return 1;
    std::uint8_t data[kDriveStatePageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
    if (SCSI_ModeSense(name, kScsiNoCache, sense, data, kDriveStatePageLength, 0,
                       kDriveStatePage) != kOk)
        return 1;
    // Only channels 1 to 5 are looked at, as the family's arrays have them.
    for (unsigned id = 0; id < 16; ++id)
        for (unsigned channel = 1; channel <= 5; ++channel)
            if ((record->contains.drives[id] >> channel & 1u) != 0 &&
                (data[DriveStateOffset(channel, id)] & 0x0F) == 0x04)
                return 1;
    return 0;
}

// A byte of 0xA6 has bit 7 set, kind 2 and step 6, which gives 50 percent. Without bit 7, or with
// a kind outside 2 to 4, `percent` is left as it was.
Status ReconfigPercentOfPage(const std::uint8_t* page, std::uint16_t* percent) {
    const std::uint8_t b = page[kLunPageReconfiguration];
    const unsigned kind = (b >> 4) & 0x07;
    if ((b & 0x80) == 0 || kind < 2 || kind > 4) return kFailure;
    const unsigned step = b & 0x0F;
    *percent = static_cast<std::uint16_t>(step == 0 ? 0 : (step - 1) * 10);
    return kOk;
}

Status GetLunReconfigProgress(const char* module, std::uint16_t lun, std::uint16_t* percent) {
    if (percent == nullptr) return kFailure;
    std::uint8_t data[kLunDefinitionPageLength] = {};
    if (Status st = ReadLunPage(module, lun, data); st != kOk) return st;
    return ReconfigPercentOfPage(data + kModeHeader, percent);
}
