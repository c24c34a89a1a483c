// Drive group reconstruction: the reconstruction rates a LUN can be tuned to. A rate is a step of
// the table below, written into the LUN definition page as the rebuild delay (page byte 30) and
// the rebuild amount in blocks (page bytes 31-32); the table is a model-family operation.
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
