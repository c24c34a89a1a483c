#include "corelib/capabilities.h"

#include "corelib/cmdcache.h"
#include "corelib/base/devnames.h"
#include "corelib/events.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/scsiname.h"
#include "corelib/base/text.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint32_t kC0Length = 160;
constexpr std::uint32_t kC2Length = 240;
constexpr std::size_t kModelCodeOffset = 154;
constexpr std::uint16_t kNoLun = 0xFFFF;

// The three minimum firmware levels as (major, minor, patch).
constexpr std::uint8_t kMinVersion[3][3] = {{2, 3, 0}, {2, 5, 0}, {2, 5, 2}};

// The record of the last module asked for, kept until the command cache is invalidated for it.
struct CapabilitiesState {
    std::unique_ptr<Characteristics> characteristicSave;
    char savedModule[kDeviceNameSize] = {};
    bool nfyProcInitialized = false;
};

CapabilitiesState gState;

// The RAID levels every controller of the family offers.
void FillRaidLevels(const char* dev, Characteristics* out) {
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
    for (const auto& l : kLevels) {
        RaidLevelEntry& e = out->raidLevels[l.level];
        e.supported = 1;
        e.reservedWord = 0;
        e.levelValue = l.value;
        e.maxDrives = GetRAIDMaxDrives(dev, static_cast<std::uint16_t>(l.level));
        std::memcpy(e.segmentSizes, l.sizes, sizeof e.segmentSizes);
    }
}

}  // namespace

void ResetCapabilitiesState() { gState = CapabilitiesState{}; }

void characteristicsNfyProc(const char* module) {
    if (module == nullptr || SameDeviceName(module, gState.savedModule))
        gState.characteristicSave.reset();
}

int SupportMinimumVersion(const std::uint8_t* c2Page, int index) {
    if (c2Page == nullptr || index < 0 || index > 2) return 0;
    const int major = c2Page[8] & 0x0F, minor = c2Page[9], patch = c2Page[10];
    const std::uint8_t* min = kMinVersion[index];
    if (major != min[0]) return major > min[0] ? 1 : 0;
    if (minor != min[1]) return minor > min[1] ? 1 : 0;
    return patch >= min[2] ? 1 : 0;
}

int SupportFeature(const std::uint8_t* c2Page, std::uint8_t mask) {
    return c2Page != nullptr && (c2Page[14] & mask) != 0 ? 1 : 0;
}

int SafePassThroughEnabled(const std::uint8_t* c2Page) {
    char value[64] = {};
    std::uint16_t length = 0;
    const Status st = GetParam("System_SafePassThroughEnabled", value, sizeof value, &length);
    if (st == kOk || st == kTruncated) return std::strcmp(value, "TRUE") == 0 ? 1 : 0;
    return SupportMinimumVersion(c2Page, kFirmware230);
}

std::uint32_t GetCapacityCorrectionFactor(const std::uint8_t* c2Page, const std::uint8_t* c0Page) {
    if (!SupportMinimumVersion(c2Page, kFirmware250) || c0Page == nullptr) return 2;
    const char* code = reinterpret_cast<const char*>(c0Page + kModelCodeOffset);
    for (const char* small : {"K512", "K516", "KR81", "KR83"})
        if (std::memcmp(code, small, 4) == 0) return 2;
    return 40;
}

std::uint16_t GetRAIDMaxDrives(const char*, std::uint16_t level) {
    switch (level) {
        case 0: case 3: case 5: return 20;
        case 1: return 30;
        default: return 0;
    }
}

Status T7_Characteristics(const char* dev, Characteristics* out) {
    char module[kDeviceNameSize] = {};
    if (ModuleOfName(dev, module) != kOk) module[0] = '\0';
    if (!gState.nfyProcInitialized) {
        RegisterCachInvNotifyProc(characteristicsNfyProc);
        gState.nfyProcInitialized = true;
    }
    if (gState.characteristicSave) {
        if (SameDeviceName(gState.savedModule, module)) {
            *out = *gState.characteristicSave;
            return kOk;
        }
        gState.characteristicSave.reset();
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
    const std::uint8_t* c2Page = haveC2 ? c2 : nullptr;
    const std::uint8_t* c0Page = haveC0 ? c0 : nullptr;

    *out = Characteristics{};
    out->presetA = 5;
    out->fwAtLeast230 = static_cast<std::uint32_t>(SupportMinimumVersion(c2Page, kFirmware230));
    out->cacheInfoSupported = 1;
    out->presetB = 0;
    out->presetC = 1;
    out->presetF = 1;
    for (auto& d : out->presetD) d = 1;
    out->fwAtLeast250 = static_cast<std::uint32_t>(SupportMinimumVersion(c2Page, kFirmware250));
    out->safePassThrough = static_cast<std::uint32_t>(SafePassThroughEnabled(c2Page));
    out->enclosureServices = static_cast<std::uint32_t>(SupportFeature(c2Page, 0x04));
    out->fwAtLeast252 = static_cast<std::uint32_t>(SupportMinimumVersion(c2Page, kFirmware252));
    out->unrestrictedDriveChoice = 0;
    out->capacityCorrection = GetCapacityCorrectionFactor(c2Page, c0Page);
    out->presetE = 1;
    FillRaidLevels(dev, out);

    gState.characteristicSave.reset(new (std::nothrow) Characteristics(*out));
    if (!gState.characteristicSave) return kNoMemory;
    CopyField(gState.savedModule, module);
    return kOk;
}
