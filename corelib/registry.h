// The module registry: the modules attached to this host, each pairing controller A and
// controller B of one array under a name and a number that stay stable from run to run. Every
// name-addressed operation of the library resolves module and controller names through it.
#pragma once

#include "corelib/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <memory>

// Stands for an alternate controller whose identifier the controller does not report.
inline constexpr const char* kUnknownController = "!$!Unknown!$!";

// One module of the registry.
struct MasterModuleEntry {
    char moduleName[32] = {};
    std::uint32_t pairMode = 0;      // 1: the controllers work as a redundant pair
    std::int16_t moduleNumber = 0;   // a multiple of 64, unique in the table
    std::uint16_t lunCount = 0;      // LUNs owned by either controller
    ArrayListEntry ctlA;             // empty name: the module has no controller A
    ArrayListEntry ctlB;
    std::int16_t activeA = 0;        // 1: controller A is usable for commands
    std::int16_t activeB = 0;
    std::uint32_t indCtlFlag = 0;    // 1: the controllers are handled independently
    char comment[61] = {};
    char sysNameA[256] = {};         // operating-system device name of controller A
    char sysNameB[256] = {};
    std::uint32_t createdInBuild = 0;
};

// The registry's tables: MasterList and LocalModuleList hold TableSize entries each, of which the
// first MasterCount are valid; entry i of both describes the same module. LocalModuleList is the
// form handed out by ModuleList: the module name, the union of the controllers' LUN masks, the
// module's special LUN and its release-4 flag. The tables only grow.
struct RegistryState {
    std::unique_ptr<MasterModuleEntry[]> MasterList;
    std::unique_ptr<ArrayListEntry[]> LocalModuleList;
    std::uint16_t TableSize = 0;
    std::uint16_t MasterCount = 0;
};

RegistryState& Registry();
void ResetRegistryState();

// Hands out the module list and its count, building the registry first when it does not exist
// yet or when rebuild is 1. A failing build returns its status and leaves the outputs untouched.
Status ModuleList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count);
// Builds the registry: the master module file's modules, refreshed from the controller list
// (rescanned when rescan is 1). 0, 3 (no memory for the tables) or the status of the scan.
Status BuildModuleList(std::int32_t rescan);
// Refreshes the modules the registry holds from the controller list: each controller's LUN mask,
// special LUN and release-4 flag go into every slot that names it, which becomes active and gets
// the controller's device name. Examining the controllers' alternates and adding the controllers
// that no module holds (add = 1) are not part of the library yet. The result carries no meaning.
Status MatchControllers(std::int32_t add);
// Copies the controller's device name into the field (256 bytes) when it has one.
void CheckNetworkName(const ArrayListEntry* controller, char* field);
// Makes both tables hold at least n entries and empties them. 0 or 3.
Status AllocateModuleTables(std::uint16_t n);

// Refreshes the module that a module, controller, LUN or drive name belongs to; out, when not
// null, receives its LocalModuleList entry. 8 when no module bears the name.
Status UpdateModuleList(const char* name, ArrayListEntry** out);
