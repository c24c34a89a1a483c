// The commands of the stand-in tool. Each takes the words after its name, returns its exit status
// (0, or 1 through Fail), and throws UsageError for a mistake in its words and CommandFailed when
// it cannot be done.
#pragma once

#include "standin/tool/command_line.h"

#include <string>
#include <vector>

namespace standin_tool {

using Words = std::vector<std::string>;

// Runs the command the words name; the tool's exit status (0, 1 on failure, 2 when misused),
// with one line on standard error saying why it is not 0. Output that did not reach standard
// output is a failure too.
int RunCommand(const Words& words);
// The whole usage, on standard output.
void PrintUsage();

// Says why a command failed, on standard error: one line, then the lines of `table` (what there
// is to choose from), each after the prefix; a control character but tab is shown as \xHH, so a
// newline or an escape in a word the reason quotes stays visible in its line. The command's exit
// status 1.
int Fail(const std::string& why, const std::string& table = "");
// Says what is wrong with the words of the command being run, in one line on standard error (a
// control character but tab shown as \xHH); the tool's exit status 2.
int Misused(const std::string& why);

// Stand-in hosts (host_commands.cpp).
int HostCreate(const Words& words);
int HostSet(const Words& words);
int HostSysLog(const Words& words);
// "keep-event ROOT FILE": keeps the event line of FILE in the host (the notification stand-in).
int KeepEvent(const Words& words);
// "register-nodes ROOT [NODE]": creates the node files of new LUNs (the registration stand-in).
int RegisterNodes(const Words& words);
// "events ROOT": the event lines the notification stand-in kept.
int Events(const Words& words);
// "discover ROOT": runs the library's controller discovery on the host and prints the list.
int Discover(const Words& words);
// "modules ROOT": builds the library's module registry on the host (rescanning it, writing the
// master module file and the labels as a program's start-up does) and prints the modules.
int Modules(const Words& words);
// "controller ROOT MODULE.a|b": the record the library's controller information fills for
// controller A or B of a module on the host (record_commands.cpp).
int Controller(const Words& words);
// "lun ROOT MODULE:LUN": the record the library's LUN information fills for a LUN of a module on
// the host (record_commands.cpp).
int Lun(const Words& words);
// "lun delete ROOT MODULE LUN...", "lun tune ROOT MODULE LUN [--owner N] [--rate R]
// [--write-cache|--cache-a|--cache-b on|off]", "lun segment ROOT MODULE LUN SIZE" (with a
// progress display until the change ends) and "lun segsizes ROOT MODULE LUN": the library's LUN
// operations on a module of the host (lun_commands.cpp).
int LunDelete(const Words& words);
int LunTune(const Words& words);
int LunSegment(const Words& words);
int LunSegSizes(const Words& words);
// "pair ROOT MODULE ACTION ...": the controller-pair operations of a module on the host, and the
// LUN distribution as the host sees it (pair_commands.cpp).
int Pair(const Words& words);
// "module ROOT MODULE": the record the library's module information fills for a module on the
// host, and the module predicates' answers (record_commands.cpp).
int Module(const Words& words);
// "group ROOT MODULE N": the record the library's drive group information fills for group N of
// a module on the host (record_commands.cpp).
int Group(const Words& words);
// "group expand ROOT MODULE GROUP CHANNEL:ID...", "group migrate ROOT MODULE GROUP LEVEL": a
// capacity expansion or RAID-level migration of an assigned drive group with its progress until
// it ends; "group progress ROOT MODULE": the reconstruction progress of the module's LUNs
// (group_commands.cpp).
int GroupExpand(const Words& words);
int GroupMigrate(const Words& words);
int GroupProgress(const Words& words);
// "drive ROOT MODULE%LOCATION": the record the library's drive information fills for a drive of
// a module on the host (record_commands.cpp).
int Drive(const Words& words);
// "nvsram ROOT MODULE [--repair]": checks (and repairs) the NVSRAM of a module's controllers
// against the definition file default.def (record_commands.cpp).
int Nvsram(const Words& words);
// "accept ROOT MODULE FILE [--online]": the acceptance verdict of the module's controller model
// for a firmware file, judged from the version in the file's name (record_commands.cpp).
int Accept(const Words& words);

// Makes the library work on the host ROOT and builds its module registry, as a program's
// start-up does; throws CommandFailed when the build fails (record_commands.cpp).
void OpenHost(const std::string& root);

// "reset ROOT MODULE": resets a module of the host to its base configuration through the library
// (maintenance_commands.cpp).
int Reset(const Words& words);
// "quiesce ROOT MODULE.a|b [on|off]": shows, or switches, a controller's force-quiescence option
// through the library (maintenance_commands.cpp).
int Quiesce(const Words& words);
// "enclosure ROOT MODULE": the enclosures, components and trays of a module as its enclosure
// services pages show them (record_commands.cpp).
int Enclosure(const Words& words);
// "identify ROOT MODULE%LOCATION on|off": switches a drive slot's identify indicator
// (record_commands.cpp); the timed forms go to TimedIdentify.
int Identify(const Words& words);
// "health ROOT MODULE": the health check of a module through the model-family table, each
// exception record with its texts (health_commands.cpp).
int Health(const Words& words);
// Whether the third operand of "identify" names a timed form: drives, lun, group or module.
bool IsTimedIdentify(const std::string& form);
// "identify ROOT MODULE drives LOCATION...|lun LUN|group N|module --seconds N": the library's
// identify through the module's family slot until N seconds of the host's clock have passed, and
// what reached the array (identify_commands.cpp).
int TimedIdentify(const CommandLine& line);
// "download ROOT MODULE FILE [--online]": loads a firmware file into the module's controllers
// with a progress display (maintenance_commands.cpp).
int Download(const Words& words);
// "firmware ROOT FILE VERSION [--srec] [--bytes N]": writes a firmware file in the emulated
// controllers' image format into the host (maintenance_commands.cpp).
int Firmware(const Words& words);

// "aen ROOT ASCASCQ [SELECTOR1 [SELECTOR2]]": the two texts of an asynchronous event
// notification, from the host's message catalog (text_commands.cpp).
int Aen(const Words& words);
// "plan ROOT MODULE [GROUP [GROUP]]": the options for a new drive group from the drives of one
// or two groups (default: group 0) and the number of LUNs the module can still take
// (plan_commands.cpp).
int PlanGroups(const Words& words);
// "validdrives ROOT MODULE LEVEL LOCATION...": whether a drive list suits a RAID level
// (plan_commands.cpp).
int ValidDrives(const Words& words);

// The emulated failover driver and the stand-in scripts (pexa_commands.cpp).
int PexaCreate(const Words& words);
int PexaArm(const Words& words);
int PexaClear(const Words& words);
int PexaShow(const Words& words);
// "scripts ROOT": shows what the stand-in scripts received.
int Scripts(const Words& words);
// "script-record ROOT NAME ARGS...": what each stand-in script runs to record itself.
int ScriptRecord(const Words& words);

// Emulated arrays (array_tool.cpp).
int ArrayCreate(const Words& words);
int ArrayAttach(const Words& words);
int ArrayShow(const Words& words);
int ArrayLog(const Words& words);
int ArrayFault(const Words& words);
// "array drive NAME CHANNEL:ID fail|replace [--rebuild SECONDS]": fails a drive of a running
// array, or replaces it with a new one that its group rebuilds onto.
int ArrayDrive(const Words& words);
int ArrayList(const Words& words);

}  // namespace standin_tool
