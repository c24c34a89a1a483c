/*
 * Converts between the text that describes an emulated array and the ArrayModel it stands for, in
 * both directions. Parsing splits the text into statements, finds each keyword in the table
 * kStatements and lets that entry's reader fill one shared Reading, which holds the model and the
 * notes needed for checks across statements; the caller's model is replaced only after the last
 * check. Formatting walks the same table and lets each writer print its part in table order. A
 * reader and its writer form a pair: whatever the writer prints, the reader has to accept and turn
 * back into the same values, so a new setting goes into both. Readers therefore refuse a setting
 * that the writer would leave out. A single fault can also be read and written by itself, through
 * the same code that serves the fault statements.
 */
#include "standin/emu/description.h"

#include "standin/emu/array_firmware.h"
#include "standin/emu/description_words.h"
#include "standin/emu/errno_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

namespace standin {
namespace {

using namespace description;

// Serves both directions: ReadFaultSettings looks a kind up by name and FormatFault a name up by
// kind. A kind without an entry could not be given in text, and would be written without the word
// that has to start a fault.
struct FaultKindName {
    FaultKind kind;
    const char* name;
};
// The message in ReadFaultSettings that lists the kinds is written by hand, so a kind added here
// belongs there too.
constexpr FaultKindName kFaultKinds[] = {
    {FaultKind::Check, "check"},     {FaultKind::Conflict, "conflict"},
    {FaultKind::NoSense, "nosense"}, {FaultKind::Gone, "gone"},
    {FaultKind::Header, "header"},   {FaultKind::NoPage, "nopage"},
    {FaultKind::NoBuffer, "nobuffer"}, {FaultKind::Open, "open"},
    {FaultKind::Length, "length"}, {FaultKind::Recovered, "recovered"},
};

// A state byte a description may give by name in place of the number.
struct StateName {
    int state;
    const char* name;
};

// Builds a setter that tries the names first and then a number from 0 to 255, so "degraded" and
// "1" store the same LUN state. The setter keeps references to the field and the table. Both must
// outlive it, which holds because the tables are constants of the whole program and each reader
// uses its setters before its own variables go away.
template <std::size_t N>
Setter NamedStateField(int& field, const StateName (&names)[N]) {
    return [&field, &names](const std::string& v) {
        for (const auto& s : names)
            if (v == s.name) {
                field = s.state;
                return true;
            }
        auto n = ParseNumber(v);
        if (!n || *n < 0 || *n > 255) return false;
        field = static_cast<int>(*n);
        return true;
    };
}

// The reverse of NamedStateField. A byte without a name goes out as a number, which the setter's
// number branch takes back, so no state is lost on the way: drive state 0x02, for example, has no
// entry in kDriveStates and is written through Hex2.
template <std::size_t N>
std::string NamedStateText(int state, const StateName (&names)[N]) {
    for (const auto& s : names)
        if (state == s.state) return s.name;
    return Hex2(state);
}

// The LUN status bytes of page 0x2B.
constexpr StateName kLunStates[] = {
    {kLunOptimal, "optimal"}, {0x01, "degraded"},          {0x02, "reconstructing"},
    {0x04, "dead"},           {kLunFormatting, "formatting"}, {0x60, "modifying"},
};

// The drive state bytes of page 0x2A. An optimal drive outside every group that is no hot spare
// reads 0x02 whatever it is given.
constexpr StateName kDriveStates[] = {
    {0x00, "optimal"},     {0x01, "unresponsive"},    {0x03, "failed"},
    {0x04, "replaced"},    {0x05, "formatting"},      {0x06, "mismatch"},
    {0x26, "wrong-capacity"}, {0x09, "wrong-drive"},  {0x0B, "offline"},
    {0x1B, "uncertified"},
};

// Components have no numeric form in the text, unlike the states above. WriteComponents takes even
// the word "component" from the match in this table, so a new type needs an entry before it can be
// written.
struct ComponentTypeName {
    int type;
    const char* name;
};
constexpr ComponentTypeName kComponentTypes[] = {
    {kComponentUps, "ups"},         {kComponentFan, "fan"},
    {kComponentPower, "power"},     {kComponentBattery, "battery"},
    {kComponentTemperature, "temperature"}, {kComponentEsm, "esm"},
};

const char* YesNo(bool value) { return value ? "yes" : "no"; }
// Index 0 gives 'a' and 1 gives 'b'. Where a negative index means no particular controller, as in
// WriteComponents and FormatFault, the caller tests for it first.
char ControllerLetter(int index) { return static_cast<char>('a' + index); }

// What reading a description gathers: the model, and what it needs to complete the model.
struct Reading {
    // Built here and not in the caller's object, so readers may store values before all checks are
    // done: when one fails, the whole Reading is dropped.
    ArrayModel model;
    // For each controller, the names of the settings its statements gave, and "nvsram" when an
    // image or none was stated. The model alone cannot tell a value that was given from an equal
    // one that was there from the start.
    GivenControllerSettings given;
    // Stays false when no controller statement was read; ParseArrayDescription then gives the
    // array both controllers.
    bool anyController = false;
    // The line of the statement about each one thing ("controller a", "lun 3", "ses", ...).
    std::map<std::string, int> described;
    // The statements about one controller that are no controller statement: written back only
    // for a controller of the array.
    struct ControllerStatement {
        // The line and keyword are kept because the check for the controller comes after the last
        // statement, when the error must still point at the place in the text.
        int line;
        std::string keyword;
        int index;
    };
    // Filled by ControllerWord, in the order of the text, so the first offending statement is the
    // one reported.
    std::vector<ControllerStatement> aboutControllers;
};

// A second statement about a thing that one statement gives whole (a drive, a group, a spare,
// an image) would silently replace the first: it is refused, as a second drive at one place
// always was. Statements that add one more thing each (component, fault) do not come here.
bool FirstStatementAbout(const std::string& what, const Statement& s, Reading& r,
                         std::string& why) {
    const auto [it, first] = r.described.emplace(what, s.line);
    if (!first) why = what + " is given twice (first on line " + std::to_string(it->second) + ")";
    return first;
}

// A later statement about a controller, a LUN, ... may add settings to an earlier one (a
// description names a controller again to fail it, a LUN again to give its state); a setting
// given again would silently replace the earlier value, and is refused as one given twice in
// one statement is. `sameAs` names a setting another one gives in other units.
bool NewSettings(const std::string& what, const Statement& s, Reading& r, std::string& why,
                 const std::map<std::string, std::string>& sameAs = {}) {
    // The thing's bare name is entered as well, with the line that first mentions it;
    // ReadInterface looks that up. The result is ignored because a second statement is allowed.
    // Callers come here after ApplySettings, so a repeated value has already overwritten the first
    // when it is refused, which does no harm since the failed Reading is discarded.
    r.described.emplace(what, s.line);
    for (const auto& kv : s.settings) {
        const auto alias = sameAs.find(kv.first);
        // A setting with an alias is recorded under the other name. For a LUN, size= is entered as
        // blocks=, so blocks= in one statement and size= in a later one collide although the words
        // differ.
        const std::string& key = alias == sameAs.end() ? kv.first : alias->second;
        // Settings share the map with the things themselves. The key for blocks= of LUN 3 is "lun
        // 3 blocks=", and the "=" at its end keeps it apart from a plain name such as "lun 3".
        const auto [it, first] = r.described.emplace(what + " " + key + "=", s.line);
        if (!first) {
            // Names the setting as this statement spells it, not by its alias, so that the reader
            // of the message finds the word in the text.
            why = "setting \"" + kv.first + "\" of " + what + " is given twice (first on line " +
                  std::to_string(it->second) + ")";
            return false;
        }
    }
    return true;
}

// Whether the statement names a setting.
bool HasSetting(const Statement& s, const char* key) {
    for (const auto& kv : s.settings)
        if (kv.first == key) return true;
    return false;
}

// The one positional word of a statement that takes exactly one.
bool OneWord(const Statement& s, const char* what, std::string& word, std::string& why) {
    // `word` is set only on success. `what` completes the error message, so callers put the
    // expected form into it.
    if (s.words.size() != 1) {
        why = std::string("expected one ") + what;
        return false;
    }
    word = s.words[0];
    return true;
}

// ---- Statements: each one's reader beside its writer --------------------------------------------

// array label-buffer=yes sequence=N [spare-list-end=N]
bool ReadArray(const Statement& s, Reading& r, std::string& why) {
    if (!s.words.empty()) {
        why = "takes only settings";
        return false;
    }
    ArrayModel& m = r.model;
    // Each setter holds a reference to a field of the model, so applying the settings writes
    // straight into it. A setting that is left out keeps the value the field had. The upper limit
    // of the sequence, 2 to the power 62, stays within a signed 64-bit number.
    std::map<std::string, Setter> setters = {
        {"label-buffer", FlagField(m.labelBuffer)},
        {"sequence", NumberField(m.sequence, 0, 1LL << 62)},
        {"spare-list-end", NumberField(m.spareListEnd, 0, 255)},
    };
    // The order matters: a setting that ApplySettings refuses is reported from there, and only a
    // statement that passed is entered as having given its settings.
    return ApplySettings(s, setters, &why) && NewSettings("array", s, r, why);
}

// A negative spareListEnd means that none is set. It is left out because the reader's range starts
// at 0 and has no spelling for it.
void WriteArray(const ArrayModel& m, std::ostream& out) {
    out << "array label-buffer=" << YesNo(m.labelBuffer) << " sequence=" << m.sequence;
    if (m.spareListEnd >= 0) out << " spare-list-end=" << m.spareListEnd;
    out << "\n";
}

// Version entries "TAG:VERSION,...", such as ".FC:01.02.03.04,FCSI:01.02.03".
bool ParseVersionEntries(const std::string& text, std::vector<VersionEntryModel>& out) {
    // The target is the model's own list, so it is emptied first: a new value replaces the list
    // and does not add to it. A failure further down can leave part of the new list behind, which
    // goes away with the failed Reading.
    out.clear();
    for (const std::string& item : SplitItems(text, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos || colon == 0 || colon > 4) return false;
        auto version = ParseVersion(item.substr(colon + 1));
        if (!version) return false;
        out.push_back({item.substr(0, colon), *version});
    }
    // A list holds 1 to 12 entries.
    return !out.empty() && out.size() <= 12;
}

// The reverse of ParseVersionEntries. Tags need no escaping here: a tag read from text contains
// neither a comma, which separates the items, nor a colon, which ends the tag. An empty list gives
// an empty text that the reader would refuse, so WriteControllers leaves versions= out in that
// case.
std::string FormatVersionEntries(const std::vector<VersionEntryModel>& entries) {
    std::string text;
    for (const auto& e : entries)
        text += (text.empty() ? "" : ",") + e.tag + ":" + FormatVersion(e.version);
    return text;
}

// The controller letter that starts a statement about one controller, and the rest of its words.
bool ControllerWord(const Statement& s, Reading& r, ControllerModel*& c, int& index,
                    std::string& why) {
    // The test for an empty word list comes first, so words[0] is read only when there is one.
    auto letter = s.words.empty() ? std::nullopt : ParseControllerLetter(s.words[0]);
    if (!letter) {
        why = "expected controller a or b first";
        return false;
    }
    index = *letter;
    // Points into the shared model, so what a reader stores through it needs no copying back. It
    // stays valid as long as `r` does.
    c = &r.model.controllers[index];
    // Whether the controller exists cannot be decided yet: "interface b fc" may stand above
    // "controller b". The statement is noted here and ParseArrayDescription checks it once
    // everything has been read.
    r.aboutControllers.push_back({s.line, s.keyword, index});
    return true;
}

// interface a|b scsi|fc|pci [variant=100-SM-EL-S] [byte30=N] [byte31=N] [second-page=yes]
//   [wwn=<16 hex digits>] [alpa=N] [port=N]: the host interface of VPD pages 0xC5 and 0xC7
bool ReadInterface(const Statement& s, Reading& r, std::string& why) {
    ControllerModel* c = nullptr;
    int index = 0;
    if (!ControllerWord(s, r, c, index, why)) return false;
    HostInterfaceModel& hi = c->hostInterface;
    // The count is tested first, so words[1] is looked at only when it exists.
    if (s.words.size() != 2 || (s.words[1] != "scsi" && s.words[1] != "fc" && s.words[1] != "pci")) {
        why = "expected the interface type scsi, fc or pci after the controller";
        return false;
    }
    const std::string what = std::string("interface ") + ControllerLetter(index);
    if (const auto earlier = r.described.find(what);
        earlier != r.described.end() && hi.type != s.words[1]) {
        why = what + " is " + hi.type + " since line " + std::to_string(earlier->second);
        return false;
    }
    hi.type = s.words[1];
    // The settings describe a Fibre Channel interface; the writer leaves them out of another.
    if (hi.type != "fc" && !s.settings.empty()) {
        // Naming the first setting is enough, since none of them is allowed here.
        why = s.settings[0].first + "= belongs to an fc interface";
        return false;
    }
    std::map<std::string, Setter> setters = {
        {"variant", TextField(hi.variant, 24)},
        {"byte30", NumberField(hi.byte30, 0, 255)},
        {"byte31", NumberField(hi.byte31, 0, 255)},
        {"second-page", FlagField(hi.secondPage)},
        {"wwn",
         [&hi](const std::string& v) {
             // The length must match the field exactly, and the copy comes after that check, so it
             // can neither run past the fixed array nor fill only a part of it.
             auto bytes = ParseHex(v);
             if (!bytes || bytes->size() != hi.wwn.size()) return false;
             std::copy(bytes->begin(), bytes->end(), hi.wwn.begin());
             return true;
         }},
        {"alpa", NumberField(hi.alpa, 0, 255)},
        {"port", NumberField(hi.portId, 0, 0xFFFFFF)},
    };
    return ApplySettings(s, setters, &why) && NewSettings(what, s, r, why);
}

// Absent controllers are skipped because the parser refuses statements about a controller that
// does not exist; printing one would make the text unreadable for it. The int() casts make the
// byte fields come out as numbers, since a stream prints an 8-bit value as a character.
void WriteInterfaces(const ArrayModel& m, std::ostream& out) {
    for (int c = 0; c < 2; ++c) {
        const ControllerModel& ctl = m.controllers[c];
        if (!ctl.present) continue;
        const HostInterfaceModel& hi = ctl.hostInterface;
        out << "interface " << ControllerLetter(c) << " " << hi.type;
        // Follows the rule in ReadInterface, which refuses any setting on scsi and pci.
        if (hi.type == "fc")
            out << " variant=" << Quote(hi.variant) << " byte30=" << int(hi.byte30)
                << " byte31=" << int(hi.byte31) << " second-page=" << YesNo(hi.secondPage)
                << " wwn=" << FormatHex(hi.wwn.data(), hi.wwn.size()) << " alpa=" << Hex2(hi.alpa)
                << " port=" << hi.portId;
        out << "\n";
    }
}

// capability a|b options=N words=N,N,...: the capability page VPD 0xC6 (offered once described)
bool ReadCapability(const Statement& s, Reading& r, std::string& why) {
    ControllerModel* c = nullptr;
    int index = 0;
    if (!ControllerWord(s, r, c, index, why)) return false;
    if (s.words.size() != 1) {
        why = "takes the controller and settings";
        return false;
    }
    CapabilityPageModel& cap = c->capability;
    // Set even when no settings follow, so "capability a" alone makes the controller offer the
    // page. WriteCapabilities goes by this flag and not by the contents.
    cap.offered = true;
    std::map<std::string, Setter> setters = {
        {"options", NumberField(cap.options, 0, 0xFFFFFFFFLL)},
        {"words",
         [&cap](const std::string& v) {
             // words= gives the whole list, so what was there before is dropped.
             cap.words.clear();
             for (const std::string& item : SplitItems(v, ',')) {
                 auto n = ParseNumber(item);
                 // The bound makes the cast below exact. A word such as 0x81100200 is 2165309952,
                 // too large for a signed 32-bit number but within the unsigned range.
                 if (!n || *n < 0 || *n > 0xFFFFFFFFLL) return false;
                 cap.words.push_back(static_cast<std::uint32_t>(*n));
             }
             // The list must have 1 to 10 words.
             return !cap.words.empty() && cap.words.size() <= 10;
         }},
    };
    return ApplySettings(s, setters, &why) &&
           NewSettings(std::string("capability ") + ControllerLetter(index), s, r, why);
}

// Prints the words in decimal whatever form the description used, so 0x81100200 comes back as
// 2165309952. An empty list is left out, because the reader refuses words= without a value.
void WriteCapabilities(const ArrayModel& m, std::ostream& out) {
    for (int c = 0; c < 2; ++c) {
        const ControllerModel& ctl = m.controllers[c];
        if (!ctl.present || !ctl.capability.offered) continue;
        out << "capability " << ControllerLetter(c) << " options=" << ctl.capability.options;
        if (!ctl.capability.words.empty()) {
            out << " words=";
            for (size_t i = 0; i < ctl.capability.words.size(); ++i)
                out << (i ? "," : "") << ctl.capability.words[i];
        }
        out << "\n";
    }
}

// controller a|b id=... serial=... ...
bool ReadController(const Statement& s, Reading& r, std::string& why) {
    std::string word;
    if (!OneWord(s, "controller letter (a or b)", word, why)) return false;
    auto index = ParseControllerLetter(word);
    if (!index) {
        why = "expected controller a or b";
        return false;
    }
    // Naming one controller switches off the default of two: a description with only "controller
    // a" gives an array with a single controller.
    r.anyController = true;
    // A repeated statement reaches the same entry, so "controller a failed=yes" further down adds
    // to what the earlier line set.
    ControllerModel& c = r.model.controllers[*index];
    c.present = true;
    // The words "never" and "none" passed to CountField must be the ones WriteControllers passes
    // to FormatCount, or the written text would not read back.
    std::map<std::string, Setter> setters = {
        {"id", TextField(c.id, 16)},
        {"serial", TextField(c.serial, 64)},
        {"vendor", TextField(c.vendor, 8)},
        {"product", TextField(c.product, 16)},
        {"revision", TextField(c.revision, 4)},
        {"model", TextField(c.modelCode, 4)},
        {"description", TextField(c.description, 64)},
        {"board", TextField(c.board, 8)},
        {"firmware", VersionField(c.firmware)},
        {"boot", VersionField(c.boot)},
        {"release4", FlagField(c.release4)},
        {"vpd",
         [&c](const std::string& v) {
             // Checked before it is stored, so the field holds one of these three words or what it
             // had before. WriteControllers relies on that when it prints the value without Quote.
             if (v != "array" && v != "plain" && v != "none") return false;
             c.vpd = v;
             return true;
         }},
        {"pair", NumberField(c.pairMode, 0, 255)},
        {"report-alternate", FlagField(c.reportsAlternate)},
        {"mode", NumberField(c.mode, 0, 255)},
        {"failed", FlagField(c.failed)},
        {"revive-seconds", CountField(c.reviveSeconds, "never", 0, 1000000)},
        {"revive-at", NumberField(c.reviveAt, 0, 0x7FFFFFFFFFFFLL)},
        {"revived-alternate", FlagField(c.revivedReportsAlternate)},
        {"special", CountField(c.specialLun, "none", 0, kArrayLuns - 1)},
        {"highest-lun", NumberField(c.highestLun, 0, 255)},
        {"features", NumberField(c.features, 0, 255)},
        {"c0-byte10", NumberField(c.c0Byte10, 0, 255)},
        {"versions", [&c](const std::string& v) { return ParseVersionEntries(v, c.versions); }},
        {"serial2", TextField(c.serial2, 16)},
        {"download", FlagField(c.download)},
        {"force-quiescence", FlagField(c.forceQuiescence)},
        {"quiesce-check", FlagField(c.quiesceCheck)},
        {"reset-seconds", NumberField(c.resetSeconds, 0, 1000000)},
        {"reset-until", NumberField(c.resetUntil, 0, 0x7FFFFFFFFFFFLL)},
    };
    if (!ApplySettings(s, setters, &why) ||
        !NewSettings(std::string("controller ") + ControllerLetter(*index), s, r, why))
        return false;
    // Records the names and not the values, so "failed=no" counts as given even where it changes
    // nothing. This comes after both checks, and CompleteArrayModel receives the result.
    for (const auto& kv : s.settings) r.given[*index].insert(kv.first);
    return true;
}

// Most settings are printed every time. Those after the long chain appear only when they differ
// from their resting value, so that reading the line without them must give that value again.
void WriteControllers(const ArrayModel& m, std::ostream& out) {
    for (int c = 0; c < 2; ++c) {
        const ControllerModel& ctl = m.controllers[c];
        if (!ctl.present) continue;
        out << "controller " << ControllerLetter(c) << " id=" << Quote(ctl.id)
            << " serial=" << Quote(ctl.serial) << " vendor=" << Quote(ctl.vendor)
            << " product=" << Quote(ctl.product) << " revision=" << Quote(ctl.revision)
            << " model=" << Quote(ctl.modelCode) << " description=" << Quote(ctl.description)
            << " board=" << Quote(ctl.board) << " firmware=" << FormatVersion(ctl.firmware)
            << " boot=" << FormatVersion(ctl.boot) << " release4=" << YesNo(ctl.release4)
            << " vpd=" << ctl.vpd << " pair=" << int(ctl.pairMode)
            << " report-alternate=" << YesNo(ctl.reportsAlternate) << " mode=" << int(ctl.mode)
            << " failed=" << YesNo(ctl.failed)
            << " revive-seconds=" << FormatCount(ctl.reviveSeconds, "never")
            << " revived-alternate=" << YesNo(ctl.revivedReportsAlternate)
            << " special=" << FormatCount(ctl.specialLun, "none")
            << " highest-lun=" << int(ctl.highestLun) << " features=" << int(ctl.features)
            << " c0-byte10=" << int(ctl.c0Byte10) << " download=" << YesNo(ctl.download);
        if (!ctl.versions.empty()) out << " versions=" << Quote(FormatVersionEntries(ctl.versions));
        if (!ctl.serial2.empty()) out << " serial2=" << Quote(ctl.serial2);
        if (ctl.reviveAt != 0) out << " revive-at=" << ctl.reviveAt;
        if (ctl.forceQuiescence) out << " force-quiescence=yes";
        if (ctl.quiesceCheck) out << " quiesce-check=yes";
        // The 30 has to be the value a new ControllerModel starts with; if the two drift apart, a
        // setting omitted here reads back as another number.
        if (ctl.resetSeconds != 30) out << " reset-seconds=" << ctl.resetSeconds;
        if (ctl.resetUntil != 0) out << " reset-until=" << ctl.resetUntil;
        out << "\n";
    }
}

// drive 1:0 ... (one drive) and drives 1-2:0-2 ... (a range of channels and SCSI ids)
bool ReadDrives(const Statement& s, Reading& r, std::string& why) {
    // Both keywords share this reader. The keyword decides how strict it is, not the number of
    // drives the location covers.
    const bool range = s.keyword == "drives";
    std::string word;
    if (!OneWord(s, range ? "range channels:ids, such as 1-2:0-3" : "drive location channel:id",
                 word, why))
        return false;
    // Without a colon both ranges stay empty, so a missing colon and a bad number end in the same
    // message. "1-2:0-3" splits into channels 1 to 2 and ids 0 to 3, which makes eight drives.
    auto colon = word.find(':');
    std::optional<std::pair<int, int>> channels, ids;
    if (colon != std::string::npos) {
        channels = ParseRange(word.substr(0, colon), 1, 15);
        ids = ParseRange(word.substr(colon + 1), 0, 15);
    }
    if (!channels || !ids) {
        why = "bad drive location \"" + word + "\"";
        return false;
    }
    // Even a single location goes through the range parser, so a real range has to be turned away
    // here when the keyword is "drive".
    if (!range && (channels->first != channels->second || ids->first != ids->second)) {
        why = "one drive takes one location; use drives for a range";
        return false;
    }
    // The settings are applied once to this prototype, which is then copied for each location. The
    // model receives no drive until every check on the settings has passed.
    DriveModel proto;
    std::map<std::string, Setter> setters = {
        {"vendor", TextField(proto.vendor, 8)},
        {"product", TextField(proto.product, 16)},
        {"revision", TextField(proto.revision, 4)},
        {"serial", TextField(proto.serial, 20)},
        {"blocks", NumberField(proto.blocks, 1, 0xFFFFFFFFLL)},
        {"block", NumberField(proto.blockLength, 1, 65536)},
        {"state", NamedStateField(proto.state, kDriveStates)},
        {"id", TextField(proto.driveId, 8)},
        {"id-length", NumberField(proto.idLength, 0, 32)},
        {"inquiry", FlagField(proto.answersInquiry)},
        {"rebuild", NumberField(proto.rebuildSeconds, 1, 1000000000)},
        {"started", NumberField(proto.rebuildStarted, 0, 1LL << 40)},
    };
    if (!ApplySettings(s, setters, &why)) return false;
    // Goes by the keyword, so serial= is refused after "drives" even when the range covers a
    // single place.
    if (!proto.serial.empty() && range) {
        why = "a range of drives cannot share one serial number";
        return false;
    }
    // The writer gives the identifier page's length only with the identifier, and the start of
    // a rebuild only with the rebuild.
    if (HasSetting(s, "id-length") && proto.driveId.empty()) {
        why = "id-length= belongs to id=";
        return false;
    }
    // The same condition as in WriteDrives, which prints the start only beside a positive rebuild
    // time.
    if (HasSetting(s, "started") && proto.rebuildSeconds <= 0) {
        why = "started= belongs to rebuild=";
        return false;
    }
    // Channels form the outer loop: 1-2:0-2 adds 1:0, 1:1, 1:2, 2:0, 2:1, 2:2. This is also the
    // order in which WriteDrives prints them.
    for (int ch = channels->first; ch <= channels->second; ++ch)
        for (int id = ids->first; id <= ids->second; ++id) {
            // Each location of a range is claimed by itself, under the same key a single drive
            // uses. "drive 1:0" after "drives 1-2:0-2" is therefore refused, and the message gives
            // the line of the range.
            if (!FirstStatementAbout(
                    "drive " + std::to_string(ch) + ":" + std::to_string(id), s, r, why))
                return false;
            DriveModel d = proto;
            d.where = {ch, id};
            r.model.drives.push_back(d);
        }
    return true;
}

// Writes one "drive" line for each drive, however it was described. The conditional parts of the
// chain need their parentheses because << binds more tightly than ?:.
void WriteDrives(const ArrayModel& m, std::ostream& out) {
    for (const auto& d : m.drives) {
        out << "drive " << d.where.channel << ":" << d.where.id << " vendor=" << Quote(d.vendor)
            << " product=" << Quote(d.product) << " revision=" << Quote(d.revision)
            << " serial=" << Quote(d.serial) << " blocks=" << d.blocks
            << " block=" << d.blockLength << " state=" << NamedStateText(d.state, kDriveStates)
            << (d.driveId.empty() ? "" : " id=" + Quote(d.driveId) +
                                              " id-length=" + std::to_string(d.idLength))
            << (d.answersInquiry ? "" : " inquiry=no");
        if (d.rebuildSeconds > 0)
            out << " rebuild=" << d.rebuildSeconds << " started=" << d.rebuildStarted;
        out << "\n";
    }
}

// The modification kinds by the names a description gives them.
struct ModificationName {
    int kind;
    const char* name;
};
// kModifyNone has no entry on purpose of both users: no word in the text selects it, and for a
// group at rest the loop in WriteGroups finds no match and prints nothing.
constexpr ModificationName kModificationKinds[] = {
    {kModifyExpansion, "expansion"},
    {kModifyRaidMigration, "migration"},
    {kModifySegmentSize, "segment-size"},
};

// Keeps the order of the list: the locations 1:0, 2:0 and 1:1 become "1:0,2:0,1:1". An empty list
// gives an empty text.
std::string FormatLocationList(const std::vector<DriveLocation>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i)
        text.append(i ? "," : "").append(std::to_string(list[i].channel)).append(":").append(
            std::to_string(list[i].id));
    return text;
}

// group N raid=L drives=c:i,... [modify-seconds=N]
//   [modifying=expansion|migration|segment-size started=T to-drives=c:i,... to-raid=L to-lun=N
//    to-segment=N]: a modification running since T and what the group becomes when it ends
bool ReadGroup(const Statement& s, Reading& r, std::string& why) {
    std::string word;
    if (!OneWord(s, "group number", word, why)) return false;
    auto n = ParseNumber(word);
    if (!n || *n < 1 || *n > 255) {
        why = "group numbers are 1 to 255";
        return false;
    }
    // The key is made from the parsed number and not from the word, so two spellings of one number
    // count as the same group.
    if (!FirstStatementAbout("group " + std::to_string(*n), s, r, why)) return false;
    GroupModel g;
    g.number = static_cast<int>(*n);
    // Refers to a part of `g`, as the setters below do. The group is copied into the model at the
    // end, when they have all run.
    ModificationModel& change = g.modification;
    std::map<std::string, Setter> setters = {
        {"raid", NumberField(g.raidLevel, 0, 6)},
        {"drives",
         [&g](const std::string& v) {
             auto list = ParseLocationList(v);
             if (!list || list->empty()) return false;
             g.drives = *list;
             return true;
         }},
        {"modify-seconds", NumberField(g.modifySeconds, 0, 1000000)},
        {"modifying",
         [&change](const std::string& v) {
             for (const auto& k : kModificationKinds)
                 if (v == k.name) {
                     change.kind = k.kind;
                     return true;
                 }
             return false;
         }},
        {"started", NumberField(change.started, 0, 1LL << 40)},
        {"to-drives",
         [&change](const std::string& v) {
             auto list = ParseLocationList(v);
             if (!list || list->empty() || list->size() > 255) return false;
             change.drives = *list;
             return true;
         }},
        {"to-raid", NumberField(change.raidLevel, 0, 6)},
        {"to-lun", NumberField(change.lun, 0, kArrayLuns - 1)},
        {"to-segment", NumberField(change.segmentBlocks, 1, 0xFFFF)},
    };
    if (!ApplySettings(s, setters, &why)) return false;
    if (g.drives.empty()) {
        why = "a group needs drives=";
        return false;
    }
    // The writer gives each setting of a modification only with the kind that takes it.
    for (const auto& [key, value] : s.settings) {
        // These tests run after all settings are stored and look at the final kind, so the order
        // within the statement is free: "to-raid=5 modifying=migration" is accepted. With
        // modifying=expansion, a to-lun= is refused as belonging to modifying=segment-size.
        const char* owner = nullptr;
        if (key == "started" && change.kind == kModifyNone) owner = "modifying=";
        if (key == "to-drives" && change.kind != kModifyExpansion) owner = "modifying=expansion";
        if (key == "to-raid" && change.kind != kModifyRaidMigration) owner = "modifying=migration";
        if ((key == "to-lun" || key == "to-segment") && change.kind != kModifySegmentSize)
            owner = "modifying=segment-size";
        if (owner != nullptr) {
            why = key + "= belongs to " + owner;
            return false;
        }
    }
    // Relies on the values that mean "not given". RAID level 0 and LUN 0 are real choices, so for
    // them only a negative number can mean that; a segment has at least 1 block, so there 0 can.
    // The start time is not demanded.
    const bool complete = change.kind == kModifyNone ||
                          (change.kind == kModifyExpansion && !change.drives.empty()) ||
                          (change.kind == kModifyRaidMigration && change.raidLevel >= 0) ||
                          (change.kind == kModifySegmentSize && change.lun >= 0 &&
                           change.segmentBlocks > 0);
    if (!complete) {
        why = "a modification needs what the group becomes (to-drives=, to-raid=, or to-lun= "
              "and to-segment=)";
        return false;
    }
    // Reached only by a complete group, so the model never holds one without drives or with a
    // modification that lacks its target.
    r.model.groups.push_back(g);
    return true;
}

void WriteGroups(const ArrayModel& m, std::ostream& out) {
    for (const auto& g : m.groups) {
        out << "group " << g.number << " raid=" << g.raidLevel
            << " drives=" << FormatLocationList(g.drives);
        // Takes the default from a new GroupModel, so that the comparison follows when the default
        // changes.
        if (g.modifySeconds != GroupModel{}.modifySeconds)
            out << " modify-seconds=" << g.modifySeconds;
        const ModificationModel& change = g.modification;
        for (const auto& k : kModificationKinds)
            if (k.kind == change.kind) out << " modifying=" << k.name << " started=" << change.started;
        // Prints just the target that belongs to the kind, which is exactly what ReadGroup demands
        // and accepts for it.
        switch (change.kind) {
            case kModifyExpansion: out << " to-drives=" << FormatLocationList(change.drives); break;
            case kModifyRaidMigration: out << " to-raid=" << change.raidLevel; break;
            case kModifySegmentSize:
                out << " to-lun=" << change.lun << " to-segment=" << change.segmentBlocks;
                break;
            default: break;
        }
        out << "\n";
    }
}

// spare c:i ... (standing by) or spare c:i for=c:i (standing in for a drive)
bool ReadSpare(const Statement& s, Reading& r, std::string& why) {
    if (s.words.empty()) {
        why = "expected drive locations";
        return false;
    }
    // A drive replaces one other, so a statement with settings must name exactly one spare.
    if (!s.settings.empty() && s.words.size() != 1) {
        why = "for= belongs to one spare";
        return false;
    }
    // Spares before a bad location have already been added when the statement fails; the failed
    // Reading takes them with it.
    for (const auto& w : s.words) {
        auto where = ParseLocation(w);
        if (!where) {
            why = "bad drive location \"" + w + "\"";
            return false;
        }
        if (!FirstStatementAbout("spare " + std::to_string(where->channel) + ":" +
                                     std::to_string(where->id),
                                 s, r, why))
            return false;
        SpareModel spare;
        spare.where = *where;
        // Made anew on each pass because the setter refers to this pass's spare. With several
        // locations the settings are empty, as checked above, and nothing is applied.
        std::map<std::string, Setter> setters = {
            {"for",
             [&spare](const std::string& v) {
                 auto replaced = ParseLocation(v);
                 if (!replaced) return false;
                 // The flag and the replaced location are set together. WriteSpares prints for= by
                 // the flag alone, so neither should change without the other.
                 spare.inUse = true;
                 spare.replacing = *replaced;
                 return true;
             }},
        };
        if (!ApplySettings(s, setters, &why)) return false;
        r.model.spares.push_back(spare);
    }
    return true;
}

void WriteSpares(const ArrayModel& m, std::ostream& out) {
    for (const auto& s : m.spares) {
        out << "spare " << s.where.channel << ":" << s.where.id;
        if (s.inUse) out << " for=" << s.replacing.channel << ":" << s.replacing.id;
        out << "\n";
    }
}

// component TYPE status=N [controller=a|b] [ses=N]
bool ReadComponent(const Statement& s, Reading& r, std::string& why) {
    std::string word;
    if (!OneWord(s, "component type (ups, fan, power, battery, temperature, esm)", word, why))
        return false;
    ComponentModel c;
    bool known = false;
    // The loop runs on after a match, which makes no difference since each name occurs once in the
    // table.
    for (const auto& t : kComponentTypes)
        if (word == t.name) {
            c.type = t.type;
            known = true;
        }
    if (!known) {
        why = "unknown component type \"" + word + "\"";
        return false;
    }
    // Both controller= and ses= may be left out. WriteComponents recognises that by a negative
    // value and leaves them out as well.
    std::map<std::string, Setter> setters = {
        {"status", NumberField(c.status, 0, 15)},
        {"ses", NumberField(c.sesStatus, 0, 15)},
        {"controller",
         [&c](const std::string& v) {
             auto index = ParseControllerLetter(v);
             if (!index) return false;
             c.controller = *index;
             return true;
         }},
    };
    if (!ApplySettings(s, setters, &why)) return false;
    r.model.components.push_back(c);
    return true;
}

void WriteComponents(const ArrayModel& m, std::ostream& out) {
    for (const auto& c : m.components) {
        for (const auto& t : kComponentTypes)
            if (t.type == c.type) out << "component " << t.name;
        out << " status=" << c.status;
        if (c.controller >= 0) out << " controller=" << ControllerLetter(c.controller);
        if (c.sesStatus >= 0) out << " ses=" << c.sesStatus;
        out << "\n";
    }
}

// ses [generation=N] [churn=N|always] [churn-page=1|2] [trays=N,...] [identify=C:I,...]
//     [map=yes|no] [map-flag=yes|no] [esm-in-controller-tray=yes|no] [overrun=none|config|status]
bool ReadSes(const Statement& s, Reading& r, std::string& why) {
    if (!s.words.empty()) {
        why = "takes only settings";
        return false;
    }
    SesModel& ses = r.model.ses;
    std::map<std::string, Setter> setters = {
        {"generation", NumberField(ses.generation, 0, 0xFFFFFFFFLL)},
        {"churn", CountField(ses.churn, "always", 0, 1000000)},
        {"churn-page", NumberField(ses.churnPage, 1, 2)},
        {"trays",
         [&ses](const std::string& v) {
             // trays= gives the whole list, so the old one is dropped first.
             ses.trays.clear();
             // Empty, or numbers separated by single commas.
             for (const std::string& item : SplitItems(v, ',')) {
                 auto n = ParseNumber(item);
                 if (!n || *n < 0 || *n > 255) return false;
                 ses.trays.push_back(static_cast<int>(*n));
             }
             return true;
         }},
        {"identify",
         [&ses](const std::string& v) {
             auto list = ParseLocationList(v);
             if (!list) return false;
             ses.identify = *list;
             return true;
         }},
        {"map", FlagField(ses.mapListed)},
        {"map-flag", FlagField(ses.mapFlag)},
        {"esm-in-controller-tray", FlagField(ses.esmInControllerTray)},
        {"overrun",
         [&ses](const std::string& v) {
             if (v != "none" && v != "config" && v != "status") return false;
             // The word "none" is not stored; WriteSes prints it whenever overrun is empty.
             ses.overrun = v == "none" ? "" : v;
             return true;
         }},
    };
    return ApplySettings(s, setters, &why) && NewSettings("ses", s, r, why);
}

// Written only when it differs from a new array's, so that arrays that never use it keep their
// state as it was.
void WriteSes(const ArrayModel& m, std::ostream& out) {
    const SesModel& ses = m.ses;
    // One field that differs is enough to write the statement, and then the plain fields are
    // printed even where they still have their defaults. The two lists appear only when they hold
    // something.
    if (ses == SesModel{}) return;
    out << "ses generation=" << ses.generation << " churn=" << FormatCount(ses.churn, "always")
        << " churn-page=" << ses.churnPage;
    if (!ses.trays.empty()) {
        out << " trays=";
        for (std::size_t i = 0; i < ses.trays.size(); ++i) out << (i ? "," : "") << ses.trays[i];
    }
    if (!ses.identify.empty()) out << " identify=" << FormatLocationList(ses.identify);
    out << " map=" << YesNo(ses.mapListed) << " map-flag=" << YesNo(ses.mapFlag)
        << " esm-in-controller-tray=" << YesNo(ses.esmInControllerTray)
        << " overrun=" << (ses.overrun.empty() ? "none" : ses.overrun) << "\n";
}

// lun N owner=a|b blocks=... (or size=2GB) ...
bool ReadLun(const Statement& s, Reading& r, std::string& why) {
    std::string word;
    if (!OneWord(s, "LUN number", word, why)) return false;
    auto n = ParseNumber(word);
    // Must come before the number is used as an index into the model's LUNs.
    if (!n || *n < 0 || *n >= kArrayLuns) {
        why = "LUN numbers are 0 to 63";
        return false;
    }
    // Both would give the one size: the later would replace the earlier.
    if (HasSetting(s, "blocks") && HasSetting(s, "size")) {
        why = "blocks= and size= give the one size: give one of them";
        return false;
    }
    // The LUN number is the index of its entry, so a later statement about the same LUN continues
    // with what the earlier one stored.
    LunModel& lun = r.model.luns[*n];
    // The default size is 2,097,152 blocks of 512 bytes. It is set only on the first mention, and
    // `exists` has to be tested before the next line sets it: otherwise a later "lun 3 state=dead"
    // would reset a size given earlier.
    if (!lun.exists) lun.blocks = 2048 * 1024;  // 1 GB
    lun.exists = true;
    std::map<std::string, Setter> setters = {
        {"owner",
         [&lun](const std::string& v) {
             auto c = ParseControllerLetter(v);
             if (!c) return false;
             lun.owner = *c;
             return true;
         }},
        {"blocks", NumberField(lun.blocks, 1, 0xFFFFFFFFLL)},
        {"size",
         [&lun](const std::string& v) {
             auto blocks = ParseSize(v);
             if (!blocks) return false;
             lun.blocks = *blocks;
             return true;
         }},
        {"block-length", NumberField(lun.blockLength, 0, 1 << 20)},
        {"segment", NumberField(lun.segmentBlocks, 1, 0xFFFF)},
        {"group", NumberField(lun.group, 0, 255)},
        {"write-cache", FlagField(lun.writeCache)},
        {"read-ahead", FlagField(lun.readAhead)},
        {"mirror", FlagField(lun.cacheMirror)},
        {"cache-without-battery", FlagField(lun.cacheWithoutBattery)},
        {"state", NamedStateField(lun.state, kLunStates)},
        {"progress", NumberField(lun.progress, 0, 100)},
        {"rebuild-delay", NumberField(lun.rebuildDelay, 0, 255)},
        {"rebuild-amount", NumberField(lun.rebuildAmount, 0, 0xFFFF)},
        {"format-seconds", NumberField(lun.formatSeconds, 0, 1000000)},
        {"format-ends", NumberField(lun.formatEnds, 0, 0x7FFFFFFFFFFFLL)},
    };
    // The alias extends the rule on blocks= and size= from one statement to several: "lun 3
    // size=2GB" after a line with "lun 3 blocks=4096" is refused, and the message names size=.
    return ApplySettings(s, setters, &why) &&
           NewSettings("lun " + std::to_string(*n), s, r, why, {{"size", "blocks"}});
}

// The size goes out as blocks= whichever setting gave it, since the model keeps only the number of
// blocks. LUNs appear in the order of their numbers and not of the description.
void WriteLuns(const ArrayModel& m, std::ostream& out) {
    for (int n = 0; n < kArrayLuns; ++n) {
        const LunModel& l = m.luns[n];
        if (!l.exists) continue;
        out << "lun " << n << " owner=" << ControllerLetter(l.owner) << " blocks=" << l.blocks
            << " block-length=" << l.blockLength << " segment=" << l.segmentBlocks
            << " group=" << l.group << " write-cache=" << YesNo(l.writeCache)
            << " read-ahead=" << YesNo(l.readAhead) << " mirror=" << YesNo(l.cacheMirror)
            << " cache-without-battery=" << YesNo(l.cacheWithoutBattery)
            << " state=" << NamedStateText(l.state, kLunStates) << " progress=" << l.progress
            << " rebuild-delay=" << l.rebuildDelay << " rebuild-amount=" << l.rebuildAmount;
        // Zero is the resting value of both format settings, and they are left out then.
        if (l.formatSeconds != 0) out << " format-seconds=" << l.formatSeconds;
        if (l.formatEnds != 0) out << " format-ends=" << l.formatEnds;
        out << "\n";
    }
}

// The one hexadecimal image word of a label or nvsram statement.
std::optional<std::vector<std::uint8_t>> ReadImage(const Statement& s, std::string& why) {
    std::string word;
    if (!OneWord(s, "hexadecimal image", word, why)) return std::nullopt;
    auto bytes = ParseHex(word);
    if (!bytes) why = "not a hexadecimal image";
    return bytes;
}

// label <hex>: the module label buffer 0xEF (448 bytes; what is left out is zero)
bool ReadLabel(const Statement& s, Reading& r, std::string& why) {
    auto bytes = ReadImage(s, why);
    // The image is decoded first, so a statement with a bad one is reported for that and not as a
    // repeat.
    if (!bytes || !FirstStatementAbout("label", s, r, why)) return false;
    // Guards the copy below: the label is a fixed array, and a longer image would run past its
    // end.
    if (bytes->size() > kLabelBytes) {
        why = "the label holds 448 bytes";
        return false;
    }
    // Clearing first makes the bytes after a short image zero: an image of 4 bytes leaves the
    // other 444 at zero.
    r.model.label.fill(0);
    std::memcpy(r.model.label.data(), bytes->data(), bytes->size());
    return true;
}

// Once any byte is set the whole label is printed, so a short image from a description comes back
// at full length, with its zeros.
void WriteLabel(const ArrayModel& m, std::ostream& out) {
    bool used = false;
    for (auto b : m.label) used = used || b != 0;
    if (used) out << "label " << FormatHex(m.label.data(), m.label.size()) << "\n";
}

// nvsram a|b <hex>|none: the controller's NVSRAM image, buffer 0xEE (none: no such buffer)
bool ReadNvsram(const Statement& s, Reading& r, std::string& why) {
    ControllerModel* c = nullptr;
    int index = 0;
    if (!ControllerWord(s, r, c, index, why)) return false;
    if (s.words.size() != 2) {
        why = "expected the controller and a hexadecimal image or none";
        return false;
    }
    if (!FirstStatementAbout(std::string("nvsram ") + ControllerLetter(index), s, r, why))
        return false;
    // Recorded for "none" as well. An empty image in the model does not show whether the
    // description asked for it, and this entry does.
    r.given[index].insert("nvsram");
    if (s.words[1] == "none") {
        c->nvsram.clear();
        return true;
    }
    auto bytes = ParseHex(s.words[1]);
    // An empty image is refused, which leaves "none" as the one way to say that there is no
    // buffer.
    if (!bytes || bytes->empty()) {
        why = "not a hexadecimal image";
        return false;
    }
    c->nvsram = *bytes;
    return true;
}

// Every controller that is present gets a line, with "none" for an empty image. Text written here
// therefore always marks the image as given when it is read again.
void WriteNvsram(const ArrayModel& m, std::ostream& out) {
    for (int c = 0; c < 2; ++c) {
        const ControllerModel& ctl = m.controllers[c];
        if (!ctl.present) continue;
        out << "nvsram " << ControllerLetter(c) << " "
            << (ctl.nvsram.empty() ? std::string("none")
                                   : FormatHex(ctl.nvsram.data(), ctl.nvsram.size()))
            << "\n";
    }
}

// staging a|b <hex>: the firmware bytes a controller received and has not yet checked
bool ReadStaging(const Statement& s, Reading& r, std::string& why) {
    ControllerModel* c = nullptr;
    int index = 0;
    if (!ControllerWord(s, r, c, index, why)) return false;
    // words[1] is read only when there are two words. A wrong count, bad digits and an image above
    // kStagingLimit all end in the same message.
    auto bytes = s.words.size() == 2 ? ParseHex(s.words[1]) : std::nullopt;
    if (!bytes || bytes->size() > kStagingLimit) {
        why = "expected the controller and a hexadecimal image";
        return false;
    }
    if (!FirstStatementAbout(std::string("staging ") + ControllerLetter(index), s, r, why))
        return false;
    c->staging = *bytes;
    return true;
}

// No line means that nothing is staged, so an empty buffer is left out and not printed as an image
// without digits.
void WriteStaging(const ArrayModel& m, std::ostream& out) {
    for (int c = 0; c < 2; ++c) {
        const ControllerModel& ctl = m.controllers[c];
        if (ctl.present && !ctl.staging.empty())
            out << "staging " << ControllerLetter(c) << " "
                << FormatHex(ctl.staging.data(), ctl.staging.size()) << "\n";
    }
}

// Whether a fault of this kind takes the setting: the sense data belong to the kinds that answer
// with it, a claimed length to `length` and an error number to `open`; an open has no operation
// code or page to match. Any other kind would drop the setting without a word.
bool FaultTakesSetting(FaultKind kind, const std::string& key) {
    if (key == "key" || key == "sense") return kind == FaultKind::Check;
    if (key == "asc" || key == "ascq")
        return kind == FaultKind::Check || kind == FaultKind::Recovered;
    if (key == "length") return kind == FaultKind::Length;
    if (key == "errno") return kind == FaultKind::Open;
    if (key == "opcode" || key == "page") return kind != FaultKind::Open;
    // Reached by the settings that suit every kind (host, controller, lun, times) and also by
    // words that are no setting at all; those are left for ApplySettings to refuse.
    return true;
}

// fault KIND [host=ROOT] [controller=a|b|any] [lun=N] [opcode=N] [page=N] [times=N|always] ...
bool ReadFaultSettings(const Statement& s, FaultModel& f, std::string& why) {
    if (s.words.empty()) {
        why = "a fault needs one kind (check, conflict, nosense, gone, header, nopage, nobuffer, "
              "open, length, recovered)";
        return false;
    }
    bool known = false;
    // `f.kind` has to be known before anything else, because the defaults and the permitted
    // settings below depend on it.
    for (const auto& k : kFaultKinds)
        if (s.words[0] == k.name) {
            f.kind = k.kind;
            known = true;
        }
    if (!known) {
        why = "unknown fault kind \"" + s.words[0] + "\"";
        return false;
    }
    // A word after the kind is named: it is no part of the fault.
    if (s.words.size() > 1) {
        why = "a fault has one kind: \"" + s.words[1] + "\" is no setting (KEY=VALUE)";
        return false;
    }
    // The defaults of a kind go in before the setters run, so a setting in the statement wins over
    // them: "recovered" alone has ASC 0x18, while "recovered asc=0x17" ends with 0x17.
    if (f.kind == FaultKind::Gone) f.times = -1;
    if (f.kind == FaultKind::NoBuffer) f.page = kLabelBufferId;
    if (f.kind == FaultKind::Open) f.openErrno = ENXIO;
    if (f.kind == FaultKind::Recovered) f.asc = 0x18;  // recovered data with correction applied
    std::map<std::string, Setter> setters = {
        // An empty root would be no host: the fault would match every host.
        {"host",
         [&](const std::string& v) {
             f.host = v;
             return !v.empty();
         }},
        {"controller",
         [&](const std::string& v) {
             // "any" is stored as -1, which FormatFault leaves out, so controller=any disappears
             // from the written text.
             if (v == "any") {
                 f.controller = -1;
                 return true;
             }
             auto c = ParseControllerLetter(v);
             if (!c) return false;
             f.controller = *c;
             return true;
         }},
        // Any LUN, opcode or page is the word left out; a negative value is no value.
        {"lun", NumberField(f.lun, 0, kArrayLuns - 1)},
        {"opcode", NumberField(f.opcode, 0, 255)},
        {"page", NumberField(f.page, 0, 255)},
        {"times", CountField(f.times, "always", 1, 1000000)},
        {"key", NumberField(f.key, 0, 255)},
        {"length", NumberField(f.length, 0, 0xFFFF)},
        {"asc", NumberField(f.asc, 0, 255)},
        {"ascq", NumberField(f.ascq, 0, 255)},
        {"sense",
         [&](const std::string& v) {
             // Takes 1 to kSenseBytes bytes. Empty data must not get through, since an empty
             // f.sense is how the code below and FormatFault recognise that no whole sense data
             // were given.
             auto bytes = ParseHex(v);
             if (!bytes || bytes->empty() || bytes->size() > kSenseBytes) return false;
             f.sense = *bytes;
             return true;
         }},
        {"errno",
         [&](const std::string& v) {
             auto n = ErrnoByName(v);
             if (n) f.openErrno = *n;
             return n.has_value();
         }},
    };
    // Runs before any value is stored, so a setting that does not suit the kind is reported as
    // such even if its value is bad too. For example, "gone asc=4" fails with "a gone fault takes
    // no asc=".
    for (const auto& [key, value] : s.settings)
        if (!FaultTakesSetting(f.kind, key)) {
            why = (s.words[0] == "open" ? "an " : "a ") + s.words[0] + " fault takes no " +
                  key + "=";
            return false;
        }
    // The two checks that follow need the stored values, so they come after this. That also makes
    // them independent of the order of the settings: sense= may stand before or after key=.
    if (!ApplySettings(s, setters, &why)) return false;
    // The whole sense data leave no place for a key, ASC or ASCQ of their own.
    if (!f.sense.empty())
        for (const auto& [key, value] : s.settings)
            if (key == "key" || key == "asc" || key == "ascq") {
                why = "sense= gives the whole sense data: " + key + "= does not go with it";
                return false;
            }
    // A page that is still negative was not given, as a nopage fault gets no default above. A
    // nobuffer fault does get one and needs no such test.
    if (f.kind == FaultKind::NoPage && f.page < 0) {
        why = "a nopage fault needs page=";
        return false;
    }
    return true;
}

// Repeats are allowed: each statement adds one more fault to the list, in the order of the text.
// The fault joins the model only when it was read completely.
bool ReadFault(const Statement& s, Reading& r, std::string& why) {
    FaultModel f;
    if (!ReadFaultSettings(s, f, why)) return false;
    r.model.faults.push_back(f);
    return true;
}

// FormatFault returns what follows the keyword, the same form ParseFault accepts.
void WriteFaults(const ArrayModel& m, std::ostream& out) {
    for (const auto& f : m.faults) out << "fault " << FormatFault(f) << "\n";
}

// ---- The statement table ------------------------------------------------------------------------

struct StatementKind {
    // Compared as a whole word, so "drive" and "drives" are two entries. Both lead to ReadDrives,
    // which looks at the keyword again to tell them apart.
    const char* keyword;
    // Returns false with the reason in `why`, and may have changed `r` by then.
    bool (*read)(const Statement& s, Reading& r, std::string& why);
    // Writes every statement of this kind the model holds; nullptr for a keyword that is only
    // read (its content is written by another entry).
    void (*write)(const ArrayModel& m, std::ostream& out);
};

// In the order the state is written.
constexpr StatementKind kStatements[] = {
    {"array", ReadArray, WriteArray},
    {"controller", ReadController, WriteControllers},
    {"interface", ReadInterface, WriteInterfaces},
    {"capability", ReadCapability, WriteCapabilities},
    {"drive", ReadDrives, WriteDrives},
    {"drives", ReadDrives, nullptr},  // a range, written back one drive a line
    {"group", ReadGroup, WriteGroups},
    {"spare", ReadSpare, WriteSpares},
    {"component", ReadComponent, WriteComponents},
    {"ses", ReadSes, WriteSes},
    {"lun", ReadLun, WriteLuns},
    {"label", ReadLabel, WriteLabel},
    {"nvsram", ReadNvsram, WriteNvsram},
    {"staging", ReadStaging, WriteStaging},
    {"fault", ReadFault, WriteFaults},
};

// Returns a pointer into the constant table, or nullptr for an unknown keyword, which the caller
// must test before using it.
const StatementKind* FindStatement(const std::string& keyword) {
    for (const auto& kind : kStatements)
        if (keyword == kind.keyword) return &kind;
    return nullptr;
}

}  // namespace

