// The emulated array's model: everything a dual-controller array holds (controllers, LUNs,
// drives, drive groups, hot spares, enclosure components, the label and NVSRAM buffers, armed
// faults), and the checks that keep it consistent.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace standin {

inline constexpr int kArrayLuns = 64;
inline constexpr std::size_t kLabelBytes = 448;
inline constexpr std::size_t kSenseBytes = 160;
inline constexpr std::uint8_t kLabelBufferId = 0xEF;
inline constexpr std::uint8_t kNvsramBufferId = 0xEE;

// The host interface a controller reports in VPD 0xC5 (and, for Fibre Channel, 0xC7).
struct HostInterfaceModel {
    std::string type = "scsi";       // "scsi" parallel SCSI, "fc" Fibre Channel, "pci" PCI RAID
    // Fibre Channel: the physical variant named as speed, media code and further fields.
    std::string variant = "100-SM-EL-S";
    std::uint8_t byte30 = 0;         // descriptor bytes 30 and 31 of VPD 0xC5, copied as given
    std::uint8_t byte31 = 0;
    bool secondPage = true;          // VPD 0xC7 offered (Fibre Channel only)
    std::array<std::uint8_t, 8> wwn{};
    std::uint8_t alpa = 0xEF;
    std::uint32_t portId = 0;        // 24 bits

    bool operator==(const HostInterfaceModel&) const = default;
};

// A version entry of VPD 0xC2: a tag of up to four characters and four version bytes.
struct VersionEntryModel {
    std::string tag;
    std::array<std::uint8_t, 4> version{};

    bool operator==(const VersionEntryModel&) const = default;
};

// The capability page VPD 0xC6: an option word and up to ten capability words.
struct CapabilityPageModel {
    bool offered = false;
    std::uint32_t options = 0;
    std::vector<std::uint32_t> words;

    bool operator==(const CapabilityPageModel&) const = default;
};

// The NVSRAM image a controller starts with: 64 bytes, byte 43 bit 1 write cache on.
inline constexpr std::size_t kNvsramBytes = 64;
std::vector<std::uint8_t> DefaultNvsram();

struct ControllerModel {
    bool present = false;
    std::string id;      // at most 16 characters, no blank, ".", ":" or "%"
    std::string serial;  // unit serial number text (VPD 0x80); its first word is id
    std::string vendor = "STANDIN";
    std::string product = "QRX-52-01";
    std::string revision = "0305";
    std::string modelCode = "K512";
    std::string description = "Tessel 5 dual-controller array";
    std::string board = "SB512-01";
    std::array<std::uint8_t, 4> firmware{3, 1, 2, 5};
    std::array<std::uint8_t, 4> boot{3, 1, 0, 1};
    bool release4 = false;           // carries the release-4 page stamps
    // Vital product data it offers: "array" (pages 0x00, 0x80 and the stamped 0xC0-0xC2),
    // "plain" (an ordinary disk: pages 0x00 and 0x80) or "none" (no page at all).
    std::string vpd = "array";
    std::uint8_t pairMode = 1;       // 1: one of a redundant pair
    bool reportsAlternate = true;    // false: page 0x2C leaves the alternate identifier empty
    std::uint8_t mode = 2;           // own mode: 0 passive, 1 active, 2 both active
    bool failed = false;             // held off line: answers nothing
    // A failed controller that its alternate was asked to revive answers again, as the passive
    // controller of the pair, this many seconds of the host's clock after the request (-1: it
    // never comes back). reviveAt is when (0: none pending, as for one that never comes back).
    int reviveSeconds = 30;
    std::int64_t reviveAt = 0;
    bool revivedReportsAlternate = true;  // false: revived, it reports no alternate identifier
    int specialLun = -1;             // -1: none
    std::uint8_t highestLun = 31;    // VPD 0xC2 byte 15
    std::uint8_t features = 0;       // VPD 0xC2 byte 14
    std::uint8_t c0Byte10 = 0;       // VPD 0xC0 byte 10
    // Version entries of VPD 0xC2 after ".AP" and ".BW", in order (such as the host-interface
    // code's ".FC" or "FCSI").
    std::vector<VersionEntryModel> versions;
    std::string serial2;             // second serial number, VPD 0xC4; empty: no such page
    bool download = true;            // VPD 0xC3 byte 10 bit 0 clear: takes firmware downloads
    HostInterfaceModel hostInterface;
    CapabilityPageModel capability;
    std::vector<std::uint8_t> nvsram;  // buffer 0xEE; empty: no such buffer
    bool forceQuiescence = false;    // page 0x2C byte 39 bit 1, as last sent to it
    bool quiesceCheck = false;       // answers 0x04/0x81 when force quiescence is turned on
    // Firmware download: the bytes received by WRITE BUFFER mode 5 at their offsets (gaps are
    // zero), checked and activated by the closing empty WRITE BUFFER; then the controller
    // resets and answers nothing until resetUntil on the host's clock (resetSeconds later).
    std::vector<std::uint8_t> staging;
    int resetSeconds = 30;
    std::int64_t resetUntil = 0;

