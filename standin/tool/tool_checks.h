// What the commands of the stand-in tool check before they call the library, and how they word a
// status: the module a command names, the drive groups of a module, a file the library is to
// read, and "status N (meaning)" for every status the tool prints.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>
#include <string>

namespace standin_tool {

// "status 7 (device failure ...)": a status of the library with what it means. Every command
// prints a status through this, so that the same number always reads the same.
std::string StatusText(Status st);

// The forms in which a command names what it works on: a module (MODULE), one of its
// controllers (MODULE.a or MODULE.b), one of its LUNs (MODULE:LUN, LUN 0 to 63) or a drive
// (MODULE%LOCATION, LOCATION the SCSI id times 16 plus the channel, or CHANNEL:ID; channel 1 to
// 15, SCSI id 0 to 15).
enum class NameForm { kModule, kController, kLun, kDrive };

// A word of one of those forms, taken apart.
struct ModuleWord {
    std::string module;   // the module's name, without suffix
    int controller = -1;  // kController: 0 for A, 1 for B
    int lun = -1;         // kLun
    int location = -1;    // kDrive: SCSI id * 16 + channel
};

// Takes apart a word of the form the command takes. A module name is 1 to 31 bytes without
// ".", ":", "%" or a control character (the separators of the suffixes never occur in one); a
// word of another form, a malformed or missing suffix, and a LUN or location out of range are a
// usage error naming the word. Whether the module exists is OpenModule's question.
ModuleWord ParseModuleWord(NameForm form, const std::string& word);

// A drive location given as an operand of its own, in the forms MODULE%LOCATION takes: the SCSI
// id times 16 plus the channel, or CHANNEL:ID (decimal; channel 1 to 15, SCSI id 0 to 15); a
// usage error naming the word otherwise.
int LocationOperand(const std::string& word);

// The module a command names as a plain MODULE operand (a usage error otherwise, as above).
std::string ModuleOperand(const std::string& word);

// Makes the library work on the host ROOT (as OpenHost does) and checks that `module`, a module
// name without suffix, names a module of the host; stops the command with "no module MODULE on
// this host" otherwise, before any operation of the library sees the name. Returns the name.
std::string OpenModule(const std::string& root, const std::string& module);

// The drive groups of a module as the library numbers them, a line each with the number, the
// kind, the RAID level, the LUNs and the drives, after a heading line.
std::string GroupTable(const std::string& module);
// "[1,0] [2,0]" for the drives of a drive set (channel first, then SCSI id); "none" for none.
std::string DriveWords(const std::uint16_t* set);
// Stops the command unless the module has drive group `n`, showing the module's groups.
void RequireGroup(const std::string& module, std::uint16_t n);

// Stops the command when the file the library is to read (a path as the system sees it, on the
// current host) does not exist, is a directory, cannot be read or is empty; `what` names the file
// in the message ("the firmware file").
void RequireFileToRead(const std::string& what, const std::string& path);

}  // namespace standin_tool
