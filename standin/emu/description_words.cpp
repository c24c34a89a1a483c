/*
 * Turns description text into statements of keyword, words and settings, and converts single
 * values between text and typed form. SplitStatements does the cutting; ApplySettings then hands
 * each setting of a statement to the Setter registered under its key, and the Setters built by
 * TextField, FlagField, VersionField and CountField parse the value and store it in a field they
 * hold by reference. The parsers return an empty optional for input they refuse and leave the
 * wording of the error to their caller. Quote and the Format functions produce text for the
 * opposite direction.
 */
#include "standin/emu/description_words.h"

#include "platform/visible_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin::description {

// A single pass over the characters with two flags: quoted is true between quotes, inToken once a
// word has begun. On false, out may already hold the statements that ended before the bad spot, so
// it is usable only after true.
bool SplitStatements(const std::string& text, std::vector<Statement>& out, std::string* error) {
    std::vector<std::string> tokens;
    std::string token;
    bool inToken = false, quoted = false;
    int line = 1, statementLine = 1;
    // The test is on inToken, not on an empty token, so a written "" counts as a word with no
    // characters while a run of blanks adds nothing.
    auto endToken = [&] {
        if (inToken) tokens.push_back(token);
        token.clear();
        inToken = false;
    };
    // The last word has no blank after it, so it is closed here first. Empty lines, comment lines
    // and ";;" leave no tokens and produce no statement.
    auto endStatement = [&] {
        endToken();
        if (!tokens.empty()) {
            Statement s;
            s.line = statementLine;
            s.keyword = tokens[0];
            for (size_t i = 1; i < tokens.size(); ++i) {
                const std::string& t = tokens[i];
                // The cut is at the first "=", so a=b=c becomes key a with value b=c. Quotes are
                // already removed at this point, so an "=" that stood inside them counts as well.
                auto eq = t.find('=');
                if (eq == std::string::npos) s.words.push_back(t);
                else s.settings.emplace_back(t.substr(0, eq), t.substr(eq + 1));
            }
            out.push_back(std::move(s));
        }
        tokens.clear();
    };
    // A control character would end up in a value that the state file, the pages and the
    // listings carry as text (a NUL cuts them short): only tab, the new line and a carriage
    // return that ends a line stand in a description.
    // An escaped one would land in the value itself, so only tab may be escaped. A C1 control
    // (U+0080 to U+009F, or such a byte alone) is one too: a terminal takes U+009B as ESC [.
    const std::size_t firstC1 = os::FindC1Control(text);
    // Returns true, with the error filled in, when the character at i must be refused. Every index
    // the scan consumes has to pass through here, including the ones skipped over in comments and
    // after a backslash; otherwise a control character could slip by. Knowing only the first C1
    // position is enough, because parsing stops there.
    auto controlAt = [&](size_t i, bool escaped) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (i != firstC1 && byte >= 0x20 && byte != 0x7F) return false;
        if (byte == '\t') return false;
        if (!escaped && byte == '\n') return false;
        // A carriage return passes only right before a new line or at the very end of the text,
        // which admits files with CRLF line ends.
        if (!escaped && byte == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))
            return false;
        if (error) {
            char code[16];
            // Among the C1 forms only the two-byte one starts with 0xC2, so a following byte
            // exists and both are shown, such as "0xC2 0x9B".
            if (byte == 0xC2)
                std::snprintf(code, sizeof code, "0xC2 0x%02X",
                              static_cast<unsigned char>(text[i + 1]));
            else
                std::snprintf(code, sizeof code, "0x%02X", byte);
            *error = "line " + std::to_string(line) + ": control character " + code +
                     " (only tab may stand between the words of a line)";
        }
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (controlAt(i, false)) return false;
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < text.size()) {
                if (controlAt(++i, true)) return false;
                token += text[i];
            }
            else if (c == '\n') {
                if (error) *error = "line " + std::to_string(line) + ": unterminated quote";
                return false;
            } else token += c;
            continue;
        }
        // A quote may open in the middle of a word: name="a b" stays one token, name=a b. Setting
        // inToken here is what keeps an empty quoted value alive.
        if (c == '"') {
            quoted = true;
            inToken = true;
        } else if (c == '#' && !inToken) {
            // A comment starts where a word could; inside a word "#" is part of it. What a
            // comment holds is dropped, but it is text of the description all the same.
            while (i + 1 < text.size() && text[i + 1] != '\n')
                if (controlAt(++i, false)) return false;
        } else if (c == '\n' || c == ';') {
            // The statement is closed before the line counter moves, since it is stored with
            // statementLine. After ";" the next statement keeps the same line number, after a new
            // line it gets the next one.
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
    if (quoted) {
        if (error) *error = "line " + std::to_string(line) + ": unterminated quote";
        return false;
    }
    // The last statement needs no new line or ";" behind it.
    endStatement();
    return true;
}

