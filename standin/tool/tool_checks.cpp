/*
 * Checks the words, groups and files a command is given before the library acts on them, and words
 * the library's statuses and drive sets for output. A word passes through ParseModuleWord,
 * directly or by way of ModuleOperand and OpenModule, and comes back as separate fields or ends in
 * a UsageError; what is missing on the host ends in a CommandFailed instead. OpenModule opens the
 * host before it looks the module up, and the group functions put their questions to the library,
 * so they belong after it. RequireGroup hands GroupTable's text on with its error, and GroupTable
 * in turn words its rows with DriveWords and StatusText.
 */
#include "standin/tool/tool_checks.h"

#include "corelib/base/devnames.h"
#include "corelib/info/groups.h"
#include "corelib/info/module.h"
#include "corelib/names.h"
#include "platform/os.h"
#include "standin/emu/description_words.h"
#include "standin/tool/command_line.h"
#include "standin/tool/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace standin_tool {
namespace {

// What each status means, in the words the README's table of statuses uses.
const char* StatusMeaning(Status st) {
    // A null result is not an error: it tells StatusText to try the time-stamp path range and then
    // its general wording.
    switch (st) {
        case 0: return "success";
        case 2: return "general failure: not found, a bad or missing argument, or a file that is "
                       "missing, unreadable or malformed";
        case 3: return "no memory, or a full table";
        case 4: return "reservation conflict";
        case 5: return "device busy";
        case 6: return "CHECK CONDITION: the device answered with sense data";
        case 7: return "device failure without sense data, or a node or file that cannot be "
                       "opened, or a WRITE BUFFER that failed";
        case 8: return "no such name, module, controller, index or entry";
        case 9: return "a value was cut to fit";
        case 15: return "no memory for an open device";
        case 16: return "a lock file or the LUN-lock table cannot be opened";
        case 18: return "the LUN lock is held";
        case 19: return "no memory for a LUN lock";
        case 20: return "the LUN lock is not held by this process";
        case 21: return "the LUN-lock table was written incompletely";
        case 22: return "a LUN-lock kind other than 1 or 2";
        case 23: return "a LUN is locked by another process, or a wait for a lock gave up";
        case 24: return "stale virtual units were removed";
        case 26: return "firmware file read error, not S-record text, or an S-record checksum "
                        "error";
        case 28: return "a controller did not answer after the firmware download";
        case 30: return "module locked: other processes hold every LUN";
        case 31: return "the application lock is held by another process";
        case 32: return "the revived controller did not come back and was failed again";
        case 33: return "the LUN distribution was not restored";
        case 39: return "the safe pass-through LUN parameter is missing, unreadable or -1";
        case 40: return "the device of a drive command did not open";
        case 41: return "the parameter file cannot be opened";
        case 43: return "a MODE SENSE reply held only its header";
        case 44: return "another module already bears the name";
        case 50: return "a failed SCSI call that is not turned into an event";
        case 51: return "the module name is empty";
        case 52: return "the module name is only white space";
        case 53: return "the module name holds a character other than a letter, digit, blank, "
                        "\"-\" or \"_\"";
        case 54: return "the module name is the reserved name";
        case 55: return "a registered module bears the name";
        case 56: return "a listed controller bears the name";
        case 57: return "the module name is longer than 16 characters";
        case 64: return "the firmware download would be a destructive downgrade";
        case 65: return "firmware not accepted for the controller model";
        case 66: return "firmware accepted with a warning";
        case 67: return "verdict of the controller presence check";
        case 68: return "reset refused by the array (sense 0x91/0x50)";
        case 69: return "reconfiguration refused by the array (sense 0x91/0x51)";
        case 70: return "reconfiguration refused by the array (sense 0x8A/0x10)";
        case 71: return "the LUN's segment size is not on the size ladder";
        case 72: return "the event log is larger than Viewer_LogSize";
        case 73: return "no backup of the event log exists";
        case 74: return "a backup of the event log exists";
        case 75: return "a revived controller reports a pair without an alternate";
        case 76: return "segment-size change refused by the array (sense 0x91/0x53)";
        case 77: return "capacity expansion refused by the array (sense 0x26/0x00)";
        case 80: return "locking, exclusively opening or releasing a LUN failed while the LUNs "
                        "were secured";
        case 81: return "binary firmware image refused (sense 0x87/0x08)";
        case 82: return "binary firmware image refused (sense 0x87/0x00)";
        case 83: return "a LUN is being modified";
        // Named constants share the switch with plain numbers, so a constant whose value is
        // already listed above does not compile.
        case kTimestampFileError: return "the time-stamp ring file cannot be opened";
        case kNoHomeDirectory:
            return "System_VtHomeDirectory is missing or unreadable where a relative path needs it";
        case kDriverRequestFailed: return "a failover driver request failed";
        default: return nullptr;
    }
}

// The groups of a module are few: the unassigned drives, the hot spares and one per LUN at most.
constexpr std::uint16_t kMostGroups = 64;

}  // namespace

