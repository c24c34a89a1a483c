/*
 * Builds the record of what a module's controllers offer, from vendor pages 0xC2, 0xC0 and 0xC6,
 * the host-interface pages and the configured parameters. T7_Characteristics gathers it and keeps
 * one copy, for the last module asked for; a callback registered with the command cache drops that
 * copy on invalidation. A page that cannot be read is logged and replaced by cautious answers, so
 * the record still comes out. The smaller queries can be called alone and then do their own
 * inquiries, and T7_LunDefaults fills a new LUN's definition without using the saved record.
 */
#include "corelib/capabilities.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/sense.h"
#include "corelib/base/text.h"
#include "corelib/base/vpd.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "solLib/pexa.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;
// A 4-byte header and room for 32 page codes.
constexpr std::uint32_t kPageListLength = 36;
// Ends exactly after the tenth capability word: 12 + 10 * 4 = 52.
constexpr std::uint32_t kC6Length = 52;
constexpr std::uint32_t kNvsramLength = 64;
constexpr int kNvsramBuffer = 0xEE;
// The description text of page 0xC0, and the family whose LUN limit the controller caps.
constexpr std::size_t kDescriptionOffset = 16;
constexpr std::size_t kDescriptionLength = 64;
constexpr char kCappedFamily[] = "Tessel 7";
constexpr std::uint16_t kDefaultMaxLuns = 32;
constexpr std::uint16_t kMostLuns = 64;

// The three minimum firmware levels as (major, minor, patch).
constexpr std::uint8_t kMinVersion[3][3] = {{2, 3, 0}, {2, 5, 0}, {2, 5, 2}};

// The record of the last module asked for, kept until the command cache is invalidated for it.
struct CapabilitiesState {
    // Null means that nothing is saved; savedModule may then still hold an old name, so this
    // pointer has to be tested first.
    std::unique_ptr<Characteristics> characteristicSave;
    char savedModule[kDeviceNameSize] = {};
    bool nfyProcInitialized = false;
};

CapabilitiesState& Capabilities() {
    static CapabilitiesState state;
    return state;
}

// The RAID levels every controller of the family offers.
void FillRaidLevels(const char* dev, Characteristics* out) {
    // Sizes not listed are zero. The copy below takes its length from the destination, so this
    // array must be at least as large as segmentSizes.
    struct Level {
        int level;
        std::uint16_t value;
        std::uint16_t sizes[10];
    };
    static constexpr Level kLevels[] = {
        {0, 2, {32, 64, 128, 256}},
        {1, 2, {32, 64, 128, 256}},
        {3, 3, {16, 32, 64, 128, 256}},
        {5, 2, {16, 32, 64, 128, 256, 512}},
    };
    // The level number is the index into raidLevels. Entries for levels outside the table are not
    // touched, so the caller must have reset the record.
    for (const auto& l : kLevels) {
        RaidLevelEntry& e = out->raidLevels[l.level];
        e.supported = 1;
        e.reservedWord = 0;
        e.levelValue = l.value;
        e.maxDrives = GetRAIDMaxDrives(dev, static_cast<std::uint16_t>(l.level));
        std::memcpy(e.segmentSizes, l.sizes, sizeof e.segmentSizes);
    }
}

// The configured LUN limit: exactly one number; a value below 1 counts as missing, one above 64
// as 64.
std::uint16_t ConfiguredMaxLuns() {
    char value[64] = {};
    std::uint16_t length = 0;
    if (GetParam(kParamMaxLunsPerController, value, sizeof value, &length) != kOk)
        return kDefaultMaxLuns;
    short number = 0;
    char rest[64];
    // The second conversion is there to catch trailing text: "48" converts one item and is
    // accepted, "48 x" converts two and gives the default 32, as does text without a number.
    if (std::sscanf(value, "%hd%63s", &number, rest) != 1 || number < 1) return kDefaultMaxLuns;
    return number > kMostLuns ? kMostLuns : static_cast<std::uint16_t>(number);
}

