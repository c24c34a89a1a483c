// The master module file: the host's memory of the module registry, one text line per module,
// so that a module keeps its name and number from run to run and the library remembers modules
// whose controllers are not answering at the moment.
//
// A line holds 11 fields separated by "~": module name, controller A's identifier, its LUNs (each
// " %lx"), controller B's identifier, its LUNs, module number, flags (1 A active, 2 B active, 4
// independent controllers), comment, A's device name, B's device name, and an empty last field
// before the newline. Every process of the host shares the file; every access holds its lock
// (mnf.lock in "/etc/raid/locks"), and every rewrite goes through a temporary file and a rename.
#pragma once

#include "corelib/base/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>
#include <vector>

// Lines are read with a buffer of this size: a line and its newline fit in 1023 bytes.
inline constexpr std::uint16_t kMasterLineSize = 1024;
inline constexpr std::uint16_t kMasterFields = 11;
// Size of the device-name outputs of ReadModuleRecord.
inline constexpr std::uint16_t kMasterDeviceNameSize = 256;
// A LUN list holds at most 32 items (and one blank field the splitter may count).
inline constexpr std::uint16_t kLunListFields = 33;

// Flags of SplitRecordFields.
inline constexpr std::uint32_t kSplitJoinSeparators = 1;  // a run of separators counts as one
inline constexpr std::uint32_t kSplitTrimTrailing = 2;     // trailing white space is cut
inline constexpr std::uint32_t kSplitDropBlank = 4;        // blank fields are not counted

// Loads the file into the registry tables from position 0 and sets MasterCount. kOk; kFailure (no
// file, lock not obtained, a malformed line, a blank module name or number, flags that do not
// scan); kNoMemory (a LUN list of more than 33 items). On failure the tables are left as they
// were.
Status ReadMasterFile();
// Rewrites the whole file from the registry. kOk or kFailure.
Status WriteMasterFile();
// Line n of the file: both controllers (name and LUN mask) and their device names
// (kMasterDeviceNameSize bytes each, may be null). The outputs are cleared first. kOk;
// kNoSuchEntity for no such line; kFailure; a splitter code.
Status ReadModuleRecord(std::uint16_t n, ArrayListEntry* a, ArrayListEntry* b, char* sysA,
                        char* sysB);
// The controllers (name and LUN mask) of every line of the file, read in one pass under the
// file's lock: records[n] is what ReadModuleRecord(n, ...) gives. The reading stops before the
// first line ReadModuleRecord refuses. kOk when it reached the end of the file, else what
// ReadModuleRecord returns for that line (kFailure also when the file cannot be read).
struct ModuleControllers {
    ArrayListEntry a, b;
};
Status ReadModuleRecords(std::vector<ModuleControllers>* records);
// Rereads the comment of the module at `position` from the file. kOk or kFailure.
Status UpdateModuleComment(std::uint16_t position);
// Removes the module's line from the file and tells the failover side to forget the name. kOk or
// kFailure.
Status UnRegisterModule(const char* name);
// 1 when the line (a buffer of kMasterLineSize bytes) has a newline within its first 1024 bytes
// and exactly 10 "~" before it, else 0.
int SanityCheck(const char* line);
// Splits `text` at `separator` into `work` (of `size` bytes) and points fields[0..] at the fields,
// null for a blank one. `count` is the number of fields found, also when more than `max`. kOk;
// kFailure for invalid arguments or text too long for the work buffer; kNoMemory for more fields
// than `max`.
Status SplitRecordFields(std::uint32_t flags, const char* text, char separator, char** fields,
                         std::uint16_t* count, std::uint16_t max, char* work, std::uint16_t size);
