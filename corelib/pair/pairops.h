// Operations on a module's controller pair through the redundant-controller page 0x2C: read and
// write the page, make a controller active or passive or both active, fail a controller and
// revive it, move LUNs to a controller, and spread the drive groups over both controllers.
//
// Every write is a read-modify-write of the whole 114-byte page of one controller; the library
// takes no lock around it. The array carries the requests out: own mode 1 takes every LUN, 2
// asks for both controllers active, alternate mode 8 revives the alternate and 0x0C fails it, and
// an ownership entry 0x81 moves the LUN to the controller the page is sent to.
#pragma once

#include "corelib/base/status.h"
#include "corelib/names.h"
#include "corelib/registry.h"

#include <cstdint>

// Data bytes of the page besides those of corelib/registry.h.
inline constexpr std::size_t kPageRequestOffset = 46;
inline constexpr std::size_t kPageOptionsOffset = 47;
// Byte 46 of every mode or ownership request.
inline constexpr std::uint8_t kPageRequestFlag = 0x10;
inline constexpr std::uint8_t kForceQuiescenceBit = 0x02;  // in byte 47
inline constexpr std::uint8_t kClaimLun = 0x81;            // entry: move the LUN to this controller
// Mode requests: own mode (byte 43) and alternate mode (byte 45).
inline constexpr std::uint8_t kTakeAllLuns = 1;
inline constexpr std::uint8_t kBothActive = 2;
inline constexpr std::uint8_t kReviveAlternate = 8;
inline constexpr std::uint8_t kFailAlternate = 0x0C;
// The LUNs whose ownership is saved and restored, and the entries that exist.
inline constexpr int kSavedLuns = 32;

// Flags of UnFailController.
inline constexpr std::uint32_t kUnfailRestore = 1;   // restore the LUN distribution afterwards
inline constexpr std::uint32_t kUnfailNoPoll = 2;    // one wait instead of the polls

// Seconds UnFailController waits before each poll, and the polls it makes.
inline constexpr unsigned kRevivePollSeconds = 20;
inline constexpr int kRevivePolls = 4;

// The name of controller `index` (0 A, 1 B) of a module, into `out` (32 bytes); kFailure for
// another index.
inline Status PairControllerName(const char* module, std::uint16_t index, char* out) {
    return ModuleAddCtlLetter(module, static_cast<std::uint8_t>(index > 1 ? 2 : index), out);
}

// Reads page 0x2C of a controller or module (current values, never from the result cache). A
// failure is reported through LogIoError and returned.
Status GetPexaPage(const char* name, std::uint8_t* page);
// Writes the page back to a controller (data bytes 0-1 zero, byte 8 the page code without the
// PS bit). A failure is reported through LogIoError and returned.
Status PutPexaPage(const char* controller, std::uint8_t* page);

// Asks controller `index` for a mode: in its own mode byte when `own` is 1, else in its
// alternate's; mode 2 also re-claims every LUN the controller owns. kFailure when the page cannot
// be read; the status of the write.
Status ChangeMode(const char* module, std::uint16_t index, std::uint8_t mode, int own);
// Controller `index` takes every LUN and its alternate becomes passive.
Status MakeActive(const char* module, std::uint16_t index);
// The other controller takes every LUN, so controller `index` becomes passive.
Status MakePassive(const char* module, std::uint16_t index);
// Both controllers active, asked of controller A when its record is active and working, else of
// B when B's is; kNoSuchEntity when neither qualifies.
Status MakeDualActive(const char* module);
// Fails controller `index` through its alternate, which takes every LUN; the alternate's page is
// saved first for a later restore.
Status FailController(const char* module, std::uint16_t index);
// Controller `index` itself takes every LUN and fails its alternate, with force quiescence set.
Status ForceFailController(const char* module, std::uint16_t index);
// Revives controller `index` through its alternate and waits for it (see kUnfail...).
// kReviveFailed when it did not come back and was failed again (kDeviceFailure when that request
// answered kDeviceFailure); kRevivedWithoutAlternate when it came back reporting a pair without an
// alternate identifier.
Status UnFailController(const char* module, std::uint16_t index, std::uint32_t flags);
// Moves the listed LUNs (0-63) to controller `index`. kFailure for a LUN above 63.
Status AssignLuns(const char* module, std::uint16_t index, std::uint16_t count,
                  const std::uint16_t* luns);
// Makes both controllers active and gives the assigned drive groups, in increasing group
// number, to A, B, A, B ... (all LUNs of a group to one controller). kNoSuchEntity for a module
// that is not registered or has not two controllers.
Status BalanceLuns(const char* module);

// The controller whose page a restore writes: A when its record is active and working, else B.
// The status of ControllerInfo of A.
Status ChooseSurvivor(const char* module, std::uint16_t* index);
