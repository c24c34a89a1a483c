// The master module file: the host's persistent memory of the module registry, one text line per
// module with 11 "~"-separated fields (module name, controller A's identifier and LUNs, controller
// B's identifier and LUNs, module number, flags, comment, the controllers' device names, and an
// empty last field). Every process of the host shares the file; each access holds its exclusive
// lock ("/etc/raid/locks/<file name>.lock").
//
// Built so far: the readers (the whole file into the registry, and one record at a time for the
// controller discovery) with the line check and the field splitter they use.
#pragma once

#include "corelib/status.h"
#include "solLib/controllerlist.h"

#include <cstdint>

// Size of the line and work buffers of the readers: a line holds at most 1023 characters before
// its newline.
inline constexpr std::uint16_t kMasterLineSize = 1024;
// Size of the device-name outputs of ReadModuleRecord.
inline constexpr std::uint16_t kMasterDeviceNameSize = 256;

// Flags of SplitRecordFields.
inline constexpr std::uint32_t kSplitJoinSeparators = 1;  // a run of separators counts as one
inline constexpr std::uint32_t kSplitTrimTrailing = 2;    // trailing white space removed
inline constexpr std::uint32_t kSplitDropBlank = 4;       // blank fields neither stored nor counted

// 1 when the line (a buffer of kMasterLineSize bytes) has a newline within its first 1024 bytes
// and exactly 10 "~" before it.
int SanityCheck(const char* line);

// Splits text at the separator into the work buffer: fields[i] points at field i, or is null for
// a blank field. count receives the number of fields found (also when more than max). 0; 2 for
// invalid arguments or a text that does not fit the work buffer; 3 when there are more fields
// than max (those beyond it are not stored).
Status SplitRecordFields(std::uint32_t flags, const char* text, char separator, char** fields,
                         std::uint16_t* count, std::uint16_t max, char* work,
                         std::uint16_t workSize);

// Fills a and b (name and LUN mask) and the two device names (kMasterDeviceNameSize bytes each,
// may be null) from record n (0 = first line). The outputs are cleared first. 0; 8 when the file
// has fewer than n + 1 lines; 2 for a missing file, a lock not obtained, a malformed line or a
// blank controller A; 3 from the splitter.
Status ReadModuleRecord(std::uint16_t n, ArrayListEntry* a, ArrayListEntry* b, char* deviceA,
                        char* deviceB);

// Loads the file into the registry tables from position 0 and sets the module count. 0; 2 for a
// missing file, a lock not obtained or a malformed line (the count then stays as it was); 3 from
// the splitter.
Status ReadMasterFile();
