/*
 * Turns the words of the command line into a call of one command function, and its outcome into an
 * exit status. RunWords answers help and version requests itself; otherwise it finds the command
 * in kCommands and calls it with the words after its name. Errors travel as exceptions: UsageError
 * ends in Misused with status 2, CommandFailed in Fail with status 1. The usage text is also the
 * source of each command's own help, cut out of it by its layout. RunCommand finally flushes
 * standard output and returns 1 if some of it was lost.
 */
#include "standin/tool/commands.h"

#include "platform/visible_text.h"
#include "standin/host/host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace standin_tool {
namespace {

// The prefix of the command being run ("host create: "), put before the line of a wrong usage.
std::string gCommandPrefix;

// One row of the command table. FindCommand compares group and verb with the first two words, and
// PrintCommandHelp uses the same pair to pick entries out of the usage text.
struct Command {
    const char* group;  // "host", or the command itself when it has no verb
    const char* verb;   // nullptr for a command of one word
    // Gets the words after the name, and returns the exit status. It may also throw UsageError or
    // CommandFailed, which RunWords turns into an error line and a status.
    int (*run)(const Words&);
};

// Searched from the top, and the first match wins. A row without a verb matches whatever follows
// its group, so where a group has both kinds the rows with verbs must come first: with {"lun",
// nullptr} above it, "lun delete" would run Lun with "delete" as its first operand. A new command
// also needs an entry in kUsage, or asking for its help prints the whole usage.
constexpr Command kCommands[] = {
    {"host", "create", HostCreate},
    {"host", "set", HostSet},
    {"host", "syslog", HostSysLog},
    {"pexa", "create", PexaCreate},
    {"pexa", "arm", PexaArm},
    {"pexa", "clear", PexaClear},
    {"pexa", "show", PexaShow},
    {"array", "create", ArrayCreate},
    {"array", "attach", ArrayAttach},
    {"array", "show", ArrayShow},
    {"array", "log", ArrayLog},
    {"array", "fault", ArrayFault},
    {"array", "drive", ArrayDrive},
    {"array", "list", ArrayList},
    {"scripts", nullptr, Scripts},
    {"events", nullptr, Events},
    {"discover", nullptr, Discover},
    {"modules", nullptr, Modules},
    {"controller", nullptr, Controller},
    {"lun", "delete", LunDelete},
    {"lun", "tune", LunTune},
    {"lun", "segment", LunSegment},
    {"lun", "segsizes", LunSegSizes},
    {"lun", nullptr, Lun},
    {"module", nullptr, Module},
    // Before "group ROOT MODULE N", which takes every other word after "group".
    {"group", "expand", GroupExpand},
    {"group", "migrate", GroupMigrate},
    {"group", "progress", GroupProgress},
    {"group", nullptr, Group},
    {"drive", nullptr, Drive},
    {"enclosure", nullptr, Enclosure},
    {"identify", nullptr, Identify},
    {"health", nullptr, Health},
    {"pair", nullptr, Pair},
    {"reset", nullptr, Reset},
    {"quiesce", nullptr, Quiesce},
    {"nvsram", nullptr, Nvsram},
    {"accept", nullptr, Accept},
    {"download", nullptr, Download},
    {"firmware", nullptr, Firmware},
    {"aen", nullptr, Aen},
    {"plan", nullptr, PlanGroups},
    {"validdrives", nullptr, ValidDrives},
    // Run by the stand-in scripts of a host, not by hand.
    {"script-record", nullptr, ScriptRecord},
    {"keep-event", nullptr, KeepEvent},
    {"register-nodes", nullptr, RegisterNodes},
};

// PrintCommandHelp reads this text by its layout, so the layout must be kept. An empty line ends a
// part; a line that starts without a blank belongs to a heading; two blanks and "standin " begin
// an entry; other indented lines continue the entry above them. A continuation line must therefore
// not start with exactly two blanks and "standin ", and an empty line inside an entry would cut
// off the rest of it.
constexpr const char* kUsage =
    "usage: standin COMMAND [OPERANDS] [OPTIONS]   (an option may be given as --opt VALUE or\n"
    "       --opt=VALUE, once unless its usage ends with \"...\"; --help or -h prints this,\n"
    "       COMMAND --help the help of one command, --version the version)\n"
    "\n"
    "Stand-in hosts (ROOT is the host's directory; every command but \"host create\" needs an\n"
    "existing host):\n"
    "  standin host create ROOT [--force] [--real-time] [--hostname NAME] [--no-home]\n"
    "                      [--no-params | --sparse-params] [--param KEY=VALUE]...\n"
    "        a new host; its parameter file holds every parameter the programs read unless\n"
    "        --sparse-params (only System_VtHomeDirectory and the --param ones); --force\n"
    "        re-creates an existing host as in an empty folder: every file under ROOT goes\n"
    "        (lock table, master module file, nodes, attachments, your own files); the arrays\n"
    "        are not touched (an image staged or a quiescence left on stays until\n"
    "        \"quiesce ... off\"); a folder that is no host, or that holds arrays, is refused,\n"
    "        and so is a host that a command or program still runs on (nothing is removed);\n"
    "        a --param must read back as given: no KEY that starts with \"#\", is given twice or\n"
    "        begins the key of an earlier line, no VALUE that starts with a blank, no line over\n"
    "        254 characters, and none with --no-params\n"
    "  standin host set ROOT KEY VALUE      one of the host's settings: virtual_time,\n"
    "                                       hostname_fails, sync_fails (0 or 1), hostname (a\n"
    "                                       host name: letters, digits, \"-\" and dots)\n"
    "  standin host syslog ROOT             the host's system log\n"
    "  standin scripts ROOT                 what the stand-in scripts received\n"
    "  standin events ROOT                  the event lines the notification script kept; the\n"
    "                                       script runs in the background, so the event of a\n"
    "                                       command just ended may show a moment later\n"
    "  standin discover ROOT                the controllers the library's scan finds\n"
    "  standin modules ROOT                 the modules the library's registry build makes\n"
    "  standin controller ROOT MODULE.a|b   the controller record the library fills\n"
    "  standin lun ROOT MODULE:LUN          the LUN record the library fills\n"
    "  standin lun delete ROOT MODULE LUN...   deletes LUNs of the module\n"
    "  standin lun tune ROOT MODULE LUN [--owner a|b|N] [--rate 0-4] [--write-cache on|off]\n"
    "                   [--cache-a on|off] [--cache-b on|off]\n"
    "        tunes a LUN: the owning controller (a or b, or its position N in the host's\n"
    "        controller list), the rebuild rate (0 slowest to 4 fastest), the write cache and\n"
    "        two cache flags; at least one of them\n"
    "  standin lun segment ROOT MODULE LUN SIZE   changes the LUN's segment size to SIZE blocks,\n"
    "                                       showing the progress (virtual sleeps of 10 s)\n"
    "  standin lun segsizes ROOT MODULE LUN the segment sizes the LUN may change to\n"
    "  standin module ROOT MODULE           the module record the library fills, and the\n"
    "                                       health check's questions about the module\n"
    "  standin group ROOT MODULE [N]        the record of drive group N the library fills;\n"
    "                                       without N the module's groups with their numbers\n"
    "                                       (unassigned drives, hot spares, then the assigned\n"
    "                                       groups by lowest LUN: numbers move when one goes)\n"
    "  standin group expand ROOT MODULE N CHANNEL:ID...   adds the drives to assigned drive\n"
    "                                       group N, showing the progress until it ends\n"
    "  standin group migrate ROOT MODULE N LEVEL   migrates assigned drive group N to RAID\n"
    "                                       level LEVEL, showing the progress until it ends\n"
    "  standin group progress ROOT MODULE   the reconstruction progress of the module's LUNs\n"
    "  standin drive ROOT MODULE%LOCATION   the drive record the library fills (LOCATION: SCSI id\n"
    "                                       times 16 plus channel, or CHANNEL:ID)\n"
    "  standin enclosure ROOT MODULE        the enclosures, their elements and trays as the\n"
    "                                       library reads them from the enclosure services pages\n"
    "  standin identify ROOT MODULE%LOCATION on|off   switches a drive slot's identify indicator\n"
    "  standin health ROOT MODULE           the health check of a module: each exception record\n"
    "                                       with its class, type, what it names and its texts\n"
    "  standin identify ROOT MODULE drives LOCATION...|lun LUN|group N|module --seconds N\n"
    "        identifies drives (LOCATION as for drive), the drives of a LUN, of drive group N or\n"
    "        of the module for N seconds of the host's clock, and shows the VERIFY commands\n"
    "        sent or the enclosure identify indicators switched on (P-family controllers);\n"
    "        the seconds are the host's (virtual) ones, but each is real work, a VERIFY per\n"
    "        drive: an hour of a module of six drives runs about a minute, longer with more\n"
    "        drives\n"
    "  standin pair ROOT MODULE ACTION [a|b] [LUN,...] [--restore] [--no-poll] [--label-first]\n"
    "        the controller pair of a module: show (the LUN distribution as this host sees it),\n"
    "        balance, dual, active a|b, passive a|b, fail a|b, force-fail a|b (the one that\n"
    "        stays), revive a|b [--restore] [--no-poll], assign a|b LUN,..., save a|b (the\n"
    "        page of the other one), restore [--label-first]; each action then shows it\n"
    "  standin reset ROOT MODULE            resets the module to its base configuration (every\n"
    "                                       LUN and drive group deleted; 60 s on the host's clock)\n"
    "  standin quiesce ROOT MODULE.a|b [on|off]   shows or switches the controller's\n"
    "                                       force-quiescence option\n"
    "  standin nvsram ROOT MODULE [--repair]  checks the NVSRAM of the module's controllers\n"
    "                                       against default.def (in System_NvsramDefDirPath),\n"
    "                                       and with --repair corrects what differs\n"
    "  standin accept ROOT MODULE FILE [--online]  the verdict of the module's firmware\n"
    "                                       acceptance check on the version FILE's name carries\n"
    "                                       (see \"Firmware file names\" below); exit status 1\n"
    "                                       when it refuses FILE (not accepted, or a destructive\n"
    "                                       downgrade)\n"
    "  standin download ROOT MODULE FILE [--online]  loads the firmware file FILE (as the system\n"
    "                                       sees it) into the module's controllers, offline or\n"
    "                                       online, showing the progress. Judge FILE with accept\n"
    "                                       first: on the default array (controllers of model\n"
    "                                       K512 at release 3) it refuses every name that carries\n"
    "                                       a version (the model takes no release above 2, and\n"
    "                                       one of release 2 is a destructive downgrade), so only\n"
    "                                       a name without one, such as firmware.bin, is accepted\n"
    "                                       there; an array of model K514 accepts ap_3020007 (see\n"
    "                                       \"Firmware file names\" in standin --help)\n"
    "  standin firmware ROOT FILE|FOLDER VERSION [--srec] [--bytes N]  writes a firmware image\n"
    "                                       of the emulated controllers (binary, or S-record\n"
    "                                       text) with VERSION (such as 3.2.0.7) and N body\n"
    "                                       bytes to FILE, or into FOLDER under the name that\n"
    "                                       carries VERSION (ap_3020007 for 3.2.0.7)\n"
    "  standin aen ROOT ASCASCQ [SELECTOR1 [SELECTOR2]]   the two texts of an event notification\n"
    "                                       (ASC and ASCQ as four hexadecimal digits) from the\n"
    "                                       host's catalog; SELECTOR1 decides for 0C00 (its second\n"
    "                                       character 6), SELECTOR2 for 3FC7 (beginning with 08)\n"
    "  standin plan ROOT MODULE [GROUP [GROUP]]  the options for a new drive group from the\n"
    "                                       drives of group GROUP (default 0, the unassigned\n"
    "                                       drives) and another, and the LUNs still creatable\n"
    "  standin validdrives ROOT MODULE LEVEL LOCATION...  whether the drives (SCSI id times 16\n"
    "                                       plus channel, or CHANNEL:ID) suit the RAID level\n"
    "\n"
    "Firmware file names: the acceptance check reads the version from the file's name (the last\n"
    "part of a path) and compares its leading characters with the controllers' versions. A name\n"
    "beginning with ap, bw or fc (either case) carries it from its fourth character on: write\n"
    "the prefix, one separator and the version's fields without dots, each after the first with\n"
    "two digits, so that ap_3020007 carries 3.2.0.7 (ap3.02.00.07 carries \".02.00.07\", which\n"
    "compares below every release). A name whose extension begins with apd, bwd or fcd carries\n"
    "it from its second character on (v3020007.apd). Any other name carries none, and every\n"
    "check accepts it. The default array's controllers are of model K512 at release 3: the\n"
    "model's check takes no release above 2, and a version of release 2 on controllers of\n"
    "release 3 is a destructive downgrade, so it refuses every name that carries a version;\n"
    "name the file without one (firmware.bin). Controllers of model K514 (\"controller a\n"
    "model=K514\" in the array's description) accept ap_3020007.\n"
    "\n"
    "The emulated failover driver (PATH as the system sees it, default /dev/Korvo/pexa):\n"
    "  standin pexa create ROOT [--node PATH] [--force]   (--force: re-create an existing node)\n"
    "  standin pexa arm ROOT REQUEST RESULT [--errno ERR] [--count N] [--node PATH]\n"
    "        the next N calls (default 1; 0: until cleared) of REQUEST answer RESULT, with ERR\n"
    "        (a name such as ENXIO, or a number) when RESULT is -1\n"
    "  standin pexa clear ROOT [--node PATH]\n"
    "  standin pexa show ROOT [--node PATH]\n"
    "\n"
    "Emulated arrays (kept in the directory named by TV_ARRAYS_DIR or --arrays DIR; NAME may\n"
    "also be the path of an array's directory):\n"
    "  standin array create NAME [DESCRIPTION...] [--file FILE]...   (no description: the default\n"
    "                                       array; a NAME with a \"/\" is the path of the array's\n"
    "                                       directory, relative to the current directory, not\n"
    "                                       to the arrays directory)\n"
    "  standin array attach NAME ROOT a=cNtN [b=cNtN] [--luns 0,1,...] [--dir DIR]\n"
    "        (DIR, default /dev/rdsk, holds no tab or control character)\n"
    "  standin array show NAME [--raw]\n"
    "  standin array log NAME [--clear]\n"
    "  standin array fault NAME arm KIND [host=ROOT] [controller=a|b] [lun=N] [opcode=N]\n"
    "                      [page=N] [times=N|always] [key=N asc=N ascq=N | sense=HEX]\n"
    "                      [errno=NAME] [length=N]\n"
    "        KIND: check conflict nosense gone header nopage nobuffer open length recovered;\n"
    "        \"always\" alone is times=always; key is a sense key (0 to 15); each setting once;\n"
    "        key, asc, ascq and sense belong to check (asc and ascq to recovered too), errno to\n"
    "        open, length to length; gone is armed always unless times is given\n"
    "  standin array fault NAME clear\n"
    "  standin array drive NAME CHANNEL:ID fail|replace [--rebuild SECONDS]\n"
    "        fails a drive of a running array, or puts a new one in its place that its group\n"
    "        rebuilds onto (default 60 seconds of the host's clock)\n"
    "  standin array list\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 wrong usage (a malformed or\n"
    "out-of-range word, an option given twice; the line names it). A status of\n"
    "the library is shown with its meaning, such as \"status 8 (no such name, module,\n"
    "controller, index or entry)\"; the README has the table.\n";

// What the error line names: "host create" for a command with a verb, "scripts" for one without.
struct Found {
    // Points into kCommands, which lasts as long as the program, so a Found can be returned and
    // copied without care for its lifetime.
    const Command* command = nullptr;
    std::string name;
    size_t words = 0;  // words the name takes
};

// Returns the first row that fits, or throws. Reads words[0] unchecked, so words must not be
// empty; RunWords sees to that. When no row fits, the flag tells the mistakes apart: "frob" names
// no group at all, while "host frob" names a group but none of its verbs.
Found FindCommand(const Words& words) {
    bool group = false;
    for (const Command& c : kCommands) {
        if (words[0] != c.group) continue;
        group = true;
        // The group alone decides here: for "drive /h 1%16" the name takes one word, and the rest,
        // whatever it is, goes to the command as operands.
        if (c.verb == nullptr) return {&c, c.group, 1};
        if (words.size() > 1 && words[1] == c.verb)
            return {&c, std::string(c.group) + " " + c.verb, 2};
    }
    if (!group) throw UsageError("unknown command \"" + words[0] + "\"");
    // Reached for groups that have no row without a verb, such as "host" or "array". "lun" alone
    // does not get here: it has already matched its row without a verb, and Lun itself judges the
    // missing operands.
    if (words.size() < 2) throw UsageError(words[0] + ": missing command");
    throw UsageError(words[0] + ": unknown command \"" + words[1] + "\"");
}

// Whether a line of the usage begins the entry of a command: "  standin lun tune ROOT ..." for
// {"lun", "tune"}; for a command without a verb (or a group asked as a whole, verb null) any entry
// of the group that does not go on with the verb of another command.
bool BeginsEntry(const std::string& line, const char* group, const char* verb, bool whole) {
    const std::string head = std::string("  standin ") + group;
    // The group must be followed by a blank or end the line. Otherwise the help of "module" would
    // also take the entry "  standin modules ROOT", which begins with the same letters.
    if (line.rfind(head, 0) != 0 || (line.size() > head.size() && line[head.size()] != ' '))
        return false;
    std::string next;
    // Reads the first word after the group, skipping blanks; next stays empty when the line ends
    // there. For "  standin array list" and the group "array" it is "list".
    std::istringstream(line.substr(head.size())) >> next;
    // A given verb settles it, and whole is not looked at: for {"lun", "tune"} the entry of "lun
    // segment" is left out.
    if (verb != nullptr) return next == verb;
    if (whole) return true;
    // For "lun", the entry "  standin lun delete ROOT ..." goes on with a verb of the table and is
    // left out, while "  standin lun ROOT MODULE:LUN" goes on with "ROOT" and is kept. A verb
    // missing from kCommands would thus have its entry shown as part of the plain command.
    for (const Command& c : kCommands)
        if (c.verb != nullptr && group == std::string(c.group) && next == c.verb) return false;
    return true;
}

// The help of one command: its entries of the usage under the heading of their part. The whole
// usage for a word that names no command.
void PrintCommandHelp(const Words& words) {
    // Both stay null when the first word names no group. This is the case for a bare "--help", and
    // also for "--help lun", since just the first word is compared.
    const char* group = nullptr;
    const char* verb = nullptr;
    // Unlike FindCommand, this neither stops at a row without a verb nor refuses an unknown verb.
    // "host frob --help" keeps the group "host" with no verb and so shows the entries of all host
    // commands, which is more use to someone who mistyped the verb than an error.
    for (const Command& c : kCommands) {
        if (words.empty() || words[0] != c.group) continue;
        group = c.group;
        if (c.verb != nullptr && words.size() > 1 && words[1] == c.verb) {
            verb = c.verb;
            break;
        }
    }
    // "array --help": every array command; "lun --help": the command "lun" itself.
    bool whole = true;
    // A row without a verb means that the group is a command of its own as well. The result counts
    // only when no verb was found, because BeginsEntry looks at the verb first.
    for (const Command& c : kCommands)
        if (group != nullptr && group == std::string(c.group) && c.verb == nullptr) whole = false;
    // The help is gathered before anything is printed, so that an empty result can still fall back
    // to the whole usage. heading is that of the part being read, printedHeading the last one put
    // into help.
    std::string heading, help, printedHeading;
    bool inEntry = false;
    // Goes through the usage once, line by line. inEntry carries the state from one line to the
    // next: it is set anew at the start of each entry and cleared by headings and empty lines.
    std::istringstream lines(kUsage);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            // Without this the heading of the next part would be appended to that of the part
            // before, and both would be printed above its entries.
            heading.clear();
            inEntry = false;
        } else if (line[0] != ' ') {
            // Lines are joined because a heading can take more than one, as the one over the
            // emulated arrays does. The paragraph on firmware file names is collected here too,
            // but no entry follows before the next empty line drops it, so the help of a single
            // command does not show it.
            heading += line + "\n";
            inEntry = false;
        } else if (line.rfind("  standin ", 0) == 0) {
            inEntry = group != nullptr && BeginsEntry(line, group, verb, whole);
            // Prints a heading once for the entries below it. "identify" has two entries in the
            // same part with others between them: the first brings the heading, the second adds
            // its own lines alone.
            if (inEntry && printedHeading != heading) {
                help += (help.empty() ? "" : "\n") + heading;
                printedHeading = heading;
            }
        }
        // Takes the first line of a wanted entry and also its continuation lines, which match none
        // of the branches above and so leave inEntry as it was.
        if (inEntry) help += line + "\n";
    }
    // Empty when the first word names no group, and also for a command without an entry in the
    // usage, such as keep-event.
    if (help.empty()) {
        PrintUsage();
        return;
    }
    std::fputs(help.c_str(), stdout);
    std::fputs("\nAn option may be given as --opt VALUE or --opt=VALUE, once unless its usage ends "
               "with \"...\".\nExit status: 0 done, 1 failed (the reason on standard error), 2 "
               "wrong usage.\nstandin --help lists every command.\n",
               stdout);
}

}  // namespace

