// Health-check texts: which catalog message each mapper chooses (told apart by the shipped
// catalog, which gives every message the mappers use a text of its own), the shape of the event
// table, bounded copies and bad input, and the passive-controller text read from an emulated
// array.
#include "corelib/health/texts.h"
#include "corelib/library/families.h"

#include "corelib/modelswitch.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "tests/support/array_support.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// MapAENtoString and MapFailureToString fall back to the form with the newline,
// MapHealthChkException to the one without. Both strings must match the mappers' own copies to the
// character: the sweep below only checks that results differ from them, so a changed wording would
// let a missing message pass.
const std::string kPlaceholderLine = "The message definition file was not found.\n";
const std::string kPlaceholder = "The message definition file was not found.";

// The failure and exception messages the tables below expect; with the event table they are
// every message the mappers can choose.
const std::vector<int> kFailureMessages = {
    1821, 1830, 1843, 1851, 1861, 1875, 1891, 1901, 1911, 1931, 1940, 1941, 1951, 1961, 1971,
    1991, 2001, 2021, 2031, 2041, 2051, 2061, 2071, 2081, 2091, 2101, 2111, 2121, 2135, 2141,
    2161, 2171, 2231, 2275, 2291, 2311, 2321, 2351, 2361, 2371, 2391, 2440, 2462};
// The numbers from 2754 to 2791 are 2750 plus the exception type, so type 0x29 (41) gives 2791;
// 2800 serves the types with no number of their own. 196 and 204 are second texts, the rest first
// texts.
const std::vector<int> kExceptionMessages = {
    196,  197,  198,  199,  200,  201,  202,  203,  204,  209,  223,  224,  1144, 1145, 1146,
    1147, 1155, 1161, 1206, 1663, 2754, 2755, 2756, 2759, 2765, 2766, 2767, 2768, 2769, 2770,
    2774, 2775, 2776, 2777, 2778, 2779, 2783, 2784, 2785, 2786, 2788, 2790, 2791, 2800};

// Puts the severity at bit 28, the type at bit 16 and the flags at the bottom: Code(0x0B, 3) is
// 0x200B0003. Bit 0 means more than one, bit 1 not installed, and bit 2 matters only to type 03.
std::uint32_t Code(std::uint32_t type, std::uint32_t bits = 0, std::uint32_t severity = 2) {
    return severity << 28 | type << 16 | bits;
}

// Bit 0 of `controllers` names controller A and bit 1 controller B; the default of 0 names
// neither, which spares the exception mapper its controller lookup.
HcrEntry Record(std::uint32_t code, const char* module = "m1", std::uint32_t controllers = 0) {
    HcrEntry r;
    // A shorter name is padded with zeros; one that fills the field would get no terminator, which
    // the mapper allows for.
    std::strncpy(r.name, module, sizeof r.name);
    r.code = code;
    r.sets.controllers = controllers;
    return r;
}

// The host's shipped catalog, open as a program's start-up leaves it, for the fixture's time.
template <typename Host>
class WithCatalog : public Host {
protected:
    void SetUp() override {
        Host::SetUp();
        // The mappers take no catalog argument and depend on this shared handle, so it has to be
        // open before a test body calls them. The host comes first because the catalog file
        // belongs to it.
        fpCat = os::CatOpen("/etc/raid/messages.cat");
        ASSERT_NE(fpCat, reinterpret_cast<nl_catd>(-1));
    }
    void TearDown() override {
        os::CatClose(fpCat);
        // Back to the value catopen returns on failure, so that nothing later takes the closed
        // handle for an open one.
        fpCat = reinterpret_cast<nl_catd>(-1);
        Host::TearDown();
    }
};

class TextsTest : public WithCatalog<testsupport::StandinHostTest> {
protected:
    // The fallback differs from both placeholders, so a number the catalog lacks can be told from
    // a mapper that found no message.
    static std::string Text(int number) {
        return os::CatGets(fpCat, VtLanguage, number, "(no such message)");
    }
    struct Texts {
        Status status;
        std::string first, second;
    };
    // The buffers start with a known word, so a call that returns without writing shows up as a
    // wrong text instead of as stray bytes.
    static Texts Aen(const char* selector1, const char* asc, const char* selector2) {
        char t1[256] = "untouched";
        char t2[256] = "untouched";
        const Status st = MapAENtoString(selector1, asc, selector2, t1, sizeof t1, t2, sizeof t2);
        return {st, t1, t2};
    }
    static Texts Exception(const HcrEntry& record) {
        char t1[256] = "untouched";
        char t2[256] = "untouched";
        const Status st = MapHealthChkException(&record, t1, sizeof t1, t2, sizeof t2);
        return {st, t1, t2};
    }
};

