/*
 * Turns the text description of an array into a model and back, and keeps that text on disk as the
 * array's state. Text is split into statements, setter tables fill a fresh model from them, and a
 * last pass adds defaults and checks the references between parts before the caller's model is
 * replaced. The formatter writes the same language, so one parser reads both hand-written
 * descriptions and saved states. A transaction locks the store, then reads and parses the state,
 * and keeps the lock until it is destroyed; only a commit in between writes changes back.
 */
#include "standin/emu/array_state.h"

#include "standin/emu/devices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace standin {
namespace {

// ---- Words of the description language ----------------------------------------------------

struct Statement {
    // A statement cannot run over a line end, so this one number places the whole of it in an
    // error message.
    int line = 0;
    std::string keyword;
    std::vector<std::string> words;                        // positional words
    // Kept as a list and not as a map: a key given twice is applied twice, and the later value
    // wins.
    std::vector<std::pair<std::string, std::string>> settings;  // key=value, in order
};

// Splits text into statements: ";" or a new line ends one, "#" comments to the end of the line,
// double quotes keep blanks, ";" and "#" inside a word.
bool SplitStatements(const std::string& text, std::vector<Statement>& out, std::string* error) {
    std::vector<std::string> tokens;
    std::string token;
    // Whether a word has begun is kept apart from its text, so that "" still counts as a word
    // although it adds no characters.
    bool inToken = false, quoted = false;
    int line = 1, statementLine = 1;
    auto endToken = [&] {
        if (inToken) tokens.push_back(token);
        token.clear();
        inToken = false;
    };
    auto endStatement = [&] {
        endToken();
        if (!tokens.empty()) {
            Statement s;
            s.line = statementLine;
            s.keyword = tokens[0];
            for (size_t i = 1; i < tokens.size(); ++i) {
                // The split is at the first "=", so a value may hold more of them: for
                // product="A=B" the key is product and the value A=B. Quotes are gone by now, so a
                // quoted word with "=" in it is a setting as well. The keyword, token 0, is not
                // split.
                const std::string& t = tokens[i];
                auto eq = t.find('=');
                if (eq == std::string::npos) s.words.push_back(t);
                else s.settings.emplace_back(t.substr(0, eq), t.substr(eq + 1));
            }
            out.push_back(std::move(s));
        }
        tokens.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < text.size()) token += text[++i];
            else if (c == '\n') {
                if (error) *error = "line " + std::to_string(line) + ": unterminated quote";
                return false;
            } else token += c;
            continue;
        }
        // A quote may open in the middle of a word and does not end it: product="Disk 1" is one
        // token, product=Disk 1.
        if (c == '"') {
            quoted = true;
            inToken = true;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '\n' || c == ';') {
            // The new line after a comment arrives here too, because the comment loop stops one
            // character before it; so a comment also ends its statement and the line count stays
            // right.
            endStatement();
            if (c == '\n') ++line;
            statementLine = line;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            endToken();
        } else {
            token += c;
            inToken = true;
        }
    }
    // The text ended inside quotes; without this check the last statement would be taken with a
    // cut value.
    if (quoted) {
        if (error) *error = "line " + std::to_string(line) + ": unterminated quote";
        return false;
    }
    // The last statement needs no new line or ";" after it.
    endStatement();
    return true;
}