// Writes a value so that SplitStatements reads the same text back: a"b becomes "a\"b", and an
// empty value becomes "" because it would otherwise vanish. Control characters are passed through
// as they are.
std::string Quote(const std::string& value) {
    bool plain = !value.empty();
    for (char c : value)
        if (c == ' ' || c == '\t' || c == '"' || c == ';' || c == '#' || c == '\\' || c == '=')
            plain = false;
    if (plain) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::optional<long long> ParseNumber(const std::string& text) {
    // Decimal, or hexadecimal after "0x", with an optional "-": a leading zero does not make the
    // number octal ("010" is ten), and a blank or a "+" is no part of one.
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t start = negative ? 1 : 0;
    int base = 10;
    if (text.size() > start + 1 && text[start] == '0' &&
        (text[start + 1] == 'x' || text[start + 1] == 'X')) {
        base = 16;
        start += 2;
    }
    // Digits only after the one prefix: strtoll would take a second "0x" as well.
    if (start >= text.size() ||
        text.find_first_not_of(base == 10 ? "0123456789" : "0123456789abcdefABCDEF", start) !=
            std::string::npos)
        return std::nullopt;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str() + start, &end, base);
    // "-0" is refused. As the digits are converted without their sign, the smallest long long is
    // out of range too.
    if (errno != 0 || *end != '\0' || (negative && value == 0)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<bool> ParseYesNo(const std::string& text) {
    if (text == "yes" || text == "1" || text == "on") return true;
    if (text == "no" || text == "0" || text == "off") return false;
    return std::nullopt;
}

std::optional<int> ParseControllerLetter(const std::string& text) {
    if (text == "a" || text == "A") return 0;
    if (text == "b" || text == "B") return 1;
    return std::nullopt;
}

// Empty items are kept so that callers can refuse them: "a,,b" gives three items and "a," gives
// two, the last one empty. Only an empty text gives no items at all.
std::vector<std::string> SplitItems(const std::string& text, char separator) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    // The "<=" lets start equal the size once, which yields the empty item after a trailing
    // separator.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Takes digits only, with no sign or "0x"; leading zeros are allowed. Checking against high after
// each digit keeps value small, so a long run of digits cannot overflow it.
std::optional<int> ParseDecimal(const std::string& text, int low, int high) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > high) return std::nullopt;
    }
    if (value < low) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<DriveLocation> ParseLocation(const std::string& text, bool orNumber) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        // The SCSI id times 16 plus the channel; channel 0 is no drive's.
        const auto location = orNumber ? ParseDecimal(text, 0, 255) : std::nullopt;
        // For example 33 is channel 1, id 2 (2 * 16 + 1), while 32 leaves channel 0 and is
        // refused.
        if (!location || *location % 16 == 0) return std::nullopt;
        return DriveLocation{*location % 16, *location / 16};
    }
    const auto channel = ParseDecimal(text.substr(0, colon), 1, 15);
    const auto id = ParseDecimal(text.substr(colon + 1), 0, 15);
    if (!channel || !id) return std::nullopt;
    return DriveLocation{*channel, *id};
}

// An empty text is a valid, empty list. Order and duplicates are kept as written.
std::optional<std::vector<DriveLocation>> ParseLocationList(const std::string& text) {
    std::vector<DriveLocation> list;
    // Every item is a location: an empty one ("1:0,", "1:0,,1:1") is no part of a list.
    for (const std::string& item : SplitItems(text, ',')) {
        auto where = ParseLocation(item);
        if (!where) return std::nullopt;
        list.push_back(*where);
    }
    return list;
}

