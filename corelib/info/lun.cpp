/*
 * Turns the array's mode pages, controller lists and locks into one LUN's component record, and
 * offers the locking, formatting, polling and LUN-list text helpers around it. UnitInfo does the
 * main work: it resolves the name to a module, tries the virtual units, then the array's own LUN
 * masks, and finally decodes an all-pages image with the small mapping functions here. LunRefresh
 * runs it on a dropped cache, and the LunGet functions read back what it stored. Functions that
 * take a mask use bit n for LUN n, so LUN numbers run from 0 to 31.
 */
#include "corelib/info/lun.h"

#include "corelib/base/bitset.h"
#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/text.h"
#include "corelib/capabilities.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/drive.h"
#include "corelib/info/groups.h"
#include "corelib/info/reconstruction.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// A LUN number is also a shift count into 32-bit masks, so larger numbers are refused before any
// shift.
constexpr std::uint16_t kHighestLun = 31;
constexpr std::uint32_t kMegabyte = 1048576;

// Where the pages this record reads stand in the all-pages image of the command layer.
const std::uint8_t* PageInImage(const std::uint8_t* image, std::uint8_t page) {
    return image + AllPagesPageStart(page);
}

// Module or controller name, colon, decimal LUN without padding: "m1" and 3 give "m1:3".
std::string LunDeviceName(const char* name, std::uint16_t lun) {
    return std::string(name) + ":" + std::to_string(lun);
}

// The index of the reconstruction rate nearest to the page's delay and amount: an exact step, or
// by the score (amount << 16) + (256 - delay), the nearer of the two steps around it (a tie takes
// the faster).
std::uint16_t RebuildRateIndex(const ReconstructionTable& t, std::uint32_t delay,
                               std::uint32_t amount) {
    for (int i = 0; i < kRebuildRates; ++i)
        if (t.delay[i] == delay && t.amount[i] == amount) return static_cast<std::uint16_t>(i);
    // The amount fills the high bits and so outweighs the delay; among equal amounts a shorter
    // delay scores higher. Amount 2 with delay 10 scores 131072 + 246 = 131318, with delay 20 only
    // 131308.
    auto score = [](std::uint32_t d, std::uint32_t a) { return (a << 16) + (256 - d); };
    const std::uint32_t s = score(delay, amount);
    int above = -1;
    // Finds the first step that scores above the wanted rate. The table has to ascend in score for
    // this step and the one before it to be the two neighbours.
    for (int i = 0; i < kRebuildRates && above < 0; ++i)
        if (score(t.delay[i], t.amount[i]) > s) above = i;
    // A rate below the first step takes index 0, and one that no step exceeds takes the last
    // index, so the code below always has a step on both sides.
    if (above == 0) return 0;
    if (above < 0) return kRebuildRates - 1;
    const std::uint32_t below = score(t.delay[above - 1], t.amount[above - 1]);
    const std::uint32_t over = score(t.delay[above], t.amount[above]);
    // Neither subtraction can wrap: every step before `above` scored at most s, and `above` scored
    // more. With below 100, over 200 and s 150 the distances are equal, the strict comparison
    // fails and `above` is taken.
    return static_cast<std::uint16_t>(s - below < over - s ? above - 1 : above);
}

// The controller under which a LUN of the name is locked and unlocked: for a module name the
// controller that owns the LUN (the controller a letter suffix names, when the name has one); a
// controller name stands for itself.
Status LunLockController(const char* name, std::uint16_t lun, char* controller) {
    if (!IsModuleBaseName(name)) return ModuleNameStrip(name, controller);
    // The owner is looked up by the LUN's device name, since ownership belongs to the LUN and not
    // to the module. An owner name that strips to nothing is reported as kNoSuchEntity.
    char owner[kDeviceNameSize] = {};
    if (Status st = ToControllerBaseName(LunDeviceName(name, lun).c_str(), owner); st != kOk)
        return st;
    if (Status st = StripDevName(controller, owner, 1, 1); st != kOk) return st;
    return controller[0] == '\0' ? kNoSuchEntity : kOk;
}

}  // namespace

