// Module names: turning module, controller, LUN and drive names into the controllers of the
// registry. A module is addressed by its name, its controllers by the module name followed by
// ".a" or ".b", a LUN with ":" and its number, a drive with "%" and its location; the platform
// layer and the controllers know a controller only by its 16-character identifier.
#pragma once

#include "corelib/status.h"

#include <cstdint>

// 1 when the base name of `name` is the name of a registered module. Builds the registry when
// it does not exist yet.
int IsModuleBaseName(const char* name);
// 1 when `name` is not a module's and its base name is the identifier of a registered module's
// controller A or B.
int IsControllerBaseName(const char* name);
// The controller base name a module-based name stands for, followed by the name's LUN and drive
// suffixes, into `out` (32 bytes). 8 when the named controller slot is empty or no controller of
// the module is usable. A name that no module bears gives the empty name and 0.
Status ToControllerBaseName(const char* name, char* out);
// The module and the controller (32 bytes each, without suffixes) a module or controller name
// stands for: a module name gives its controller as ToControllerBaseName resolves it, a
// controller name the module that holds it. The status of the resolution.
Status ToModuleAndController(const char* name, char* module, char* controller);
// The module (32 bytes) whose controller A or B the base name of `name` is; 8 and the empty name
// when no module holds that controller.
Status ToModuleName(const char* name, char* module);
// The attributes of the module named exactly `module`: its controllers' active flags, the
// independent-controller flag, the comment (61 bytes) and the controllers' device names (256
// bytes each); each text output may be null. 2 when no module bears the name, also before the
// registry was ever built (this does not build it).
Status GetModuleAttributes(const char* module, std::uint32_t* activeA, std::uint32_t* activeB,
                           std::uint32_t* independent, char* comment, char* deviceA,
                           char* deviceB);
