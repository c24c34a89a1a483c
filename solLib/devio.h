// Device handles and SCSI pass-through: every SCSI command of the system to an array controller
// goes through here. A device is the raw disk node of a controller and LUN, opened shared or
// exclusively on every slice (with a probe of the alternate controller's path); each command is
// sent with the pass-through request, its data direction and time-out taken from tables by
// opcode, the LUN written into the CDB, and a fixed set of retries on CHECK CONDITION. Opens and
// commands first wait for the host-wide LUN locks of other processes.
#pragma once

#include "corelib/base/scsi.h"
#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <array>
#include <cstdint>
#include <memory>

// Data direction by opcode 0x00-0x67: 1 no data, 2 to the device, 3 from the device.
inline constexpr std::uint8_t kDirNone = 1;
inline constexpr std::uint8_t kDirOut = 2;
inline constexpr std::uint8_t kDirIn = 3;
inline constexpr std::size_t kDirectionEntries = 104;
extern const std::array<std::uint8_t, kDirectionEntries> IO_Direction;
// Time-out in seconds by opcode (CDB byte 0).
extern const std::array<std::uint16_t, 256> TimeoutValues;
// Slices of a raw disk node that an exclusive open holds.
inline constexpr int kSlicesPerDevice = 8;

// A front end's refresh callback, called at the start of every open so that it can redraw while
// opens wait for LUN locks.
using GUIRefreshCallback = void (*)();

// The handle table: one row per open device, in the order of opening. Row r holds the slice
// descriptors at HandleTable[r * 8 .. r * 8 + 7] (slot 0 is the handle given to callers, -1 where
// none), the LUN the device was opened for, and the controller path used for the LUN-lock waits.
// Allocated on the first open with controller limit x LUN limit rows, never resized.
struct DeviceIoState {
    std::unique_ptr<std::int32_t[]> HandleTable;
    std::unique_ptr<std::uint16_t[]> LunTable;
    std::unique_ptr<ControllerCoords[]> LockCoordTable;
    std::uint32_t rows = 0;
    std::uint16_t HandleCount = 0;
    GUIRefreshCallback refresh = nullptr;
    // The request-sense data of the last pass-through request.
    std::uint8_t SenseData[kSenseLength] = {};
};
DeviceIoState& DeviceIo();
void ResetDeviceIoState();

// Opens the node of a system name ("c%dt%dd%ds0", or a path beginning with "/"): mode 1 opens
// every slice exclusively, any other mode opens slice 0 shared. kOk; kNoMemory no memory for the
// handle table, or every row in use; the LUN-lock wait's status (kLunLocked ...); kNoSuchEntity
// node missing, no such device or read-only; kDeviceBusy busy; kDeviceFailure any other failure
// (message 1568). The handle is -1 on every failure.
Status SysDevOpen(const char* systemName, std::uint32_t mode, std::int32_t* handle,
                  const ControllerCoords* coords, std::uint16_t lun);
// Opens the device of a controller name, with or without ":" and a LUN: mode 0 shared, 1
// exclusive with a probe of the alternate controller's path (kDeviceBusy when that path is busy).
Status DevOpen(const char* deviceName, std::uint32_t mode, std::int32_t* handle);
// Sends one command on an open handle; CDB byte 1 gets the LUN bits in place. kOk; kNoSuchEntity
// no such handle; kCheckCondition CHECK CONDITION with the sense in `sense`; kDeviceFailure CHECK
// CONDITION without a sense buffer or any other failure; kReservationConflict RESERVATION
// CONFLICT; the LUN-lock wait's status.
Status DevCommand(std::int32_t handle, ScsiCommand* command, std::uint8_t* sense);
// Closes every slice of the handle and drops its row. kNoSuchEntity for -1 or a handle not in the
// table.
Status DevClose(std::int32_t handle);
// Allocates the handle table. kOk, or kNoMemory (message 4).
Status SetupLunTable();

void EnableGUIRefreshCB(GUIRefreshCallback callback);

// Offered to other programs of the package; they accept their arguments and do nothing.
Status VerifyCtlPath(const char* path);
Status VerifyModuleAccess(const char* module, std::uint32_t flags);
void AppExitCleanup();