// Several status bytes share one state, for example 0x01 and 0x53 both mean degraded. An unlisted
// byte gives the unknown state. The locked state never comes from here; UnitInfo sets it from the
// lock query.
std::uint16_t LunStateOfStatus(std::uint8_t status) {
    switch (status) {
        case 0x00: case 0x05: case 0x20: case 0x30: case 0x50:
            return kLunStateOptimal;
        case 0x03: case 0x44: case 0x54:
            return kLunStateFormatting;
        case 0x01: case 0x53:
            return kLunStateDegraded;
        case 0x02: case 0x41: case 0x42:
            return kLunStateReconstructing;
        case 0x04: case 0x14: case 0x24: case 0x34: case 0x64: case 0x74:
            return kLunStateDead;
        case 0x60: case 0x61:
            return kLunStateModifying;
        default:
            return kLunStateUnknown;
    }
}

const char* LunStateText(std::uint16_t state) {
    switch (state) {
        case kLunStateOptimal: return CatalogText(1031, "Optimal");
        case kLunStateFormatting: return CatalogText(1032, "Formatting");
        case kLunStateDegraded: return CatalogText(1033, "Degraded");
        case kLunStateReconstructing: return CatalogText(1034, "Reconstructing");
        case kLunStateDead: return CatalogText(1035, "Dead");
        case kLunStateLocked: return "Locked";
        case kLunStateModifying: return CatalogText(1695, "Modifying");
        default: return CatalogText(1029, "Unknown");
    }
}

// Converts a block count to whole megabytes, rounding down. With 512-byte blocks a megabyte holds
// 2048 of them, so 4194304 blocks give 2048. A block length of 0 gives 0 instead of a division by
// zero.
std::uint32_t LunCapacityMB(std::uint32_t blocks, std::uint32_t blockLength) {
    if (blockLength == 0) return 0;
    if (blockLength <= kMegabyte) return blocks / (kMegabyte / blockLength);
    // For blocks over a megabyte the divisor above would be 0, so the product is formed in 64 bits
    // first and the result capped at the 32-bit maximum. Three blocks of 2097152 bytes give 6.
    const std::uint64_t mb = static_cast<std::uint64_t>(blocks) * blockLength / kMegabyte;
    return mb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(mb);
}