// Whether the description text of page 0xC0 (bytes 16-79, up to its first zero byte) names the
// family whose LUN limit the controller caps.
bool InCappedFamily(const std::uint8_t* c0) {
    const char* text = reinterpret_cast<const char*>(c0 + kDescriptionOffset);
    const std::size_t length = strnlen(text, kDescriptionLength);
    const std::size_t family = sizeof kCappedFamily - 1;
    // The sum is compared, rather than a difference, because length - family would wrap for a text
    // shorter than the family name.
    for (std::size_t at = 0; at + family <= length; ++at)
        if (std::memcmp(text + at, kCappedFamily, family) == 0) return true;
    return false;
}

// A capability word of page 0xC6.
CapabilityEntry CapabilityOf(std::uint32_t word) {
    // For example 0x81050020 gives supported 1, capKind 1, param1 5 and param2 32. Bits 28-30 are
    // ignored.
    CapabilityEntry e;
    e.supported = word >> 31;
    e.capKind = static_cast<std::uint16_t>((word >> 24) & 0x0F);
    e.param1 = (word >> 16) & 0xFF;
    e.param2 = word & 0xFFFF;
    return e;
}

// Page 0xC6: the capability entries and the option flags. Absent (ILLEGAL REQUEST 0x24/0x00)
// quietly, any other failure reported; either leaves them zero.
void ReadCapabilityPage(const char* dev, Characteristics* out) {
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t c6[kC6Length] = {};
    const Status st = SCSI_Inquiry(dev, 0, sense, c6, kC6Length, 1, kVpdCapabilities);
    if (st != kOk) {
        const bool absent = st == kCheckCondition && SenseView(sense).Is(kAscInvalidFieldInCdb);
        if (!absent) LogIoError("SCSI_Inquiry", dev, kNoLun, st, sense);
        out->capabilityPageRead = 0;
        return;
    }
    // Lets a reader tell entries that are really zero from a page that was not read.
    out->capabilityPageRead = 1;
    for (int i = 0; i < 10; ++i) out->capabilities[i] = CapabilityOf(GetBE32(c6 + 12 + 4 * i));
    const std::uint32_t options = GetBE32(c6 + 8);
    // Position i names the option bit that goes into pageOptions[i]. With options 0x03000022, bits
    // 1 and 5 set pageOptions[0] and pageOptions[2], and pageOptionCode becomes 3.
    const int bits[6] = {1, 0, 5, 4, 3, 2};
    for (int i = 0; i < 6; ++i) out->pageOptions[i] = (options >> bits[i]) & 1;
    out->pageOptionCode = static_cast<std::uint16_t>((options >> 24) & 0x0F);
}

}  // namespace

// Also clears the registration flag, so the next T7_Characteristics registers the callback again.
void ResetCapabilitiesState() { Capabilities() = CapabilitiesState{}; }

// Called by the command cache; a null module stands for every module. Only the record is freed,
// and the next T7_Characteristics rebuilds it.
void characteristicsNfyProc(const char* module) {
    CapabilitiesState& s = Capabilities();
    if (module == nullptr || SameDeviceName(module, s.savedModule))
        s.characteristicSave.reset();
}

// Compares major, minor and patch in turn, and the first difference decides. Version 2.5.1 reaches
// row 1 (2.5.0) but not row 2 (2.5.2). Only the low four bits of the major byte count. A missing
// page or an index outside 0-2 gives 0, so unreadable firmware is treated as too old.
int SupportMinimumVersion(const std::uint8_t* c2Page, int index) {
    if (c2Page == nullptr || index < 0 || index > 2) return 0;
    const int major = c2Page[8] & 0x0F, minor = c2Page[9], patch = c2Page[10];
    const std::uint8_t* min = kMinVersion[index];
    if (major != min[0]) return major > min[0] ? 1 : 0;
    if (minor != min[1]) return minor > min[1] ? 1 : 0;
    return patch >= min[2] ? 1 : 0;
}