// The other tests compare texts, not numbers. If two messages read alike, a mapper choosing the
// wrong one would still pass there, so this test is what gives those comparisons their meaning.
TEST_F(TextsTest, EveryMessageTheMappersUseHasATextOfItsOwn) {
    std::set<int> numbers = {kAenNoRowFirst, kAenNoRowSecond};
    // A 0 in the other pair marks a row that no selector decides, so it is not a message number.
    for (const AenRow& row : AenTable())
        for (int n : {row.first, row.second, row.otherFirst, row.otherSecond})
            if (n != 0) numbers.insert(n);
    numbers.insert(kFailureMessages.begin(), kFailureMessages.end());
    numbers.insert(kExceptionMessages.begin(), kExceptionMessages.end());
    // Keyed by text, so that a repeat can report both numbers that share it.
    std::map<std::string, int> byText;
    for (int n : numbers) {
        SCOPED_TRACE(n);
        const std::string text = Text(n);
        EXPECT_NE(text, "(no such message)");
        EXPECT_EQ(text.find('%'), std::string::npos);  // the texts take no arguments
        const auto [it, fresh] = byText.emplace(text, n);
        EXPECT_TRUE(fresh) << "message " << n << " repeats the text of " << it->second;
    }
    // Whatever a record holds, the mappers choose a message the catalog has.
    for (std::uint32_t type = 0; type <= 0xFF; ++type)
        for (std::uint32_t bits = 0; bits < 8; ++bits) {
            // The three low bits are the flags the mappers branch on, so 256 types with 8
            // combinations each, 2048 codes, reach each branch on type and flags, the defaults
            // included.
            SCOPED_TRACE(testing::Message() << "type " << type << " bits " << bits);
            std::string failure;
            MapFailureToString(Code(type, bits), failure);
            EXPECT_NE(failure, kPlaceholderLine);
            const Texts t = Exception(Record(Code(type, bits)));
            EXPECT_NE(t.first, kPlaceholder);
            EXPECT_NE(t.second, kPlaceholder);
        }
}

TEST_F(TextsTest, EventTableHasOnePairPerKeyAndTheSharedSecondTexts) {
    const auto rows = AenTable();
    EXPECT_EQ(rows.size(), 114u);
    // Counts only the main pair of each row. The row for 0C/00 counts towards 688, together with
    // A0/00, while its other second text 2474 is left out.
    std::map<int, int> rowsPerSecond;
    std::set<int> firsts;
    for (const AenRow& row : rows) {
        ++rowsPerSecond[row.second];
        // Distinct first texts, the other pairs' included, let the loop at the end of this test
        // recognise a row by its first text alone.
        EXPECT_TRUE(firsts.insert(row.first).second) << "first message " << row.first;
        if (row.otherFirst != 0) {
            EXPECT_TRUE(firsts.insert(row.otherFirst).second);
        }
    }
    EXPECT_EQ(rowsPerSecond[135], 43);
    EXPECT_EQ(rowsPerSecond[196], 21);
    EXPECT_EQ(rowsPerSecond[173], 17);
    EXPECT_EQ(rowsPerSecond[143], 4);
    EXPECT_EQ(rowsPerSecond[688], 2);
    EXPECT_EQ(rowsPerSecond[183], 2);
    int ownRows = 0;
    for (const auto& [second, count] : rowsPerSecond)
        if (second != 135 && second != 196 && second != 173 && second != 143) {
            // The four widely shared texts take 43 + 21 + 17 + 4 = 85 of the 114 rows, which
            // leaves 29: two each for 688 and 183, and 25 whose second text occurs once.
            ownRows += count;
            if (second != 688 && second != 183) {
                EXPECT_EQ(count, 1) << "message " << second;
            }
        }
    EXPECT_EQ(ownRows, 29);

    // Every row answers for the first and last ASCQ it covers (a row for any ASCQ for the last
    // only, the others of its ASC coming first): no row hides another.
    for (const AenRow& row : rows)
        for (int ascq : {row.ascqLow, row.ascqHigh}) {
            // The first matching row wins, so 0C00 is answered by the row for 0C/00 and never
            // reaches the later row for any ASCQ; 0CFF does reach it.
            if (row.ascqLow == 0 && row.ascqHigh == 0xFF && ascq == 0) continue;
            char key[8];
            std::snprintf(key, sizeof key, "%02X%02X", row.asc, ascq);
            SCOPED_TRACE(key);
            // These selectors choose the main pair in both rows that have another one, 0C/00 by
            // the "6" and 3F/C7 by the "08", so row.first and row.second are right for the whole
            // table.
            const Texts t = Aen("16", key, "08");
            EXPECT_EQ(t.first, Text(row.first));
            EXPECT_EQ(t.second, Text(row.second));
        }
}

