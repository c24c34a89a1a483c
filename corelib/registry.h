// The module registry: the modules attached to this host, each pairing controller A and
// controller B of one array under a name and a number that stay stable from run to run. Every
// name-addressed operation of the library resolves module and controller names through it.
//
// A build loads the master module file, refreshes every known module from the controllers the
// host finds, adds the controllers no module holds (joined to the module of their alternate, or
// as new modules), reconciles each module with the label on its array and writes the file back.
#pragma once

#include "corelib/base/scsi.h"
#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <memory>

// Stands for an alternate controller whose identifier the controller does not report.
inline constexpr const char* kUnknownController = "!$!Unknown!$!";
// Identifiers are compared over this many characters where the redundant-controller page
// carries them.
inline constexpr std::size_t kControllerIdLength = 16;
// Size of the redundant-controller page image (MODE SENSE(10) data of page 0x2C).
inline constexpr std::uint32_t kPexaPageLength = 114;
// Layout of that image: the controller's own identifier, its alternate's, the pair mode, the
// controller's own mode, its alternate's mode and one ownership entry per LUN (1: owned here,
// 2: owned by the alternate, 3: owned here as the special LUN).
inline constexpr std::uint8_t kRedundantPage = 0x2C;
inline constexpr std::size_t kPageOwnIdOffset = 10;
inline constexpr std::size_t kPageAlternateIdOffset = 26;
inline constexpr std::size_t kPagePairModeOffset = 42;
inline constexpr std::size_t kPageOwnModeOffset = 43;
inline constexpr std::size_t kPageAlternateModeOffset = 45;
inline constexpr std::size_t kPageOwnershipOffset = 48;
inline constexpr int kPageOwnershipEntries = 64;
inline constexpr std::uint8_t kOwnedHere = 1;
inline constexpr std::uint8_t kOwnedByAlternate = 2;
inline constexpr std::uint8_t kOwnedHereSpecial = 3;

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
    // The controller list as the last ArrayList handed it out.
    ArrayListEntry* arrayList = nullptr;
    std::uint16_t ArrayCount = 0;
    // The redundant-controller page of the controller being added: the alternate's identifier
    // is read from it while the addition lasts.
    std::uint8_t page[kPexaPageLength] = {};
    std::uint8_t sense[kSenseLength] = {};
};

RegistryState& Registry();
void ResetRegistryState();

// Hands out the module list and its count, building the registry first when it does not exist
// yet or when rebuild is 1. A failing build returns its status and leaves the outputs untouched.
Status ModuleList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count);
// Builds the registry; rescan 1 makes the controller list rescan the host. kOk, kNoMemory or the
// status of the controller list.
Status BuildModuleList(std::int32_t rescan);
// Makes both tables hold at least n entries and empties every entry. kOk or kNoMemory.
Status AllocateModuleTables(std::uint16_t n);
// Refreshes the registry from the controller list; add 1 also adds the controllers no module
// holds. The result carries no meaning.
Status MatchControllers(std::int32_t add);
// Makes a module of a controller no module holds, or joins it to the module of its alternate.
// 1 new module at position MasterCount (the caller counts it), 0 joined, kFailure the controller
// could not be opened or its redundant-controller page not read.
Status AddControllerToList(const ArrayListEntry* controller);
// Refreshes pair mode, LUN count and the other controller's slot of the module at `position`
// from this controller's redundant-controller page.
void CheckForAlternateController(const ArrayListEntry* controller, std::uint16_t position);
// kOk and the module that already holds the alternate of the controller being added (the page
// AddControllerToList read names it), 1 when none does.
Status CheckForPreviousAltEntry(const char* controller, MasterModuleEntry** entry);
// 1 in `position` when the controller sits in slot A (vital product data page 0xC0), else 0.
// The status of the open or the INQUIRY; the position is written only on success.
Status GetControllerPosition(const char* controller, std::uint32_t* position);
// The smallest multiple of 64 no module uses as its number.
std::int16_t GetUniqueNumber();
// A module name (32 bytes) no module bears, made from the host's node name.
void GetUniqueName(char* out);
// Copies the controller's operating-system device name into `field` (256 bytes) when it has one.
void CheckNetworkName(const ArrayListEntry* controller, char* field);

// Refreshes the module that a module, controller, LUN or drive name belongs to; out, when not
// null, receives its LocalModuleList entry. kNoSuchEntity when no module bears the name.
Status UpdateModuleList(const char* name, ArrayListEntry** out);
// Refreshes the LUN masks of the module at `position` from its controllers. kOk, kNoSuchEntity (no
// usable controller) or the status of the page read.
Status UpdateLunMasks(std::uint16_t position);
// The number of LUNs of all modules (bits of their LUN masks); 0 before the first build.
std::uint32_t NbrOfLunsOnSystem();
