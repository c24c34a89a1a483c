// Physical identification: singles out drives (a set of drives, the drives of a LUN or of a drive
// group, or every drive of a module) until the caller's stop callback says to stop. Two model
// families do it their own way, reached through slots 5 to 8 of RaidSwitch:
// - the T7_ operations keep the drives busy: a VERIFY of 1000 blocks to each drive in turn, or
//   VERIFY commands of the LUN's stripe to a LUN once a second;
// - the T8_ operations (the P family) switch the drives' identify indicators on in the
//   enclosure services pages, wait for the callback and switch them off again.
//
// The callback is called between commands: after every drive location of a drive pass, after
// every cycle of a LUN identify, and continuously while the T8_ indicators are on. A return of 1
// ends the identify. Without a callback an identify ends only by a failing command.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"
#include "corelib/modelswitch.h"

#include <cstdint>

// Blocks of each VERIFY a drive identify sends, from block 0 (its closing VERIFY included).
inline constexpr std::uint16_t kIdentifyDriveBlocks = 1000;
// Seconds between two cycles of a LUN identify.
inline constexpr unsigned kIdentifyLunPauseSeconds = 1;

// The process-wide stop callback: every identify operation stores its callback argument here on
// entry, and the loops call it from here. Kept in the area's state record, so that a program's
// own function of the same name does not meet it at link time. Every look at it is a volatile
// read: without a callback a loop that waits for one keeps looking for ever, as it must.
struct IdentifyState {
    IdentifyStopCallback volatile IdentifyInterfaceCB = nullptr;
};
IdentifyState& IdentifyProcessState();
void ResetIdentifyState();

// Slot 5. Passes over the drive locations 0-255 for ever: each drive of `drives` (16 words: word =
// SCSI id, bit = channel) must be Optimal or Replaced (else kFailure, before anything is sent to
// it) and gets a VERIFY; the callback follows every location. When it returns 1, one more VERIFY
// to the last drive addressed (the module when none was) closes the drive's device, and the result
// is kOk or that VERIFY's failure. Failures of DriveInfo and of the VERIFY commands are returned;
// a failed VERIFY is reported through LogIoError.
Status T7_PingIndividualDrives(const char* module, std::uint16_t* drives, IdentifyStopCallback stop);
// Slot 6. Checks the LUN's drives as above (kFailure for one in a bad state), then sends VERIFY
// commands of the LUN's stripe to the LUN (two per cycle for RAID levels 0-2, one otherwise, with
// the vendor bit when the LUN is redundant and Optimal), calls the callback after each cycle (1:
// kOk) and waits 1 second before the next. Failures of UnitInfo, DriveInfo and the VERIFY are
// returned.
Status T7_LunIdentify(const char* module, std::uint16_t lun, IdentifyStopCallback stop);
// Slot 7. A pseudo-group's drives through slot 5; an assigned group through slot 6 with its first
// LUN, and when that does not end with kOk, through slot 5 with its drives. kNoSuchEntity for an
// assigned group without LUNs; the failure of GroupInfo.
Status T7_GroupIdentify(const char* module, std::uint16_t group, IdentifyStopCallback stop);
// Slot 8. As T7_PingIndividualDrives over every drive of the module, passing over drives that are
// neither Optimal nor Replaced (without a callback for their location). kNoSuchEntity when the
// module is not in the module list; the failure of ModuleInfo.
Status T7_ModuleIdentify(const char* module, IdentifyStopCallback stop);

// Slot 5 of the P family: switches the identify indicators of the drives on, calls the callback
// without pause until it returns 1, and switches them off; the status of switching them off, or
// of switching them on when that fails.
Status T8_PingIndividualDrives(const char* module, std::uint16_t* drives, IdentifyStopCallback stop);
// Slots 6, 7 and 8 of the P family: slot 5 of the module's family with the drives of the LUN, of
// the group, or of the module (kNoSuchEntity when it is not in the module list); query failures
// are returned.
Status T8_LunIdentify(const char* module, std::uint16_t lun, IdentifyStopCallback stop);
Status T8_GroupIdentify(const char* module, std::uint16_t group, IdentifyStopCallback stop);
Status T8_ModuleIdentify(const char* module, IdentifyStopCallback stop);

// What T7_GroupIdentify does once it has the group's record.
Status IdentifyGroupRecord(const char* module, const ComponentRecord& group,
                           IdentifyStopCallback stop);