// Returns the status instead of ending the process, so a caller can write "return Fail(...)" and
// RunCommand still gets to check the output. The text goes through VisibleText because it may
// repeat words or paths as the user typed them.
int Fail(const std::string& why, const std::string& table) {
    std::fprintf(stderr, "standin: %s\n", os::VisibleText(why).c_str());
    // Each line of the table carries the prefix too.
    std::istringstream lines(table);
    // The table is split before VisibleText sees it, so its line breaks separate lines here
    // instead of being treated as part of the text. An empty table prints nothing, as the first
    // getline fails at once.
    for (std::string line; std::getline(lines, line);)
        std::fprintf(stderr, "standin: %s\n", os::VisibleText(line).c_str());
    return 1;
}

// The prefix is empty until RunWords has found the command. A call without words gives "standin:
// missing command (see standin --help)", while a mistake inside a command gives "standin: host
// create: missing ROOT (see standin --help)".
int Misused(const std::string& why) {
    std::fprintf(stderr, "standin: %s%s (see standin --help)\n", gCommandPrefix.c_str(),
                 os::VisibleText(why).c_str());
    return 2;
}

// Written with fputs because the text holds "%" signs, as in MODULE%LOCATION, which printf would
// take for conversions.
void PrintUsage() { std::fputs(kUsage, stdout); }

