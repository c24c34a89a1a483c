// Module names: turning module, controller, LUN and drive names into the controllers of the
// registry. A module is addressed by its name, its controllers by the module name followed by
// ".a" or ".b", a LUN with ":" and its number, a drive with "%" and its location; the platform
// layer and the controllers know a controller only by its 16-character identifier.
//
// This area also keeps what a user may change about a module (its name, the independent-
// controller flag, the comment, the controllers' device names), checks new module names, and
// keeps the list of modules whose label names another registered module.
#pragma once

#include "corelib/base/devnames.h"
#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <memory>
#include <string>

struct MasterModuleEntry;

// Longest valid module name.
inline constexpr std::size_t kModuleNameMax = 16;

// 1 when the base name of `name` is the name of a registered module. Builds the registry when
// it does not exist yet.
int IsModuleBaseName(const char* name);
// 1 when `name` is not a module's and its base name is the identifier of a registered module's
// controller A or B.
int IsControllerBaseName(const char* name);
// The controller base name a module-based name stands for, followed by the name's LUN and drive
// suffixes, into `out` (32 bytes). kNoSuchEntity when the named controller slot is empty or no
// controller of the module is usable. A name that no module bears gives the empty name and kOk.
Status ToControllerBaseName(const char* name, char* out);
// The module and the controller (32 bytes each, without suffixes) a module or controller name
// stands for: a module name gives its controller as ToControllerBaseName resolves it, a
// controller name the module that holds it. The status of the resolution.
Status ToModuleAndController(const char* name, char* module, char* controller);
// The module (32 bytes) whose controller A or B the base name of `name` is; kNoSuchEntity and the
// empty name when no module holds that controller.
Status ToModuleName(const char* name, char* module);
// The module (32 bytes) a name belongs to: a module name without its suffixes, or the module of a
// controller, LUN or drive name.
Status ModuleOfName(const char* name, char* module);
// The name of the other controller of the module `name` belongs to (32 bytes), followed by
// ":" and the LUN when `name` carries one. kOk; kNoSuchEntity when the module has no other
// controller; the status of the controller lookups.
Status GetAltController(const char* name, char* out);
// The number of the module named exactly `module`; kNoSuchEntity when none is.
Status ToModuleNumber(const char* module, std::uint16_t* number);
// kOk and the module-list entry of the module named exactly `module`; kNoSuchEntity when none is.
Status IsModuleNameValid(const char* module, ArrayListEntry** entry);
// The position of a module name (its first 32 characters) in the module list; -1 when it is not
// listed or the list cannot be had.
std::int16_t GetModuleNumber(const char* module);
// The controller a name stands for, without LUN and controller-letter suffixes, into `out` (32
// bytes): a module name's controller as ToControllerBaseName resolves it (its failure returned),
// else the name itself. The status of the stripping.
Status ModuleNameStrip(const char* name, char* out);
// For a module name the controller name (with the name's LUN and drive suffixes) it resolves to,
// its failure returned; else a copy of the name. `out` holds 32 bytes. Despite its name the
// result is a controller's name, not a module's.
Status ModuleGetBaseName(const char* name, char* out);
// The name without any suffix followed by ".a" (index 0) or ".b" (index 1), into `out` (32
// bytes). kFailure for any other index; the status of stripping the name.
Status ModuleAddCtlLetter(const char* name, std::uint8_t index, char* out);
// "module.a" (index 0) or "module.b" (index 1): the name of one controller of a module.
std::string ModuleControllerName(const char* module, int index);
// "name:lun", the device name of a LUN, into `out`; false when it does not fit a name field.
bool LunDeviceName(const char* name, std::uint16_t lun, char (&out)[kDeviceNameSize]);
// The attributes of the module named exactly `module`: its controllers' active flags, the
// independent-controller flag, the comment (61 bytes) and the controllers' device names (256
// bytes each); each text output may be null. kFailure when no module bears the name, also before
// the registry was ever built (this does not build it).
Status GetModuleAttributes(const char* module, std::uint32_t* activeA, std::uint32_t* activeB,
                           std::uint32_t* independent, char* comment, char* deviceA,
                           char* deviceB);
// Renames the module `current` to `name` and sets its attributes, in the module label, the
// registry, the failover driver, the master module file and an event. A name ValidateModuleName
// rejects (other than as a registered module's) returns that status and changes nothing; so does
// a comment or device name that the master module file cannot hold (kModuleNameBadCharacter).
// kModuleNameTaken when another module bears the new name; kNoSuchEntity when no module bears the
// current one; the status of reading or writing the label.
Status SetModuleAttributes(const char* current, const char* name, std::uint32_t independent,
                           const char* comment, const char* deviceA, const char* deviceB);
// Posts the rename event of a module; nothing when the names are equal.
void ModuleStatusChange(const char* oldName, const char* newName);

// kOk for a name a module may take, else the first failed check: kModuleNameEmpty empty,
// kModuleNameBlank only white space, kModuleNameBadCharacter a character other than a letter,
// digit, blank, "-" or "_", kModuleNameTooLong longer than 16 characters, kModuleNameReserved
// reserved (the catalog's reserved word, or a name whose mode-select counting file would be one of
// the library's own lock files), kModuleNameRegistered a registered module bears it,
// kModuleNameIsController a listed controller does.
Status ValidateModuleName(const char* name);
// 1 when the text is empty or only white space.
int AllSpaces(const char* text);
// kOk when every character is a letter, digit, blank, "-" or "_"; else kFailure.
Status ValidateString(const char* text);
// 1 when a module bears exactly this name.
int DuplicateNames(const char* name);

// A module whose label names another registered module.
struct ConflictNode {
    std::unique_ptr<ConflictNode> next;
    char labelName[32] = {};
    char moduleName[32] = {};
};

// Forgets every conflict node (a new process's state).
void ResetNamesState();

// The module's conflict node: the existing one, or a new one first in the list; null without
// memory.
ConflictNode* AllocateConflictingNode(const char* labelName, const char* moduleName);
// Drops the conflict node of a module, if it has one.
void DropConflictingNode(const char* moduleName);
// Whether an entry of the table other than `position` bears the label name: conflict 1 and a
// node for the module, or conflict 0 and its node dropped. kOk, or kNoMemory without memory for
// the node.
Status CheckForModuleConflicts(const MasterModuleEntry* table, std::uint16_t count,
                               std::uint16_t position, const char* labelName,
                               std::uint32_t* conflict);
// Conflict 1 and the label name (32 bytes) when the module a device name belongs to has a
// conflict node, else conflict 0. The resolution's status when the name is no module's.
Status DoesModuleConflict(const char* name, std::uint32_t* conflict, char* labelName);
