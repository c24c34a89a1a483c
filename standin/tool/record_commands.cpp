// The records the library's information operations fill, printed for a module on a stand-in host:
// "controller ROOT MODULE.a|b", "lun ROOT MODULE:LUN", "group ROOT MODULE N",
// "drive ROOT MODULE%LOCATION" and "module ROOT MODULE"; the checks of a module's NVSRAM
// ("nvsram ROOT MODULE [--repair]") and of a firmware file ("accept ROOT MODULE FILE"); the
// enclosures of a module as its enclosure services pages show them ("enclosure ROOT MODULE") and
// the identify indicator of a drive slot ("identify ROOT MODULE%LOCATION on|off"; the timed forms
// are in identify_commands.cpp).
#include "corelib/base/byteorder.h"
#include "corelib/base/paramkeys.h"
#include "corelib/download/acceptance.h"
#include "corelib/download/nvsram.h"
#include "corelib/health/modulechecks.h"
#include "corelib/info/controller.h"
#include "corelib/info/drive.h"
#include "corelib/info/grouppage.h"
#include "corelib/info/groups.h"
#include "corelib/info/lun.h"
#include "corelib/info/module.h"
#include "corelib/info/ses.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "platform/os.h"
#include "platform/visible_text.h"
#include "solLib/naming.h"
#include "solLib/output.h"
#include "standin/tool/commands.h"
#include "standin/tool/tool_checks.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace standin_tool {
namespace {

// The set bits of `n` words as "0,2,5"; "none" for none.
template <typename Word>
std::string Bits(const Word* words, int n) {
    // Bit i sits in word i / width at position i % width, so numbering runs on from one word to
    // the next: two 16-bit words 0x0005 and 0x0001 give "0,2,16". A single mask is passed by its
    // address with n = 1, as the callers do for `luns`.
    std::string out;
    for (int i = 0; i < n * static_cast<int>(sizeof(Word)) * 8; ++i)
        if (words[i / (sizeof(Word) * 8)] & (Word{1} << (i % (sizeof(Word) * 8))))
            out.append(out.empty() ? "" : ",").append(std::to_string(i));
    return out.empty() ? "none" : out;
}

// "[1,0]" for a drive location (SCSI id * 16 + channel).
std::string DriveAt(unsigned location) {
    // The low four bits come first and the rest second: location 33 is 2 * 16 + 1 and prints as
    // "[1,2]".
    std::string text = "[";
    return text.append(std::to_string(location & 15))
        .append(",")
        .append(std::to_string(location >> 4))
        .append("]");
}

// A predicate's answer: its finding as `yes` or `no`, or the status it failed with.
std::string Finding(Status st, std::uint32_t flag, const char* yes = "yes",
                    const char* no = "no") {
    // The status is looked at before the flag, so a value left in the flag by an earlier check is
    // not printed as the answer of one that failed.
    if (st != kOk) return "not known (" + StatusText(st) + ")";
    return flag ? yes : no;
}

// A type without a name here still gets a word, so the enclosure listing shows the element instead
// of dropping it.
const char* ElementTypeName(std::uint8_t type) {
    switch (type) {
        case kSesTypeDevice: return "drive slot";
        case kSesTypePowerSupply: return "power supply";
        case kSesTypeCooling: return "fan";
        case kSesTypeTemperature: return "temperature sensor";
        case kSesTypeEsm: return "ESM";
        case kSesTypeBattery: return "cache battery";
        case kSesTypeUps: return "power backup";
        default: return "element";
    }
}

// A code without a word here is printed as its number, so the reader can still look it up.
std::string ElementStatusText(std::uint8_t status) {
    switch (status) {
        case kSesStatusOk: return "OK";
        case kSesStatusCritical: return "critical";
        case kSesStatusNotInstalled: return "not installed";
        default: return "status " + std::to_string(status);
    }
}

// The NVSRAM definition file the check reads.
constexpr const char* kNvsramDefinition = "default.def";

// Where the NVSRAM check finds its definition file: under its name as it stands, else in the
// directory System_NvsramDefDirPath names (its value carries its own trailing "/").
std::string NvsramDefinitionPath() {
    // A file found under the bare name wins, and the parameter is then not read at all. A host
    // without that parameter therefore works as long as the file is found here.
    struct stat st {};
    if (os::Stat(kNvsramDefinition, &st) == 0) return kNvsramDefinition;
    // The buffer starts zeroed and is read back below as a C string; `length` is there because the
    // call asks for it and is not used afterwards.
    char directory[1025] = {};
    std::uint16_t length = 0;
    // The return value is the path itself, so a missing parameter can only be told by an
    // exception.
    if (GetParam(kParamNvsramDefDirPath, directory, sizeof directory, &length) != kOk)
        throw CommandFailed(std::string("the host's parameter file has no ") +
                            kParamNvsramDefDirPath + ", so the NVSRAM definition file " +
                            kNvsramDefinition + " cannot be found");
    // The two parts are joined with nothing between them: "conf/" gives "conf/default.def", which
    // is why the parameter's value has to end in a slash.
    return std::string(directory) + kNvsramDefinition;
}

}  // namespace