    bool operator==(const ControllerModel&) const = default;
};

struct LunModel {
    bool exists = false;
    int owner = 0;  // controller index, 0 A, 1 B
    std::uint32_t blocks = 0;
    std::uint32_t blockLength = 512;
    std::uint32_t segmentBlocks = 128;
    int group = 0;
    bool writeCache = true;
    bool readAhead = true;
    bool cacheMirror = true;
    bool cacheWithoutBattery = false;  // keeps caching writes while the battery is down
    int state = 0;     // the LUN status byte of page 0x2B: 0x00 optimal, 0x01 degraded, ...
    int progress = 0;  // reconstruction or modification progress, percent
    int rebuildDelay = 4;        // reconstruction rate: delay and amount in blocks
    int rebuildAmount = 1024;
    int formatSeconds = 0;       // how long a FORMAT UNIT of the LUN runs on the host's clock
    std::int64_t formatEnds = 0; // while a format runs: when it ends; 0 none runs

    bool operator==(const LunModel&) const = default;
};

// LUN status bytes of page 0x2B that the array sets itself.
inline constexpr int kLunOptimal = 0x00;
inline constexpr int kLunFormatting = 0x03;
inline constexpr int kLunModifying = 0x60;

struct DriveLocation {
    int channel = 0;  // 1-15
    int id = 0;       // 0-15
    bool operator==(const DriveLocation&) const = default;
};

struct DriveModel {
    DriveLocation where;
    std::string vendor = "SEAGULL";
    std::string product = "ST19171W";
    std::string revision = "0024";
    std::string serial;
    std::uint32_t blocks = 17773524;
    std::uint32_t blockLength = 512;
    int state = 0;        // the drive's state byte of page 0x2A: 0x00 optimal, 0x03 failed, ...
    std::string driveId;  // identifier of vital product data page 0xC1; empty: no such page
    int idLength = 16;    // the page length (byte 3) of page 0xC1
    bool answersInquiry = true;  // false: every INQUIRY the drive is sent fails
    // A replaced drive whose group is being rebuilt: the rebuild takes this many seconds of the
    // host's clock (0: none runs) from the moment the array first sees it (started, seconds since
    // the epoch; 0 until then). While it runs the drive shows its state byte and the LUNs of its
    // group reconstruct with progress; then the drive and those LUNs are optimal.
    int rebuildSeconds = 0;
    std::int64_t rebuildStarted = 0;

    bool operator==(const DriveModel&) const = default;
};

// A hot spare: standing by, or standing in for a drive of a group.
struct SpareModel {
    DriveLocation where;
    bool inUse = false;
    DriveLocation replacing;

    bool operator==(const SpareModel&) const = default;
};

// Component types of the component status page 0x2D.
enum ComponentType {
    kComponentUps = 0,
    kComponentFan = 1,
    kComponentPower = 2,
    kComponentBattery = 3,
    kComponentTemperature = 4,
    kComponentEsm = 5,
};

// One component of the enclosure as page 0x2D reports it: its type and status nibbles; a
// component of one controller (a cache battery) shows only in that controller's page. Its
// enclosure services element status follows from the type and status (OK, critical or
// noncritical) unless `sesStatus` gives the element's status byte itself (such as 5, not
// installed).
struct ComponentModel {
    int type = kComponentFan;
    int status = 0;       // 0 OK; what other values mean depends on the type
    int controller = -1;  // -1: the enclosure's, seen through both controllers
    int sesStatus = -1;   // -1: follows from type and status

    bool operator==(const ComponentModel&) const = default;
};

