#include "corelib/lunops/lunops.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/refusals.h"
#include "corelib/base/text.h"
#include "corelib/capabilities.h"
#include "corelib/changes.h"
#include "corelib/events.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/info/reconstruction.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;
constexpr std::size_t kHeaderBytes = 8;
// Page byte n stands at data byte n + 8.
constexpr std::size_t kPageCodeByte = kHeaderBytes;
constexpr std::size_t kPageLengthByte = kHeaderBytes + 1;
constexpr std::size_t kPageActionByte = kHeaderBytes + 2;
// Page byte 2 of pages 0x08 and 0x2E: the write cache (WCE) and cache flag B at bit 2, cache
// flag A at bit 0.
constexpr std::size_t kCacheFlagsByte = kHeaderBytes + 2;
constexpr std::uint8_t kBitFlagA = 0x01;
constexpr std::uint8_t kBitWce = 0x04;
constexpr std::uint8_t kBitFlagB = 0x04;

std::string LunName(const char* name, std::uint16_t lun) {
    return std::string(name) + ":" + std::to_string(lun);
}

// The header and code byte a page goes back with: mode data length 0, page code with PS clear
// (bit 6 kept).
void PrepareForSelect(std::uint8_t* data, std::uint8_t page) {
    data[0] = 0;
    data[1] = 0;
    data[kPageCodeByte] = static_cast<std::uint8_t>((data[kPageCodeByte] & 0x40) | page);
}

// A fresh read of a page from the array (never the result cache), reported when it fails.
Status ReadPage(const char* device, std::uint8_t page, std::uint8_t* data, std::uint32_t length) {
    std::uint8_t sense[kSenseLength] = {};
    const Status st = SCSI_ModeSense(device, kScsiNoCache, sense, data, length, 0, page);
    if (st != kOk) LogIoError("SCSI_ModeSense", device, kNoLun, st, sense);
    return st;
}

// MODE SELECT with PF 1 and SP 1, reported when it fails; the sense data stays with the caller.
Status WritePage(const char* device, std::uint32_t flags, std::uint8_t* data,
                 std::uint32_t length, std::uint8_t* sense) {
    const Status st = SCSI_ModeSelect(device, flags, sense, data, length, 1, 1);
    if (st != kOk) LogIoError("SCSI_ModeSelect", device, kNoLun, st, sense);
    return st;
}

// A tuning field is made when the family can tune it and the request does not keep it.
bool Wanted(std::uint32_t tunable, bool keep) { return tunable != 0 && !keep; }

// Sets one bit of page byte 2 of a cache page as the request asks (0 off, anything else on) and
// writes the page when the bit as read differs from the request value; a request value other
// than 0 and 1 always differs.
Status TuneCacheBit(const char* device, std::uint8_t page, std::uint32_t length,
                    std::uint8_t bit, std::uint32_t request) {
    std::array<std::uint8_t, kVendorCachePageLength> data{};
    if (Status st = ReadPage(device, page, data.data(), length); st != kOk) return st;
    const std::uint32_t current = (data[kCacheFlagsByte] & bit) != 0 ? 1 : 0;
    if (current == request) return kOk;
    if (request != 0)
        data[kCacheFlagsByte] |= bit;
    else
        data[kCacheFlagsByte] &= static_cast<std::uint8_t>(~bit);
    PrepareForSelect(data.data(), page);
    std::uint8_t sense[kSenseLength] = {};
    return WritePage(device, 0, data.data(), length, sense);
}

Status TuneRebuildRate(const char* name, const char* device, std::uint16_t index) {
    // The table has five steps; an index beyond it names no rate.
    if (index >= kRebuildRates) return kFailure;
    std::array<std::uint8_t, kLunDefinitionPageLength> data{};
    if (Status st = ReadPage(device, kLunDefinitionPage, data.data(), kLunDefinitionPageLength);
        st != kOk)
        return st;
    ReconstructionTable rates;
    if (Status st = CallFamilySlot(name, &RaidSwitchRow::getReconstructionTable, name, &rates);
        st != kOk)
        return st;
    data[kHeaderBytes + kLunPageRebuildDelay] = static_cast<std::uint8_t>(rates.delay[index]);
    PutBE16(&data[kHeaderBytes + kLunPageRebuildAmount], rates.amount[index] & 0xFFFF);
    PrepareForSelect(data.data(), kLunDefinitionPage);
    data[kPageCodeByte] = kLunDefinitionPage;
    data[kPageLengthByte] = kLunPageLength;
    data[kPageActionByte] = kLunActionChange;
    std::uint8_t sense[kSenseLength] = {};
    return WritePage(device, 0, data.data(), kLunDefinitionPageLength, sense);
}

