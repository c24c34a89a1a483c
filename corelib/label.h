// The module label (host store): 448 bytes in buffer 0xEF of an array's controllers that every
// host attached to the array shares: the module's name, its flags, two configuration-change time
// stamps and the home distribution of the LUNs between controller A and controller B.
//
// The label is shared without any lock, by every host on the array and every process of a host.
// Writes therefore send only the 4-byte words this process changed, and reads that must see other
// writers' changes bypass the per-process label cache. Labels are written by every host on the
// array: what they carry is outside input and is checked before the registry adopts it.
#pragma once

#include "corelib/base/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr std::size_t kLabelLength = 448;
inline constexpr std::uint8_t kLabelBufferId = 0xEF;
inline constexpr int kLabelBufferMode = 2;
// "oKvr" as a big-endian number.
inline constexpr std::uint32_t kLabelMagic = 0x6F4B7672;
inline constexpr std::uint16_t kLabelVersion = 1;
inline constexpr std::uint16_t kLabelHeaderLength = 60;

// Bits of the label's flags.
inline constexpr std::uint32_t kLabelIndependent = 1;  // the controllers are handled independently
inline constexpr std::uint32_t kLabelProtected = 2;    // no LUN distribution is saved, no clearing

// States of a label as CheckBufferState finds it.
inline constexpr std::uint32_t kLabelCurrent = 0;  // a label of version 1
inline constexpr std::uint32_t kLabelAbsent = 1;   // no label; a fresh header is in the cache
inline constexpr std::uint32_t kLabelOld = 2;      // version 0
inline constexpr std::uint32_t kLabelNewer = 3;    // a version above 1

// Flags of GetModuleLabel.
inline constexpr std::uint32_t kLabelReadController = 1;

// The label in host byte order, as callers of GetModuleLabel and SetModuleLabel handle it. On the
// controller the numbers are big-endian; EncodeLabel and DecodeLabel convert.
struct ModuleLabel {
    std::uint32_t magic = 0;
    std::uint16_t version = 0;
    std::uint16_t headerLength = 0;
    char name[32] = {};  // zero-terminated when the label is sound
    std::uint32_t flags = 0;
    std::uint32_t configChangeTime = 0;
    std::uint32_t lunAddTime = 0;
    std::uint32_t lunMaskA = 0;  // bit n: LUN n has controller A as its home
    std::uint32_t lunMaskB = 0;
    std::uint8_t rest[388] = {};  // carried unchanged
};
static_assert(sizeof(ModuleLabel) == kLabelLength);

// The label as the controller holds it (448 bytes, big-endian numbers), and back.
void EncodeLabel(const ModuleLabel& label, std::uint8_t* bytes);
void DecodeLabel(const std::uint8_t* bytes, ModuleLabel* label);

// One cached label per module name, in a list that lives for the process.
struct LabelCacheEntry {
    std::unique_ptr<LabelCacheEntry> next;
    char moduleName[32] = {};
    // As CheckBufferState last found it. It stays kLabelAbsent after a read that found no label
    // until a whole label is written, so that the next write creates the label whole.
    std::uint32_t labelState = kLabelCurrent;
    // The label as last read from or written to the controller, in the controller's byte order.
    std::uint8_t label[kLabelLength] = {};
};

// Forgets every cached label (a new process's state).
void ResetLabelState();

// The module's cache entry, found by exact name or created first in the list; null without memory.
LabelCacheEntry* LookForModule(const char* module);
// Forgets the cached label of a module name, after the module took another name: a later module
// of that name may stand for another array.
void ForgetModuleLabel(const char* module);
// The state of a label in controller byte order; state 1 also puts a fresh header into it.
std::uint32_t CheckBufferState(std::uint8_t* label);
// The label of the module a device name belongs to, in host order, and its state. Flags bit 0
// reads the controller even when a label is cached. kOk; kNoMemory; the name resolution's
// kNoSuchEntity or kFailure; the status of READ BUFFER.
Status GetModuleLabel(const char* name, std::uint32_t flags, ModuleLabel* out,
                      std::uint32_t* state);
// Writes a label (controller byte order) to the module's controller: the whole label when the
// controller holds none, otherwise only the words that differ from the cache. kOk or the status of
// WRITE BUFFER.
Status UpdateBuffer(const char* module, LabelCacheEntry* entry, const std::uint8_t* label);
// 1 when all 448 bytes are zero.
int EntireBufferBlank(const std::uint8_t* label);
// Writes the label of the module a device name belongs to. A name in the label that is not a
// valid module name is replaced, in the caller's label, by a generated one first.
Status SetModuleLabel(const char* name, ModuleLabel* label);
// kOk and paired 1 when both controllers carry no label, or labels whose names agree in their
// first 16 characters; paired 0 otherwise. The status of a failing open or read.
Status CheckHostStorePairing(const char* controller1, const char* controller2,
                             std::uint32_t* paired);
// Reconciles the registry entry of `module` with its label: an absent label is written, a
// label's name is adopted when it is valid and no other module bears it, and the
// independent-controller flag and the active flags follow the label.
void CheckHostStor(const char* module, std::int32_t unused = 0);
void CheckHostStorAllModules();
// Saves the module's LUN masks into its label, unless the module is no redundant pair, all its
// LUNs sit on one controller, the label is absent or protected.
void SaveLunDistToHostStor(const char* module);
void SaveLunDistAllModules(std::int32_t unused = 0);
// Overwrites the label with zero bytes unless it was just initialised or is protected.
Status ClearHostStor(const char* module);