namespace {

int RunWords(const Words& words) {
    // The words a stand-in script records are its own, whatever they look like.
    const bool recording = !words.empty() && words[0] == "script-record";
    // Help is looked for before the command is, and in every position, so nothing is run when a
    // help word is present. This holds even where the word would be the value of an option: "host
    // create /h --hostname -h" prints the help of "host create" and creates nothing.
    for (const auto& w : words)
        if (IsHelpWord(w) && !recording) {
            PrintCommandHelp(words);
            return 0;
        }
    // Counts only as the single word. Beside other words "--version" is left to the lookup or to
    // the command's own options.
    if (words.size() == 1 && words[0] == "--version") {
        // The version of the system, which new hosts carry in their version stamp.
        std::printf("standin (tvraid) %s\n", standin::HostOptions().version.c_str());
        return 0;
    }
    try {
        // Must come before FindCommand, which reads words[0].
        if (words.empty()) throw UsageError("missing command");
        const Found found = FindCommand(words);
        // Set before the command runs, so that a UsageError thrown inside it is reported with its
        // name. Errors of FindCommand itself come earlier and carry no prefix.
        gCommandPrefix = found.name + ": ";
        // Drops the words of the name: "host create /h --force" passes "/h" and "--force", and
        // "scripts /h" passes "/h". The temporary Words lives until run has returned, so a command
        // may keep references into it, such as the one HostOperand returns, for as long as it
        // runs.
        return found.command->run(Words(words.begin() + static_cast<long>(found.words),
                                        words.end()));
    } catch (const UsageError& e) {
        // Only UsageError and CommandFailed are caught here. Neither derives from the other, so
        // the order of the handlers does not matter. An exception of another type leaves
        // RunCommand as well, without the check of the output.
        return Misused(e.what());
    } catch (const CommandFailed& e) {
        return Fail(e.what(), e.table);
    }
}

// Whether all the command wrote reached standard output (a full disk, a closed descriptor, or a
// closed pipe with SIGPIPE ignored lose it); says so on standard error when not. A write that
// fails leaves the error mark on the stream but not its reason, which only a failure of this
// last flush still carries. While SIGPIPE has its default handling, a closed pipe ends the
// process here by it.
bool OutputReached() {
    // Cleared so that the value read below cannot be one left behind by the command that just ran.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, since the calls that follow, fprintf among them, may change errno before it
    // is turned into text.
    const int error = errno;
    // Both tests are needed. If an earlier write failed and nothing is left in the buffer, the
    // flush succeeds, and the error mark alone shows that output was lost.
    if (flushed && std::ferror(stdout) == 0) return true;
    // The reason is added only when the flush itself failed, for example ": No space left on
    // device" on a full disk. After a good flush with the error mark set, errno says nothing about
    // the lost write, so the line ends without one.
    std::fprintf(stderr, "standin: the output could not all be written to standard output%s%s\n",
                 flushed ? "" : ": ", flushed ? "" : std::strerror(error));
    return false;
}

}  // namespace

// Lost output replaces the status whatever it was, so even the 2 of a wrong usage becomes 1. The
// status is taken first because the flush must come after the last thing the command writes.
int RunCommand(const Words& words) {
    const int status = RunWords(words);
    // What the command did stands; that its output was lost is a failure of its own.
    return OutputReached() ? status : 1;
}

}  // namespace standin_tool
