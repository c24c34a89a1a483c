// Device naming and LUN choice: controller names (the identifiers of the controller list,
// optionally followed by ":" and a LUN) and the system names "c%dt%dd%ds0" of their device nodes,
// and the LUN through which a controller is addressed when the caller names none.
#pragma once

#include "corelib/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>

// The system name, without its final "s0", of a controller name with an optional ":" and LUN
// (without a LUN: the controller's lowest owned LUN, or 0). Null for a null out, a LUN suffix
// that is not just a number, or a name no listed controller has.
char* ToSystemName(char* out, const char* controllerName);
// The first LUN of the controller that is neither its special LUN nor locked exclusively by
// another process: one it owns, else one whose device node exists. 8 when no listed controller
// bears the name, 23 when none is usable, or the status of a failing lock query.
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