// On failure `out` is left as it was and `error`, which may be null, receives the reason, with
// line and keyword where a statement is to blame. The steps depend on their order: all statements
// are read, missing controllers are filled in, statements about controllers are checked against
// the result, and only then is the model completed.
bool ParseArrayDescription(const std::string& text, const std::string& arrayName,
                           ArrayModel& out, std::string* error) {
    std::vector<Statement> statements;
    if (!SplitStatements(text, statements, error)) return false;
    Reading r;
    for (const Statement& s : statements) {
        const StatementKind* kind = FindStatement(s.keyword);
        // Preset for the case where no reader runs. A known statement's reader replaces it with
        // its own reason.
        std::string why = "unknown statement";
        if (kind == nullptr || !kind->read(s, r, why)) {
            if (error) *error = "line " + std::to_string(s.line) + " (" + s.keyword + "): " + why;
            return false;
        }
    }
    // Must come before the check below. A description without controller statements may still say
    // "interface b fc", which is right only once both controllers are marked present.
    if (!r.anyController) {
        r.model.controllers[0].present = true;
        r.model.controllers[1].present = true;
    }
    // The state holds these only for a controller of the array.
    for (const auto& about : r.aboutControllers)
        if (!r.model.controllers[about.index].present) {
            if (error)
                *error = "line " + std::to_string(about.line) + " (" + about.keyword +
                         "): controller " + ControllerLetter(about.index) + " does not exist";
            return false;
        }
    if (!CompleteArrayModel(r.model, arrayName, r.given, error)) return false;
    // The only place that touches the caller's model, after the last step that can fail.
    out = std::move(r.model);
    return true;
}