// Makes the library work on the host ROOT and builds its module registry, as a program's
// start-up does; a failure status names what went wrong.
void OpenHost(const std::string& root) {
    ::setenv(os::kHostRootVariable, root.c_str(), 1);
    // The root goes into the environment first and the reload follows, since the variable is how
    // the root reaches the platform layer. A later call with another root replaces the earlier
    // value.
    os::ReloadHost();
    // The library's texts (event lines among them) come from the host's message catalog, as in a
    // program after its start-up; without one the built-in texts are used.
    if (fpCat == reinterpret_cast<nl_catd>(-1)) {
        // Reached only while fpCat holds (nl_catd)-1, the value catopen gives on failure, so a
        // second call in the same process keeps a catalog that is already open. If the path cannot
        // be expanded, fpCat stays as it was and the start-up goes on without an error.
        char path[1024] = {};
        std::uint16_t length = 0;
        if (ExpandPath(nullptr, "messages.cat", path, sizeof path, &length) == kOk)
            fpCat = os::CatOpen(path);
    }
    SetVirtualServices();
    ArrayListEntry* modules = nullptr;
    // The list and the count are not used here; the call is made for the registry it builds.
    std::uint16_t count = 0;
    if (Status st = ModuleList(&modules, 1, &count); st != kOk)
        throw CommandFailed("the registry build failed with " + StatusText(st));
}

// The words are parsed and the host is checked before OpenModule, so a mistyped operand ends the
// command before the module is opened. The other record commands keep the same order: words, host,
// module, record, print.
int Controller(const Words& words) {
    CommandLine line(words, {});
    // This has to come before the operands are indexed: Operands()[1] exists only if both words
    // were given.
    line.Expect({"ROOT", "MODULE.a|b"});
    const std::string& name = line.Operands()[1];
    const ModuleWord word = ParseModuleWord(NameForm::kController, name);
    RequireHost(line.Operands()[0]);
    const std::string& module = word.module;
    OpenModule(line.Operands()[0], module);
    ComponentRecord r;
    // Index 0 is controller A and 1 is controller B; the heading below relies on the same
    // numbering.
    const auto index = static_cast<std::uint16_t>(word.controller);
    if (Status st = ControllerInfo(&r, module.c_str(), index, 1); st != kOk)
        return Fail("no record of " + name + ": " + StatusText(st));
    const HostIntfParms& p = r.parms.controller;
    std::printf("Controller %c of %s: %s\n", index == 0 ? 'A' : 'B', module.c_str(), r.name);
    std::printf("  state         %u %s\n", static_cast<unsigned>(r.state), r.stateText);
    // A controller registered inactive still has a record and is printed in full, with the remark
    // added to its mode.
    std::printf("  mode          %u %s%s\n", p.mode, p.modeText,
                p.active ? "" : " (registered inactive)");
    std::printf("  module        position %s in the module list\n",
                Bits(r.belongsTo.modules, 32).c_str());
    std::printf("  LUNs          %s\n", Bits(&r.contains.luns, 1).c_str());
    std::printf("  groups        %s\n", Bits(r.contains.groups, 2).c_str());
    std::printf("  drives        %s\n", DriveWords(r.contains.drives).c_str());
    // An empty vendor is taken to mean that the record carries no identity data. The lines that
    // would be blank are left out, an identifier is shown if there is one, and the command still
    // succeeds with 0.
    if (p.vendor[0] == '\0') {
        if (p.controllerId[0] != '\0') std::printf("  identifier    %s\n", p.controllerId);
        return 0;
    }
    std::printf("  identity      %s %s %s, model %s, board %s\n", p.vendor, p.product,
                p.revision, p.modelCode, p.boardField);
    std::printf("  description   %s\n", p.description);
    std::printf("  identifier    %s, serial number %s\n", p.controllerId, p.serialNumber);
    std::printf("  versions      firmware %s, boot %s, host interface %s\n", p.firmwareVersion,
                p.bootVersion, p.fcVersion);
    // One nonzero value of the three is enough for the line to appear, so a port with a link speed
    // but AL_PA 0 is still shown. With all three zero the line would say nothing.
    if (p.linkSpeed != 0 || p.alpa != 0 || p.portId != 0) {
        std::printf("  fibre channel speed %u, media class %u, world-wide name ", p.linkSpeed,
                    p.mediaClass);
        // Two digits for each byte, in stored order, keep the leading zeros: a byte of 10 prints
        // as "0a".
        for (std::uint8_t b : p.worldWideName) std::printf("%02x", b);
        std::printf(", AL_PA 0x%02x (loop ID %u), port 0x%06x\n", p.alpa, p.loopId, p.portId);
    }
    return 0;
}