// Moves the LUN to the controller at position `owner` of the controller list, which must be one
// of the module's controllers: an index the list does not hold, or a controller of another
// module, would change another array.
Status TuneOwner(const char* name, std::uint16_t lun, std::int16_t owner) {
    if (lun >= kPageOwnershipEntries) return kFailure;
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 0, &count); st != kOk) return st;
    if (owner < 0 || owner >= count) return kFailure;
    char controller[kDeviceNameSize] = {};
    CopyField(controller, list[owner].name);
    char ownModule[kDeviceNameSize] = {}, itsModule[kDeviceNameSize] = {};
    if (ModuleOfName(name, ownModule) != kOk ||
        ToModuleName(controller, itsModule) != kOk || !SameDeviceName(ownModule, itsModule))
        return kFailure;
    std::array<std::uint8_t, kPexaPageLength> data{};
    if (Status st = ReadPage(controller, kRedundantPage, data.data(), kPexaPageLength); st != kOk)
        return st;
    data[0] = 0;
    data[1] = 0;
    data[kPageCodeByte] = kRedundantPage;
    data[kPageOwnershipOffset + lun] = 0x81;
    std::uint8_t sense[kSenseLength] = {};
    return WritePage(controller, 0, data.data(), kPexaPageLength, sense);
}

}  // namespace

Status DeleteLuns(const char* module, std::uint16_t count, const std::uint16_t* luns) {
    if (count > 0 && (module == nullptr || luns == nullptr)) return kFailure;
    std::array<std::uint8_t, kLunDefinitionPageLength> data{};
    data[kPageCodeByte] = kLunDefinitionPage;
    data[kPageLengthByte] = kLunPageLength;
    data[kPageActionByte] = kLunActionDelete;
    Status failed = kOk;
    bool deleted = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::string device = LunName(module, luns[i]);
        std::uint8_t sense[kSenseLength] = {};
        const Status st = SCSI_ModeSelect(device.c_str(), kScsiExclusive, sense, data.data(),
                                          kLunDefinitionPageLength, 1, 1);
        if (st != kOk) {
            failed = st;
            LogIoError("SCSI_ModeSelect", device.c_str(), luns[i], st, sense);
            continue;
        }
        deleted = true;
        UnRegisterUnit(device.c_str());
        char text[128] = {};
        std::snprintf(text, sizeof text, CatalogText(kMsgLunDeleted, "Successfully Deleted LUN %d\n"),
                      static_cast<int>(luns[i]));
        // The event names the controller that owned the LUN, as the registry still knows it.
        char owner[kDeviceNameSize] = {};
        if (!IsModuleBaseName(device.c_str()) ||
            ToControllerBaseName(device.c_str(), owner) != kOk || owner[0] == '\0')
            CopyField(owner, device);
        if (char* colon = std::strchr(owner, ':')) *colon = '\0';
        StatusEvent event;
        event.time = static_cast<std::int32_t>(os::Time());
        CopyField(event.deviceName, owner);
        event.lun = 0;
        event.detail = {1, kDetailText, static_cast<std::uint16_t>(std::strlen(text)), text};
        event.eventCode = kEventLunsDeleted;
        StatusChange(&event);
    }
    if (deleted) {
        ConfigChangeOnModule(module);
        ArrayListEntry* list = nullptr;
        std::uint16_t modules = 0;
        ModuleList(&list, 1, &modules);
    }
    return failed;
}

Status T7_TunableLunParms(const char*, LunDefinition* tunable) {
    if (tunable == nullptr) return kFailure;
    *tunable = LunDefinition{};
    tunable->owner = kTuneKeepOwner;
    tunable->rebuildRate = kTuneKeepRate;
    tunable->writeCache = kTunableFlag;
    tunable->cacheFlagA = kTunableFlag;
    tunable->cacheFlagB = kTunableFlag;
    return kOk;
}