// Lines come in the order of kStatements and, within one kind, in the order the model holds its
// entries. The entry "drives" has no writer, since the one for "drive" already prints each of
// them.
std::string FormatArrayModel(const ArrayModel& m) {
    std::ostringstream out;
    for (const auto& kind : kStatements)
        if (kind.write != nullptr) kind.write(m, out);
    return out.str();
}

// Goes through the same parser as any other description, so it has to keep its rules. The range
// 1-2:0-2 makes six drives, and all are spoken for: 1:0, 2:0 and 1:1 in group 1, 2:1 and 1:2 in
// group 2, and 2:2 as the spare. A change to the range or to one group must be matched in the
// others. Semicolons separate statements within a line.
std::string DefaultArrayDescription() {
    // The capability page of each controller offers the segment sizes 16 to 512 blocks (word:
    // supported, kind 1, smallest 0x10, largest 0x200), a ladder that holds the LUNs' 128.
    return "controller a\n"
           "controller b\n"
           "capability a words=0x81100200\n"
           "capability b words=0x81100200\n"
           "drives 1-2:0-2\n"
           "group 1 raid=5 drives=1:0,2:0,1:1\n"
           "group 2 raid=1 drives=2:1,1:2\n"
           "spare 2:2\n"
           "component fan; component fan; component power; component power\n"
           "component temperature\n"
           "component battery controller=a; component battery controller=b\n"
           "lun 0 group=1 owner=a size=2GB\n"
           "lun 1 group=1 owner=b size=2GB\n"
           "lun 2 group=2 owner=a size=1GB\n";
}

