// Controller capabilities: what a module's controllers can do, gathered into one record per
// module from their vendor vital product data pages 0xC0, 0xC2 and 0xC6, the host-interface
// pages and a few parameters. Every caller reaches it through slot 0 of the model-family table;
// the last module's record is kept until the command cache is invalidated for it. Beside it: the
// defaults of a new LUN (slot 12) and the questions about the pages a controller offers.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

// One RAID level a controller offers.
struct RaidLevelEntry {
    std::uint32_t supported = 0;
    std::uint32_t reservedWord = 0;
    std::uint16_t levelValue = 0;
    std::uint16_t maxDrives = 0;
    std::uint16_t segmentSizes[10] = {};  // in blocks, ended by 0
};

// One capability word of vital product data page 0xC6.
struct CapabilityEntry {
    std::uint32_t supported = 0;  // bit 31 of the word
    std::uint16_t capKind = 0;    // bits 24-27; kind 1 is the segment-size range
    std::uint32_t param1 = 0;     // bits 16-23
    std::uint32_t param2 = 0;     // bits 0-15
};

// What a module's controllers can do. The preset fields carry fixed values that no operation of
// the library reads.
struct Characteristics {
    std::uint16_t maxLuns = 0;
    std::uint16_t presetA = 0;
    std::uint32_t fwAtLeast230 = 0;
    std::uint32_t cacheInfoSupported = 0;
    std::uint32_t presetB = 0;
    std::uint32_t onlineSupported = 0;
    std::uint32_t presetC = 0;
    std::uint32_t presetD[3] = {};
    std::uint32_t fwAtLeast250 = 0;
    std::uint32_t safePassThrough = 0;  // drive commands go out wrapped in 0xBE
    std::uint32_t enclosureServices = 0;
    std::uint32_t capabilityPageRead = 0;
    std::uint32_t fwAtLeast252 = 0;
    std::uint32_t unrestrictedDriveChoice = 0;
    std::uint32_t presetE = 0;
    std::uint32_t hostIntf2Supported = 0;
    std::uint8_t hostIntfType = 0;
    std::uint32_t capacityCorrection = 0;  // megabytes of every drive the controller reserves
    RaidLevelEntry raidLevels[6];
    std::uint32_t presetF = 0;
    CapabilityEntry capabilities[10];
    std::uint32_t pageOptions[6] = {};
    std::uint16_t pageOptionCode = 0;
};

// The description of a LUN: one to create, a tuning request (a field not to change holds all
// ones of its width) or a virtual unit.
struct LunDefinition {
    std::uint32_t capacityMB = 0;
    std::uint16_t lun = 0;
    std::uint16_t drives[16] = {};       // word = SCSI id, bit = channel
    std::uint16_t driveOrder[41] = {};   // drive locations in the group's order, ended by 255
    std::int16_t owner = 0;              // row of the owning controller in the controller list
    std::uint16_t raidLevel = 0;
    std::uint16_t segmentSize = 0;       // in blocks
    std::uint16_t blockLength = 0;       // in bytes
    std::uint16_t rebuildRate = 0;       // index into the reconstruction-rate table
    std::uint32_t writeCache = 0;
    std::uint32_t cacheFlagA = 0;
    std::uint32_t cacheFlagB = 0;
};

// Indexes of the minimum firmware levels 2.3.0, 2.5.0 and 2.5.2.
inline constexpr int kFirmware230 = 0;
inline constexpr int kFirmware250 = 1;
inline constexpr int kFirmware252 = 2;

// Fills `out` for the module `dev` belongs to (any device name of it). kOk, or kNoMemory when the
// copy kept for the next call cannot be made (`out` is filled all the same). Unreadable pages are
// reported and leave their fields at the values a controller without them has.
Status T7_Characteristics(const char* dev, Characteristics* out);
// Told by the command cache when a module's cached results are dropped (null: all of them).
void characteristicsNfyProc(const char* module);

// 1 when the firmware version in vital product data page 0xC2 is at least minimum `index`; 0 when
// it is lower or no page is given.
int SupportMinimumVersion(const std::uint8_t* c2Page, int index);
// 1 when byte 14 of page 0xC2 has any bit of `mask`.
int SupportFeature(const std::uint8_t* c2Page, std::uint8_t mask);
// Whether drive commands may be wrapped for the controller: the parameter
// System_SafePassThroughEnabled decides when it exists ("TRUE", exactly), the firmware level
// (2.3.0 or later) when it does not.
int SafePassThroughEnabled(const std::uint8_t* c2Page);
// Megabytes of every drive the controller reserves: 40 from firmware 2.5.0 on, except on the
// models that keep the small reserve; 2 otherwise.
std::uint32_t GetCapacityCorrectionFactor(const std::uint8_t* c2Page, const std::uint8_t* c0Page);
// Most drives of a group at a RAID level: 20 for levels 0, 3 and 5, 30 for level 1, else 0.
std::uint16_t GetRAIDMaxDrives(const char* dev, std::uint16_t level);

// LUNs per controller: System_MaxLunsPerController (one number from 1 on, above 64 taken as 64;
// anything else 32), capped for the "Tessel 7" family by the highest LUN of page 0xC2.
std::uint16_t GetMaxLuns(const char* dev);
// 1 when both controllers of the module are usable, registered active, and the failover driver
// answers; 0 otherwise, errors included.
int SupportOnline(const char* dev);

// Vital product data pages the library reads about the host interface.
inline constexpr std::uint8_t kVpdPageList = 0x00;
inline constexpr std::uint8_t kVpdHostInterface = 0xC5;
inline constexpr std::uint8_t kVpdCapabilities = 0xC6;
inline constexpr std::uint8_t kVpdHostInterface2 = 0xC7;
inline constexpr std::uint32_t kHostInterfacePageLength = 72;
// Host-interface descriptor types.
inline constexpr std::uint8_t kHostIntfFibreChannel = 3;
inline constexpr std::uint8_t kHostIntfPciRaid = 5;
// Host-interface kinds of Characteristics::hostIntfType.
inline constexpr std::uint8_t kHostIntfUnknown = 0;
inline constexpr std::uint8_t kHostIntfParallelScsi = 1;
inline constexpr std::uint8_t kHostIntfFc = 2;

// Whether the controller lists vital product data page `page` (page 0x00). kOk, or the status of
// reading the list (reported), with `supported` 0.
Status IsVpdPageSupported(const char* dev, std::uint8_t page, std::uint32_t* supported);
// The first host-interface descriptor of `type` in a page 0xC5 or 0xC7 of which `received` bytes
// were read; the walk ends at the page's own length and never passes the bytes received. Null
// when there is none.
const std::uint8_t* FindHostIntfDefn(const std::uint8_t* page, std::uint32_t received,
                                     std::uint8_t type);
// The host interface: parallel SCSI when page 0xC5 is not listed or has no Fibre Channel
// descriptor, Fibre Channel when it has one. kOk, or a failing read's status with the type 0.
Status GetHostIntfType(const char* dev, std::uint8_t* type);
// 1 when the controller lists page 0xC7; 0 when it does not or the question fails.
int SupportHostIntf2(const char* dev);

// The defaults of a new LUN at `raidLevel`: 64-block segments, 512-byte blocks, rebuild rate 1,
// and the cache flags from byte 43 of the controller's NVSRAM image (buffer 0xEE); an unreadable
// image is reported and gives all three flags 0. Always kOk.
Status T7_LunDefaults(const char* dev, std::uint16_t raidLevel, std::uint32_t unused,
                      LunDefinition* out);

void ResetCapabilitiesState();
