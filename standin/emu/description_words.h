// The words of the array description language: statements and their settings, and the values
// they hold (numbers, flags, drive locations, versions, hexadecimal images, sizes), read and
// written the same way by every statement.
#pragma once

#include "standin/emu/array_model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin::description {

struct Statement {
    int line = 0;
    std::string keyword;
    std::vector<std::string> words;                        // positional words
    std::vector<std::pair<std::string, std::string>> settings;  // key=value, in order
};

// Splits text into statements: ";" or a new line ends one, a "#" where a word could start (at the
// start of a line, after a blank or ";") comments to the end of the line, and double quotes keep
// blanks and ";" inside a word ("#" inside a word is part of it). A control character other than
// tab, the new line and a carriage return before it is refused, naming its line; so is one
// escaped with "\" in quotes, tab aside.
bool SplitStatements(const std::string& text, std::vector<Statement>& out, std::string* error);

// A value as the state file writes it: quoted when it holds blanks, quotes, ";", "#" or nothing.
std::string Quote(const std::string& value);

// A number in decimal (leading zeros included: "010" is ten) or in hexadecimal after "0x", with
// a "-" before one other than 0; nothing for any other text.
std::optional<long long> ParseNumber(const std::string& text);
std::optional<bool> ParseYesNo(const std::string& text);
std::optional<int> ParseControllerLetter(const std::string& text);
// The items of a list between single separators, empty ones kept ("1,,2" has three), so that a
// reader refuses an empty item as it refuses any malformed one; an empty text has none.
std::vector<std::string> SplitItems(const std::string& text, char separator);
// A number in decimal digits alone (no sign, blank or prefix) from low to high; nothing otherwise.
std::optional<int> ParseDecimal(const std::string& text, int low, int high);
// A drive location, in decimal: "CHANNEL:ID" (channel 1 to 15, SCSI id 0 to 15) or, where
// `orNumber` allows it, the SCSI id times 16 plus the channel as one number. Every reader of a
// drive location, the tool's words and the descriptions, takes it through this.
std::optional<DriveLocation> ParseLocation(const std::string& text, bool orNumber = false);
// A comma-separated list of CHANNEL:ID locations.
std::optional<std::vector<DriveLocation>> ParseLocationList(const std::string& text);
// "a-b" or "a": an inclusive range of decimal numbers within [low, high].
std::optional<std::pair<int, int>> ParseRange(const std::string& text, int low, int high);
// Versions are written as the controllers show them: four parts of one or two hexadecimal digits
// between single dots ("03.01.02.05"), one byte each.
std::optional<std::array<std::uint8_t, 4>> ParseVersion(const std::string& text);
std::string FormatVersion(const std::array<std::uint8_t, 4>& v);
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text);
std::string FormatHex(const std::uint8_t* bytes, std::size_t n);
// "0x" and two hexadecimal digits.
std::string Hex2(int value);
// LUN sizes: a number of blocks, or a number followed by "MB" or "GB" (of 512-byte blocks).
std::optional<std::uint32_t> ParseSize(const std::string& text);

// Applies a statement's settings through a table of setters; the first failure (a key given
// twice included) names the key.
using Setter = std::function<bool(const std::string&)>;
bool ApplySettings(const Statement& s, const std::map<std::string, Setter>& setters,
                   std::string* error);

Setter TextField(std::string& field, std::size_t maxLength);
Setter FlagField(bool& field);
Setter VersionField(std::array<std::uint8_t, 4>& field);
// A number from low to high, or the word `none` (such as "never" or "always") for -1.
Setter CountField(int& field, const char* none, long long low, long long high);
// A value as CountField reads it: `none` for a negative one.
std::string FormatCount(int value, const char* none);
template <typename T>
Setter NumberField(T& field, long long low, long long high) {
    return [&field, low, high](const std::string& v) {
        auto n = ParseNumber(v);
        if (!n || *n < low || *n > high) return false;
        field = static_cast<T>(*n);
        return true;
    };
}

}  // namespace standin::description