// Puts the keyword in front so that the splitter and reader of full descriptions can be used
// unchanged.
bool ParseFault(const std::string& text, FaultModel& out, std::string* error) {
    std::vector<Statement> statements;
    if (!SplitStatements("fault " + text, statements, error)) return false;
    // Text with a separator in it can yield more than one statement: "gone; gone" is refused here,
    // and the second part is not dropped silently.
    if (statements.size() != 1) {
        if (error) *error = "expected one fault";
        return false;
    }
    std::string why;
    // Fills `out` directly. Settings left out keep what it already held, and a failure can leave
    // it partly changed, so a caller should pass a new FaultModel and use it only after true.
    if (!ReadFaultSettings(statements[0], out, why)) {
        if (error) *error = why;
        return false;
    }
    return true;
}

// Its result has to be accepted by ParseFault, so settings tied to a kind are printed only for
// that kind, as FaultTakesSetting demands. A negative controller, LUN, opcode or page means any
// and is left out, because the reader takes no negative numbers.
std::string FormatFault(const FaultModel& f) {
    std::string out;
    for (const auto& k : kFaultKinds)
        if (k.kind == f.kind) out = k.name;
    if (!f.host.empty()) out += " host=" + Quote(f.host);
    if (f.controller >= 0) out += std::string(" controller=") + ControllerLetter(f.controller);
    if (f.lun >= 0) out += " lun=" + std::to_string(f.lun);
    if (f.opcode >= 0) out += " opcode=" + Hex2(f.opcode);
    if (f.page >= 0) out += " page=" + Hex2(f.page);
    // Printed every time because the default depends on the kind: a gone fault with 2 times left
    // would otherwise read back with the -1 that ReadFaultSettings sets for it.
    out += " times=" + FormatCount(f.times, "always");
    // Both codes are printed even when they are unchanged. An ASC of 0, if left out, would come
    // back as the default 0x18.
    if (f.kind == FaultKind::Recovered) out += " asc=" + Hex2(f.asc) + " ascq=" + Hex2(f.ascq);
    if (f.kind == FaultKind::Check) {
        // Prints either the single codes or the whole sense data, never both, because the reader
        // refuses sense= together with key=, asc= or ascq=.
        if (f.sense.empty())
            out += " key=" + Hex2(f.key) + " asc=" + Hex2(f.asc) + " ascq=" + Hex2(f.ascq);
        else
            out += " sense=" + FormatHex(f.sense.data(), f.sense.size());
    }
    if (f.kind == FaultKind::Length) out += " length=" + std::to_string(f.length);
    // Writes the result of ErrnoName, which the reader hands to ErrnoByName. The numbers behind
    // errno names differ between systems.
    if (f.kind == FaultKind::Open) out += " errno=" + ErrnoName(f.openErrno);
    return out;
}

}  // namespace standin
