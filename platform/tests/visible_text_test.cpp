// How a word from outside shows on standard error.
#include "platform/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleTextTest, ControlCharactersShowAsHexAndOtherTextAsItIs) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // A hex escape in a literal takes in every hex digit after it, so "\x9b" "31m" is split to
    // keep the 3 and the 1 out of the byte. The NUL row gives its length, 3, because a plain
    // literal would end at the NUL. In the cut character, E2 82 lacks its third byte: 82 counts as
    // a lone C1 byte and shows as \x82, while E2 stays. With 9B after them the three bytes form
    // one whole character and pass unchanged.
    const Case cases[] = {
        {"plain", "/tmp/host a", "/tmp/host a"},
        {"escape", "\x1b[31m", "\\x1B[31m"},
        {"new line, return, DEL", "a\nb\r\x7f", "a\\x0Ab\\x0D\\x7F"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"tab", "a\tb", "a\tb"},
        {"C1 in UTF-8: CSI", "/x\xc2\x9b" "31m", "/x\\xC2\\x9B31m"},
        {"C1 in UTF-8: first and last", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
        {"no C1: U+00A0 and U+00E9", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        {"letters in UTF-8", "é ü € 𝄞", "é ü € 𝄞"},
        {"a lone C1 byte", "a\x9b" "31m", "a\\x9B31m"},
        {"a C1 byte of a cut character", "\xe2\x82x", "\xe2\\x82x"},
        {"a C1 byte inside a whole character", "\xe2\x82\x9b", "\xe2\x82\x9b"},
        {"a lead byte cut at the end", "a\xc2", "a\xc2"},
        {"an overlong form", "\xc0\x9b", "\xc0\\x9B"},
        {"a surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"Latin-1 letters", "caf\xe9 \xff", "caf\xe9 \xff"},
        // Each malformed form leaves its C1 bytes lone, so they are shown.
        {"lone bytes at both ends of C1 and past it", "\x80 \x9f \xa0", "\\x80 \\x9F \xa0"},
        {"an overlong form of three bytes", "\xe0\x80\x9b", "\xe0\\x80\\x9B"},
        {"an overlong form of four bytes", "\xf0\x80\x80\x9b", "\xf0\\x80\\x80\\x9B"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
        {"no lead byte past 0xF4", "\xf5\x80\x80\x80", "\xf5\\x80\\x80\\x80"},
        {"a character of four bytes cut short", "\xf0\x9f\x98x", "\xf0\\x9F\\x98x"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share the one check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::VisibleText(c.text), c.shown);
    }
}

}  // namespace
