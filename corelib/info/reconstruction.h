// Drive group reconstruction: the reconstruction rates a LUN can be tuned to, and how far the
// reconstruction of a module's LUNs has come after a drive was replaced. A rate is a step of the
// table below, written into the LUN definition page as the rebuild delay (page byte 30) and the
// rebuild amount in blocks (page bytes 31-32). Both are model-family operations.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

inline constexpr int kRebuildRates = 5;

// The reconstruction rates, index = rebuild-rate index 0 (slowest) to 4 (fastest).
struct ReconstructionTable {
    std::uint32_t delay[kRebuildRates] = {};
    std::uint32_t amount[kRebuildRates] = {};
};

// Fills the table of the family (slot 4 of the model-family table). 0; 2 when `out` is missing.
Status T7_GetReconstructionTable(const char* device, ReconstructionTable* out);

// Reconstruction progress codes besides the percent 0-99 of a LUN being reconstructed.
inline constexpr std::uint16_t kProgressOptimal = 100;
// Degraded, no drive of it being reconstructed and no selected LUN of the module reconstructing.
inline constexpr std::uint16_t kProgressDegraded = 0xFFFB;
inline constexpr std::uint16_t kProgressNoSuchLun = 0xFFFC;
// The LUN exists but was not examined (not selected, or its record was refused with 8).
inline constexpr std::uint16_t kProgressNotExamined = 0xFFFD;
// No progress can be given: the LUN is dead, locked, in an unknown state or being modified, or
// its reconstruction percent could not be read.
inline constexpr std::uint16_t kProgressUnknown = 0xFFFE;
// Waiting: formatting, or degraded while a drive of it or another selected LUN is reconstructed.
inline constexpr std::uint16_t kProgressWaiting = 0xFFFF;
inline constexpr int kProgressLuns = 32;

// The progress of every LUN 0-31 of the module into progress[32], examining the LUNs of the set
// `luns` (one word, bit n LUN n) that the module has (slot 9 of the model-family table). 0; 8 when
// the module is not listed; 2 without the set or the progress array; the status of a failing
// callee (the codes written so far stay).
Status T7_ReconstructProgress(const char* module, std::uint32_t* luns, std::uint16_t* progress);