// The cases sit on the edges of the lookup: "3FB9" is the last ASCQ of the range B8-B9 and gives
// 187, "5B04" is one past the range 00-03 and gives the pair for no row. 4081 gets its own pair
// only because its row stands before the one for any ASCQ of 40. A selector that is null or too
// short counts as not matching, which gives the other pair.
TEST_F(TextsTest, EventsChooseTheirMessages) {
    struct Case {
        const char* name;
        const char* selector1;
        const char* asc;
        const char* selector2;
        int first, second;
    } cases[] = {
        {"upper case", nullptr, "3F8D", nullptr, 165, 196},
        {"lower case", nullptr, "3f8d", nullptr, 165, 196},
        {"own second text", nullptr, "3F8E", nullptr, 1397, 1398},
        {"characters after the fourth ignored", nullptr, "3F00zz", nullptr, 134, 135},
        {"selector1 second character 6", "16", "0C00", nullptr, 2473, 688},
        {"selector1 second character 7", "17", "0C00", nullptr, 137, 2474},
        {"selector1 of one character", "6", "0C00", nullptr, 137, 2474},
        {"selector1 empty", "", "0C00", nullptr, 137, 2474},
        {"selector1 null", nullptr, "0C00", nullptr, 137, 2474},
        {"0C own row", nullptr, "0C81", nullptr, 2190, 2191},
        {"0C any other", nullptr, "0C05", nullptr, 1348, 2475},
        {"40 any other", nullptr, "4000", nullptr, 676, 173},
        {"40/81", nullptr, "4081", nullptr, 1644, 1645},
        {"E0 any", nullptr, "E07F", nullptr, 2534, 2535},
        {"no row", nullptr, "1234", nullptr, 1350, 1351},
        {"ASCQ between rows", nullptr, "3FBC", nullptr, 1350, 1351},
        {"past a range", nullptr, "5B04", nullptr, 1350, 1351},
        {"range start", nullptr, "3FA0", nullptr, 171, 143},
        {"range end", nullptr, "3FB9", nullptr, 187, 173},
        {"end of the range B3-B7", nullptr, "3FB7", nullptr, 179, 173},
        {"A0/00", nullptr, "A000", nullptr, 687, 688},
        {"selector2 begins 08", nullptr, "3FC7", "08.20", 1143, 196},
        {"selector2 of one character 8", nullptr, "3FC7", "8", 160, 196},
        {"selector2 of one character 0", nullptr, "3FC7", "0", 160, 196},
        {"selector2 null", nullptr, "3FC7", nullptr, 160, 196},
        {"selector1 not read for 3F/C7", "16", "3FC7", "07", 160, 196},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Texts t = Aen(c.selector1, c.asc, c.selector2);
        EXPECT_EQ(t.status, kOk);
        EXPECT_EQ(t.first, Text(c.first));
        EXPECT_EQ(t.second, Text(c.second));
    }
}

// MapAENtoString checks its pointers and sizes and decodes the code before the first copy, so a
// fault in the second buffer leaves the first one untouched too. "3F8" fails at its terminator,
// which is no hexadecimal digit.
TEST_F(TextsTest, BadEventInputWritesNothing) {
    char t1[16] = "keep1";
    char t2[16] = "keep2";
    struct Case {
        const char* name;
        const char* asc;
        // Buffers and sizes belong to the case, so that each case spoils just one argument and the
        // failure can have no other cause.
        char* text1;
        std::uint16_t size1;
        char* text2;
        std::uint16_t size2;
    } cases[] = {
        {"not hexadecimal", "3G00", t1, 16, t2, 16},
        {"too short", "3F8", t1, 16, t2, 16},
        {"empty", "", t1, 16, t2, 16},
        {"null text", nullptr, t1, 16, t2, 16},
        {"null first buffer", "3F8D", nullptr, 16, t2, 16},
        {"null second buffer", "3F8D", t1, 16, nullptr, 16},
        {"first size 0", "3F8D", t1, 0, t2, 16},
        {"second size 0", "3F8D", t1, 16, t2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapAENtoString("16", c.asc, "08", c.text1, c.size1, c.text2, c.size2),
                  kFailure);
        EXPECT_STREQ(t1, "keep1");
        EXPECT_STREQ(t2, "keep2");
    }
    // Left unfilled, since the argument checks refuse these calls before the record is read.
    HcrEntry record;
    EXPECT_EQ(MapHealthChkException(nullptr, t1, 16, t2, 16), kFailure);
    EXPECT_EQ(MapHealthChkException(&record, nullptr, 16, t2, 16), kFailure);
    EXPECT_EQ(MapHealthChkException(&record, t1, 16, t2, 0), kFailure);
    EXPECT_STREQ(t1, "keep1");
    EXPECT_STREQ(t2, "keep2");
}