Status TuneLun(const char* name, std::uint16_t lun, const LunDefinition* request) {
    if (name == nullptr || request == nullptr) return kFailure;
    LunDefinition tunable;
    if (Status st = CallFamilySlot(name, &RaidSwitchRow::tunableLunParms, name, &tunable);
        st != kOk)
        return st;

    const std::string device = LunName(name, lun);
    bool changed = false;
    Status st = kOk;
    if (Wanted(tunable.rebuildRate, request->rebuildRate == kTuneKeepRate)) {
        st = TuneRebuildRate(name, device.c_str(), request->rebuildRate);
        changed = st == kOk;
    }
    if (st == kOk && Wanted(tunable.cacheFlagA, request->cacheFlagA == kTuneKeepFlag))
        st = TuneCacheBit(device.c_str(), kVendorCachePage, kVendorCachePageLength, kBitFlagA,
                          request->cacheFlagA);
    if (st == kOk && Wanted(tunable.cacheFlagB, request->cacheFlagB == kTuneKeepFlag))
        st = TuneCacheBit(device.c_str(), kVendorCachePage, kVendorCachePageLength, kBitFlagB,
                          request->cacheFlagB);
    if (st == kOk && Wanted(tunable.writeCache, request->writeCache == kTuneKeepFlag))
        st = TuneCacheBit(device.c_str(), kCachingPage, kCachingPageLength, kBitWce,
                          request->writeCache);
    if (st == kOk &&
        Wanted(static_cast<std::uint16_t>(tunable.owner), request->owner == kTuneKeepOwner)) {
        st = TuneOwner(name, lun, request->owner);
        changed = changed || st == kOk;
    }
    if (changed) ConfigChangeOnModule(name);
    return st;
}

Status PerformSegmentSizeMigration(const char* name, std::uint16_t lun, std::uint32_t size) {
    if (name == nullptr) return kFailure;
    const std::string device = LunName(name, lun);
    std::array<std::uint8_t, kLunDefinitionPageLength> data{};
    if (Status st =
            ReadPage(device.c_str(), kLunDefinitionPage, data.data(), kLunDefinitionPageLength);
        st != kOk)
        return st;
    PutBE32(&data[kHeaderBytes + kLunPageSegmentSize], size);
    PrepareForSelect(data.data(), kLunDefinitionPage);
    data[kPageCodeByte] = kLunDefinitionPage;
    data[kPageActionByte] = kLunActionChange;
    std::uint8_t sense[kSenseLength] = {};
    // Sent without dropping the cache first; what this process cached of the LUN is dropped once
    // the array has taken the change, so the next read shows the LUN being modified.
    const Status st =
        WritePage(device.c_str(), kScsiNoCache, data.data(), kLunDefinitionPageLength, sense);
    if (st != kOk) return MapReconfigRefusal(st, sense, ReconfigRequest::SegmentSizeChange);
    InvalidateCache(name);
    ConfigChangeOnModule(name);
    return kOk;
}

Status GetLegalSegSizeChanges(const char* name, std::uint16_t lun, std::uint32_t* sizes,
                              std::uint16_t* count) {
    if (count == nullptr) return kFailure;
    *count = 0;
    if (name == nullptr || sizes == nullptr) return kFailure;
    Characteristics capabilities;
    if (Status st = CallFamilySlot(name, &RaidSwitchRow::characteristics, name, &capabilities);
        st != kOk)
        return st;
    const CapabilityEntry* range = nullptr;
    for (const auto& entry : capabilities.capabilities)
        if (entry.supported == 1 && entry.capKind == 1) {
            range = &entry;
            break;
        }
    if (range == nullptr) return kFailure;
    const std::uint32_t lo = range->param1, hi = range->param2;
    // A range that starts at 0 has no ladder to walk, and one whose largest size lies below its
    // smallest holds no size at all.
    if (lo == 0 || hi < lo) return kFailure;

    ComponentRecord record;
    if (Status st = UnitInfo(&record, name, lun, 1); st != kOk) return st;
    // A range of one size leaves nothing to change to.
    if (lo == hi) return kOk;
    const std::uint32_t s = record.parms.lun.segmentSize;
    // Only sizes between the smallest and the largest are offered.
    auto offer = [&](std::uint32_t size) {
        if (size >= lo && size <= hi) sizes[(*count)++] = size;
    };
    if (s == lo) {
        offer(2 * lo);
        return kOk;
    }
    if (s == hi) {
        offer(hi / 2);
        return kOk;
    }
    for (std::uint32_t m = 2 * lo; m < hi; m *= 2) {
        if (m != s) continue;
        offer(m / 2);
        offer(2 * m);
        return kOk;
    }
    return kSegmentSizeNotOnLadder;
}
