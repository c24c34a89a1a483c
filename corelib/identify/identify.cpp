#include "corelib/identify/identify.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/base/scsi.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/info/drive.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/info/module.h"
#include "corelib/info/ses.h"
#include "corelib/names.h"
#include "corelib/scsiname.h"
#include "platform/os.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::uint16_t kNoLun = 0xFFFF;  // LUN -1 of LogIoError: the name tells
// A drive identify keeps the drive's device open from one pass to the next and never takes an
// answer from the cache; its last VERIFY lets the device be closed.
constexpr std::uint32_t kDriveVerifyFlags = kScsiNoCache | kScsiKeepOpen;
constexpr std::uint32_t kClosingVerifyFlags = kScsiNoCache | kScsiAllowClose;
constexpr std::uint16_t kLocations = 256;

// Stores the callback and strips every suffix from the name, as each identify does on entry.
Status Enter(const char* name, IdentifyStopCallback stop, char (&module)[kDeviceNameSize]) {
    IdentifyProcessState().IdentifyInterfaceCB = stop;
    return StripDeviceName(module, name, kStripAll);
}

// Whether the caller's callback asks to stop now.
bool StopAsked() {
    const IdentifyStopCallback stop = IdentifyProcessState().IdentifyInterfaceCB;
    return stop != nullptr && stop() == 1;
}

std::string DriveName(const char* module, int location) {
    return std::string(module) + "%" + std::to_string(location);
}

// A drive in a state that an identify may keep busy.
bool Identifiable(const ComponentRecord& drive) {
    return drive.state == kDriveOptimal || drive.state == kDriveReplaced;
}

// One VERIFY of a drive identify. A failed one is followed by a VERIFY that closes the drive's
// device, then reported with its own status and sense data, and returned.
Status VerifyDrive(const std::string& name, std::uint32_t flags) {
    std::uint8_t sense[kSenseLength] = {};
    const Status st = SCSI_Verify(name.c_str(), flags, sense, 0, kIdentifyDriveBlocks, 0);
    if (st == kOk) return kOk;
    if (flags != kClosingVerifyFlags) {
        std::uint8_t closingSense[kSenseLength] = {};
        SCSI_Verify(name.c_str(), kClosingVerifyFlags, closingSense, 0, kIdentifyDriveBlocks, 0);
    }
    LogIoError("SCSI_Verify", name.c_str(), kNoLun, st, sense);
    return st;
}

// Ends a drive identify that stops on a drive it cannot read or may not keep busy: the device
// an earlier VERIFY kept open (and, on the safe pass-through road, the LUN lock it holds) is
// closed by one more VERIFY of the last drive addressed before the status is returned.
Status EndEarly(const char* module, const std::string& current, Status status) {
    if (current != module) {
        std::uint8_t sense[kSenseLength] = {};
        SCSI_Verify(current.c_str(), kClosingVerifyFlags, sense, 0, kIdentifyDriveBlocks, 0);
    }
    return status;
}

// The passes of a drive identify over the locations of `drives`, until the callback stops them.
// The module identify (`skipBad`) reads the drives with detail and passes over a drive it may not
// keep busy, without calling the callback for its location; the others end with kFailure there.
Status DrivePasses(const char* module, const std::uint16_t* drives, bool skipBad) {
    std::string current = module;
    for (;;) {
        for (std::uint16_t location = 0; location < kLocations; ++location) {
            if (wGetBitsInSet(drives, 1, location)) {
                ComponentRecord drive;
                if (Status st = DriveInfo(&drive, module, location, skipBad ? 1 : 0); st != kOk)
                    return EndEarly(module, current, st);
                if (!Identifiable(drive)) {
                    if (skipBad) continue;
                    return EndEarly(module, current, kFailure);
                }
                const std::string name = DriveName(module, location);
                if (Status st = VerifyDrive(name, kDriveVerifyFlags); st != kOk) return st;
                current = name;
            }
            if (StopAsked()) return VerifyDrive(current, kClosingVerifyFlags);
        }
    }
}

// The verification length of a LUN identify: the LUN's stripe over its data drives (n drives,
// segment s blocks): RAID 1 (n / 2) x s, RAID 3 and 5 (n - 1) x s, other levels n x s; the
// command carries its low 16 bits.
std::uint16_t StripeBlocks(std::uint16_t raidLevel, std::uint32_t n, std::uint32_t segment) {
    std::uint32_t dataDrives = n;
    if (raidLevel == 1) dataDrives = n / 2;
    if (raidLevel == 3 || raidLevel == 5) dataDrives = n > 0 ? n - 1 : 0;
    return static_cast<std::uint16_t>(dataDrives * segment);
}

// The record of a module in the module list (kNoSuchEntity when it is not there), for its drive
// set.
Status ModuleRecord(const char* module, ComponentRecord* record) {
    const std::int16_t position = GetModuleNumber(module);
    if (position < 0) return kNoSuchEntity;
    return ModuleInfo(record, static_cast<std::uint16_t>(position), 1);
}

