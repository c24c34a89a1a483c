// Device naming, LUN choice and unit registration: controller names (the identifiers of the
// controller list, optionally followed by ":" and a LUN) and the system names "c%dt%dd%ds0" of
// their device nodes, the LUN through which a controller is addressed when the caller names none,
// the device path of a module's other controller, how many more LUNs a module may get within the
// host's device-node limits, the LUNs that have no device node yet, and the package's script that
// creates device nodes for new units ("/etc/raid/bin/tvregister").
#pragma once

#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>

// The system name, without its final "s0", of a controller name with an optional ":" and LUN
// (without a LUN: the controller's lowest owned LUN, or 0). Null for a null out, a LUN suffix
// that is not just a number, or a name no listed controller has.
char* ToSystemName(char* out, const char* controllerName);
// The first LUN of the controller that is neither its special LUN nor locked exclusively by
// another process: one it owns, else one whose device node exists. kNoSuchEntity when no listed
// controller bears the name, kLunLocked when none is usable, or the status of a failing lock
// query.
Status ReturnFirstAvailableLUN(const char* controllerName, std::uint16_t* lun);

// 1 and the LUN after the name's last ":" (the value of the digits that begin the text after it,
// 0 when none) when the name has a ":"; else 0 and 0xFFFF.
int DevSpecifiesLUN(const char* name, std::uint16_t* lun);
// The LUN after the name's last ":", read as DevSpecifiesLUN reads it; 0 without a ":".
std::uint16_t ToLunNumber(const char* name);
// The node name ("c%dt%dd%ds0") and coordinates of the module's other controller for the same
// LUN: 1 found, 0 when the module has no active alternate with a known device name.
int GetAltDevNameAndCoords(const char* name, std::uint16_t lun, char* altName,
                           ControllerCoords* altCoords);

// The name of the listed controller at the adapter and target of a system name (32 bytes); null
// when the name does not decode, no controller is there, or out is null.
char* ToControllerName(char* out, const char* systemName);
// "controller:LUN" (32 bytes) for a system name whose LUN the controller owns; else null.
char* ToLunName(char* out, const char* systemName);
// "controller:LUN" whether or not the controller owns the LUN; inMask (when not null) says which.
char* ToLunNameNoCheck(char* out, const char* systemName, std::uint32_t* inMask);
// The SCSI target of the listed controller a name (LUN, drive and letter suffixes dropped)
// names exactly; kNoSuchEntity when none does.
Status ToControllerSCSI_ID(const char* name, std::uint16_t* target);
// 2 when both controllers of the module sit on one host adapter, or they cannot be looked up;
// 1 when they do not, or the module lacks one.
int CheckIfAltOnSameController(const char* module);
// How many more LUNs the module may get within the device-node limits of its controller and its
// host adapter (System_MaxLunsPerController, System_MaxLunsPerHostAdapter). Rescans the host
// through a registry rebuild; 0 on any failure.
std::uint16_t RegistrationAllowed(const char* module);
// The LUNs of a module's or controller's page 0x2C (mask) that have no device node on this
// controller's path; LUNs another process is creating are passed over (their bits stay set).
// found = 1 when at least one LUN lacks its node. kOk, kNoSuchEntity (controller not in the
// module), or the status of the name resolution or of the MODE SENSE.
Status LookForUnregisteredLuns(const char* name, std::uint32_t* mask, std::uint32_t* found);
// Runs the registration script through the shell and waits for it: with the node name of a
// controller name (optionally with ":" and a LUN), or without argument for a null name. Always
// kOk.
Status RegisterNewUnit(const char* name);
// Device nodes of deleted units are not removed: does nothing, 1.
int UnRegisterUnit(const char* name);
// Offered to other programs of the package; they do nothing.
Status RegisterNewController(const char* name);
void InitSigHandlers();