// The record supplies everything printed here except the module's position, which
// LunGetModuleNumber works out from the filled record. It therefore has to be called after
// UnitInfo has succeeded.
int Lun(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE:LUN"});
    const std::string& name = line.Operands()[1];
    const ModuleWord word = ParseModuleWord(NameForm::kLun, name);
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], word.module);
    const auto lun = static_cast<std::uint16_t>(word.lun);
    ComponentRecord r;
    if (Status st = UnitInfo(&r, word.module.c_str(), lun, 1); st != kOk)
        return Fail("no record of LUN " + std::to_string(lun) + " of " + word.module + ": " +
                    StatusText(st));
    const LunParms& p = r.parms.lun;
    std::uint16_t module = 0;
    LunGetModuleNumber(&r, &module);
    std::printf("LUN %u of %s\n", r.number, word.module.c_str());
    // An empty name is replaced by a word so that the line does not look cut off.
    std::printf("  device name   %s\n", r.name[0] != '\0' ? r.name : "(none)");
    std::printf("  state         %u %s\n", static_cast<unsigned>(r.state), r.stateText);
    std::printf("  module        position %u in the module list\n", module);
    // Bit 0 of the controller mask stands for A: a mask of 1 prints "A" and a mask of 2 prints
    // "B".
    std::printf("  owner         controller %s%s\n", (r.belongsTo.controllers & 1) ? "A" : "B",
                p.accessible ? "" : " (not active: inaccessible)");
    std::printf("  drives        %s\n", DriveWords(r.contains.drives).c_str());
    std::printf("  RAID level    %u\n", p.raidLevel);
    std::printf("  capacity      %u MB, segment %u blocks, block length %u bytes\n",
                p.capacityMB, p.segmentSize, p.blockLength);
    std::printf("  rebuild rate  %u (of 0 slowest to 4 fastest)\n", p.rebuildRate);
    std::printf("  cache         write cache %u, flags A %u B %u C %u\n", p.writeCache,
                p.cacheFlagA, p.cacheFlagB, p.cacheFlagC);
    return 0;
}