// Fills the record step by step and returns at the first failure, so after an error it may be
// partly filled. With `detail` 0 an ordinary LUN gets no decoded state, though the locked state
// and the inaccessible text are still set.
Status UnitInfo(ComponentRecord* record, const char* name, std::uint16_t lun, int detail) {
    char module[kDeviceNameSize] = {};
    if (Status st = ModuleOfName(name, module); st != kOk) return st;
    if (record == nullptr) return kFailure;
    if (lun > kHighestLun) return kNoSuchEntity;

    ClearComponentRecord(record);
    ArrayListEntry* modules = nullptr;
    std::uint16_t moduleCount = 0;
    if (Status st = ModuleList(&modules, 0, &moduleCount); st != kOk) return st;
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    // The module's position in the module list is stored as a bit; LunGetModuleNumber later turns
    // it back into a number.
    SetBitsInSet(record->belongsTo.modules, 1, 1, static_cast<std::uint16_t>(position));
    record->kind = kKindLun;
    record->number = lun;
    LunParms& parms = record->parms.lun;

    ArrayListEntry* controllers = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&controllers, 0, &count); st != kOk) return st;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (Status st = FindControllerIndexes(module, &a, &b); st != kOk) return st;

    // A LUN being created exists only as the creator's virtual unit: it is shown as formatting.
    LunDefinition unit;
    // This has to come before the LUN mask test, which would answer kNoSuchEntity for a unit the
    // array does not list yet.
    if (ReturnVirtualUnit(module, lun, &unit) == 1) {
        if (detail == 1) {
            record->state = kLunStateFormatting;
            CopyField(record->stateText, LunStateText(kLunStateFormatting));
        }
        parms.raidLevel = unit.raidLevel;
        parms.capacityMB = unit.capacityMB;
        parms.segmentSize = unit.segmentSize;
        parms.blockLength = unit.blockLength;
        parms.accessible = 1;
        std::memcpy(record->contains.drives, unit.drives, sizeof unit.drives);
        // Bit 0 stands for the controller at index a and bit 1 for the other one; the ownership
        // tests further down rely on this.
        record->belongsTo.controllers =
            static_cast<std::uint16_t>(unit.owner) == a ? 0x1u : 0x2u;
        return kOk;
    }

    if (!(modules[position].lunMask & (1u << lun))) return kNoSuchEntity;
    // An index that is not below the controller count means that controller is not listed. One
    // listed controller is enough: when its mask lacks the LUN, the other controller is taken as
    // owner.
    const bool aListed = a < count, bListed = b < count;
    if (aListed)
        record->belongsTo.controllers = (controllers[a].lunMask & (1u << lun)) ? 0x1u : 0x2u;
    else if (bListed)
        record->belongsTo.controllers = (controllers[b].lunMask & (1u << lun)) ? 0x2u : 0x1u;
    else
        return kNoSuchEntity;

    std::uint16_t order[kLunDriveListEntries] = {};
    // A locked LUN is not an error here; the record is still built. The drive-byte list is
    // required by the call but not used afterwards.
    Status st = GetLUNDriveList(module, lun, record->contains.drives, &parms.raidLevel, order);
    if (st != kOk && st != kLunLocked) return st;

    // The page is read through the owning controller, and once through the other one when that
    // fails.
    const std::string moduleLun = LunDeviceName(module, lun);
    char ownerLun[kDeviceNameSize] = {};
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t image[kAllPagesImageSize] = {};
    st = ToControllerBaseName(moduleLun.c_str(), ownerLun);
    // If the owner cannot be resolved, both reads are skipped and that status goes to the error
    // branch below.
    if (st == kOk) {
        char systemName[kSysNameSize + 8] = {};
        if (ToSystemName(systemName, ownerLun) != nullptr) CopyField(record->name, systemName);
        st = SCSI_ModeSense(moduleLun.c_str(), 0, sense, image, sizeof image, 0, kAllPages);
        char alternate[kDeviceNameSize] = {};
        if (st != kOk && GetAltController(ownerLun, alternate) == kOk) {
            // Clears whatever the failed first read left behind, so that the image holds data from
            // one read only.
            std::memset(image, 0, sizeof image);
            st = SCSI_ModeSense(alternate, 0, sense, image, sizeof image, 0, kAllPages);
        }
    }
    if (st != kOk && st != kLunLocked) {
        LogIoError("SCSI_ModeSense", moduleLun.c_str(), 0xFFFF, st, sense);
        return st;
    }
    // A LUN another process holds for a moment is shown without the values of its page.
    if (st == kLunLocked) std::memset(image, 0, sizeof image);
    const std::uint8_t* page = PageInImage(image, kLunDefinitionPage);
    if (st == kOk) {
        // The block length must be decoded first, because the capacity conversion takes it from
        // the record.
        parms.blockLength = GetBE32(page + kLunPageBlockLength);
        parms.segmentSize = GetBE32(page + kLunPageSegmentSize);
        parms.capacityMB = LunCapacityMB(GetBE32(page + kLunPageCapacity), parms.blockLength);
    }

    std::uint32_t kind = kLunLockNone;
    // An exclusive lock ends the work here, so rebuild rate, cache flags and accessibility keep
    // their cleared values.
    if (IsLunLocked(moduleLun.c_str(), lun, &kind) == kOk && kind == kLunLockExclusive) {
        record->state = kLunStateLocked;
        CopyField(record->stateText, LunStateText(kLunStateLocked));
        return kOk;
    }

    ReconstructionTable rates;
    CallFamilySlot(module, &RaidSwitchRow::getReconstructionTable, module, &rates);
    parms.rebuildRate = RebuildRateIndex(rates, page[kLunPageRebuildDelay],
                                         GetBE16(page + kLunPageRebuildAmount));

    Characteristics capabilities;
    if (Status c = CallFamilySlot(module, &RaidSwitchRow::characteristics, module, &capabilities);
        c != kOk)
        return c;
    // The cache flags are decoded only for models that report cache information; otherwise they
    // stay cleared.
    if (capabilities.cacheInfoSupported) {
        const std::uint8_t* caching = PageInImage(image, 0x08);
        const std::uint8_t* cache = PageInImage(image, 0x2E);
        // Bit 2 of byte 2 in the caching page is the write cache enable bit: 0x04 gives 1, 0x03
        // gives 0.
        parms.writeCache = (caching[2] >> 2) & 1;
        parms.cacheFlagA = cache[2] & 1;
        parms.cacheFlagB = (cache[2] >> 2) & 1;
        parms.cacheFlagC = cache[3] & 1;
    }

    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (Status m = GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, nullptr,
                                       nullptr);
        m != kOk)
        return m;
    const bool ownerA = record->belongsTo.controllers & 0x1u;
    // A LUN can be reached only through its owner, so an active partner controller does not make
    // it accessible.
    if ((ownerA && !activeA) || (!ownerA && !activeB)) {
        parms.accessible = 0;
        CopyField(record->stateText, CatalogText(1394, "Inaccessible"));
    } else {
        parms.accessible = 1;
    }

    if (detail == 0) return kOk;
    record->state = LunStateOfStatus(page[kLunPageStatus]);
    // The inaccessible text set above is kept, while the numeric state still reports what the page
    // says.
    if (parms.accessible) CopyField(record->stateText, LunStateText(record->state));
    return kOk;
}

