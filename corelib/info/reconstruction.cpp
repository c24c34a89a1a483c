#include "corelib/info/reconstruction.h"

#include "corelib/base/devnames.h"
#include "corelib/cmdcache.h"
#include "corelib/groupops/reconfig.h"
#include "corelib/info/lun.h"
#include "corelib/registry.h"

Status T7_GetReconstructionTable(const char*, ReconstructionTable* out) {
    if (out == nullptr) return kFailure;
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
    for (int lun = 0; lun < kProgressLuns; ++lun)
        progress[lun] = (mask >> lun & 1u) ? kProgressNotExamined : kProgressNoSuchLun;

    // Progress moves on between calls: nothing may come from results cached before.
    InvalidateCache(module);
    const std::uint32_t selected = *luns & mask;
    bool reconstructing = false;
    for (std::uint16_t lun = 0; lun < kProgressLuns; ++lun) {
        if ((selected >> lun & 1u) == 0) continue;
        ComponentRecord record;
        const Status st = UnitInfo(&record, module, lun, 1);
        if (st == kNoSuchEntity) continue;
        if (st != kOk) return st;
        const bool driveInReconstruction = IsGrpReconstructing(module, &record) == 1;
        switch (record.state) {
            case kLunStateOptimal: progress[lun] = kProgressOptimal; break;
            case kLunStateFormatting: progress[lun] = kProgressWaiting; break;
            case kLunStateDegraded:
                progress[lun] = driveInReconstruction ? kProgressWaiting : kProgressDegraded;
                break;
            case kLunStateReconstructing: {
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