// With two operands the command prints a table of the module's groups, with three the record of
// one group. Both forms check their words before the module is opened.
int Group(const Words& words) {
    CommandLine line(words, {});
    // The last argument lets further words through for the optional group number, so the upper
    // limit of three operands is checked separately below.
    line.Expect({"ROOT", "MODULE"}, true);
    if (line.Operands().size() > 3)
        throw UsageError("unexpected word \"" + line.Operands()[3] + "\"");
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    // The table form ends here, so operand 2 is read below only when it was given.
    if (line.Operands().size() == 2) {
        OpenModule(line.Operands()[0], module);
        std::fputs(GroupTable(module).c_str(), stdout);
        return 0;
    }
    const std::string& number = line.Operands()[2];
    // The range is checked before the cast, so nothing is lost in the 16-bit number and the word
    // is refused while no module is open yet.
    const auto n = static_cast<std::uint16_t>(NumberIn("a group number", number, 0, 63));
    OpenModule(line.Operands()[0], module);
    // This asks about a group of the opened module, so it cannot move above OpenModule.
    RequireGroup(module, n);
    ComponentRecord r;
    if (Status st = GroupInfo(&r, module.c_str(), n, 1); st != kOk)
        return Fail("no record of group " + number + " of " + module + ": " + StatusText(st));
    const GroupParms& p = r.parms.group;
    // The order of these names is the numbering of groupKind. The comparison with 3 below keeps a
    // larger value from indexing past the end; it prints "unknown" instead.
    static const char* const kKinds[] = {"unassigned drives", "hot spares", "assigned drive group"};
    std::printf("Drive group %u of %s: %s\n", r.number, module.c_str(),
                p.groupKind < 3 ? kKinds[p.groupKind] : "unknown");
    std::printf("  state         %u %s\n", static_cast<unsigned>(r.state), r.stateText);
    std::printf("  module        position %s in the module list\n",
                Bits(r.belongsTo.modules, 32).c_str());
    // The owner is a mask of two bits: 1 is A, 2 is B, and 3, the one remaining value of two bits,
    // prints as both.
    std::printf("  owner         %s\n", r.belongsTo.controllers == 0   ? "none"
                                      : r.belongsTo.controllers == 1 ? "controller A"
                                      : r.belongsTo.controllers == 2 ? "controller B"
                                                                     : "controllers A and B");
    std::printf("  LUNs          %s\n", Bits(&r.contains.luns, 1).c_str());
    std::printf("  drives        %s (%u)\n", DriveWords(r.contains.drives).c_str(), p.driveCount);
    // The level is printed for an assigned group only; unassigned drives and hot spares form no
    // array that could have one.
    if (p.groupKind == kGroupAssigned) std::printf("  RAID level    %u\n", p.raidLevel);
    std::printf("  capacity      %u MB, %u MB free, %u KB usable per drive\n", p.capacityMB,
                p.freeMB, p.driveKB);
    // The list ends at its first zero entry or when it is full, so a zero in the first place means
    // there is no mirror order to print. Entries show their high part first, unlike DriveAt: an
    // entry of 0x21 prints as "[2,1]", while DriveAt shows location 0x21 as "[1,2]".
    if (p.mirrorOrder[0] != 0) {
        std::printf("  mirror order ");
        for (std::size_t i = 0; i < kMirrorOrderEntries && p.mirrorOrder[i] != 0; ++i)
            std::printf(" [%u,%u]", p.mirrorOrder[i] >> 4, p.mirrorOrder[i] & 15u);
        std::printf("\n");
    }
    // The table is indexed by the spare's location and holds the location of the drive it
    // replaces, with 0 for a spare not in use. An entry of 16 at index 33 gives "[1,2] for [0,1]".
    std::string inUse;
    for (unsigned spare = 0; spare < p.hotSpares.size(); ++spare)
        if (p.hotSpares[spare] != 0)
            inUse += (inUse.empty() ? "" : ", ") + DriveAt(spare) + " for " +
                     DriveAt(p.hotSpares[spare]);
    // The list names the entries of the whole table; the remark in brackets is a separate answer
    // about this group alone.
    std::printf("  spares in use %s%s\n", inUse.empty() ? "none" : inUse.c_str(),
                GroupIsHotSpareInUse(&r) ? " (one stands in for a drive of this group)" : "");
    std::printf("  accessible    %s\n", IsGroupAccessible(&r, module.c_str()) ? "yes" : "no");
    return 0;
}

