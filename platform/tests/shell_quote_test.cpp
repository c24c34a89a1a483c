// The shell quoter, read back by the shell itself.
#include "platform/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What /bin/sh makes of `word` as the argument of printf '%s'.
std::string ReadByTheShell(const std::string& word) {
    // The word goes into the command line as it stands, so the shell itself does the unquoting. It
    // follows the '%s' format, so a word such as '-7' is printed as data and not taken as an
    // option.
    FILE* pipe = ::popen(("printf '%s' " + word).c_str(), "r");
    if (pipe == nullptr) return "(no shell)";
    std::string out;
    char buf[256];
    // Reads to the end of the output in blocks, by byte count, so newlines in the text are kept.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

TEST(ShellQuoteTest, TheShellReadsTheWordBackAsTheText) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "/etc/raid", "'/etc/raid'"},
        {"empty", "", "''"},
        {"blanks and a tab", "a b\tc", "'a b\tc'"},
        {"single quotes", "it's 'x'", "'it'\\''s '\\''x'\\'''"},
        {"shell characters", "$HOME `id` $(id) \\ \" ; & | * ? ~ # < >",
         "'$HOME `id` $(id) \\ \" ; & | * ? ~ # < >'"},
        {"a newline", "a\nb", "'a\nb'"},
        {"a leading dash", "-7", "'-7'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = os::ShellQuote(c.text);
        // Pins the exact spelling; the next check proves that the shell undoes it.
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_EQ(ReadByTheShell(quoted), c.text);
    }
}

}  // namespace