// The enclosure services (SES) view of the module, shared by both controllers: the controller
// tray (subenclosure 0) holds the enclosure components of page 0x2D, and each SCSI id the drives
// use makes a drive tray (subenclosures 1, 2, ...) with a slot per channel and one ESM. What is
// kept here is only what cannot be derived: the generation code, the tray numbers, the identify
// indicators that are on, and the settings that make the pages change or break.
struct SesModel {
    std::uint32_t generation = 1;
    // Reads of the page after which the generation code moves on (1: page 0x01, so page 0x02
    // differs; 2: page 0x02, so page 0xA0 differs), for this many reads (-1: always).
    int churn = 0;
    int churnPage = 1;
    std::vector<int> trays;            // tray numbers of the drive trays in order; missing: its index + 1
    std::vector<DriveLocation> identify;  // drive slots whose identify indicator is on
    bool mapListed = true;             // page 0xA0 listed by page 0x00 (and answered)
    bool mapFlag = true;               // page 0xA0 byte 1 bit 7
    bool esmInControllerTray = false;  // an ESM element (and tray-map entry) in subenclosure 0
    // A count past the page's length: "config" (page 0x01 claims one type header more than it
    // holds), "status" (page 0x02's length leaves out its last element); empty: none.
    std::string overrun;

    bool operator==(const SesModel&) const = default;
};

// Kinds of a timed modification of a drive group, as page 0x2B byte 34 bits 4-6 report them.
inline constexpr int kModifyNone = 0;
inline constexpr int kModifyExpansion = 2;      // further drives join the group
inline constexpr int kModifyRaidMigration = 3;  // the group changes its RAID level
inline constexpr int kModifySegmentSize = 4;    // a LUN of the group changes its segment size

// A modification of a drive group that runs on the host's clock while the group's LUNs stay on
// line, and what the group becomes when it ends.
struct ModificationModel {
    int kind = kModifyNone;
    // Host clock (seconds since the epoch) when it began; 0 for a described one until the first
    // command sees it.
    std::int64_t started = 0;
    std::vector<DriveLocation> drives;   // expansion: the group's whole drive list afterwards
    int raidLevel = -1;                  // RAID-level migration: the new level
    int lun = -1;                        // segment-size change: the LUN whose size changes
    std::uint32_t segmentBlocks = 0;     // segment-size change: its new segment size

    bool operator==(const ModificationModel&) const = default;
};

struct GroupModel {
    int number = 0;
    int raidLevel = 5;
    std::vector<DriveLocation> drives;
    int modifySeconds = 60;  // how long a modification of the group runs on the host's clock
    ModificationModel modification;

    bool operator==(const GroupModel&) const = default;
};

enum class FaultKind {
    Check,     // CHECK CONDITION with the fault's sense data
    Conflict,  // RESERVATION CONFLICT
    NoSense,   // fails with BUSY status and no sense data
    Gone,      // the controller does not answer: the request itself fails
    Header,    // the reply is cut to its header
    NoPage,    // the page is missing from the all-pages reply
    NoBuffer,  // the buffer does not exist (CHECK CONDITION, ILLEGAL REQUEST 0x24/0x00)
    Open,      // an open of a node fails with the fault's error number
    Length,    // the mode data length of a MODE SENSE reply claims the fault's length
    Recovered, // carried out, then CHECK CONDITION, RECOVERED ERROR with the fault's ASC/ASCQ
};

// A fault armed for the next `times` matching commands (or opens); -1 in a match field matches
// anything, `times` -1 never runs out.
struct FaultModel {
    FaultKind kind = FaultKind::Check;
    std::string host;  // host root; empty matches every host
    int controller = -1;
    int lun = -1;
    int opcode = -1;
    int page = -1;
    int times = 1;
    // CHECK CONDITION: the sense bytes (fixed format); made from key, ASC and ASCQ unless given.
    std::uint8_t key = 0x06;
    std::uint8_t asc = 0x29;
    std::uint8_t ascq = 0x00;
    std::vector<std::uint8_t> sense;  // empty: generated
    int openErrno = 0;                 // Open
    int length = 0xFFFF;               // Length: the mode data length claimed

    bool operator==(const FaultModel&) const = default;
};

