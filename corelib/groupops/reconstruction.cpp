/*
 * Fills the rate table from constants: the delay falls from 8 to 0, the amount stays 1024.
 */
#include "corelib/groupops/reconstruction.h"

Status T7_GetReconstructionTable(const char*, ReconstructionTable* out) {
    if (out == nullptr) return kFailure;
    static constexpr std::uint32_t kDelays[kRebuildRates] = {8, 4, 2, 1, 0};
    for (int i = 0; i < kRebuildRates; ++i) {
        out->delay[i] = kDelays[i];
        out->amount[i] = 1024;
    }
    return kOk;
}