// The record is read once and handed to most of the health checks below, which print one line
// each. A check that fails shows its status on its own line and does not stop the ones after it or
// change the command's result.
int Module(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"});
    const std::string& name = line.Operands()[1];
    const std::string module = ModuleOperand(name);
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], module);
    // The result is signed, and a negative one means the module was not found. It has to be tested
    // before the cast to unsigned below, where -1 would become position 65535.
    const std::int16_t position = GetModuleNumber(module.c_str());
    if (position < 0) return Fail("no module " + name + " on this host");
    ComponentRecord r;
    if (Status st = ModuleInfo(&r, static_cast<std::uint16_t>(position), 1); st != kOk)
        return Fail("no record of " + name + ": " + StatusText(st));
    const ModuleParms& p = r.parms.module;
    std::printf("Module %s, position %u in the module list\n", r.name, r.number);
    // State 0 is the good one; any other value gets the second text, with the number printed
    // beside it.
    std::printf("  state         %u %s\n", static_cast<unsigned>(r.state),
                r.state == 0 ? "(its controllers are usable)"
                             : "(a controller is missing or unusable)");
    // Bit 0 is A and bit 1 is B, so 3 means that both controllers are present.
    std::printf("  controllers   %s\n", r.contains.controllers == 3   ? "A,B"
                                        : r.contains.controllers == 1 ? "A"
                                        : r.contains.controllers == 2 ? "B"
                                                                      : "none");
    std::printf("  caches        %s\n", Bits(&r.contains.caches, 1).c_str());
    std::printf("  LUNs          %s\n", Bits(&r.contains.luns, 1).c_str());
    std::printf("  drives        %s\n", DriveWords(r.contains.drives).c_str());
    std::printf("  groups        %s\n", Bits(r.contains.groups, 2).c_str());
    std::printf("  components    %s\n", Bits(r.contains.components, 8).c_str());
    std::printf("  dual active   %s\n", p.dualActive ? "yes" : "no");
    std::printf("  spare page    byte 14 = %u\n", p.hotSparePageByte14);

    // The checks that need a record to work in get this one, so that `r` stays as ModuleInfo
    // filled it: its controller mask and its name are still read further down.
    ComponentRecord scratch;
    std::uint32_t flag = 0, other = 0;
    // `st` and `flag` are used again by each check, so every result has to be printed before the
    // next check is made.
    Status st = ModuleIsLocked(&r, &scratch, &flag);
    std::printf("  health check: locked                 %s\n", Finding(st, flag).c_str());
    st = ModuleIsFailed(&r, &flag);
    std::printf("                failed                 %s\n", Finding(st, flag).c_str());
    st = ModuleHasFailedController(&r, &scratch, &flag);
    std::printf("                a controller off line  %s\n", Finding(st, flag).c_str());
    st = ModuleIsDatapathFailed(&r, &scratch, &flag);
    std::printf("                data path failed       %s\n", Finding(st, flag).c_str());
    // One call answers for both controllers, `flag` for A and `other` for B, but hands back a
    // single status.
    st = ModuleIsNvsramValid(&r, &flag, &other);
    // The status is that of the last check made: B's when B is present, else A's.
    const bool lastIsB = (r.contains.controllers & 2u) != 0;
    // The status is given only to the controller it belongs to; the other is printed from its flag
    // with kOk. With both present and a failed check of B, B reads "not known" and A still shows
    // its own finding.
    std::printf("                NVSRAM                 A %s, B %s\n",
                Finding(lastIsB ? kOk : st, flag, "as defined", "differs").c_str(),
                Finding(lastIsB ? st : kOk, other, "as defined", "differs").c_str());
    // This check takes the module's name and not the record, so it works from what it reads
    // itself.
    st = ModuleIsSwConsistent(r.name, &flag);
    std::printf("                firmware               %s\n",
                Finding(st, flag, "consistent", "differs").c_str());
    // Here a set flag is the finding to worry about, so it gets the longer text and a clear one a
    // plain "no".
    st = ModuleIsIndCtlFlagMismatch(&r, &flag);
    // The independent-controller flag of a module whose controllers are both active.
    std::printf("                independent flag set   %s\n",
                Finding(st, flag, "while both controllers are active", "no").c_str());
    return 0;
}