// Dropping the cache first makes UnitInfo ask the array again instead of reusing earlier answers.
Status LunRefresh(const char* module, std::uint16_t lun, ComponentRecord* record) {
    if (record == nullptr) return kFailure;
    InvalidateCache(nullptr);
    return UnitInfo(record, module, lun, 1);
}

// The value is written even when it lies beyond the last known state and kFailure is returned.
Status LunGetState(const ComponentRecord* record, std::uint16_t* out) {
    if (record == nullptr || out == nullptr) return kFailure;
    *out = static_cast<std::uint16_t>(record->state);
    return *out <= kLunStateModifying ? kOk : kFailure;
}

Status LunGetModuleNumber(const ComponentRecord* record, std::uint16_t* out) {
    if (record == nullptr || out == nullptr) return kFailure;
    // The lowest set bit wins. When no bit is set, `out` stays untouched and kFailure is returned.
    for (std::uint16_t n = 0; n < 1024; ++n)
        if (GetBitsInSet(record->belongsTo.modules, 1, n)) {
            *out = n;
            return kOk;
        }
    return kFailure;
}

namespace {

// Applies `change` (a lock or its release) to every LUN of the mask, each under the controller
// that owns it, so that a lock is always released under the controller it was taken under. The
// last failure, or kOk.
template <typename Change>
Status ForEachOwnedLun(const char* name, const std::uint32_t* mask, Change change) {
    char controller[kDeviceNameSize] = {};
    // An empty mask counts as a failure, not as nothing to do. The stripped name only proves that
    // the name is valid; the loop overwrites it for each LUN.
    if (name == nullptr || mask == nullptr || *mask == 0 ||
        ModuleNameStrip(name, controller) != kOk)
        return kFailure;
    Status last = kOk;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (!(*mask & (1u << lun))) continue;
        Status st = LunLockController(name, lun, controller);
        if (st == kOk) st = change(controller, lun);
        // A failure does not end the loop and nothing is rolled back. With mask 0x5 and a failure
        // on LUN 0, LUN 2 is still processed and the failure returned.
        if (st != kOk) last = st;
    }
    return last;
}

}  // namespace

// Takes the exclusive kind of lock, the one UnitInfo shows as the locked state.
Status LunLock(const char* name, const std::uint32_t* mask) {
    return ForEachOwnedLun(name, mask, [](const char* controller, std::uint16_t lun) {
        return LockLun(controller, lun, kLunLockExclusive);
    });
}

Status LunUnlock(const char* name, const std::uint32_t* mask) {
    return ForEachOwnedLun(name, mask, [](const char* controller, std::uint16_t lun) {
        return UnlockLun(controller, lun);
    });
}

Status LunGroupFormat(const char* module, const std::uint32_t* mask) {
    if (module == nullptr || mask == nullptr || *mask == 0) return kFailure;
    Status last = kOk;
    for (std::uint16_t lun = 0; lun < 32; ++lun) {
        if (!(*mask & (1u << lun))) continue;
        std::uint8_t sense[kSenseLength] = {};
        const Status st = SCSI_FormatUnit(LunDeviceName(module, lun).c_str(), kScsiLeaveOpen, sense);
        // Sense key 1 means recovered error: the command completed, so the check condition is not
        // counted as a failure.
        const bool recovered = st == kCheckCondition && (sense[2] & 0x0F) == 0x01;
        if (st != kOk && !recovered) last = st;
    }
    return last;
}