// A value as the state file writes it: quoted when it holds blanks, quotes, ";", "#" or nothing.
std::string Quote(const std::string& value) {
    bool plain = !value.empty();
    for (char c : value)
        if (c == ' ' || c == '\t' || c == '"' || c == ';' || c == '#' || c == '\\' || c == '=')
            plain = false;
    if (plain) return value;
    std::string out = "\"";
    for (char c : value) {
        // The reverse of the escapes SplitStatements undoes: the value a"b is written as "a\"b"
        // with its outer quotes.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The whole text has to be one number. Base 0 lets the prefix choose the base: 0x1F is 31, 010 is
// 8 and 10 is 10. Empty text, trailing characters and a value outside long long give nullopt; the
// range a setting allows is checked by the caller.
std::optional<long long> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// The words are matched exactly, so "Yes" is refused; FormatArrayModel writes yes and no.
std::optional<bool> ParseYesNo(const std::string& text) {
    if (text == "yes" || text == "1" || text == "on") return true;
    if (text == "no" || text == "0" || text == "off") return false;
    return std::nullopt;
}

// The result is the index into ArrayModel::controllers, and the formatter turns it back into a
// letter by adding it to 'a'.
std::optional<int> ParseControllerLetter(const std::string& text) {
    if (text == "a" || text == "A") return 0;
    if (text == "b" || text == "B") return 1;
    return std::nullopt;
}

// "2:5" is channel 2, id 5. Channels run from 1 to 15 and ids from 0 to 15, so each fits the four
// bits it gets in a drive entry of the diagnostic page 0x91.
std::optional<DriveLocation> ParseLocation(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto channel = ParseNumber(text.substr(0, colon));
    auto id = ParseNumber(text.substr(colon + 1));
    if (!channel || !id || *channel < 1 || *channel > 15 || *id < 0 || *id > 15)
        return std::nullopt;
    return DriveLocation{static_cast<int>(*channel), static_cast<int>(*id)};
}

// One bad item refuses the whole list, an empty one between two commas included. Empty text gives
// an empty list, which the caller has to refuse if it needs drives. The order is kept, and a drive
// listed twice is found only later by CompleteAndCheck.
std::optional<std::vector<DriveLocation>> ParseLocationList(const std::string& text) {
    std::vector<DriveLocation> list;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto where = ParseLocation(item);
        if (!where) return std::nullopt;
        list.push_back(*where);
    }
    return list;
}

// "a-b" or "a": an inclusive range of numbers within [low, high].
std::optional<std::pair<int, int>> ParseRange(const std::string& text, int low, int high) {
    // Without a dash substr takes the whole text, and the one number is both ends: "3" gives 3 to
    // 3. "3-1" is refused, and so is "-1", whose first half is empty. Since first may not exceed
    // last, testing first against low and last against high bounds both.
    auto dash = text.find('-');
    auto first = ParseNumber(text.substr(0, dash));
    auto last = dash == std::string::npos ? first : ParseNumber(text.substr(dash + 1));
    if (!first || !last || *first < low || *last > high || *first > *last) return std::nullopt;
    return std::make_pair(static_cast<int>(*first), static_cast<int>(*last));
}

// Versions are written as the controllers show them: up to four parts of two hexadecimal digits
// ("03.01.02.05"), one byte each.
std::optional<std::array<std::uint8_t, 4>> ParseVersion(const std::string& text) {
    // Starts as zeros, so a short version is filled up at its end: "03.01" gives the bytes 03 01
    // 00 00.
    std::array<std::uint8_t, 4> version{};
    std::stringstream in(text);
    std::string part;
    size_t n = 0;
    while (std::getline(in, part, '.')) {
        if (n >= 4 || part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        // The digits are hexadecimal without a prefix, so "10" is the byte 0x10, that is 16.
        version[n++] = static_cast<std::uint8_t>(std::strtoul(part.c_str(), nullptr, 16));
    }
    // Only empty text comes here without a part; it is refused and not read as version zero.
    if (n == 0) return std::nullopt;
    return version;
}

// Writes all four parts with two digits each, 11 characters and the end mark, in the form
// ParseVersion reads.
std::string FormatVersion(const std::array<std::uint8_t, 4>& v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x.%02x.%02x.%02x", v[0], v[1], v[2], v[3]);
    return text;
}

// Two digits make a byte, in either case and without separators or 0x: "0a1B" gives 0x0A 0x1B. An
// odd number of digits is refused. Empty text gives no bytes and is not an error, so a caller that
// needs some has to check.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // The even length tested above is what makes i + 1 a valid index here.
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

// Writes two lower-case digits a byte, the high half first, which ParseHex turns back into the
// same bytes.
std::string FormatHex(const std::uint8_t* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Keeps the low byte only and writes the 0x prefix, without which ParseNumber would read the
// digits as decimal or octal.
std::string Hex2(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

// LUN sizes: a number of blocks, or a number followed by "MB" or "GB" (of 512-byte blocks).
std::optional<std::uint32_t> ParseSize(const std::string& text) {
    std::string digits = text;
    std::uint64_t factor = 1;
    auto endsWith = [&](const char* unit) {
        size_t n = std::strlen(unit);
        return digits.size() > n && digits.compare(digits.size() - n, n, unit) == 0;
    };
    if (endsWith("MB")) {
        // One MB is 1048576 / 512 = 2048 blocks, and one GB 1024 times that: "2GB" gives 2 *
        // 2097152 = 4194304 blocks. The factor is for 512-byte blocks whatever block-length= the
        // LUN has.
        factor = 2048;
        digits.resize(digits.size() - 2);
    } else if (endsWith("GB")) {
        factor = 2048 * 1024;
        digits.resize(digits.size() - 2);
    }
    auto value = ParseNumber(digits);
    if (!value || *value <= 0) return std::nullopt;
    std::uint64_t blocks = static_cast<std::uint64_t>(*value) * factor;
    if (blocks > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(blocks);
}

// A stable number from the array's name, so each array's controllers get their own identifiers.
std::uint32_t NameHash(const std::string& name) {
    // This is 32-bit FNV-1a: each byte is mixed in by XOR and then multiplied, and the product is
    // meant to wrap at 32 bits. Bytes are taken as unsigned so that the result does not depend on
    // whether char is signed. Changing it would give arrays described without identifiers new
    // ones.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

// Takes 1 to 16 printable ASCII characters. A blank has to be refused because CompleteAndCheck
// compares the identifier with the first word of the serial number, which ends at a blank.
bool ValidControllerId(const std::string& id) {
    if (id.empty() || id.size() > 16) return false;
    for (unsigned char c : id)
        if (c <= ' ' || c >= 0x7F || c == '.' || c == ':' || c == '%') return false;
    return true;
}

// Skips leading blanks and stops at the next one: "  AB 12" gives "AB". Only the space character
// counts as a blank, and text of nothing else gives an empty string.
std::string FirstWord(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    size_t end = text.find(' ', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Pairs a kind with its word, for reading and writing alike.
struct FaultKindName {
    FaultKind kind;
    const char* name;
};
// Each kind needs its word here: without one no description could name it, and FormatFault would
// write a fault without a kind, which ParseFaultStatement refuses when the state is read again.
constexpr FaultKindName kFaultKinds[] = {
    {FaultKind::Check, "check"},     {FaultKind::Conflict, "conflict"},
    {FaultKind::NoSense, "nosense"}, {FaultKind::Gone, "gone"},
    {FaultKind::Header, "header"},   {FaultKind::NoPage, "nopage"},
    {FaultKind::NoBuffer, "nobuffer"}, {FaultKind::Open, "open"},
    {FaultKind::Length, "length"},
};

// Pairs a component type with its word in the description language.
struct ComponentTypeName {
    int type;
    const char* name;
};
// A type missing here would break the saved state: FormatArrayModel takes the statement's keyword
// from a match in this table, and a line without it cannot be read back.
constexpr ComponentTypeName kComponentTypes[] = {
    {kComponentUps, "ups"},         {kComponentFan, "fan"},
    {kComponentPower, "power"},     {kComponentBattery, "battery"},
    {kComponentTemperature, "temperature"}, {kComponentEsm, "esm"},
};

// Applies a statement's settings through a table of setters; the first failure names the key.
using Setter = std::function<bool(const std::string&)>;
// The setters write straight into their targets in the order of the settings, so those before a
// failing one stay applied. Callers therefore work on an object they can drop.
bool ApplySettings(const Statement& s, const std::map<std::string, Setter>& setters,
                   std::string* error) {
    for (const auto& [key, value] : s.settings) {
        auto it = setters.find(key);
        if (it == setters.end()) {
            if (error) *error = "unknown setting \"" + key + "\"";
            return false;
        }
        if (!it->second(value)) {
            if (error) *error = "bad value \"" + value + "\" for " + key;
            return false;
        }
    }
    return true;
}

// The setter keeps a reference, so the field has to outlive the table it is put in. Text that is
// too long is refused and not cut, and the field keeps its old value.
Setter TextField(std::string& field, size_t maxLength) {
    return [&field, maxLength](const std::string& v) {
        if (v.size() > maxLength) return false;
        field = v;
        return true;
    };
}

// The bounds are tested on the long long before the cast, so a caller must give limits that the
// field's type can hold; then the cast loses nothing. Like TextField it refers to the field and
// does not own it.
template <typename T>
Setter NumberField(T& field, long long low, long long high) {
    return [&field, low, high](const std::string& v) {
        auto n = ParseNumber(v);
        if (!n || *n < low || *n > high) return false;
        field = static_cast<T>(*n);
        return true;
    };
}

// A word ParseYesNo does not know leaves the field as it was.
Setter FlagField(bool& field) {
    return [&field](const std::string& v) {
        auto b = ParseYesNo(v);
        if (!b) return false;
        field = *b;
        return true;
    };
}

// The field is assigned only after the whole version has parsed, so a bad part cannot leave it
// half changed.
Setter VersionField(std::array<std::uint8_t, 4>& field) {
    return [&field](const std::string& v) {
        auto version = ParseVersion(v);
        if (!version) return false;
        field = *version;
        return true;
    };
}

// Reads the kind first, then the kind's own defaults, then the settings. It serves both the fault
// statements of a description and the single fault of ParseFault. It writes into f as it goes, so
// f is not to be used after a failure.
bool ParseFaultStatement(const Statement& s, FaultModel& f, std::string* error) {
    if (s.words.size() != 1) {
        if (error) *error = "a fault needs one kind (check, conflict, nosense, gone, header, "
                            "nopage, nobuffer, open, length)";
        return false;
    }
    bool known = false;
    for (const auto& k : kFaultKinds)
        if (s.words[0] == k.name) {
            f.kind = k.kind;
            known = true;
        }
    if (!known) {
        if (error) *error = "unknown fault kind \"" + s.words[0] + "\"";
        return false;
    }
    // These defaults depend on the kind and have to be set before the settings, so that a setting
    // can replace them: a gone fault lasts without limit (-1), but with times=2 it has a count of
    // 2.
    if (f.kind == FaultKind::Gone) f.times = -1;
    if (f.kind == FaultKind::NoBuffer) f.page = kLabelBufferId;
    if (f.kind == FaultKind::Open) f.openErrno = ENXIO;
    std::map<std::string, Setter> setters = {
        {"host", [&](const std::string& v) { f.host = v; return true; }},
        {"controller",
         [&](const std::string& v) {
             // Stored as -1, for which FormatFault writes no controller setting.
             if (v == "any") {
                 f.controller = -1;
                 return true;
             }
             auto c = ParseControllerLetter(v);
             if (!c) return false;
             f.controller = *c;
             return true;
         }},
        {"lun", NumberField(f.lun, -1, kArrayLuns - 1)},
        {"opcode", NumberField(f.opcode, -1, 255)},
        {"page", NumberField(f.page, -1, 255)},
        {"times",
         [&](const std::string& v) {
             // "always" is kept as -1 and written back as the same word. A count runs from 1 to
             // 1000000, so times=0 is refused.
             if (v == "always") {
                 f.times = -1;
                 return true;
             }
             auto n = ParseNumber(v);
             if (!n || *n < 1 || *n > 1000000) return false;
             f.times = static_cast<int>(*n);
             return true;
         }},
        {"key", NumberField(f.key, 0, 255)},
        {"length", NumberField(f.length, 0, 0xFFFF)},
        {"asc", NumberField(f.asc, 0, 255)},
        {"ascq", NumberField(f.ascq, 0, 255)},
        {"sense",
         [&](const std::string& v) {
             // The upper limit matters beyond this setter: FaultSense copies all these bytes into
             // an array of kSenseBytes. Fewer bytes are allowed and are filled up with zeros
             // there.
             auto bytes = ParseHex(v);
             if (!bytes || bytes->empty() || bytes->size() > kSenseBytes) return false;
             f.sense = *bytes;
             return true;
         }},
        {"errno",
         [&](const std::string& v) {
             // Takes a name that ErrnoByName knows; for another one the field keeps its value and
             // the setting is refused.
             auto n = ErrnoByName(v);
             if (n) f.openErrno = *n;
             return n.has_value();
         }},
    };
    if (!ApplySettings(s, setters, error)) return false;
    // Has to wait until the settings are applied, since page= may stand anywhere among them. An
    // explicit page=-1 is refused here as well.
    if (f.kind == FaultKind::NoPage && f.page < 0) {
        if (error) *error = "a nopage fault needs page=";
        return false;
    }
    return true;
}

// Fills in what a description left out and checks that the whole model is consistent.
bool CompleteAndCheck(ArrayModel& m, const std::string& arrayName,
                      const std::array<std::set<std::string>, 2>& given, std::string* error) {
    // Returns false so that a check can store its message and leave in one statement.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const bool both = m.controllers[0].present && m.controllers[1].present;
    // Reduced to at most eight decimal digits, the width the identifiers below are printed with;
    // the drive serial numbers take the last four of them.
    std::uint32_t hash = NameHash(arrayName) % 100000000u;
    for (int c = 0; c < 2; ++c) {
        ControllerModel& ctl = m.controllers[c];
        if (!ctl.present) continue;
        const char letter = static_cast<char>('a' + c);
        // `given` holds the keys that were written for this controller, so only a value left out
        // is replaced. The derived identifier is "1T", eight digits and the letter A or B, 11
        // characters in all: hash 1234 gives 1T00001234A. The letter keeps the two controllers of
        // an array apart.
        if (!given[c].count("id")) {
            char id[17];
            std::snprintf(id, sizeof id, "1T%08u%c", hash, 'A' + c);
            ctl.id = id;
        }
        // Must follow the identifier, whose final value it copies; this way a description that
        // gives only id= passes the check of the serial number below.
        if (!given[c].count("serial")) ctl.serial = ctl.id;
        // A lone controller gets other defaults for these two. FormatArrayModel writes both keys,
        // so they count as given when a state is read back and the saved values stand.
        if (!both && !given[c].count("pair")) ctl.pairMode = 0;
        if (!both && !given[c].count("mode")) ctl.mode = 1;
        if (!ValidControllerId(ctl.id))
            return fail(std::string("controller ") + letter + ": identifier \"" + ctl.id +
                        "\" must have 1 to 16 characters and no blank, \".\", \":\" or \"%\"");
        // The serial number may go on after a blank: "ABC 77" fits the identifier "ABC", while
        // "ABC77" does not.
        if (FirstWord(ctl.serial) != ctl.id)
            return fail(std::string("controller ") + letter +
                        ": the serial number must begin with the identifier");
        // Checked here and not at the controller statement, because the LUN may be described
        // further down. A negative number means no special LUN.
        if (ctl.specialLun >= 0 && !m.luns[ctl.specialLun].exists)
            return fail(std::string("controller ") + letter + ": special LUN " +
                        std::to_string(ctl.specialLun) + " does not exist");
    }
    if (!m.controllers[0].present && !m.controllers[1].present)
        return fail("an array needs at least one controller");
    if (both && m.controllers[0].id == m.controllers[1].id)
        return fail("controllers a and b have the same identifier");
    for (int n = 0; n < kArrayLuns; ++n) {
        LunModel& lun = m.luns[n];
        if (!lun.exists) continue;
        // The owner indexes the controllers, and one that is not present cannot own a LUN. As the
        // statements may come in any order, this can be decided only when all are read.
        if (!m.controllers[lun.owner].present)
            return fail("lun " + std::to_string(n) + ": its owner controller does not exist");
        // Group 0 means that the LUN belongs to no group; group statements start at 1, so the two
        // cannot be confused.
        if (lun.group != 0) {
            bool found = false;
            for (const auto& g : m.groups) found = found || g.number == lun.group;
            if (!found)
                return fail("lun " + std::to_string(n) + ": drive group " +
                            std::to_string(lun.group) + " does not exist");
        }
    }
    // `drives` collects the locations that exist, `used` those already taken by a group or a
    // spare. The loop over the drives has to finish before useDrive is called, which looks in
    // both.
    std::set<std::pair<int, int>> drives, used;
    for (auto& d : m.drives) {
        if (!drives.insert({d.where.channel, d.where.id}).second)
            return fail("drive " + std::to_string(d.where.channel) + ":" +
                        std::to_string(d.where.id) + " is given twice");
        // The serial number is "SN", four digits from the array's name, then channel and id with
        // two digits each: drive 2:5 with the digits 1234 gets SN12340205. The location part keeps
        // the derived numbers of one array apart.
        if (d.serial.empty()) {
            char serial[24];
            std::snprintf(serial, sizeof serial, "SN%04u%02d%02d", hash % 10000, d.where.channel,
                          d.where.id);
            d.serial = serial;
        }
    }
    // Takes a location for one owner. The insert fails for a location already there, so a drive
    // cannot be listed twice in a group, belong to two groups, or be a group's drive and a spare
    // at once.
    auto useDrive = [&](DriveLocation where, const std::string& what) {
        if (!drives.count({where.channel, where.id}))
            return fail(what + ": drive " + std::to_string(where.channel) + ":" +
                        std::to_string(where.id) + " does not exist");
        if (!used.insert({where.channel, where.id}).second)
            return fail(what + ": drive " + std::to_string(where.channel) + ":" +
                        std::to_string(where.id) + " is already in use");
        return true;
    };
    // Collected only to find a number given twice; FindGroup returns the first match, so a second
    // group of that number could not be reached through it.
    std::set<int> groupNumbers;
    for (const auto& g : m.groups) {
        if (!groupNumbers.insert(g.number).second)
            return fail("group " + std::to_string(g.number) + " is given twice");
        for (const auto& where : g.drives)
            if (!useDrive(where, "group " + std::to_string(g.number))) return false;
    }
    for (const auto& spare : m.spares) {
        if (!useDrive(spare.where, "spare")) return false;
        // The replaced drive must exist but is not put through useDrive, since it normally is
        // still listed in its group and would be reported as in use.
        if (spare.inUse && !drives.count({spare.replacing.channel, spare.replacing.id}))
            return fail("spare: the drive it stands in for does not exist");
    }
    // A negative controller means that the component belongs to no single controller.
    for (const auto& c : m.components)
        if (c.controller >= 0 && !m.controllers[c.controller].present)
            return fail("component: its controller does not exist");
    return true;
}

}  // namespace

// Returns nullptr for a location without a drive. The pointer leads into the vector, so it must
// not be kept while drives are added or removed.
const DriveModel* ArrayModel::FindDrive(DriveLocation where) const {
    for (const auto& d : drives)
        if (d.where == where) return &d;
    return nullptr;
}

// Looks for the spare's own location, not for the drive it stands in for.
const SpareModel* ArrayModel::FindSpare(DriveLocation where) const {
    for (const auto& s : spares)
        if (s.where == where) return &s;
    return nullptr;
}

// Returns nullptr for an unknown number, and so for a LUN's group 0, as no group statement can
// have that number.
const GroupModel* ArrayModel::FindGroup(int number) const {
    for (const auto& g : groups)
        if (g.number == number) return &g;
    return nullptr;
}

std::array<std::uint8_t, kSenseBytes> MakeSense(std::uint8_t key, std::uint8_t asc,
                                                std::uint8_t ascq) {
    // Starts as zeros, so the fields not set below, such as the information bytes, read 0.
    std::array<std::uint8_t, kSenseBytes> sense{};
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = key;
    // The additional sense length counts the bytes that follow byte 7, hence the full length less
    // 8.
    sense[7] = static_cast<std::uint8_t>(kSenseBytes - 8);
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

// Sense bytes given in full take precedence over key, asc and ascq, which are then ignored.
std::array<std::uint8_t, kSenseBytes> FaultSense(const FaultModel& fault) {
    if (fault.sense.empty()) return MakeSense(fault.key, fault.asc, fault.ascq);
    std::array<std::uint8_t, kSenseBytes> sense{};
    // The copy relies on the sense setter's length limit; a fault built in another way has to keep
    // to kSenseBytes too. Bytes after a short sense stay 0.
    std::memcpy(sense.data(), fault.sense.data(), fault.sense.size());
    return sense;
}

// Reads the statements in the order of the text, but checks references between them only at the
// end, so a LUN may come before its group. arrayName is used for the identifiers and serial
// numbers the text leaves out.
bool ParseArrayDescription(const std::string& text, const std::string& arrayName,
                           ArrayModel& out, std::string* error) {
    std::vector<Statement> statements;
    if (!SplitStatements(text, statements, error)) return false;
    // Everything is built in this local model, so a failure at any statement leaves `out` as it
    // was.
    ArrayModel m;
    std::array<std::set<std::string>, 2> given;
    bool anyController = false;
    for (const Statement& s : statements) {
        std::string why;
        // Adds the line and keyword to the reason. Errors from CompleteAndCheck do not pass
        // through here, since they concern the whole model and no single line.
        auto fail = [&](const std::string& reason) {
            if (error)
                *error = "line " + std::to_string(s.line) + " (" + s.keyword + "): " + reason;
            return false;
        };
        // Has already stored the error when it returns nullopt, so the callers just return false.
        auto oneWord = [&](const char* what) -> std::optional<std::string> {
            if (s.words.size() != 1) {
                fail(std::string("expected one ") + what);
                return std::nullopt;
            }
            return s.words[0];
        };
        if (s.keyword == "array") {
            if (!s.words.empty()) return fail("takes only settings");
            std::map<std::string, Setter> setters = {
                {"label-buffer", FlagField(m.labelBuffer)},
                {"sequence", NumberField(m.sequence, 0, 1LL << 62)},
            };
            if (!ApplySettings(s, setters, &why)) return fail(why);
        } else if (s.keyword == "controller") {
            auto word = oneWord("controller letter (a or b)");
            if (!word) return false;
            auto index = ParseControllerLetter(*word);
            if (!index) return fail("expected controller a or b");
            // One controller statement is enough to switch off the default of two: a description
            // with only "controller a" is an array with a single controller.
            anyController = true;
            ControllerModel& c = m.controllers[*index];
            // The reference leads into the model, so a second statement for the same controller
            // adds to the first and does not start over.
            c.present = true;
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
                     // The formatter writes this value without quotes, which works because none of
                     // these three words needs them.
                     if (v != "array" && v != "plain" && v != "none") return false;
                     c.vpd = v;
                     return true;
                 }},
                {"pair", NumberField(c.pairMode, 0, 255)},
                {"report-alternate", FlagField(c.reportsAlternate)},
                {"mode", NumberField(c.mode, 0, 255)},
                {"failed", FlagField(c.failed)},
                {"special",
                 [&c](const std::string& v) {
                     if (v == "none") {
                         c.specialLun = -1;
                         return true;
                     }
                     // Only the range is checked here; whether the LUN exists is known after the
                     // last statement.
                     auto n = ParseNumber(v);
                     if (!n || *n < 0 || *n >= kArrayLuns) return false;
                     c.specialLun = static_cast<int>(*n);
                     return true;
                 }},
                {"highest-lun", NumberField(c.highestLun, 0, 255)},
                {"features", NumberField(c.features, 0, 255)},
            };
            if (!ApplySettings(s, setters, &why)) return fail(why);
            // Added to the set and not replacing it, so keys from an earlier statement for the
            // same controller still count as given.
            for (const auto& kv : s.settings) given[*index].insert(kv.first);
        } else if (s.keyword == "lun") {
            auto word = oneWord("LUN number");
            if (!word) return false;
            auto n = ParseNumber(*word);
            if (!n || *n < 0 || *n >= kArrayLuns) return fail("LUN numbers are 0 to 63");
            // The range check above is what makes this index valid.
            LunModel& lun = m.luns[*n];
            lun.exists = true;
            // Set before the settings are applied, so blocks= or size= replaces it; when both are
            // given, the later one counts.
            lun.blocks = 2048 * 1024;  // 1 GB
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
                {"block-length", NumberField(lun.blockLength, 1, 1 << 20)},
                {"segment", NumberField(lun.segmentBlocks, 1, 0xFFFF)},
                {"group", NumberField(lun.group, 0, 255)},
                {"write-cache", FlagField(lun.writeCache)},
                {"read-ahead", FlagField(lun.readAhead)},
                {"mirror", FlagField(lun.cacheMirror)},
                {"cache-without-battery", FlagField(lun.cacheWithoutBattery)},
                {"state", NumberField(lun.state, 0, 255)},
                {"progress", NumberField(lun.progress, 0, 100)},
                {"rebuild-delay", NumberField(lun.rebuildDelay, 0, 255)},
                {"rebuild-amount", NumberField(lun.rebuildAmount, 0, 0xFFFF)},
            };
            if (!ApplySettings(s, setters, &why)) return fail(why);
        } else if (s.keyword == "drive" || s.keyword == "drives") {
            auto word = oneWord(s.keyword == "drive" ? "drive location channel:id"
                                                     : "range channels:ids, such as 1-2:0-3");
            if (!word) return false;
            // The part before the colon is the channel range and the part after it the id range:
            // "1-2:0-3" is two channels with four ids each, eight drives. Without a colon both
            // ranges stay empty and the one check below reports it.
            auto colon = word->find(':');
            std::optional<std::pair<int, int>> channels, ids;
            if (colon != std::string::npos) {
                channels = ParseRange(word->substr(0, colon), 1, 15);
                ids = ParseRange(word->substr(colon + 1), 0, 15);
            }
            if (!channels || !ids) return fail("bad drive location \"" + *word + "\"");
            // Both keywords share the range parser, so "drive 1:0-3" gets this far and has to be
            // refused here.
            if (s.keyword == "drive" && (channels->first != channels->second ||
                                         ids->first != ids->second))
                return fail("one drive takes one location; use drives for a range");
            // The settings are parsed once into this pattern and then copied for each location of
            // the range.
            DriveModel proto;
            std::map<std::string, Setter> setters = {
                {"vendor", TextField(proto.vendor, 8)},
                {"product", TextField(proto.product, 16)},
                {"revision", TextField(proto.revision, 4)},
                {"serial", TextField(proto.serial, 20)},
                {"blocks", NumberField(proto.blocks, 1, 0xFFFFFFFFLL)},
                {"state", NumberField(proto.state, 0, 255)},
                {"id", TextField(proto.driveId, 8)},
            };
            if (!ApplySettings(s, setters, &why)) return fail(why);
            // An empty serial number is filled in by CompleteAndCheck, which derives a different
            // one for each location. Even a range of one location may not set serial=.
            if (!proto.serial.empty() && s.keyword == "drives")
                return fail("a range of drives cannot share one serial number");
            // Ids run fastest: 1-2:0-2 adds 1:0, 1:1, 1:2, 2:0, 2:1 and 2:2, in that order.
            for (int ch = channels->first; ch <= channels->second; ++ch)
                for (int id = ids->first; id <= ids->second; ++id) {
                    DriveModel d = proto;
                    d.where = {ch, id};
                    m.drives.push_back(d);
                }
        } else if (s.keyword == "group") {
            auto word = oneWord("group number");
            if (!word) return false;
            auto n = ParseNumber(*word);
            if (!n || *n < 1 || *n > 255) return fail("group numbers are 1 to 255");
            // Built on its own and added only when complete. A number or drive already used
            // elsewhere is found by CompleteAndCheck.
            GroupModel g;
            g.number = static_cast<int>(*n);
            // A description may set levels 0 to 6, while a change through page 0x91 takes only 0,
            // 1, 3 and 5 (LevelTakes in array_reconfig.cpp).
            std::map<std::string, Setter> setters = {
                {"raid", NumberField(g.raidLevel, 0, 6)},
                {"drives",
                 [&g](const std::string& v) {
                     auto list = ParseLocationList(v);
                     if (!list || list->empty()) return false;
                     // The order of the text is kept; a later expansion leaves these drives in
                     // this order and puts the new ones behind them.
                     g.drives = *list;
                     return true;
                 }},
            };
            if (!ApplySettings(s, setters, &why)) return fail(why);
            if (g.drives.empty()) return fail("a group needs drives=");
            m.groups.push_back(g);
        } else if (s.keyword == "spare") {
            if (s.words.empty()) return fail("expected drive locations");
            // The settings are applied anew for each location, so with two of them for= would make
            // both spares stand in for the same drive. Without settings one statement may list
            // several spares.
            if (!s.settings.empty() && s.words.size() != 1)
                return fail("for= belongs to one spare");
            for (const auto& w : s.words) {
                auto where = ParseLocation(w);
                if (!where) return fail("bad drive location \"" + w + "\"");
                SpareModel spare;
                spare.where = *where;
                std::map<std::string, Setter> setters = {
                    {"for",
                     [&spare](const std::string& v) {
                         auto replaced = ParseLocation(v);
                         if (!replaced) return false;
                         // The two fields are set together, because `replacing` has a meaning only
                         // while inUse is true.
                         spare.inUse = true;
                         spare.replacing = *replaced;
                         return true;
                     }},
                };
                if (!ApplySettings(s, setters, &why)) return fail(why);
                m.spares.push_back(spare);
            }
        } else if (s.keyword == "component") {
            auto word = oneWord("component type (ups, fan, power, battery, temperature, esm)");
            if (!word) return false;
            // Each statement adds one component, so two fans are two statements.
            ComponentModel c;
            bool known = false;
            for (const auto& t : kComponentTypes)
                if (*word == t.name) {
                    c.type = t.type;
                    known = true;
                }
            if (!known) return fail("unknown component type \"" + *word + "\"");
            std::map<std::string, Setter> setters = {
                {"status", NumberField(c.status, 0, 15)},
                {"controller",
                 [&c](const std::string& v) {
                     auto index = ParseControllerLetter(v);
                     if (!index) return false;
                     c.controller = *index;
                     return true;
                 }},
            };
            if (!ApplySettings(s, setters, &why)) return fail(why);
            m.components.push_back(c);
        } else if (s.keyword == "label" || s.keyword == "nvsram") {
            auto word = oneWord("hexadecimal image");
            if (!word) return false;
            auto bytes = ParseHex(*word);
            if (!bytes) return fail("not a hexadecimal image");
            if (s.keyword == "label") {
                // The size is checked before the copy into the label's fixed array. A shorter
                // image is allowed and fills only the beginning.
                if (bytes->size() > kLabelBytes) return fail("the label holds 448 bytes");
                // Clears what an earlier label statement may have left, so that a shorter image is
                // followed by zeros.
                m.label.fill(0);
                std::memcpy(m.label.data(), bytes->data(), bytes->size());
            } else {
                m.nvsram = *bytes;
            }
        } else if (s.keyword == "fault") {
            FaultModel f;
            if (!ParseFaultStatement(s, f, &why)) return fail(why);
            // Faults are kept in the order of the text, and FormatArrayModel writes them back in
            // that order.
            m.faults.push_back(f);
        } else {
            return fail("unknown statement");
        }
    }
    // A text without a controller statement, even an empty one, describes an array with both
    // controllers.
    if (!anyController) {
        m.controllers[0].present = true;
        m.controllers[1].present = true;
    }
    // Has to run after the controller default, since it fills in identifiers only for controllers
    // that are present.
    if (!CompleteAndCheck(m, arrayName, given, error)) return false;
    out = std::move(m);
    return true;
}

// Writes the words that follow "fault" in a statement, so the result fits both a state file and
// ParseFault.
std::string FormatFault(const FaultModel& f) {
    std::string out;
    for (const auto& k : kFaultKinds)
        if (k.kind == f.kind) out = k.name;
    if (!f.host.empty()) out += " host=" + Quote(f.host);
    // A negative controller, LUN, opcode or page is left out and not written as -1.
    if (f.controller >= 0)
        out += std::string(" controller=") + static_cast<char>('a' + f.controller);
    if (f.lun >= 0) out += " lun=" + std::to_string(f.lun);
    if (f.opcode >= 0) out += " opcode=" + Hex2(f.opcode);
    if (f.page >= 0) out += " page=" + Hex2(f.page);
    // Written for each kind, so that reading it back replaces the default a kind may set, such as
    // the unlimited gone fault.
    out += " times=" + (f.times < 0 ? std::string("always") : std::to_string(f.times));
    if (f.kind == FaultKind::Check) {
        // Writes either the three codes or the full sense bytes, matching the choice FaultSense
        // makes.
        if (f.sense.empty())
            out += " key=" + Hex2(f.key) + " asc=" + Hex2(f.asc) + " ascq=" + Hex2(f.ascq);
        else
            out += " sense=" + FormatHex(f.sense.data(), f.sense.size());
    }
    if (f.kind == FaultKind::Length) out += " length=" + std::to_string(f.length);
    if (f.kind == FaultKind::Open) out += " errno=" + ErrnoName(f.openErrno);
    return out;
}

// Puts the keyword in front and uses the statement parser, so quotes and comments work as in a
// description. Text with a ";" or a new line before a further word gives two statements and is
// refused; empty text fails for want of a kind. After a failure `out` may be partly filled.
bool ParseFault(const std::string& text, FaultModel& out, std::string* error) {
    std::vector<Statement> statements;
    if (!SplitStatements("fault " + text, statements, error)) return false;
    if (statements.size() != 1) {
        if (error) *error = "expected one fault";
        return false;
    }
    return ParseFaultStatement(statements[0], out, error);
}

// Writes one statement a line, in the language ParseArrayDescription reads. A field added to the
// model lasts beyond a transaction only if it gets a setting both here and in the parser.
std::string FormatArrayModel(const ArrayModel& m) {
    std::ostringstream out;
    out << "array label-buffer=" << (m.labelBuffer ? "yes" : "no") << " sequence=" << m.sequence
        << "\n";
    // At least one controller has to be written: a text without any would be read as an array with
    // two.
    for (int c = 0; c < 2; ++c) {
        const ControllerModel& ctl = m.controllers[c];
        if (!ctl.present) continue;
        // Writes the values CompleteAndCheck derived as if they had been given, so they stay fixed
        // and are not derived again at the next load.
        out << "controller " << static_cast<char>('a' + c) << " id=" << Quote(ctl.id)
            << " serial=" << Quote(ctl.serial) << " vendor=" << Quote(ctl.vendor)
            << " product=" << Quote(ctl.product) << " revision=" << Quote(ctl.revision)
            << " model=" << Quote(ctl.modelCode) << " description=" << Quote(ctl.description)
            << " board=" << Quote(ctl.board) << " firmware=" << FormatVersion(ctl.firmware)
            << " boot=" << FormatVersion(ctl.boot) << " release4=" << (ctl.release4 ? "yes" : "no")
            << " vpd=" << ctl.vpd << " pair=" << int(ctl.pairMode)
            << " report-alternate=" << (ctl.reportsAlternate ? "yes" : "no")
            << " mode=" << int(ctl.mode)
            << " failed=" << (ctl.failed ? "yes" : "no") << " special="
            << (ctl.specialLun < 0 ? std::string("none") : std::to_string(ctl.specialLun))
            << " highest-lun=" << int(ctl.highestLun) << " features=" << int(ctl.features)
            << "\n";
    }
    // The serial number is written for each drive, which is why ranges are written out as single
    // drive statements.
    for (const auto& d : m.drives)
        out << "drive " << d.where.channel << ":" << d.where.id << " vendor=" << Quote(d.vendor)
            << " product=" << Quote(d.product) << " revision=" << Quote(d.revision)
            << " serial=" << Quote(d.serial) << " blocks=" << d.blocks << " state=" << d.state
            << (d.driveId.empty() ? "" : " id=" + Quote(d.driveId)) << "\n";
    for (const auto& g : m.groups) {
        out << "group " << g.number << " raid=" << g.raidLevel << " drives=";
        // The comma goes before each entry but the first, because ParseLocationList refuses an
        // empty item.
        for (size_t i = 0; i < g.drives.size(); ++i)
            out << (i ? "," : "") << g.drives[i].channel << ":" << g.drives[i].id;
        out << "\n";
    }
    for (const auto& s : m.spares) {
        out << "spare " << s.where.channel << ":" << s.where.id;
        // Left out for an idle spare; reading for= is what sets inUse.
        if (s.inUse) out << " for=" << s.replacing.channel << ":" << s.replacing.id;
        out << "\n";
    }
    for (const auto& c : m.components) {
        for (const auto& t : kComponentTypes)
            if (t.type == c.type) out << "component " << t.name;
        out << " status=" << c.status;
        // Left out for a component that belongs to no single controller.
        if (c.controller >= 0) out << " controller=" << static_cast<char>('a' + c.controller);
        out << "\n";
    }
    for (int n = 0; n < kArrayLuns; ++n) {
        const LunModel& l = m.luns[n];
        if (!l.exists) continue;
        // The size is written in blocks, which is exact, while size= could not express a LUN that
        // is no whole number of MB.
        out << "lun " << n << " owner=" << static_cast<char>('a' + l.owner)
            << " blocks=" << l.blocks
            << " block-length=" << l.blockLength << " segment=" << l.segmentBlocks
            << " group=" << l.group << " write-cache=" << (l.writeCache ? "yes" : "no")
            << " read-ahead=" << (l.readAhead ? "yes" : "no")
            << " mirror=" << (l.cacheMirror ? "yes" : "no")
            << " cache-without-battery=" << (l.cacheWithoutBattery ? "yes" : "no")
            << " state=" << l.state << " progress=" << l.progress
            << " rebuild-delay=" << l.rebuildDelay << " rebuild-amount=" << l.rebuildAmount
            << "\n";
    }
    // The label takes two digits a byte in the state, so its line is written only when a byte of
    // it is set.
    bool labelUsed = false;
    for (auto b : m.label) labelUsed = labelUsed || b != 0;
    if (labelUsed) out << "label " << FormatHex(m.label.data(), m.label.size()) << "\n";
    if (!m.nvsram.empty()) out << "nvsram " << FormatHex(m.nvsram.data(), m.nvsram.size()) << "\n";
    // Faults are saved with the count they have now, so a limited one goes on from there in the
    // next transaction.
    for (const auto& f : m.faults) out << "fault " << FormatFault(f) << "\n";
    return out.str();
}

// The text has to pass CompleteAndCheck. Its six drives are each used once: three by group 1, two
// by group 2 and 2:2 as the spare. A further group or spare needs further drives.
std::string DefaultArrayDescription() {
    return "controller a\n"
           "controller b\n"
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

// ---- The store --------------------------------------------------------------------------------

namespace {

// Both names begin with "/" because they are appended straight to the array's directory.
constexpr const char* kStateFile = "/state";
// The lock needs a file of its own: ReplaceFile puts a new file in place of the state, and a lock
// on the old one would not hold back a process that opens the new one.
constexpr const char* kLockFile = "/lock";

// Returns false when the file cannot be opened or a read fails; an empty file is read without
// error as empty text.
bool ReadWholeFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // The loop ends at 0 for the end of the file or below 0 for an error, and only the first means
    // the text is whole.
    return n == 0;
}

// Writes a file whole through a temporary file and a rename, so that a reader never sees half.
bool ReplaceFile(const std::string& path, const std::string& text) {
    // Stands in the same directory, since a rename replaces a file in one step only within one
    // file system. The name is fixed, so there may be one writer at a time: Commit writes under
    // the lock, and CreateArrayStore only after its own mkdir succeeded.
    const std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so close is checked before the
    // rename. On failure the old file is still in place and only the temporary one is removed.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// "/srv/arrays/m1" gives "m1". The result is the array name that derived identifiers depend on.
std::string BaseName(const std::string& dir) {
    auto slash = dir.find_last_of('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

// An unset variable gives an empty string and no error. Callers have to test for it, since
// ArrayDirectory would make a path directly under "/" from it.
std::string ArraysDirectory() {
    const char* dir = std::getenv(kArraysDirVariable);
    return dir != nullptr ? dir : "";
}

// Only joins the two; the name is expected to have passed ValidArrayName.
std::string ArrayDirectory(const std::string& arraysDir, const std::string& name) {
    return arraysDir + "/" + name;
}

// With letters, digits, "-" and "_" alone, a name is a single path component and cannot be "." or
// "..". The characters go to isalnum as unsigned, which it requires for bytes above 0x7F.
bool ValidArrayName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

// Asks for the state file and not the directory, so a directory without a written state does not
// count as an array.
bool ArrayStoreExists(const std::string& arrayDir) {
    struct stat st {};
    return ::stat((arrayDir + kStateFile).c_str(), &st) == 0;
}

bool CreateArrayStore(const std::string& arrayDir, const ArrayModel& model, std::string* error) {
    // mkdir fails when the directory exists, so of two processes creating the same array only one
    // goes on. The parent directory has to be there already.
    if (::mkdir(arrayDir.c_str(), 0755) != 0) {
        if (error)
            *error = errno == EEXIST ? "array " + arrayDir + " exists already"
                                     : "cannot create " + arrayDir + ": " + std::strerror(errno);
        return false;
    }
    // The lock file comes before the state, so that an array ArrayStoreExists reports can also be
    // locked. It stays empty; only its lock is used.
    int fd = ::open((arrayDir + kLockFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || !ReplaceFile(arrayDir + kStateFile, FormatArrayModel(model))) {
        if (error) *error = "cannot write the state of " + arrayDir;
        return false;
    }
    return true;
}

// Takes the lock, reads and parses, in that order. A failure leaves a message in error_ and ok_
// false, so callers must ask Ok() before using the model.
ArrayTransaction::ArrayTransaction(const std::string& arrayDir) : dir_(arrayDir) {
    // Opened without O_CREAT, so a wrong directory is reported and no stray lock file appears.
    lockFd_ = ::open((dir_ + kLockFile).c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd_ < 0) {
        error_ = "no array at " + dir_;
        return;
    }
    int rc;
    do {
        // Waits until the array is free. The lock belongs to this opening of the file, so a second
        // transaction on the same array in the same thread would wait forever for the first. A
        // signal can interrupt the wait, hence the loop.
        rc = ::flock(lockFd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error_ = "cannot lock " + dir_;
        return;
    }
    std::string text;
    // Read only under the lock: a state read earlier could be replaced by another process before
    // the lock is granted, and Commit would then overwrite that change.
    if (!ReadWholeFile(dir_ + kStateFile, text)) {
        error_ = "cannot read the state of " + dir_;
        return;
    }
    std::string why;
    if (!ParseArrayDescription(text, BaseName(dir_), model_, &why)) {
        error_ = "broken state of " + dir_ + ": " + why;
        return;
    }
    // Set last, so each early return above leaves the transaction unusable and Commit refuses to
    // write.
    ok_ = true;
}

// Changes not committed are dropped here with the model. The descriptor is also open after a
// failed lock, read or parse, so it is closed whatever ok_ says.
ArrayTransaction::~ArrayTransaction() {
    if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

// Writes the whole model, not just what changed. The lock stays held afterwards, so further
// changes and another Commit are possible. When writing fails, the state file keeps its old
// contents.
bool ArrayTransaction::Commit() {
    if (!ok_) return false;
    if (!ReplaceFile(dir_ + kStateFile, FormatArrayModel(model_))) {
        error_ = "cannot write the state of " + dir_;
        return false;
    }
    return true;
}

// Takes the same exclusive lock as a change does, but only until it returns, so `out` is a
// snapshot that others may soon outdate. To change an array, edit the model inside a transaction.
// Calling this while the same thread holds a transaction on the array would block forever.
bool LoadArrayModel(const std::string& arrayDir, ArrayModel& out, std::string* error) {
    ArrayTransaction t(arrayDir);
    if (!t.Ok()) {
        if (error) *error = t.Error();
        return false;
    }
    out = t.Model();
    return true;
}

}  // namespace standin