// "[1,0] [2,0]" for the drives of a set (channel first, then SCSI id); "none" for none.
std::string DriveWords(const std::uint16_t* set) {
    // The index into the set is the SCSI id and the bit number is the channel: set[0] == 0x0006
    // has bits 1 and 2 on and gives "[1,0] [2,0]". Bit 0 is not looked at, because channels start
    // at 1. The outer loop runs over ids, so drives come out ordered by id, then by channel.
    std::string out;
    for (int id = 0; id < 16; ++id)
        for (int channel = 1; channel < 16; ++channel)
            if (set[id] & (1u << channel))
                out += (out.empty() ? "[" : " [") + std::to_string(channel) + "," +
                       std::to_string(id) + "]";
    return out.empty() ? "none" : out;
}

// The number comes first in each wording, so a status without a known meaning can still be told
// from others: 4 gives "status 4 (reservation conflict)".
std::string StatusText(Status st) {
    std::string text = "status " + std::to_string(st) + " (";
    if (const char* meaning = StatusMeaning(st)) return text + meaning + ")";
    // Statuses above kTimestampPathBase carry a second status as their offset: base + 2 reads as
    // status 2 of the expansion. Both ends of the range are left out, so offsets 1 to 255 count.
    // StatusMeaning was asked first, so a value listed there keeps its own text.
    if (st > kTimestampPathBase && st < kTimestampPathBase + 0x100)
        return text + "the time-stamp path did not expand: status " +
               std::to_string(st - kTimestampPathBase) + " of the expansion)";
    return text + "a status without a meaning of its own)";
}

namespace {

// A drive location as MODULE%LOCATION gives it (the SCSI id times 16 plus the channel, or
// CHANNEL:ID, in decimal) as that number; -1 when it is none.
int LocationNumber(const std::string& where) {
    const auto location = standin::description::ParseLocation(where, true);
    // "1:1" is channel 1, id 1, hence 1 * 16 + 1 = 17, the same number the plain form "17" stands
    // for.
    return location ? location->id * 16 + location->channel : -1;
}

// Each character here ends the module name and begins a suffix. Adding one also bars it from
// module names, and the message for kModule has to name it too.
constexpr const char* kNameSeparators = ".:%";

}  // namespace

// Splits the word at its first separator, then lets the form decide which suffix it accepts. Only
// the field of the requested form is filled; the others keep their -1.
ModuleWord ParseModuleWord(NameForm form, const std::string& word) {
    ModuleWord parsed;
    const std::size_t cut = word.find_first_of(kNameSeparators);
    parsed.module = word.substr(0, cut);
    // The separator stays at the front of the suffix: "m1:0" becomes "m1" and ":0". A lone
    // trailing separator, as in "m1:", therefore still leaves a suffix and is refused as a plain
    // module name.
    const std::string suffix = cut == std::string::npos ? "" : word.substr(cut);
    bool controlCharacter = false;
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 names, do not turn
    // negative and pass for control characters.
    for (unsigned char c : parsed.module)
        if (c < 0x20 || c == 0x7F) controlCharacter = true;
    // The length counts bytes, not characters. The message for kModule spells the limit out as 31,
    // so it must change together with kDeviceNameSize.
    bool good = !parsed.module.empty() && parsed.module.size() < kDeviceNameSize &&
                !controlCharacter;
    const char* naming = "";
    switch (form) {
        case NameForm::kModule:
            good = good && suffix.empty();
            naming = "is not a module name: 1 to 31 bytes without \".\", \":\" or \"%\", "
                     "such as m1";
            break;
        case NameForm::kController:
            // The whole suffix is compared, case included: "m1.b" gives controller 1, while "m1.A"
            // and "m1.a:0" are refused.
            good = good && (suffix == ".a" || suffix == ".b");
            if (good) parsed.controller = suffix == ".a" ? 0 : 1;
            naming = "is not a controller: name one as MODULE.a or MODULE.b, such as m1.a";
            break;
        // The braces are needed: without them the jump to the next case label would pass the
        // initialisation of lun, which does not compile.
        case NameForm::kLun: {
            const auto lun = suffix.size() > 1 && suffix[0] == ':'
                                 ? standin::description::ParseDecimal(suffix.substr(1), 0, 63)
                                 : std::nullopt;
            good = good && lun;
            if (good) parsed.lun = *lun;
            naming = "is not a LUN: name one as MODULE:LUN with LUN 0 to 63, such as m1:0";
            break;
        }
        case NameForm::kDrive:
            good = good && suffix.size() > 1 && suffix[0] == '%';
            // A word already found bad skips the parsing and keeps location at -1, which the next
            // line refuses just like a location that could not be read.
            if (good) parsed.location = LocationNumber(suffix.substr(1));
            good = good && parsed.location >= 0;
            naming = "is not a drive: name one as MODULE%LOCATION (LOCATION the SCSI id 0 to 15 "
                     "times 16 plus the channel 1 to 15) or MODULE%CHANNEL:ID, such as m1%17 or "
                     "m1%1:1";
            break;
    }
    // One throw serves the four forms; each case has only set the verdict and the wording, so a
    // half-filled result is not returned.
    if (!good) throw UsageError("\"" + word + "\" " + naming);
    return parsed;
}

