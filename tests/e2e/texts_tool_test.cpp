// The texts of event notifications as a new user reads them with the stand-in tool: what the
// library gives, from the host's catalog, and one line naming bad input.
#include "corelib/health/texts.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "tests/support/test_host.h"

#include <string>
#include <vector>

namespace {

// Reads the same event texts by two routes: the tool, run as a separate program on root_, and
// MapAENtoString, called in this process. The tool must print exactly the two strings that call
// returns, so the expected wording is not written here. Words that are no event code must end with
// exit status 2.
class TextsToolTest : public testsupport::StandinHostTest {};

TEST_F(TextsToolTest, AenPrintsTheLibrarysTwoTextsFromTheHostsCatalog) {
    // The handle belongs to this process and serves the direct library call below; the tool runs
    // as a process of its own.
    fpCat = os::CatOpen("/etc/raid/messages.cat");
    ASSERT_NE(fpCat, reinterpret_cast<nl_catd>(-1));
    const std::vector<std::vector<std::string>> events = {
        {"3f8e"}, {"0C00", "16"}, {"0C00", "17"}, {"3FC7", "x", "0820"}, {"1234"}};
    for (const auto& event : events) {
        SCOPED_TRACE(event[0]);
        std::vector<std::string> args = {"aen", root_};
        args.insert(args.end(), event.begin(), event.end());
        const auto shown = testsupport::RunBuiltProgram("standin", args, "");
        ASSERT_EQ(shown.exitStatus, 0) << shown.err;
        char first[512], second[512];
        ASSERT_EQ(MapAENtoString(event.size() > 1 ? event[1].c_str() : nullptr, event[0].c_str(),
                                 event.size() > 2 ? event[2].c_str() : nullptr, first,
                                 sizeof first, second, sizeof second),
                  kOk);
        // The code is split after two characters and keeps its case as typed: "3f8e" is expected
        // as "Event 3f/8e".
        EXPECT_EQ(shown.out, "Event " + event[0].substr(0, 2) + "/" + event[0].substr(2, 2) +
                                 "\n  " + first + "\n  " + second + "\n");
    }
    os::CatClose(fpCat);
    fpCat = reinterpret_cast<nl_catd>(-1);

    // A letter past F, a digit too many, a digit too few, and an empty word, which is still passed
    // as an argument.
    for (const char* word : {"3G00", "0C000", "0C0", ""}) {
        SCOPED_TRACE(word);
        const auto bad = testsupport::RunBuiltProgram("standin", {"aen", root_, word}, "");
        EXPECT_EQ(bad.exitStatus, 2);
        EXPECT_EQ(bad.err, "standin: aen: \"" + std::string(word) +
                               "\" is not four hexadecimal digits (ASC, then ASCQ) (see standin "
                               "--help)\n");
    }
}

}  // namespace