struct ArrayModel {
    std::array<ControllerModel, 2> controllers;
    std::array<LunModel, kArrayLuns> luns;
    std::vector<DriveModel> drives;
    std::vector<GroupModel> groups;
    std::vector<SpareModel> spares;
    std::vector<ComponentModel> components;
    SesModel ses;
    bool labelBuffer = true;  // false: the controllers have no buffer 0xEF
    // The entry of page 0x3A where the array ends its list of hot spares with the drive byte 1,
    // the page's count still counting every spare; -1: the list holds every spare.
    int spareListEnd = -1;
    std::array<std::uint8_t, kLabelBytes> label{};
    std::vector<FaultModel> faults;
    // Commands carried out so far. The store keeps the count beside the state, not in it, so that
    // a command that changes nothing leaves the state file as it is.
    std::uint64_t sequence = 0;

    const DriveModel* FindDrive(DriveLocation where) const;
    const SpareModel* FindSpare(DriveLocation where) const;
    const GroupModel* FindGroup(int number) const;
    const GroupModel* GroupOfDrive(DriveLocation where) const;
    GroupModel* FindGroup(int number);
    int OtherController(int index) const { return index ^ 1; }

    bool operator==(const ArrayModel&) const = default;
};

// The settings a description gave each controller by name; what it left out gets a default made
// from the array's name and the other controller's presence.
using GivenControllerSettings = std::array<std::set<std::string>, 2>;

// Fills in what a description left out (identifiers, serial numbers, the pair and mode of a lone
// controller, drive serial numbers) and checks that the whole model is consistent; false with a
// reason otherwise.
bool CompleteArrayModel(ArrayModel& m, const std::string& arrayName,
                        const GivenControllerSettings& given, std::string* error);

// Whether a timed state of the array (a controller's reset, a rebuild, a drive group's
// modification, a pending revive, a format) that began at `started` on the clock of the host that
// set it and runs `seconds` still runs at `now` on the clock of the host that asks. It lasts at
// most its seconds on the asker's clock: one that began ahead of that clock was set on a clock
// ahead of it (another host's, or this host's before its clock started again from the real time
// past its limit), and is over. Overflow-free for every `now` while `started` and `seconds` are
// what a description can give.
bool TimedStateRuns(std::int64_t started, std::int64_t seconds, std::int64_t now);

// The Advance functions below move the array's timed states on to the asker's time `now`
// (seconds since the epoch) and finish each one that is over by TimedStateRuns, so that once a
// command has seen it over it stays over for every host and process, whatever their clocks say.

// Moves every running rebuild on; one described without its start begins at `now`.
void AdvanceRebuilds(ArrayModel& m, std::int64_t now);
// A format that is over leaves the LUN optimal; one still running shows how far it got.
void AdvanceFormats(ArrayModel& m, std::int64_t now);
// Whether a drive group may begin a modification: none runs on it and every LUN of it is
// optimal.
bool CanModifyGroup(const ArrayModel& m, const GroupModel& g);
// Whether a drive is taken by a modification that runs (a drive an expansion adds).
bool ReservedByModification(const ArrayModel& m, DriveLocation where);
// Begins a modification of group g at the host's time `now` (the caller has checked that it may
// begin): the group's LUNs read "modifying" (0x60) until it ends; a group whose modification
// time is 0 takes the change at once.
void StartModification(ArrayModel& m, GroupModel& g, ModificationModel change, std::int64_t now);
// Moves every running modification on: the group's LUNs show how far it has come, and one that
// is over leaves the group changed and its LUNs optimal. One described without its start begins
// at `now`.
void AdvanceModifications(ArrayModel& m, std::int64_t now);
// Progress of a running modification of g at `now`, percent 0-99.
int ModificationProgress(const GroupModel& g, std::int64_t now);

// Brings back a failed controller whose pending revive is over: it answers again as the passive
// controller of an active/passive pair. One whose revive seconds are `never` stays failed.
void AdvanceRevivals(ArrayModel& m, std::int64_t now);
// Whether the controller is resetting after a firmware download at this time (array_firmware.cpp).
bool Resetting(const ControllerModel& c, std::int64_t now);

// The fixed-format sense data a CHECK CONDITION fault returns.
std::array<std::uint8_t, kSenseBytes> FaultSense(const FaultModel& fault);
std::array<std::uint8_t, kSenseBytes> MakeSense(std::uint8_t key, std::uint8_t asc,
                                                std::uint8_t ascq);

}  // namespace standin