// Shares LocationNumber with the drive form of ParseModuleWord, so both places take the same
// spellings and give the same number.
int LocationOperand(const std::string& word) {
    const int location = LocationNumber(word);
    if (location < 0)
        throw UsageError("\"" + word + "\" is not a drive location: the SCSI id 0 to 15 times 16 "
                         "plus the channel 1 to 15, or CHANNEL:ID, such as 17 or 1:1");
    return location;
}

std::string ModuleOperand(const std::string& word) {
    return ParseModuleWord(NameForm::kModule, word).module;
}

std::string OpenModule(const std::string& root, const std::string& module) {
    // The library never sees a name with a suffix: the word is checked as a plain module name.
    const std::string name = ModuleOperand(module);
    // The word is checked before this call, so a malformed name is a usage error even when the
    // host cannot be opened. The lookup below has to follow it, since it asks about the modules of
    // the opened host.
    OpenHost(root);
    if (GetModuleNumber(name.c_str()) < 0)
        throw CommandFailed("no module " + name + " on this host");
    return name;
}

// Asks for group 0, 1, 2 and so on until the library knows no such number, so the numbers must run
// without a gap. A read failure becomes a line of the table instead of an exception, which lets
// RequireGroup still raise its own error with whatever could be listed.
std::string GroupTable(const std::string& module) {
    std::string out = "Drive groups of " + module +
                      " (the unassigned drives first, then the hot spares, then the assigned "
                      "groups by their lowest LUN):\n";
    for (std::uint16_t n = 0; n < kMostGroups; ++n) {
        ComponentRecord r;
        const Status st = GroupInfo(&r, module.c_str(), n, 0);
        if (st == kNoSuchEntity) {
            // Only a miss at number 0 means that there are no groups; at a later number it is the
            // normal end of the list.
            if (n == 0) out += "  none\n";
            break;
        }
        if (st != kOk) {
            out += "  the groups from number " + std::to_string(n) + " on cannot be read: " +
                   StatusText(st) + "\n";
            break;
        }
        // A kind that is neither unassigned nor hot spares is taken as assigned, and only then is
        // the RAID level shown.
        const GroupParms& p = r.parms.group;
        std::string kind = p.groupKind == kGroupUnassigned  ? "unassigned drives"
                           : p.groupKind == kGroupHotSpares ? "hot spares"
                                                            : "assigned, RAID " +
                                                                  std::to_string(p.raidLevel);
        std::string luns;
        for (int lun = 0; lun < 32; ++lun)
            if (r.contains.luns >> lun & 1u)
                luns.append(luns.empty() ? "" : ",").append(std::to_string(lun));
        if (!luns.empty()) kind += ", LUNs " + luns;
        char line[96];
        std::snprintf(line, sizeof line, "  %2u  %-28s drives ", static_cast<unsigned>(n),
                      kind.c_str());
        // The drives are joined on as a string instead of going through the fixed buffer, since a
        // set can name up to 16 * 15 = 240 of them.
        out += line + DriveWords(r.contains.drives) + "\n";
    }
    return out;
}

void RequireGroup(const std::string& module, std::uint16_t n) {
    ComponentRecord r;
    // Only kNoSuchEntity stops the command. Another failing status passes too, so a return from
    // here does not prove that the group's record could be read.
    if (GroupInfo(&r, module.c_str(), n, 0) != kNoSuchEntity) return;
    throw CommandFailed(module + " has no drive group " + std::to_string(n), GroupTable(module));
}

void RequireFileToRead(const std::string& what, const std::string& path) {
    struct stat st {};
    if (os::Stat(path, &st) != 0) {
        // ENOTDIR means that a part of the path before the last is not a directory, as in "a/b"
        // where "a" is a plain file; for the user the file is just as absent.
        if (errno == ENOENT || errno == ENOTDIR)
            throw CommandFailed(what + " " + path + " does not exist on this host");
        throw CommandFailed(what + " " + path + " cannot be read: " + std::strerror(errno));
    }
    // Asked before the access check, because a directory can be readable and would pass it.
    if (S_ISDIR(st.st_mode)) throw CommandFailed(what + " " + path + " is a directory");
    if (os::Access(path, R_OK) != 0)
        throw CommandFailed(what + " " + path + " cannot be read: " + std::strerror(errno));
    // Size 0 means empty only for a regular file; a pipe or a device may report 0 and still
    // deliver data, so those are let through.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        throw CommandFailed(what + " " + path + " is empty");
}

}  // namespace standin_tool