// One common bit is enough when the mask has several.
int SupportFeature(const std::uint8_t* c2Page, std::uint8_t mask) {
    return c2Page != nullptr && (c2Page[14] & mask) != 0 ? 1 : 0;
}

int SafePassThroughEnabled(const std::uint8_t* c2Page) {
    char value[64] = {};
    std::uint16_t length = 0;
    const Status st = GetParam(kParamSafePassThroughEnabled, value, sizeof value, &length);
    // A configured value overrides the firmware level, even one that was cut to fit: exactly TRUE
    // enables, any other text disables. The firmware decides only when the parameter could not be
    // read.
    if (st == kOk || st == kTruncated) return std::strcmp(value, "TRUE") == 0 ? 1 : 0;
    return SupportMinimumVersion(c2Page, kFirmware230);
}

// The factor is 40 only for firmware at the kFirmware250 level with a readable page 0xC0 whose
// model code is none of the four listed; otherwise it is 2. The code has no terminator, hence the
// comparison of exactly four bytes, 154 to 157 of the 160 read.
std::uint32_t GetCapacityCorrectionFactor(const std::uint8_t* c2Page, const std::uint8_t* c0Page) {
    if (!SupportMinimumVersion(c2Page, kFirmware250) || c0Page == nullptr) return 2;
    const char* code = reinterpret_cast<const char*>(c0Page + kModelCodeOffset);
    for (const char* small : {"K512", "K516", "KR81", "KR83"})
        if (std::memcmp(code, small, 4) == 0) return 2;
    return 40;
}

// The device plays no part in the limit. A level that FillRaidLevels does not list gives 0.
std::uint16_t GetRAIDMaxDrives(const char*, std::uint16_t level) {
    switch (level) {
        case 0: case 3: case 5: return 20;
        case 1: return 30;
        default: return 0;
    }
}

Status T7_Characteristics(const char* dev, Characteristics* out) {
    CapabilitiesState& s = Capabilities();
    char module[kDeviceNameSize] = {};
    // A name that resolves to no module still gets a record, read through dev, but it is not
    // saved.
    if (ModuleOfName(dev, module) != kOk) module[0] = '\0';
    if (!s.nfyProcInitialized) {
        RegisterCachInvNotifyProc(characteristicsNfyProc);
        s.nfyProcInitialized = true;
    }
    // There is a single slot, keyed by module: device names of the same module share the record,
    // while asking for another module discards it.
    if (s.characteristicSave) {
        if (SameDeviceName(s.savedModule, module)) {
            *out = *s.characteristicSave;
            return kOk;
        }
        s.characteristicSave.reset();
    }

    // Page 0xC2 may come from the cache; page 0xC0 is read afresh, so that a record rebuilt after
    // an invalidation sees a firmware download.
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t c2[kC2Length] = {};
    std::uint8_t c0[kC0Length] = {};
    Status st = SCSI_Inquiry(dev, 0, sense, c2, kC2Length, 1, 0xC2);
    const bool haveC2 = st == kOk;
    if (!haveC2) LogIoError("SCSI_Inquiry", dev, kNoLun, st, sense);
    st = SCSI_Inquiry(dev, kScsiNoCache, sense, c0, kC0Length, 1, 0xC0);
    const bool haveC0 = st == kOk;
    if (!haveC0) LogIoError("SCSI_Inquiry", dev, kNoLun, st, sense);
    // A null page makes the version and feature checks below answer 0 and the capacity factor 2.
    const std::uint8_t* c2Page = haveC2 ? c2 : nullptr;
    const std::uint8_t* c0Page = haveC0 ? c0 : nullptr;

    *out = Characteristics{};
    // GetMaxLuns reads both pages itself, so its result does not depend on the two inquiries
    // above.
    out->maxLuns = GetMaxLuns(dev);
    out->presetA = 5;
    out->fwAtLeast230 = static_cast<std::uint32_t>(SupportMinimumVersion(c2Page, kFirmware230));
    out->cacheInfoSupported = 1;
    out->presetB = 0;
    out->presetC = 1;
    out->presetF = 1;
    out->onlineSupported = static_cast<std::uint32_t>(SupportOnline(dev));
    for (auto& d : out->presetD) d = 1;
    out->fwAtLeast250 = static_cast<std::uint32_t>(SupportMinimumVersion(c2Page, kFirmware250));
    out->safePassThrough = static_cast<std::uint32_t>(SafePassThroughEnabled(c2Page));
    out->enclosureServices = static_cast<std::uint32_t>(SupportFeature(c2Page, 0x04));
    out->fwAtLeast252 = static_cast<std::uint32_t>(SupportMinimumVersion(c2Page, kFirmware252));
    out->unrestrictedDriveChoice = 0;
    out->capacityCorrection = GetCapacityCorrectionFactor(c2Page, c0Page);
    out->presetE = 1;
    // The host-interface questions go to the module; a failure leaves the type undetermined.
    (void)GetHostIntfType(module, &out->hostIntfType);
    out->hostIntf2Supported = static_cast<std::uint32_t>(SupportHostIntf2(module));
    FillRaidLevels(dev, out);
    ReadCapabilityPage(dev, out);

    // A name that no module bears keeps nothing: every such name would share the empty key.
    if (module[0] == '\0') return kOk;
    s.characteristicSave.reset(new (std::nothrow) Characteristics(*out));
    // The caller's record is already complete here; the status tells only that no copy could be
    // kept.
    if (!s.characteristicSave) return kNoMemory;
    CopyField(s.savedModule, module);
    return kOk;
}