TEST_F(TextsTest, TextsAreCutToTheirBuffers) {
    char small[8];
    // The filler makes a write past the given size visible.
    std::memset(small, 'x', sizeof small);
    char one[2] = {'x', 'x'};
    // Size 5 leaves four characters and the terminator in small[4], so small[5] is the first byte
    // that must survive. Size 1 has room for the terminator alone.
    ASSERT_EQ(MapAENtoString(nullptr, "3F8E", nullptr, small, 5, one, 1), kOk);
    EXPECT_EQ(std::string(small), Text(1397).substr(0, 4));
    EXPECT_EQ(small[5], 'x');
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], 'x');

    std::memset(small, 'x', sizeof small);
    one[0] = 'x';
    // Type 17 with bit 0 set chooses 200 as its first text.
    const HcrEntry record = Record(Code(0x17, 1));
    ASSERT_EQ(MapHealthChkException(&record, small, 5, one, 1), kOk);
    EXPECT_EQ(std::string(small), Text(200).substr(0, 4));
    EXPECT_EQ(small[5], 'x');
    EXPECT_EQ(one[0], '\0');
}

// Both the string form and the fixed-buffer form must keep the prefix and add the same message.
// For fans and power supplies, not installed outranks more than one: bits 3 on type 0B give 2351,
// not 2161.
TEST_F(TextsTest, FailureTextsAreAppended) {
    struct Case {
        const char* name;
        std::uint32_t code;
        int message;
    } cases[] = {
        {"fan, not installed and more than one", Code(0x0B, 3), 2351},
        {"fan, more than one", Code(0x0B, 1), 2161},
        {"fan", Code(0x0B), 2071},
        {"power supply, not installed", Code(0x0C, 2), 2361},
        {"power supply, more than one", Code(0x0C, 1), 2171},
        {"power supply", Code(0x0C), 2081},
        {"data path", Code(0x01), 1875},
        {"severity not read", Code(0x17, 0, 8), 1940},
        {"type 29", Code(0x29), 2462},
        {"type 2A", Code(0x2A), 1821},
        {"type 0", Code(0x00), 1821},
        {"type 03, known only to the exception texts", Code(0x03), 1821},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "m1: ";
        MapFailureToString(c.code, text);
        EXPECT_EQ(text, "m1: " + Text(c.message));
        char buffer[kFailureTextSize] = "m1: ";
        MapFailureToString(c.code, buffer);
        EXPECT_EQ(buffer, "m1: " + Text(c.message));
    }
}

TEST_F(TextsTest, FailureTextsStayInTheirBuffers) {
    const std::string fan = Text(2071);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // Copied over the filler, so the bytes behind the terminator are still 'x' and can serve as
    // guards.
    std::strcpy(buffer, "m1: ");
    // Four of the seven bytes are used, so three remain: two characters and the terminator in
    // buffer[6].
    MapFailureToString(Code(0x0B), buffer, 7);  // room for two characters
    EXPECT_EQ(std::string(buffer), "m1: " + fan.substr(0, 2));
    EXPECT_EQ(buffer[7], 'x');
    // Six bytes are used now and the one left takes only a terminator, so repeating the call
    // changes nothing.
    MapFailureToString(Code(0x0B), buffer, 7);  // full: nothing more
    EXPECT_EQ(std::string(buffer), "m1: " + fan.substr(0, 2));

    // A buffer without a terminator is left alone, and so is what lies after it (room enough
    // for the whole text, should it be written there).
    std::string unterminated = "abcd" + std::string(256, 'y');
    // The search for a terminator stops at the given size of 4 without finding one, and the mapper
    // returns before it writes.
    MapFailureToString(Code(0x0B), unterminated.data(), 4);
    EXPECT_EQ(unterminated, "abcd" + std::string(256, 'y'));

    // The fixed-buffer form holds at most kFailureTextSize bytes.
    std::vector<char> big(kFailureTextSize + 8, 'y');
    // The filler ends three bytes before the limit, which again leaves room for two characters and
    // a terminator; big[kFailureTextSize] is the first byte outside.
    std::memset(big.data(), 'z', kFailureTextSize - 3);
    big[kFailureTextSize - 3] = '\0';
    MapFailureToString(Code(0x0B), big.data());
    EXPECT_EQ(std::string(big.data()), std::string(kFailureTextSize - 3, 'z') + fan.substr(0, 2));
    EXPECT_EQ(big[kFailureTextSize], 'y');
}

