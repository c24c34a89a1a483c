/*
 * Checks message output, catalog text choice, background command launch and a few system helpers
 * by their visible effects: captured stdout and stderr, the emulated host's system log, and files
 * under the test's root. WriteFile and ReadFile take host paths, while Real gives the path that
 * std::filesystem, the shell and gencat need. Display level, override hook, Argv, fpCat and
 * VtLanguage are shared by the whole process, so a test has to set what its checks depend on
 * before making the call.
 */
#include "solLib/output.h"

#include "corelib/params.h"
#include "platform/os.h"
#include "tests/support/test_host.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class OutputTest : public testsupport::StandinHostTest {
protected:
    // The text replaces the whole file, so any parameter left out of it is undefined. Resetting
    // the read time makes the next lookup take the new text instead of values read earlier.
    void SetParams(const std::string& text) {
        WriteFile(kParamFilePath, text);
        ResetVtparamsReadTime();
    }
    // Waits (in real time, bounded) for a file that a background command writes.
    std::string WaitForFile(const std::string& systemPath) {
        // The command touches the ".done" file after its output is written. Waiting for the output
        // file itself could catch it just created by the shell's redirection and still empty.
        testsupport::WaitUntil([&] { return fs::exists(Real(systemPath + ".done")); });
        return ReadFile(systemPath);
    }
};

TEST_F(OutputTest, DisplayLevelsSortMessagesByType) {
    struct Case {
        std::uint16_t level;
        std::uint16_t type;
        int result;
        bool toStdout;
        bool toStderr;
        bool logged;
    };
    // A result of 3 is the length of "abc" and does not mean that anything was shown: level 1 with
    // type 1 gives 3 and prints nowhere. Type 2 is logged at every level here, even at 7 where the
    // result is -1. Types 0 and 3 give -1 and leave no trace.
    const Case cases[] = {
        {1, 1, 3, false, false, false}, {1, 2, 3, false, false, true},
        {2, 1, 3, false, false, false}, {2, 2, 3, false, true, true},
        {3, 1, 3, true, false, false},  {3, 2, 3, false, true, true},
        {7, 1, -1, false, false, false}, {7, 2, -1, false, false, true},
        {1, 0, -1, false, false, false}, {3, 0, -1, false, false, false},
        {3, 3, -1, false, false, false}, {2, 3, -1, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " type " + std::to_string(c.type));
        // The log grows from row to row. Removing it first makes its size afterwards count this
        // row's message alone.
        fs::remove(Real("/.standin/syslog"));
        SetDisplayLevel(c.level);
        CaptureStdout();
        CaptureStderr();
        int result = VtPrintf(c.type, "a%sc", "b");
        std::fflush(nullptr);
        std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.toStdout ? "abc" : "");
        EXPECT_EQ(err, c.toStderr ? "abc" : "");
        EXPECT_EQ(standin::ReadSysLog(root_).size(), c.logged ? 1u : 0u);
    }
}

TEST_F(OutputTest, ErrorsReachTheSystemLogVerbatim) {
    char name[] = "tvtest";
    char* argv[] = {name, nullptr};
    // The log entries take their ident from the first element of Argv. The array is local to this
    // test, so the pointer is cleared again before the array goes away.
    Argv = argv;
    // The percent sign arrives as an argument. It must reach the log as it is, which would fail if
    // the finished text were used as a format a second time.
    VtPrintf(kMsgError, "%s", "100%d done\n");
    VtPrintf(kMsgError, "%s", std::string(2000, 'x').c_str());
    Argv = nullptr;
    auto log = standin::ReadSysLog(root_);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].ident, "tvtest");
    EXPECT_EQ(log[0].facility, 1);  // user
    EXPECT_EQ(log[0].priority, 3);  // error
    EXPECT_EQ(log[0].text, "100%d done\n");
    // The 2000 characters are cut to 1023 and stay one entry; the rest is not carried over into
    // another.
    EXPECT_EQ(log[1].text.size(), 1023u);
}