// The configured limit, lowered for the capped family to what the controller offers. If either
// page cannot be read, the configured limit stands.
std::uint16_t GetMaxLuns(const char* dev) {
    const std::uint16_t configured = ConfiguredMaxLuns();
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t c2[kC2Length] = {};
    std::uint8_t c0[kC0Length] = {};
    Status st = SCSI_Inquiry(dev, 0, sense, c2, kC2Length, 1, 0xC2);
    if (st == kOk) st = SCSI_Inquiry(dev, 0, sense, c0, kC0Length, 1, 0xC0);
    if (st != kOk) {
        LogIoError("SCSI_Inquiry", dev, kNoLun, st, sense);
        return configured;
    }
    if (!InCappedFamily(c0)) return configured;
    // Byte 15 holds the highest number, not the count: 15 means 16 LUNs, so a configured 32
    // becomes 16. Zero is taken as 8.
    const std::uint16_t offered = c2[15] == 0 ? 8 : static_cast<std::uint16_t>(c2[15] + 1);
    return configured < offered ? configured : offered;
}

// Needs two known controllers, both active, and an installed Pexa; a failed lookup counts as no.
int SupportOnline(const char* dev) {
    char module[kDeviceNameSize] = {};
    if (ModuleOfName(dev, module) != kOk) return 0;
    std::uint16_t a = kNoControllerRow, b = kNoControllerRow;
    if (FindControllerIndexes(module, &a, &b) != kOk || a == kNoControllerRow ||
        b == kNoControllerRow)
        return 0;
    std::uint32_t activeA = 0, activeB = 0, independent = 0;
    if (GetModuleAttributes(module, &activeA, &activeB, &independent, nullptr, nullptr,
                            nullptr) != kOk ||
        activeA == 0 || activeB == 0)
        return 0;
    return PexaInstalled() ? 1 : 0;
}