// Both ends are included: "0-2" gives 0 and 2, a lone "3" gives 3 and 3, and "2-0" is refused.
std::optional<std::pair<int, int>> ParseRange(const std::string& text, int low, int high) {
    auto dash = text.find('-');
    auto first = ParseDecimal(text.substr(0, dash), low, high);
    auto last = dash == std::string::npos ? first : ParseDecimal(text.substr(dash + 1), low, high);
    if (!first || !last || *first > *last) return std::nullopt;
    return std::make_pair(*first, *last);
}

std::optional<std::array<std::uint8_t, 4>> ParseVersion(const std::string& text) {
    // Exactly four parts: a short version would be filled with zeros, so "03.01." would read
    // as 03.01.00.00.
    const std::vector<std::string> parts = SplitItems(text, '.');
    if (parts.size() != 4) return std::nullopt;
    std::array<std::uint8_t, 4> version{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        version[i] = static_cast<std::uint8_t>(std::strtoul(part.c_str(), nullptr, 16));
    }
    return version;
}

std::string FormatVersion(const std::array<std::uint8_t, 4>& v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x.%02x.%02x.%02x", v[0], v[1], v[2], v[3]);
    return text;
}

// Two digits make one byte, the high half first: "1fA0" gives 0x1F and 0xA0. An empty text gives
// an empty vector, not a failure.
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
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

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

// Only the low eight bits are shown, so -1 prints as 0xff.
std::string Hex2(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

// The result is a number of blocks: a bare number is taken as blocks, MB multiplies by 2048 and GB
// by 2048 * 1024, so "2GB" is 4194304. The units are case-sensitive, and zero or a negative size
// is refused.
std::optional<std::uint32_t> ParseSize(const std::string& text) {
    std::string digits = text;
    std::uint64_t factor = 1;
    auto endsWith = [&](const char* unit) {
        size_t n = std::strlen(unit);
        // The size must exceed the unit's, so a bare "MB" is not stripped to nothing and fails as
        // a number instead.
        return digits.size() > n && digits.compare(digits.size() - n, n, unit) == 0;
    };
    if (endsWith("MB")) {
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

// Settings are applied in written order and take effect at once, so after false the fields of
// earlier settings have already changed. The reason names the setting but not its line, which the
// statement carries.
bool ApplySettings(const Statement& s, const std::map<std::string, Setter>& setters,
                   std::string* error) {
    for (std::size_t i = 0; i < s.settings.size(); ++i) {
        const auto& [key, value] = s.settings[i];
        // A second value would silently replace the first.
        for (std::size_t j = 0; j < i; ++j)
            if (s.settings[j].first == key) {
                if (error) *error = "setting \"" + key + "\" is given twice";
                return false;
            }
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

// The Setter keeps a reference, so the field must outlive it; the same holds for the other field
// Setters below. The limit counts bytes, and a longer value is refused, not cut.
Setter TextField(std::string& field, size_t maxLength) {
    return [&field, maxLength](const std::string& v) {
        if (v.size() > maxLength) return false;
        field = v;
        return true;
    };
}

Setter FlagField(bool& field) {
    return [&field](const std::string& v) {
        auto b = ParseYesNo(v);
        if (!b) return false;
        field = *b;
        return true;
    };
}

Setter VersionField(std::array<std::uint8_t, 4>& field) {
    return [&field](const std::string& v) {
        auto version = ParseVersion(v);
        if (!version) return false;
        field = *version;
        return true;
    };
}

// The word in none is stored as -1, which FormatCount turns back into that word. The pointer is
// kept and compared when the Setter runs, so the string must live as long, as a literal does. The
// bounds must lie within int, since the accepted number is narrowed to it.
Setter CountField(int& field, const char* none, long long low, long long high) {
    return [&field, none, low, high](const std::string& v) {
        if (v == none) {
            field = -1;
            return true;
        }
        auto n = ParseNumber(v);
        if (!n || *n < low || *n > high) return false;
        field = static_cast<int>(*n);
        return true;
    };
}

// Every negative value prints as the none word, not just -1.
std::string FormatCount(int value, const char* none) {
    return value < 0 ? std::string(none) : std::to_string(value);
}

}  // namespace standin::description
