/*
 * Checks how device names lose their suffixes and which controller identifiers count as usable.
 * The inputs show the form of a name: a module, then a dot with letters, a colon with a LUN number
 * and a percent sign with a drive number. StripDeviceName takes the suffixes to drop as flag bits,
 * while StripDevName has one switch for the letter and one for the LUN.
 */
#include "corelib/base/devnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(DevNamesTest, StripDeviceNameDropsTheChosenSuffixes) {
    struct Case {
        const char* name;
        const char* in;
        std::uint16_t flags;
        const char* out;
    };
    // The flags add up: 1 drops the colon and its digits, 2 the dot and its letters, 4 the percent
    // sign and its digits, so 5 turns modx:12%33 into modx. A separator goes even when the
    // characters after it are not of its kind, and those then stay: x.5 becomes x5.
    const Case cases[] = {
        {"LUN and drive", "modx:12%33", 5, "modx"},
        {"LUN only", "modx:12%33", 1, "modx%33"},
        {"nothing asked", "modx.a:12%33", 0, "modx.a:12%33"},
        {"every suffix", "modx.a:12%33", 7, "modx"},
        {"letters anywhere", "x.a.b", 2, "x"},
        {"letters kept without flag 2", "x.a.b", 1, "x.a.b"},
        {"a whole word after the dot", "M.apple:3", 2, "M:3"},
        {"dot without letters goes alone", "x.5", 2, "x5"},
        {"colon without digits goes alone", "x:y", 1, "xy"},
        {"drive suffix before the letter", "M%17.a", 4, "M.a"},
        {"empty name", "", 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[kDeviceNameSize];
        ASSERT_EQ(StripDeviceName(out, c.in, c.flags), kOk);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(DevNamesTest, LongNamesAreCutTo31Characters) {
    const std::string forty(40, 'n');
    char out[kDeviceNameSize + 8];
    std::fill(std::begin(out), std::end(out), '#');
    ASSERT_EQ(StripDeviceName(out, forty.c_str(), 7), kOk);
    EXPECT_EQ(std::string(out), forty.substr(0, 31));
    EXPECT_EQ(out[kDeviceNameSize], '#') << "nothing is written beyond the 32-byte field";

    // Skipped suffixes do not count against the 31 characters.
    const std::string suffixed = ":1" + std::string(35, 'k');
    ASSERT_EQ(StripDeviceName(out, suffixed.c_str(), 1), kOk);
    EXPECT_EQ(std::string(out), std::string(31, 'k'));
}

TEST(DevNamesTest, MissingArgumentsGive2) {
    char out[kDeviceNameSize];
    EXPECT_EQ(StripDeviceName(nullptr, "x", 7), kFailure);
    EXPECT_EQ(StripDeviceName(out, nullptr, 7), kFailure);
    EXPECT_EQ(StripDevName(out, nullptr, 1, 1), kFailure);
}

TEST(DevNamesTest, StripDevNameAlwaysDropsTheDrive) {
    struct Case {
        int dropLetter;
        int dropLun;
        const char* out;
    };
    // The %17 is gone in all four cases, since no argument governs it.
    const Case cases[] = {
        {0, 0, "modx.b:3"},
        {1, 0, "modx:3"},
        {0, 1, "modx.b"},
        {1, 1, "modx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dropLetter << "," << c.dropLun);
        char out[kDeviceNameSize];
        ASSERT_EQ(StripDevName(out, "modx.b:3%17", c.dropLetter, c.dropLun), kOk);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(DevNamesTest, UsableControllerIdentifiers) {
    struct Case {
        const char* name;
        const char* id;
        std::size_t length;
        int usable;
    };
    // The length is the size of the field, an upper bound: an identifier may end earlier at its
    // zero byte, as the ten characters of 1T72104321 do, and the blank after the sixteenth letter
    // P lies outside the field.
    const Case cases[] = {
        {"letters and digits", "1T72104321", 16, 1},
        {"a blank", "AB CD", 16, 0},
        {"a trailing blank", "ABCD ", 16, 0},
        {"empty", "", 16, 0},
        {"only the field's 16 characters count", "ABCDEFGHIJKLMNOP Q", 16, 1},
        {"a suffix separator", "AB:CD", 16, 0},
        {"a DEL", "AB\x7F", 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsUsableControllerId(c.id, c.length), c.usable);
    }
}

}  // namespace
