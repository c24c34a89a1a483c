// Controller information: the record of controller A or B of a module (whether it answers and in
// which mode it works, the LUNs, drive groups and drives it serves, and for a controller the
// registry counts as active its identity, versions, serial number and host-interface
// parameters), and the small questions about a controller around it.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <cstddef>
#include <cstdint>

// Controller modes (HostIntfParms::mode).
inline constexpr std::uint32_t kModeActive = 0;        // the alternate is passive
inline constexpr std::uint32_t kModePassive = 1;
inline constexpr std::uint32_t kModeBothActive = 2;
inline constexpr std::uint32_t kModeOffLine = 3;
inline constexpr std::uint32_t kModeUndetermined = 4;
// Controller states (ComponentRecord::state).
inline constexpr std::uint32_t kControllerWorks = 0;
inline constexpr std::uint32_t kControllerDead = 1;

// Verdicts of CheckControllerPresence.
inline constexpr Status kPresenceBothActive = 65;
inline constexpr Status kPresenceAlternateSeen = 66;
inline constexpr Status kPresenceOther = 67;

// Fills the record of controller `index` (0 A, 1 B) of the module a name belongs to. kNoSuchEntity
// for an index above 1 or a module not in the module list; kModuleLocked when the controller has
// no usable LUN; kNoMemory without memory for the group table; a failing callee's status
// otherwise. A controller that does not answer is described through its alternate; `detail` is not
// looked at.
Status ControllerInfo(ComponentRecord* record, const char* name, std::uint16_t index,
                      std::uint32_t detail);

// The host-interface fields of a controller's record, by the kind of interface its module has.
Status GetHostIntfParms(const char* controller, HostIntfParms* part);
Status GetParScsiHostIntfParms();
Status GetUnknownHostIntfParms();
// Fibre Channel: link speed and media class from page 0xC5, world-wide name, arbitrated loop
// address and port identifier from page 0xC7. kFailure when page 0xC7 has no Fibre Channel
// descriptor.
Status GetFcHostIntfParms(const char* controller, HostIntfParms* part);

// The loop ID (0-126) of an arbitrated loop physical address; 127 for a value that is none.
std::uint8_t ConvertALPAtoLoopId(std::uint8_t alpa);
// 1 when the controller lists page 0xC5 and it holds a PCI RAID descriptor; 0 otherwise.
int IsPCIRaid(const char* controller);
// 0 only for a PCI RAID controller whose page 0xC3 says it takes no firmware download; else 1.
int CtlrSupportsFwDownload(const char* controller);
// A verdict from page 0x2C of controller A, or of B when A does not answer: kPresenceBothActive,
// kPresenceAlternateSeen or kPresenceOther; kOk when neither answers; a failing callee's status.
Status CheckControllerPresence(const char* name);
// Reads page 0x2C of controller A up to five times, rescanning the controllers before each
// attempt and running the registration script before the fourth, with a 6-second wait after each
// failed attempt but the last. Always kOk.
Status PingController(const char* module);
// 1 when the record's controller is off line.
int ControllerIsFailed(const ComponentRecord* record);
// The display line of a controller name ("Controller A:  ID ( device )"), into `out` of `size`
// bytes. kFailure (with "Controller C:") for a name without ".a" or ".b"; kNoSuchEntity when the
// module's attributes cannot be read; the status of resolving the controller.
Status ControllerBuildName(const char* name, char* out, std::size_t size);
// The name without its LUN, controller-letter and drive suffixes and without what follows an at
// sign, and the decimal port after the at sign (0xFFFF when there is none). kFailure without a
// name.
Status SplitHostFromPort(const char* name, char* out, std::uint16_t* port);