// Polls the drive until it is optimal. Only the replaced state keeps the loop waiting; another
// state, a failed refresh or running out of polls gives kFailure. The call blocks its thread while
// it sleeps.
Status LunMonitorRecon(const char* module, std::uint16_t location, ComponentRecord* record) {
    for (std::uint32_t poll = 1; poll <= kReconPolls; ++poll) {
        if (DriveRefresh(module, location, record) != kOk) return kFailure;
        if (record->state == kDriveOptimal) return kOk;
        if (record->state != kDriveReplaced) return kFailure;
        // No sleep follows the last poll, since nothing would be read after it.
        if (poll < kReconPolls) os::Sleep(kReconPollSeconds);
    }
    return kFailure;
}

// Writes the LUNs in ascending order with two digits and returns their number: mask 0xA gives
// "01,03" and 2. With an empty mask the text is left unchanged.
int BuildLunList(std::uint32_t mask, std::string* text) {
    if (text == nullptr || mask == 0) return 0;
    std::string list;
    int written = 0;
    char number[8];
    for (int lun = 0; lun < 32; ++lun) {
        if (!(mask & (1u << lun))) continue;
        std::snprintf(number, sizeof number, written == 0 ? "%02d" : ",%02d", lun);
        list += number;
        ++written;
    }
    *text = list;
    return written;
}

// Rewrites a comma-separated list in place, shortening runs: "00,01,02,05" becomes "0 - 2, 5".
// Leading zeros vanish because each item is converted to a number and back.
Status HyphenateLunString(std::string* text) {
    if (text == nullptr) return kFailure;
    if (text->empty()) return kOk;
    if (text->back() == ',') text->pop_back();
    const char* p = text->c_str();
    const std::size_t items = static_cast<std::size_t>(std::count(text->begin(), text->end(), ',')) + 1;
    std::string out;
    // Fewer than three items cannot form a range, so they keep their given order: "03,01" becomes
    // "3, 1".
    if (items < 3) {
        out = std::to_string(std::atoi(p));
        for (const char* comma = std::strchr(p, ','); comma; comma = std::strchr(comma + 1, ','))
            out += ", " + std::to_string(std::atoi(comma + 1));
        *text = out;
        return kOk;
    }
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(items, 0xFFFF));
    std::unique_ptr<std::uint16_t[]> numbers(new (std::nothrow) std::uint16_t[n]);
    if (!numbers) {
        VtPrintf(kMsgError, "%s", CatalogText(4, "Unable to allocate memory\n"));
        return kFailure;
    }
    numbers[0] = static_cast<std::uint16_t>(std::atoi(p));
    std::uint16_t filled = 1;
    for (const char* comma = std::strchr(p, ','); comma && filled < n;
         comma = std::strchr(comma + 1, ','))
        numbers[filled++] = static_cast<std::uint16_t>(std::atoi(comma + 1));
    // Runs are found only between neighbours, so the numbers must be sorted first.
    std::sort(numbers.get(), numbers.get() + n, [](std::uint16_t x, std::uint16_t y) {
        return CompareLunNumbers(&x, &y) < 0;
    });
    for (std::uint16_t i = 0; i < n;) {
        const std::uint16_t j = FindLastConsecutiveLun(numbers.get(), i, n);
        // A run of two is written as single numbers: 4 and 5 give "4, 5", while 4, 5 and 6 give "4
        // - 6".
        if (j - i + 1 >= 3) {
            out += std::to_string(numbers[i]) + " - " + std::to_string(numbers[j]) + ", ";
            i = static_cast<std::uint16_t>(j + 1);
        } else {
            out += std::to_string(numbers[i]) + ", ";
            ++i;
        }
    }
    // Each entry ends in a comma and a space; the last pair is cut off. At least three numbers
    // reach this point, so the text is never empty.
    out.resize(out.size() - 2);
    *text = out;
    return kOk;
}

// Returns the index, not the number, of the run's last member: for 1, 2, 3, 7 start 0 gives 2 and
// start 3 gives 3. The list must be ascending and `start` below `count`; a duplicate ends the run.
std::uint16_t FindLastConsecutiveLun(const std::uint16_t* numbers, std::uint16_t start,
                                     std::uint16_t count) {
    std::uint16_t i = start;
    while (i + 1 < count && numbers[i + 1] == numbers[i] + 1) ++i;
    return i;
}

int CompareLunNumbers(const std::uint16_t* a, const std::uint16_t* b) {
    // Widening to int before subtracting keeps the sign right; the difference of two 16-bit values
    // cannot overflow.
    return static_cast<int>(*a) - static_cast<int>(*b);
}