// The location parsed from the word is the number DriveInfo takes: SCSI id * 16 + channel. The
// record's own text form of it is what the heading prints.
int Drive(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE%LOCATION"});
    const std::string& name = line.Operands()[1];
    const ModuleWord word = ParseModuleWord(NameForm::kDrive, name);
    RequireHost(line.Operands()[0]);
    const std::string& module = word.module;
    const int location = word.location;
    OpenModule(line.Operands()[0], module);
    ComponentRecord r;
    if (Status st = DriveInfo(&r, module.c_str(), static_cast<std::uint16_t>(location), 1);
        st != kOk)
        return Fail("no record of " + name + ": " + StatusText(st));
    // The order is the numbering of `role`: 0, 1, 2. It differs from the order of the group kinds
    // in Group, so the two tables cannot be shared.
    static const char* const kRoles[] = {"member of a drive group", "unassigned", "hot spare"};
    const DriveParms& p = r.parms.drive;
    std::printf("Drive %s (location %u) of %s\n", r.location, r.number, module.c_str());
    std::printf("  state         %u %s\n", static_cast<unsigned>(r.state), r.stateText);
    std::printf("  role          %s\n", p.role < 3 ? kRoles[p.role] : "?");
    std::printf("  module        position %s in the module list\n",
                Bits(r.belongsTo.modules, 32).c_str());
    // A drive that belongs to no group or LUN prints "none" on these lines, which Bits returns for
    // an empty mask.
    std::printf("  group         %s\n", Bits(r.belongsTo.groups, 2).c_str());
    std::printf("  LUNs          %s\n", Bits(&r.belongsTo.luns, 1).c_str());
    // Both bits can be set, and " and " is put in only when A is already there: 2 gives "B" and 3
    // gives "A and B".
    std::string owner;
    if (r.belongsTo.controllers & 1) owner += "A";
    if (r.belongsTo.controllers & 2) owner += owner.empty() ? "B" : " and B";
    // The joined string is a temporary that lives until the end of this statement, so its c_str()
    // may be used inside the call but must not be kept in a pointer beforehand.
    std::printf("  owner         %s\n", owner.empty() ? "none" : ("controller " + owner).c_str());
    std::printf("  capacity      %u MB, block length %u bytes\n", p.capacityMB, p.blockLength);
    std::printf("  identity      %s %s %s, serial number %s%s%s\n", p.vendor, p.product,
                p.revision, p.serialNumber, p.driveId[0] ? ", identifier " : "", p.driveId);
    return 0;
}