Status IsVpdPageSupported(const char* dev, std::uint8_t page, std::uint32_t* supported) {
    *supported = 0;
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t list[kPageListLength] = {};
    const Status st = SCSI_Inquiry(dev, 0, sense, list, kPageListLength, 1, kVpdPageList);
    if (st != kOk) {
        LogIoError("SCSI_Inquiry", dev, kNoLun, st, sense);
        return st;
    }
    // The count comes from the device, so it is capped at the 32 codes the buffer holds: a count
    // of 40 would otherwise read past its end.
    const std::uint32_t count = std::min<std::uint32_t>(list[3], kPageListLength - 4);
    for (std::uint32_t i = 0; i < count; ++i)
        if (list[4 + i] == page) *supported = 1;
    return kOk;
}

// Walks the descriptors from byte 8; each has a 4-byte header with its type in byte 1 and the
// length of the rest in byte 3. A descriptor at 8 with length 8 is followed by one at 20. The step
// is at least 4, so the walk ends even on zero lengths. Only the header of the returned descriptor
// is sure to lie within the received bytes; its body may run beyond them.
const std::uint8_t* FindHostIntfDefn(const std::uint8_t* page, std::uint32_t received,
                                     std::uint8_t type) {
    if (page == nullptr || received < 4) return nullptr;
    const std::uint32_t end = std::min<std::uint32_t>(4 + page[3], received);
    std::uint32_t at = 8;
    while (at + 4 <= end) {
        if (page[at + 1] == type) return page + at;
        at += 4 + page[at + 3];
    }
    return nullptr;
}

// Parallel SCSI is the answer both when the page is not listed and when it holds no Fibre Channel
// descriptor. On a failed inquiry the type stays kHostIntfUnknown and the status is returned.
Status GetHostIntfType(const char* dev, std::uint8_t* type) {
    *type = kHostIntfUnknown;
    std::uint32_t listed = 0;
    if (Status st = IsVpdPageSupported(dev, kVpdHostInterface, &listed); st != kOk) return st;
    if (!listed) {
        *type = kHostIntfParallelScsi;
        return kOk;
    }
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t page[kHostInterfacePageLength] = {};
    const Status st =
        SCSI_Inquiry(dev, 0, sense, page, kHostInterfacePageLength, 1, kVpdHostInterface);
    if (st != kOk) {
        LogIoError("SCSI_Inquiry", dev, kNoLun, st, sense);
        return st;
    }
    *type = FindHostIntfDefn(page, kHostInterfacePageLength, kHostIntfFibreChannel) != nullptr
                ? kHostIntfFc
                : kHostIntfParallelScsi;
    return kOk;
}

int SupportHostIntf2(const char* dev) {
    std::uint32_t listed = 0;
    // The call must stand left of &&, since it fills listed. A failed inquiry counts as not
    // supported.
    return IsVpdPageSupported(dev, kVpdHostInterface2, &listed) == kOk && listed ? 1 : 0;
}

Status T7_LunDefaults(const char* dev, std::uint16_t raidLevel, std::uint32_t,
                      LunDefinition* out) {
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t image[kNvsramLength] = {};
    const Status st = SCSI_ReadBuffer(dev, 0, sense, image, kNvsramLength, 0, 2, kNvsramBuffer);
    if (st != kOk) {
        LogIoError("SCSI_ReadBuffer", dev, kNoLun, st, sense);
        // Clears whatever a failed read may have left, so the three cache flags come out 0 and the
        // defaults are still returned with kOk.
        std::memset(image, 0, sizeof image);
    }
    *out = LunDefinition{};
    out->raidLevel = raidLevel;
    out->capacityMB = 0;
    out->segmentSize = 64;
    out->blockLength = 512;
    out->rebuildRate = 1;
    // For example 0x0A turns on writeCache and cacheFlagA and leaves cacheFlagB off.
    const std::uint8_t flags = image[43];
    out->writeCache = (flags & 0x02) ? 1 : 0;
    out->cacheFlagA = (flags & 0x08) ? 1 : 0;
    out->cacheFlagB = (flags & 0x04) ? 1 : 0;
    return kOk;
}
