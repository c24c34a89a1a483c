// Configuration-change time stamps: how the processes of a host, and the hosts attached to one
// array, notice that one of them changed a module. Every change is recorded in two time stamps
// of the module's label on the array (seen by every host) and in a ring of change records in a
// file of the host (shared by its processes). A process asks what changed since it last looked
// (LookForConfigChanges) and acts on the answer (SynchronizeCacheAndModuleLists). LUNs added by
// a change get their device nodes through the unit registration, one process at a time.
#pragma once

#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <cstddef>
#include <cstdint>
#include <list>

// Change flags, one word per module.
inline constexpr std::uint32_t kChangeConfig = 1;
inline constexpr std::uint32_t kChangeLunAdded = 2;
inline constexpr std::uint32_t kChangeName = 4;
inline constexpr std::uint32_t kChangeDeleted = 8;
inline constexpr std::uint32_t kChangeAdded = 16;

// One record of the ring file: module name, time, change flags (host byte order).
inline constexpr std::size_t kTimeStampRecordSize = 40;
inline constexpr std::size_t kTimeStampRecords = 32;
inline constexpr std::size_t kTimeStampRingSize = kTimeStampRecordSize * kTimeStampRecords;
static_assert(kTimeStampRingSize == 1280);

struct StampEntry {
    char name[32] = {};
    std::int32_t configSeen = 0;    // the label's configChangeTime when this process last looked
    std::int32_t lunAddSeen = 0;    // the label's lunAddTime when this process last looked
    std::int32_t pending = 0;       // 1 while a signalled change waits to be written
    std::uint32_t flags = 0;        // change flags signalled since the last write
    std::int32_t changedHere = 0;   // 1 when this process changed the module since its last look
    std::int32_t firstLookDone = 0; // 1 once this process has looked at the module's label
};

struct ChangesState {
    std::list<StampEntry> StampListHead;  // newest entry first
    std::int32_t TimeStampFile = -1;      // the ring file, open for the process's life
    std::int32_t CurSeekLocation = 0;
    std::int32_t LastTimeStamp = 0;
    std::int32_t HoldChangeNoticeCount = 0;
};
ChangesState& Changes();
void ResetChangesState();

Status InitConfigStamp();
Status ConfigChange();
Status ConfigChangeOnModule(const char* name);
Status SignalLunAddition(const char* name);
Status SignalModuleNameChange(const char* module);
Status SignalModuleDeletion(const char* module);
Status SignalModuleAddition(const char* name);
Status HoldChangeNotice();
Status ReleaseChangeNotice(std::int32_t skip);

// What changed for the modules of `modules` since this process last looked: one word of change
// flags per module into flags[count]. Names of added modules go to addedNames (room for 32
// names: one call reads at most one turn of the ring) when given. mode 1: only `module`; 0 or 2:
// all modules.
Status LookForConfigChanges(ArrayListEntry* modules, std::uint16_t count, std::uint32_t* flags,
                            char (*addedNames)[32], std::uint16_t* addedCount, std::uint16_t mode,
                            const char* module);
Status ConfigChangeOccurred(std::uint32_t* changed);
int CheckForUnregisteredLUNs(ArrayListEntry* modules, const std::uint32_t* flags,
                             std::uint16_t count);
Status StartUnitRegistration(ArrayListEntry* modules, const std::uint32_t* flags,
                             std::uint16_t count);
// Acts on the result of LookForConfigChanges. flags must hold as many words as the registry's
// table (Registry().TableSize): a rebuild may list more modules than before.
Status SynchronizeCacheAndModuleLists(ArrayListEntry** modules, std::uint16_t* count,
                                      std::uint32_t* flags, const char* current,
                                      std::uint32_t* currentAffected, char (*addedNames)[32],
                                      std::uint16_t addedCount);

// The stamp entry of a module name, created first in the list when it has none.
Status LookForStampEntry(const char* name, StampEntry** entry);
// Writes the pending signals: into the labels, and into the ring where a label cannot carry them.
Status UpdateTimeStamps();