// The controllers are checked one after the other, and the first failure ends the command. When B
// fails, the line for A has already been printed and, with --repair, its repair may already have
// been made.
int Nvsram(const Words& words) {
    CommandLine line(words, {{"--repair", false}});
    line.Expect({"ROOT", "MODULE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    const bool repair = line.Has("--repair");
    const std::string registered = OpenModule(line.Operands()[0], module);
    // This follows OpenModule because the path may come from the host's parameter file, and
    // precedes the loop so that a missing definition file is told before any controller is
    // checked.
    RequireFileToRead("the NVSRAM definition file", NvsramDefinitionPath());
    // A malformed definition line is reported on standard error.
    SetDisplayLevel(3);
    // The lookup uses the name OpenModule returned, while the messages keep the name the user
    // typed.
    const std::int16_t position = GetModuleNumber(registered.c_str());
    if (position < 0) return Fail("no module " + module + " on this host");
    ComponentRecord r;
    if (Status st = ModuleInfo(&r, static_cast<std::uint16_t>(position), 1); st != kOk)
        return Fail("no record of " + module + ": " + StatusText(st));
    for (int index = 0; index < 2; ++index) {
        // A controller the record does not show as present is passed over without a line.
        if (!(r.contains.controllers & (1u << index))) continue;
        const std::string letter = index == 0 ? "A" : "B";
        // VerifyNvsram takes an array of names and their count. One name is passed at a time so
        // that `changed` speaks for one controller alone.
        char names[1][kDeviceNameSize] = {};
        const std::string controller = module + (index == 0 ? ".a" : ".b");
        if (Status st = ToControllerBaseName(controller.c_str(), names[0]); st != kOk)
            return Fail("controller " + letter + " of " + module + ": " + StatusText(st));
        std::uint32_t changed = 0;
        // Both forms report, but only --repair asks for the correction; the plain check passes no
        // kNvsramCorrect.
        const std::uint32_t flags =
            repair ? kNvsramCorrect | kNvsramReport : kNvsramReport | kNvsramSetFlag;
        if (Status st = VerifyNvsram(names, 1, flags, kNvsramDefinition, &changed); st != kOk)
            return Fail("NVSRAM of controller " + letter + " (" + names[0] +
                        ") not checked: " + StatusText(st));
        std::printf("controller %s (%s): NVSRAM %s\n", letter.c_str(), names[0],
                    !changed   ? "as default.def defines it"
                    : repair   ? "differed from default.def and is repaired"
                               : "differs from default.def");
    }
    // A difference is told in the output only: the status is 0 whether the NVSRAM matched,
    // differed or was repaired. A script has to read the lines to tell these apart.
    return 0;
}

// This asks the model's acceptance check for its verdict on a file name and starts no download.
// With --online the check is told that the download would be made online, which may change the
// verdict.
int Accept(const Words& words) {
    CommandLine line(words, {{"--online", false}});
    line.Expect({"ROOT", "MODULE", "FILE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    // The version is read from the file's name; a path is judged by its last part.
    const std::string& path = line.Operands()[2];
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole word is kept;
    // "fw/a.bin" gives "a.bin".
    const std::string file = path.substr(path.rfind('/') + 1);
    OpenModule(line.Operands()[0], module);
    // The number picks an entry of ContModelSwitch, so both ends are tested before it is used as
    // an index. A negative number goes to entry 0 as well.
    const std::int32_t model = NameToModel(module.c_str());
    // Model numbers beyond the table (the T457) are judged by the default check.
    const ContModelCheck check =
        model >= 0 && model < kContModelChecks ? ContModelSwitch[model] : ContModelSwitch[0];
    // A null pointer means that the name carries no version; it has to be tested before the text
    // is printed.
    const char* version = GetContDownloadFileVersion(file.c_str());
    // The name is a word of the user's, shown as a failure shows one: a refusal is one.
    const std::string shown = os::VisibleText(file);
    if (version != nullptr)
        std::printf("file %s: version %s\n", shown.c_str(), os::VisibleText(version).c_str());
    else
        std::printf("file %s: version none (the name carries no version, so every check accepts "
                    "it; see \"Firmware file names\" in standin --help)\n",
                    shown.c_str());
    // The check gets the bare file name, not the path, so directories in the path cannot be taken
    // for part of the version.
    const Status verdict =
        check(module.c_str(), file.c_str(), 0, line.Has("--online") ? kOnlineDownload : 0, 0);
    const char* text = verdict == kOk                             ? "accepted"
                       : verdict == kDestructiveDowngrade         ? "destructive downgrade"
                       : verdict == kFirmwareNotAccepted          ? "not accepted"
                       : verdict == kFirmwareAcceptedWithWarning  ? "accepted with a warning"
                                                                  : "unknown verdict";
    std::printf("module %s (model number %d): %s, %s\n", module.c_str(), model, text,
                StatusText(verdict).c_str());
    // A refused file ends the command as a failure, so that "accept ... && download ..." stops.
    return verdict == kOk || verdict == kFirmwareAcceptedWithWarning ? 0 : 1;
}

// Three pages are read and joined into a list kept in the library's shared enclosure state. The
// list is printed from there and the state is reset at the end.
int Enclosure(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "MODULE"});
    const std::string module = ModuleOperand(line.Operands()[1]);
    RequireHost(line.Operands()[0]);
    OpenModule(line.Operands()[0], module);
    // The buffers stay in scope for the whole command; the first page is read again below for the
    // generation code.
    SesPageBuffer p1, p2, pa;
    if (Status st = GetSesPages(module.c_str(), &p1, &p2, &pa); st != kOk)
        return Fail("the enclosure pages of " + module + " cannot be read: " + StatusText(st));
    if (Status st = BuildSesEnclosureList(p1.get(), p2.get(), pa.get()); st != kOk)
        return Fail("the enclosure pages of " + module + " do not fit together: " +
                    StatusText(st));
    // The list holds the enclosures and their elements last first; print them in page order.
    std::vector<const SesEnclosure*> enclosures;
    // Inserting at the front turns the list round: nodes linked 3, 2, 1 are printed 1, 2, 3. The
    // vector holds pointers only, and the nodes still belong to the shared state.
    for (const SesEnclosure* e = SesEnclosures().enclosureList; e; e = e->next)
        enclosures.insert(enclosures.begin(), e);
    // The generation code is the big-endian 32-bit number at bytes 4 to 7 of the page: 00 00 00 05
    // prints as 5.
    std::printf("Enclosures of %s (generation code %u)\n", module.c_str(),
                static_cast<unsigned>(GetBE32(p1.get() + 4)));
    for (const SesEnclosure* e : enclosures) {
        std::vector<const SesComponent*> elements;
        for (const SesComponent* c = e->componentList; c; c = c->next)
            elements.insert(elements.begin(), c);
        // The tray becomes one bit in a map of 8 * 32 = 256 trays, the form MapTraysToString
        // takes: tray 35 sets bit 3 of word 1. The first element's tray stands for the enclosure,
        // and an enclosure without elements counts as having none.
        std::uint32_t trays[8] = {};
        const std::uint16_t tray = elements.empty() ? kSesNone : elements.front()->tray;
        if (tray != kSesNone) trays[tray / 32] |= 1u << (tray % 32);
        std::printf("Enclosure %u: %s %s %s, %s\n", e->subenclosureId, e->vendor, e->product,
                    e->revision, MapTraysToString(tray == kSesNone, trays).c_str());
        for (const SesComponent* c : elements) {
            // A drive slot is told apart by channel and id, as in "drive slot 1:4", and an ESM by
            // its ordinal. Other elements show their kind alone.
            std::string what = ElementTypeName(c->type);
            if (c->type == kSesTypeDevice)
                what.append(" ").append(std::to_string(c->channel) + ":" + std::to_string(c->id));
            if (c->type == kSesTypeEsm) what.append(" ").append(std::to_string(c->esmOrdinal));
            std::string extra;
            // The bit 0x02 of status byte 2 is the identify bit of a drive slot. It is read for
            // slots only, because other element types lay out this byte in their own way.
            if (c->type == kSesTypeDevice) extra = (c->status[2] & 0x02) ? ", identify on" : "";
            std::printf("  %-20s %s%s\n", what.c_str(), ElementStatusText(c->status[0]).c_str(),
                        extra.c_str());
        }
    }
    // The pointers in `enclosures` lead into this state, so the reset has to wait until everything
    // is printed.
    ResetSesState();
    return 0;
}

// The third operand decides between two forms with different operands, so it is looked at before
// Expect, which would judge the words by the on|off form. The size test keeps that look from
// reading past the operands.
int Identify(const Words& words) {
    CommandLine line(words, {{"--seconds", true}});
    if (line.Operands().size() >= 3 && IsTimedIdentify(line.Operands()[2]))
        return TimedIdentify(line);
    // The command line accepts the option for both forms, so the on|off form has to refuse it
    // here; otherwise it would be ignored without a word.
    if (line.Has("--seconds"))
        throw UsageError("--seconds belongs to the drives, lun, group and module forms");
    line.Expect({"ROOT", "MODULE%LOCATION", "on|off"});
    const std::string& name = line.Operands()[1];
    const ModuleWord word = ParseModuleWord(NameForm::kDrive, name);
    const std::string& setting = line.Operands()[2];
    // The setting is checked before the host is touched. Below, anything but "on" would count as
    // off, so a misspelt word must not get that far.
    if (setting != "on" && setting != "off")
        throw UsageError("expected on or off, not \"" + setting + "\"");
    RequireHost(line.Operands()[0]);
    const std::string& module = word.module;
    const int location = word.location;
    OpenModule(line.Operands()[0], module);
    // The drives are passed as a map of sixteen 16-bit words, one for each SCSI id, with a bit for
    // each channel. Location 33 sets bit 1 of word 2, giving drives[2] = 0x0002; the map covers
    // locations 0 to 255.
    std::uint16_t drives[16] = {};
    drives[location / 16] = static_cast<std::uint16_t>(1u << (location % 16));
    if (Status st = DriveListIdentify(module.c_str(), drives, setting == "on"); st != kOk)
        return Fail("the identify indicator of " + name + " cannot be set: " + StatusText(st));
    // The drive is shown as "[channel,id]" worked out from the parsed location, so the user sees
    // which slot the typed word was taken to mean.
    std::printf("Identify of drive %s of %s %s\n", DriveAt(static_cast<unsigned>(location)).c_str(),
                module.c_str(), setting.c_str());
    return 0;
}

}  // namespace standin_tool
