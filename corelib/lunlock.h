// The LUN-lock table: processes on one host that manage the same arrays keep each other off a LUN
// through a host-wide text file with one line per locked LUN. A lock names a controller path, a
// LUN and a kind; the file does not say which process holds it. Each process keeps its own list
// of lock records, merges the file into it before every decision and rewrites the whole file from
// it after every change, all under the table's whole-file lock.
//
// An exclusive lock (kind 1) is refused by other processes at once; a transient lock (kind 2) is
// waited for. A lock this process holds never blocks it.
#pragma once

#include "corelib/base/devnames.h"
#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <memory>

// Lock kinds.
inline constexpr std::int32_t kLunLockNone = 0;  // a released record not yet dropped
inline constexpr std::int32_t kLunLockExclusive = 1;
inline constexpr std::int32_t kLunLockTransient = 2;

// Polls of one second that WaitLunUnlocked and LockLun spend on another process's transient lock
// before they give up.
inline constexpr unsigned kLunLockPolls = 252;

// One lock this process knows of: its own, or one it read from the table.
struct LunLockRecord {
    std::unique_ptr<LunLockRecord> next;
    char name[kDeviceNameSize] = {};  // the controller name the lock was taken or read under
    ControllerCoords coords;
    std::uint16_t lun = 0;
    std::int32_t kind = kLunLockNone;
    std::int32_t held = 0;    // 1 when this process holds the lock
    std::uint16_t seen = 0;   // table lines merged into this record since the last prune
};

// The process's list of lock records, newest first.
struct LunLockState {
    std::unique_ptr<LunLockRecord> LunLockListHead;
};

LunLockState& LunLocks();
void ResetLunLockState();

// Locks LUN `lun` of the controller `name` addresses for this process. kOk locked (or already held
// here); kLunLockBadKind bad kind; kNoSuchEntity not a controller name; kLockFileError table not
// usable; kLunLockHeld another process holds it exclusively; kLunLocked another process's
// transient lock outlasted the wait; kNoMemoryLunLock no memory; kLunLockTableIncomplete the table
// could not be written whole.
Status LockLun(const char* name, std::uint16_t lun, std::int32_t kind);
// Releases a lock this process holds. kLunLockNotHeld when it holds none on that LUN.
Status UnlockLun(const char* name, std::uint16_t lun);
// Releases every lock this process holds.
Status UnlockAllLuns();
// 1 when this process holds a lock on some LUN, else 0; the table is not read.
int HoldsAnyLunLock();
// Locks the first available LUN of a controller or module and writes "controller:LUN" to `out`
// (kDeviceNameSize bytes).
Status LockFirstAvailableLUN(const char* name, char* out, std::int32_t kind);
// kOk with the kind of the lock another process holds (0 none); kLunLockHeld when this process
// holds it; kNoSuchEntity when the name cannot be turned into a controller name.
Status IsLunLocked(const char* name, std::uint16_t lun, std::uint32_t* kind);
// The same question by coordinates, or by name when coords is null.
Status IsSysLunLocked(const ControllerCoords* coords, std::uint16_t lun, std::uint32_t* kind,
                      const char* name);
// kOk when the LUN is free or held by this process; waits while another process holds a transient
// lock on it; kLunLocked when another process holds it exclusively or the wait gave up (message
// 1454); kNoSuchEntity for missing or invalid coordinates.
Status WaitLunUnlocked(const ControllerCoords* coords, std::uint16_t lun);
// The record of this process's list for the coordinates and LUN (or, without coordinates, the
// name and LUN); null when there is none.
LunLockRecord* FindRecord(const ControllerCoords* coords, std::uint16_t lun, const char* name);
int AreCoordsInvalid(const ControllerCoords* coords);
Status SetCoordsToInvalid(ControllerCoords* coords);

// Merges the table open on fd into the list and drops the records neither seen in it nor held
// here. kFailure for fd -1 or when a malformed line was passed over.
Status UpdateInternalLunTable(int fd);
Status UpdateOneRecord(const char* name, const ControllerCoords* coords, std::uint16_t lun,
                       std::int32_t kind);
// Writes one line per record of kind 1 or 2 to fd. kLunLockTableIncomplete on a short write.
Status WriteLunLockTable(int fd);