// Each dispatched call chooses the module's family row afresh.
Status PingDrives(const char* module, std::uint16_t* drives, IdentifyStopCallback stop) {
    return CallFamilySlot(module, &RaidSwitchRow::pingIndividualDrives, module, drives, stop);
}

}  // namespace

IdentifyState& IdentifyProcessState() {
    static IdentifyState state;
    return state;
}

void ResetIdentifyState() { IdentifyProcessState().IdentifyInterfaceCB = nullptr; }

Status T7_PingIndividualDrives(const char* name, std::uint16_t* drives, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    if (drives == nullptr) return kFailure;
    return DrivePasses(module, drives, false);
}

Status T7_ModuleIdentify(const char* name, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    ComponentRecord record;
    if (Status st = ModuleRecord(module, &record); st != kOk) return st;
    return DrivePasses(module, record.contains.drives, true);
}

Status T7_LunIdentify(const char* name, std::uint16_t lun, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    ComponentRecord unit;
    if (Status st = UnitInfo(&unit, module, lun, 1); st != kOk) return st;
    std::uint32_t count = 0;
    for (std::uint16_t location = 0; location < kLocations; ++location) {
        if (!wGetBitsInSet(unit.contains.drives, 1, location)) continue;
        ComponentRecord drive;
        if (Status st = DriveInfo(&drive, module, location, 0); st != kOk) return st;
        if (!Identifiable(drive)) return kFailure;
        ++count;
    }
    const LunParms& parms = unit.parms.lun;
    const std::uint16_t blocks = StripeBlocks(parms.raidLevel, count, parms.segmentSize);
    // A redundant LUN in its Optimal state is verified with the vendor bit set.
    const int vendorFlag = parms.raidLevel != 0 && unit.state == kLunStateOptimal ? 1 : 0;
    const std::string lunName = std::string(module) + ":" + std::to_string(lun);
    // RAID levels 0 to 2 are verified twice per cycle, the others once.
    const int perCycle = parms.raidLevel < 3 ? 2 : 1;
    for (;;) {
        for (int i = 0; i < perCycle; ++i) {
            std::uint8_t sense[kSenseLength] = {};
            const Status st = SCSI_Verify(lunName.c_str(), 0, sense, 0, blocks, vendorFlag);
            if (st != kOk) {
                LogIoError("SCSI_Verify", lunName.c_str(), kNoLun, st, sense);
                return st;
            }
        }
        if (StopAsked()) return kOk;
        os::Sleep(kIdentifyLunPauseSeconds);
    }
}

Status IdentifyGroupRecord(const char* module, const ComponentRecord& group,
                           IdentifyStopCallback stop) {
    std::uint16_t drives[kDriveSetWords] = {};
    std::copy(group.contains.drives, group.contains.drives + kDriveSetWords, drives);
    if (group.parms.group.groupKind != kGroupAssigned)
        return PingDrives(module, drives, stop);
    int first = -1;
    for (int lun = 0; lun < 32 && first < 0; ++lun)
        if ((group.contains.luns >> lun) & 1u) first = lun;
    if (first < 0) return kNoSuchEntity;
    if (CallFamilySlot(module, &RaidSwitchRow::lunIdentify, module,
                       static_cast<std::uint16_t>(first), stop) == kOk)
        return kOk;
    return PingDrives(module, drives, stop);
}

Status T7_GroupIdentify(const char* module, std::uint16_t group, IdentifyStopCallback stop) {
    ComponentRecord record;
    if (Status st = GroupInfo(&record, module, group, 1); st != kOk) return st;
    return IdentifyGroupRecord(module, record, stop);
}

Status T8_PingIndividualDrives(const char* name, std::uint16_t* drives, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    if (Status st = DriveListIdentify(module, drives, 1); st != kOk) return st;
    // The indicators stay on, without any command, until the callback ends the identify.
    while (!StopAsked()) {
    }
    return DriveListIdentify(module, drives, 0);
}

Status T8_LunIdentify(const char* name, std::uint16_t lun, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    ComponentRecord unit;
    if (Status st = UnitInfo(&unit, module, lun, 1); st != kOk) return st;
    return PingDrives(module, unit.contains.drives, stop);
}

Status T8_GroupIdentify(const char* name, std::uint16_t group, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    ComponentRecord record;
    if (Status st = GroupInfo(&record, module, group, 1); st != kOk) return st;
    return PingDrives(module, record.contains.drives, stop);
}

Status T8_ModuleIdentify(const char* name, IdentifyStopCallback stop) {
    char module[kDeviceNameSize] = {};
    if (Status st = Enter(name, stop, module); st != kOk) return st;
    ComponentRecord record;
    if (Status st = ModuleRecord(module, &record); st != kOk) return st;
    return PingDrives(module, record.contains.drives, stop);
}
