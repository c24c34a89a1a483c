// Drive group reconstruction: the reconstruction rates a LUN can be tuned to, and how far the
// reconstruction of a module's LUNs has come after a drive was replaced. A rate is a step of the
// table below, written into the LUN definition page as the rebuild delay (page byte 30) and the
// rebuild amount in blocks (page bytes 31-32). Both are model-family operations. Beside them the
// progress reads: how far a LUN's reconstruction has come, whether a drive of a LUN is being
// reconstructed, and how far a reconfiguration of a LUN's group has come.
//
// The progress reads bypass the command cache (SCSI flag word 2) so that every call sees the
// array as it stands.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstdint>

inline constexpr int kRebuildRates = 5;

// The reconstruction rates, index = rebuild-rate index 0 (slowest) to 4 (fastest).
struct ReconstructionTable {
    std::uint32_t delay[kRebuildRates] = {};
    std::uint32_t amount[kRebuildRates] = {};
};

// Fills the table of the family (slot 4 of the model-family table). kOk; kFailure when `out` is
// missing.
Status T7_GetReconstructionTable(const char* device, ReconstructionTable* out);

// Reconstruction progress codes besides the percent 0-99 of a LUN being reconstructed.
inline constexpr std::uint16_t kProgressOptimal = 100;
// Degraded, no drive of it being reconstructed and no selected LUN of the module reconstructing.
inline constexpr std::uint16_t kProgressDegraded = 0xFFFB;
inline constexpr std::uint16_t kProgressNoSuchLun = 0xFFFC;
// The LUN exists but was not examined (not selected, or its record was refused with
// kNoSuchEntity).
inline constexpr std::uint16_t kProgressNotExamined = 0xFFFD;
// No progress can be given: the LUN is dead, locked, in an unknown state or being modified, or
// its reconstruction percent could not be read.
inline constexpr std::uint16_t kProgressUnknown = 0xFFFE;
// Waiting: formatting, or degraded while a drive of it or another selected LUN is reconstructed.
inline constexpr std::uint16_t kProgressWaiting = 0xFFFF;
inline constexpr int kProgressLuns = 32;

// The progress of every LUN 0-31 of the module into progress[32], examining the LUNs of the set
// `luns` (one word, bit n LUN n) that the module has (slot 9 of the model-family table). kOk;
// kNoSuchEntity when the module is not listed; kFailure without the set or the progress array; the
// status of a failing callee (the codes written so far stay).
Status T7_ReconstructProgress(const char* module, std::uint32_t* luns, std::uint16_t* progress);

// Percent of the LUN's blocks reconstructed (LUN definition page bytes 26-29 of bytes 11-14; both
// shifted right by 8 when the capacity is above 0x1000000 blocks) into `percent`. kOk; the status
// of the page read; kFailure when the page reports a capacity of 0 blocks or more blocks
// reconstructed than it has (no percent can be given; `percent` is left as it was).
Status GetReconPercent(const char* name, std::uint16_t lun, std::uint16_t* percent);
// 1 when a drive of the record's `contains.drives` on channels 1 to 5 is being reconstructed
// (state byte of page 0x2A with low nibble 4), or when page 0x2A cannot be read; else 0.
int IsGrpReconstructing(const char* name, const ComponentRecord* record);
// How far the reconfiguration of the LUN's group has come (LUN definition page byte 34: bit 7 set
// and kind 2, 3 or 4 in bits 4-6 while one runs; step n in bits 0-3 means (n - 1) * 10 percent,
// step 0 none). kOk with `percent` set while one runs; kFailure when none runs; the status of the
// page read.
Status GetLunReconfigProgress(const char* module, std::uint16_t lun, std::uint16_t* percent);

// The two reads above on a LUN definition page already read (`page` at page byte 0): the
// reconstruction percent of bytes 11-14 and 26-29, and the reconfiguration progress of byte 34.
Status ReconPercentOfPage(const std::uint8_t* page, std::uint16_t* percent);
Status ReconfigPercentOfPage(const std::uint8_t* page, std::uint16_t* percent);
