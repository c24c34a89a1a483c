// The readers of the words that the array descriptions and the stand-in tool share: numbers,
// decimal numbers, lists, drive locations and versions.
#include "standin/emu/description_words.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

namespace words = standin::description;

// Each reader gives its value as text, or nothing when it refuses the word.
using Reader = std::function<std::optional<std::string>(const std::string&)>;

template <typename T, typename Format>
std::optional<std::string> Shown(const std::optional<T>& value, Format format) {
    if (!value) return std::nullopt;
    return format(*value);
}

std::string Location(const standin::DriveLocation& where) {
    return std::to_string(where.channel) + ":" + std::to_string(where.id);
}

const Reader kNumber = [](const std::string& text) {
    return Shown(words::ParseNumber(text), [](long long n) { return std::to_string(n); });
};
const Reader kDecimal = [](const std::string& text) {
    return Shown(words::ParseDecimal(text, 1, 255), [](int n) { return std::to_string(n); });
};
// Each item between angle brackets.
const Reader kItems = [](const std::string& text) -> std::optional<std::string> {
    std::string shown;
    for (const std::string& item : words::SplitItems(text, ',')) shown += "<" + item + ">";
    return shown;
};
const Reader kLocation = [](const std::string& text) {
    return Shown(words::ParseLocation(text), Location);
};
const Reader kLocationOrNumber = [](const std::string& text) {
    return Shown(words::ParseLocation(text, true), Location);
};
const Reader kVersion = [](const std::string& text) {
    return Shown(words::ParseVersion(text), words::FormatVersion);
};

TEST(DescriptionWordsTest, EachReaderTakesItsWordsAndRefusesTheirMalformedNeighbours) {
    struct Case {
        const char* reader;
        const Reader& read;
        std::string text;
        std::optional<std::string> value;  // nothing: refused
    };
    const std::nullopt_t refused = std::nullopt;
    const Case cases[] = {
        // Decimal, or hexadecimal after one "0x"; a "-" only before a number other than 0.
        {"number", kNumber, "010", "10"},
        {"number", kNumber, "0x1F", "31"},
        {"number", kNumber, "0X1f", "31"},
        {"number", kNumber, "-5", "-5"},
        {"number", kNumber, "-0", refused},
        {"number", kNumber, "+1", refused},
        {"number", kNumber, " 5", refused},
        {"number", kNumber, "5 ", refused},
        {"number", kNumber, "", refused},
        {"number", kNumber, "-", refused},
        {"number", kNumber, "0x", refused},
        {"number", kNumber, "0x0x8", refused},
        {"number", kNumber, "1e3", refused},
        {"number", kNumber, "9223372036854775807", "9223372036854775807"},
        {"number", kNumber, "9223372036854775808", refused},
        // Decimal digits alone, within the bounds (here 1 to 255).
        {"decimal", kDecimal, "007", "7"},
        {"decimal", kDecimal, "255", "255"},
        {"decimal", kDecimal, "256", refused},
        {"decimal", kDecimal, "0", refused},
        {"decimal", kDecimal, "0x1", refused},
        {"decimal", kDecimal, "-1", refused},
        {"decimal", kDecimal, "+1", refused},
        {"decimal", kDecimal, "", refused},
        {"decimal", kDecimal, "99999999999999999999", refused},
        // An empty item is kept for its reader to refuse; an empty list has none.
        {"items", kItems, "", ""},
        {"items", kItems, "1", "<1>"},
        {"items", kItems, "1,,2", "<1><><2>"},
        {"items", kItems, "1,", "<1><>"},
        {"items", kItems, ",", "<><>"},
        {"items", kItems, "a b,c", "<a b><c>"},
        // CHANNEL:ID in decimal, channel 1 to 15, SCSI id 0 to 15.
        {"location", kLocation, "1:0", "1:0"},
        {"location", kLocation, "15:15", "15:15"},
        {"location", kLocation, "01:010", "1:10"},
        {"location", kLocation, "1:0xA", refused},
        {"location", kLocation, "0x1:0", refused},
        {"location", kLocation, "0:0", refused},
        {"location", kLocation, "16:0", refused},
        {"location", kLocation, "1:16", refused},
        {"location", kLocation, "1:", refused},
        {"location", kLocation, ":1", refused},
        {"location", kLocation, "1:1:1", refused},
        {"location", kLocation, "17", refused},
        // Or the SCSI id times 16 plus the channel, where a number is allowed.
        {"location or number", kLocationOrNumber, "17", "1:1"},
        {"location or number", kLocationOrNumber, "255", "15:15"},
        {"location or number", kLocationOrNumber, "16", refused},
        {"location or number", kLocationOrNumber, "256", refused},
        {"location or number", kLocationOrNumber, "0x11", refused},
        {"location or number", kLocationOrNumber, "1:0xA", refused},
        {"location or number", kLocationOrNumber, "2:3", "2:3"},
        // Four parts of one or two hexadecimal digits: what FormatVersion writes reads back.
        {"version", kVersion, "03.01.02.05", "03.01.02.05"},
        {"version", kVersion, "3.1.2.5", "03.01.02.05"},
        {"version", kVersion, "0A.ff.1.00", "0a.ff.01.00"},
        {"version", kVersion, "03.01.", refused},
        {"version", kVersion, "03.01.02.05.", refused},
        {"version", kVersion, "03.01", refused},
        {"version", kVersion, "03.01.02", refused},
        {"version", kVersion, "03.01.02.05.06", refused},
        {"version", kVersion, "03..02.05", refused},
        {"version", kVersion, ".03.01.02", refused},
        {"version", kVersion, "003.01.02.05", refused},
        {"version", kVersion, "0x3.01.02.05", refused},
        {"version", kVersion, "g1.00.00.00", refused},
        {"version", kVersion, "03.01.02.-5", refused},
        {"version", kVersion, "", refused},
        {"version", kVersion, "...", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " \"" + c.text + "\"");
        EXPECT_EQ(c.read(c.text), c.value);
    }
}

}  // namespace