// Unlike the failure texts, these do not read the not-installed bit: type 0C gives 1147 whenever
// bit 0 is clear. The second text is 196 except for type 03 with bit 2, so bits 5 there give 203
// from bit 0 and 204 from bit 2. Types 0E and 2A fall through to 2800.
TEST_F(TextsTest, ExceptionRecordsChooseTheirMessages) {
    struct Case {
        const char* name;
        std::uint32_t code;
        int first, second;
    } cases[] = {
        {"dead group, more than one", Code(0x17, 1), 200, 196},
        {"dead group", Code(0x17), 201, 196},
        {"degraded group, more than one", Code(0x16, 1), 203, 196},
        {"degraded group", Code(0x16), 202, 196},
        {"type 03 with bits 0 and 2", Code(0x03, 5), 203, 204},
        {"type 03", Code(0x03), 202, 196},
        {"fans, more than one", Code(0x0B, 1, 4), 1144, 196},
        {"fan", Code(0x0B, 0, 1), 1145, 196},
        {"power supplies, more than one", Code(0x0C, 1), 1146, 196},
        {"power supply not installed", Code(0x0C, 2), 1147, 196},
        {"fan or power supply, more than one", Code(0x02, 1), 224, 196},
        {"channel", Code(0x15), 1663, 196},
        {"unresponsive drives", Code(0x1F), 1206, 196},
        {"data paths, more than one", Code(0x01, 1), 199, 196},
        {"data path of no controller", Code(0x01), 197, 196},
        {"battery failed", Code(0x05, 0, 8), 2755, 196},
        {"offline drives", Code(0x29), 2791, 196},
        {"type 0E, raised by no check", Code(0x0E), 2800, 196},
        {"type 2A", Code(0x2A), 2800, 196},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Texts t = Exception(Record(c.code));
        EXPECT_EQ(t.status, kOk);
        EXPECT_EQ(t.first, Text(c.first));
        EXPECT_EQ(t.second, Text(c.second));
    }
}

// Needs an emulated array because a type 01 record with bit 0 clear is the one case where the text
// depends on a controller's mode, which the mapper looks up.
class DataPathTextTest : public WithCatalog<testsupport::ArrayHostTest> {
protected:
    void SetUp() override {
        // Brings up the host and then the catalog; the array services are set only after both.
        WithCatalog::SetUp();
        SetVirtualServices();
    }
};

// Only a controller that can be read and is passive gives 198; a failed lookup falls back to 197
// and the call still succeeds. Controllers 3 names both, but bit 0 is tested first, so active A
// decides and the text is 197.
TEST_F(DataPathTextTest, APassiveControllersDataPathHasItsOwnText) {
    // Controller A active, B passive.
    MakeListedArray("m1", "controller b mode=0\ncontroller a mode=1\ndrives 1-2:0-1\n"
                          "group 1 raid=1 drives=1:0,2:0\nlun 0 group=1 owner=a");
    HcrEntry unterminated;
    // Fills the whole field, so the mapper has to bound the name by the field's size; the
    // resulting name matches no listed module.
    std::memset(unterminated.name, 'm', sizeof unterminated.name);
    struct Case {
        const char* name;
        HcrEntry record;
        int first;
    } cases[] = {
        {"passive B", Record(Code(0x01), "m1", 2), 198},
        {"active A", Record(Code(0x01), "m1", 1), 197},
        {"A first when both are named", Record(Code(0x01), "m1", 3), 197},
        {"module not listed", Record(Code(0x01), "m9", 2), 197},
        {"name without a terminator", unterminated, 197},
    };
    // The index must stay that of the unterminated case if cases are added or moved. Controllers 2
    // makes the mapper go on to the lookup by name; with 0 it would answer 197 without ever
    // touching the name.
    cases[4].record.code = Code(0x01);
    cases[4].record.sets.controllers = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Large enough for the whole message, since a text cut to the buffer would not equal the
        // catalog's.
        char t1[128] = "";
        char t2[128] = "";
        ASSERT_EQ(MapHealthChkException(&c.record, t1, sizeof t1, t2, sizeof t2), kOk);
        EXPECT_EQ(std::string(t1), os::CatGets(fpCat, VtLanguage, c.first, "?"));
        EXPECT_EQ(std::string(t2), os::CatGets(fpCat, VtLanguage, 196, "?"));
    }
}

}  // namespace