// A hook gets no context pointer, so the tests steer it and count its calls through these globals.
// The count is not reset between the steps of the test.
int gHookCalls = 0;
int gHookResult = 0;
// Formatting uses up the va_list given to the hook. When the hook then returns 1, VtPrintf must
// still be able to format the same arguments, which the test checks by expecting "n=5" on stderr
// too.
int Hook(std::uint16_t, const char* format, va_list args) {
    ++gHookCalls;
    char text[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
    EXPECT_STREQ(text, "n=5");
    return gHookResult;
}
// Returns 0, so if it ever replaced Hook, the later messages would vanish and gHookCalls would
// stop rising.
int OtherHook(std::uint16_t, const char*, va_list) { return 0; }

TEST_F(OutputTest, TheOverrideHookTakesOverOutput) {
    SetDisplayLevel(kDisplayVerbose);
    ASSERT_EQ(VtPrintfOverride(Hook), kOk);
    EXPECT_EQ(VtPrintfOverride(OtherHook), kFailure);

    gHookResult = 0;  // handled: nothing printed, nothing logged
    CaptureStderr();
    EXPECT_EQ(VtPrintf(kMsgError, "n=%d", 5), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(standin::ReadSysLog(root_).empty());

    gHookResult = 1;  // passed on: printed and logged as usual
    CaptureStderr();
    EXPECT_EQ(VtPrintf(kMsgError, "n=%d", 5), 3);
    EXPECT_EQ(GetCapturedStderr(), "n=5");
    EXPECT_EQ(standin::ReadSysLog(root_).size(), 1u);
    EXPECT_EQ(gHookCalls, 2) << "the second override must keep the first hook";

    // From here on the message is printed without a hook call, so the count stays at 2.
    UndoVtPrintfOverride();
    CaptureStdout();
    EXPECT_EQ(VtPrintf(kMsgInfo, "n=%d", 5), 3);
    EXPECT_EQ(GetCapturedStdout(), "n=5");
    EXPECT_EQ(gHookCalls, 2);
}

TEST_F(OutputTest, CatalogTextsComeFromTheOpenCatalog) {
    EXPECT_STREQ(CatalogText(16, "default %s\n"), "default %s\n");
    // A catalog of the test's own: texts that take the caller's arguments are used, texts that
    // take others (another kind, another length, another order or count) are not.
    WriteFile("/etc/raid/test.msg",
              "$set 101\n16 from catalog %s\n17 bad %d %s\n18 long %ld\n19 wide %ls\n"
              "20 [%-5d|%.3s|%*d]\n21 Module %s was renamed to %s\n22 Module %s\n"
              "23 swapped %2$s %1$s\n24 ends in %\n25 short %hd\n");
    // gencat runs in a real shell outside the emulated host, hence the Real paths. The test needs
    // that tool on the machine and stops here when it fails.
    ASSERT_EQ(std::system(("gencat " + Real("/etc/raid/test.cat") + " " +
                           Real("/etc/raid/test.msg")).c_str()),
              0);
    fpCat = os::CatOpen("/etc/raid/test.cat");
    ASSERT_NE(fpCat, reinterpret_cast<nl_catd>(-1));
    struct Case {
        int number;
        const char* defaultText;
        const char* conversions;  // nullptr: the default text is the call's format
        const char* text;
    };
    // Flags, widths and precision do not matter, but a "*" takes an int of its own: message 20
    // fits "%d %s %*d" and not "%d %s %d". Message 21 needs the explicit "%s%s", because its
    // default text "not found" takes no arguments. Message 23 takes the same two strings by
    // position and is still refused.
    const Case cases[] = {
        {16, "default %s\n", nullptr, "from catalog %s"},
        {17, "default %s\n", nullptr, "default %s\n"},
        {18, "default %d\n", nullptr, "default %d\n"},
        {18, "default %ld\n", nullptr, "long %ld"},
        {19, "default %s\n", nullptr, "default %s\n"},
        {20, "%d %s %*d", nullptr, "[%-5d|%.3s|%*d]"},
        {20, "%d %s %d", nullptr, "%d %s %d"},
        {21, "not found", "%s%s", "Module %s was renamed to %s"},
        {21, "not found", nullptr, "not found"},
        {22, "not found", "%s%s", "not found"},
        {23, "%s %s", nullptr, "%s %s"},
        {24, "ends in", nullptr, "ends in"},
        {25, "%d", nullptr, "%d"},
        {99, "absent\n", nullptr, "absent\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.defaultText);
        // The form with two arguments judges the catalog text by the default text's conversions;
        // the form with three judges it by the list given.
        const char* text = c.conversions != nullptr
                               ? CatalogText(c.number, c.defaultText, c.conversions)
                               : CatalogText(c.number, c.defaultText);
        EXPECT_STREQ(text, c.text);
    }
    // The catalog holds set 101 only, so with 102 selected even message 16, accepted above, falls
    // back to the default.
    VtLanguage = 102;
    EXPECT_STREQ(CatalogText(16, "default %s\n"), "default %s\n");
    catclose(fpCat);
}

TEST_F(OutputTest, TheShippedCatalogOpensFromTheHome) {
    fpCat = os::CatOpen("/etc/raid/messages.cat");
    ASSERT_NE(fpCat, reinterpret_cast<nl_catd>(-1));
    // The placeholder carries one %s so that its arguments can match message 16. Getting the
    // placeholder back would mean that the text was not found or not accepted.
    EXPECT_STRNE(CatalogText(16, "placeholder %s"), "placeholder %s");
    catclose(fpCat);
}

TEST_F(OutputTest, UsagePrintsTheRangeThenTheClosingMessage) {
    SetDisplayLevel(kDisplayVerbose);
    CaptureStdout();
    // The first number lies above the last, so the range is empty and the closing message is the
    // only output.
    VtPrintfUsage(5, 4);
    EXPECT_EQ(GetCapturedStdout(), "The message definition file was not found.\n");
    CaptureStdout();
    VtPrintfUsage(2000, 2001);
    std::string out = GetCapturedStdout();
    const std::string line = "The message definition file was not found.\n";
    // The range includes both ends: one line each for 2000 and 2001, and one for the closing
    // message.
    EXPECT_EQ(out, line + line + line);
}

TEST_F(OutputTest, LaunchAsyncRunsTheCommandWithTheHomeOnItsPath) {
    SetParams("System_VtHomeDirectory = /etc/raid/\n");
    const std::string target = Real("/path.txt");
    const std::string command = "echo \"$PATH\" > " + target + "; touch " + target + ".done";
    ASSERT_EQ(LaunchAsync(command.c_str(), nullptr), kOk);
    std::string path = WaitForFile("/path.txt");
    const std::string home = Real("/etc/raid");
    // The parameter ends in a slash, which must be gone before "/bin" is added. The newline in the
    // pattern shows that the home is the last entry of the path.
    EXPECT_NE(path.find(":" + home + "/bin:" + home + "\n"), std::string::npos) << path;
}

TEST_F(OutputTest, LaunchAsyncQuotesTheHomeDirectory) {
    EXPECT_EQ(LaunchCommandText("/etc/raid", "vtscript /tmp/x"),
              "PATH=$PATH:'/etc/raid'/bin:'/etc/raid'; export PATH; vtscript /tmp/x &");
    // Inside single quotes a quote cannot be escaped, so each one closes the string, adds \' and
    // opens it again. The $(x) thus stays plain text.
    EXPECT_EQ(LaunchCommandText("/a b'$(x)", "c"),
              "PATH=$PATH:'/a b'\\''$(x)'/bin:'/a b'\\''$(x)'; export PATH; c &");
    // A home directory holding shell characters runs nothing it names.
    SetParams("System_VtHomeDirectory = /etc/raid;touch " + Real("/pwned") + "\n");
    const std::string done = Real("/ran");
    ASSERT_EQ(LaunchAsync(("touch " + done + " " + done + ".done").c_str(), nullptr), kOk);
    WaitForFile("/ran");
    EXPECT_TRUE(fs::exists(done));
    // An unquoted home would run its touch before the launched command. The command's ".done" file
    // has been seen by now, so a missing file is proof here and not a matter of timing.
    EXPECT_FALSE(fs::exists(Real("/pwned")));
}

TEST_F(OutputTest, LaunchAsyncWithoutTheHomeRunsNothing) {
    SetParams("Other = 1\n");
    const std::string done = Real("/ran");
    EXPECT_EQ(LaunchAsync(("touch " + done).c_str(), nullptr), kNoHomeDirectory);
    // There is no event to wait for when nothing should run, so the test gives a wrongly started
    // command some time to leave its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(done));
    auto log = standin::ReadSysLog(root_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "No definition for parameter System_VtHomeDirectory - aborting\n");
}

TEST_F(OutputTest, HostNameComesFromTheSystem) {
    char name[257];
    EXPECT_EQ(GetHostName(name), kOk);
    EXPECT_STREQ(name, "standin");
    standin::SetHostSetting(root_, "hostname_fails", "1");
    // The changed setting takes effect once the host is loaded again.
    os::ReloadHost();
    // The old content shows that a failure empties the buffer instead of leaving the previous name
    // in it.
    std::strcpy(name, "stale");
    EXPECT_EQ(GetHostName(name), kFailure);
    EXPECT_STREQ(name, "");
}

TEST_F(OutputTest, ResolveSymbolicLinkAndRenameFile) {
    WriteFile("/etc/raid/plain", "x");
    fs::create_symlink("../../opt/raid/vtparams", Real("/etc/raid/link"));
    ASSERT_NE(ResolveSymbolicLink("/etc/raid/plain"), nullptr);
    EXPECT_STREQ(ResolveSymbolicLink("/etc/raid/plain"), "/etc/raid/plain");
    // A link gives its stored target text, here a relative path, without joining it to the link's
    // directory. A plain file gives back its own path, and a missing one gives null.
    EXPECT_STREQ(ResolveSymbolicLink("/etc/raid/link"), "../../opt/raid/vtparams");
    EXPECT_EQ(ResolveSymbolicLink("/etc/raid/missing"), nullptr);
    EXPECT_EQ(RenameFile("/etc/raid/plain", "/etc/raid/moved"), 1);
    // The first call moved the file away, so the same call now finds no source, gives 0 and leaves
    // the moved file intact.
    EXPECT_EQ(RenameFile("/etc/raid/plain", "/etc/raid/moved"), 0);
    EXPECT_EQ(ReadFile("/etc/raid/moved"), "x");
}

TEST_F(OutputTest, SetProcessLimitsSetsTheOpenFileLimit) {
    // This lowers or raises the limits of the test process itself. An unprivileged process cannot
    // raise its hard limit again, so 384 also holds for tests that run later in the same process.
    ASSERT_EQ(SetProcessLimits(), kOk);
    struct rlimit rl {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, 384u);
    EXPECT_EQ(rl.rlim_max, 384u);
}

}  // namespace
