/*
 * Checks the start-up, the application lock and the event-log functions against a simulated host
 * whose files lie under a root directory. A test typically sets the host's parameters and files
 * first, calls the library, then compares the returned status with what the call left in globals,
 * output buffers, the system log and the sleep record. Parameters are set either through a
 * recreated host or by rewriting the parameter file and resetting its read time. WriteFile and
 * ReadFile take paths as the host sees them, while std::filesystem calls need them mapped by
 * Real().
 */
#include "corelib/library/startup.h"

#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "tests/support/test_host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Every path key with a value that expands.
const std::vector<std::pair<std::string, std::string>> kAllPaths = {
    {"Notify_LogName", "vtlog.log"},         {"Viewer_Log_Opened", "vtlog.open"},
    {"System_NamefileDirPath", "mnf"},       {"System_LunlocksDirPath", "lunlocks"},
    {"System_TimestampDirPath", "timestamps"}, {"System_NametempDirPath", "nametmp"},
};

class StartupTest : public testsupport::StandinHostTest {
protected:
    // Replaces the whole parameter list of the test options, so a key that is not passed is
    // absent. It has to run before the call under test, and files written earlier should not be
    // counted on, since the host is recreated.
    void UseParams(std::vector<std::pair<std::string, std::string>> params,
                   const std::string& home = "/etc/raid") {
        standin::HostOptions options = testsupport::TestHostOptions();
        options.homeDirectory = home;
        options.params = std::move(params);
        RecreateHost(options);
    }
    size_t SleepsOf(int seconds) {
        std::string sleeps = ReadFile("/.standin/sleeps");
        size_t count = 0, pos = 0;
        // The tab before and the newline after make the whole number match: a search for 2 finds
        // neither 12 nor 20.
        const std::string tail = "\t" + std::to_string(seconds) + "\n";
        while ((pos = sleeps.find(tail, pos)) != std::string::npos) ++count, pos += tail.size();
        return count;
    }
};

TEST_F(StartupTest, TheStartUpStopsWithoutItsEssentials) {
    struct Case {
        const char* name;
        bool params;
        std::string home;
        bool catalog;
        const char* message;
    };
    // Each case takes away one essential and leaves the other two in place, so the logged message
    // can only come from that one.
    const Case cases[] = {
        {"no parameter file", false, "/etc/raid", true,
         "Parameter file /etc/raid/vtparams is not present - get a copy from the installation "
         "media or from a backup\n"},
        {"no home directory", true, "", true, "No definition for parameter System_VtHomeDirectory - aborting\n"},
        {"no catalog", true, "/etc/raid", false, "Could not open MESSAGES file.\nAborting.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::HostOptions options = testsupport::TestHostOptions();
        options.withParamFile = c.params;
        options.homeDirectory = c.home;
        options.withCatalog = c.catalog;
        RecreateHost(options);
        // The exit happens in a child process, so the test goes on. The child's memory is gone by
        // then, which is why the message and the sleep are read back from the host's files.
        EXPECT_EXIT(VtStartUpNoIO(), ::testing::ExitedWithCode(1), "");
        auto log = standin::ReadSysLog(root_);
        // Stops the test here on an empty log, because back() on an empty vector is undefined.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().text, c.message);
        EXPECT_EQ(SleepsOf(10), 1u);
    }
}

TEST_F(StartupTest, AllPathsValidGiveNoWarnings) {
    auto params = kAllPaths;
    params.emplace_back("System_CatalogLanguage", "101");
    UseParams(params);
    WriteFile("/etc/raid/kwstamp.ver", "5.10\n");
    EXPECT_EQ(VtStartUpNoIO(), 0);
    EXPECT_EQ(VtLanguage, 101);
    // The value -1 is what catopen returns on failure.
    EXPECT_NE(fpCat, reinterpret_cast<nl_catd>(-1));
    EXPECT_TRUE(fs::exists(Real("/etc/raid/lunlocks")));
    // Setting the level is also the way to read it: the call returns the level before it, which
    // shows that the start-up left the display quiet.
    std::uint16_t previous = SetDisplayLevel(kDisplayQuiet);
    EXPECT_EQ(previous, kDisplayQuiet);
    EXPECT_TRUE(standin::ReadSysLog(root_).empty());
}

// Mappings of a file in this process (the catalog stays mapped while it is open).
int MappingsOf(const std::string& path) {
    // Each line of the maps file ends with the path of the mapped file, so the ends are compared.
    // The size test comes first because the unsigned subtraction would wrap on a line shorter than
    // the path.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            ++count;
    return count;
}

TEST_F(StartupTest, ASecondStartUpClosesTheCatalogOpenedBefore) {
    auto params = kAllPaths;
    params.emplace_back("System_CatalogLanguage", "101");
    UseParams(params);
    // The kernel lists resolved paths, so a root reached through a symbolic link would match no
    // line without canonical().
    const std::string catalog = fs::canonical(Real("/etc/raid/messages.cat")).string();
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(VtStartUpNoIO(), 0);
        // A catalog left open by the run before would make this 2 in the second run and 3 in the
        // third.
        EXPECT_EQ(MappingsOf(catalog), 1);
        // Getting something other than the passed default shows that the catalog now open can be
        // read, not merely that the old one was closed.
        EXPECT_STRNE(CatalogText(16, "placeholder %s"), "placeholder %s");
    }
}

TEST_F(StartupTest, LanguageValues) {
    struct Case {
        const char* value;  // nullptr: no key
        std::int32_t language;
        std::uint16_t bits;
    };
    // A missing or unusable value falls back to 101 and sets all three language bits (2 + 4 + 8 =
    // 0x000E). A configured 101 gives the same language, so only the returned mask tells the two
    // apart.
    const Case cases[] = {{"abc", 101, 0x000E}, {"0", 101, 0x000E}, {"300", 101, 0x000E},
                          {nullptr, 101, 0x000E}, {"102", 102, 0}, {"101", 101, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        auto params = kAllPaths;
        if (c.value) params.emplace_back("System_CatalogLanguage", c.value);
        UseParams(params);
        EXPECT_EQ(VtStartUpNoIO(), c.bits);
        EXPECT_EQ(VtLanguage, c.language);
    }
}

TEST_F(StartupTest, EachPathCheckHasItsBit) {
    // The two log paths share one bit; the other four keys have their own.
    const std::pair<std::string, std::uint16_t> cases[] = {
        {"Notify_LogName", 0x8000},         {"Viewer_Log_Opened", 0x8000},
        {"System_NamefileDirPath", 0x0800}, {"System_LunlocksDirPath", 0x1000},
        {"System_TimestampDirPath", 0x0400}, {"System_NametempDirPath", 0x2000},
    };
    for (const auto& [key, bit] : cases) {
        SCOPED_TRACE(key);
        std::vector<std::pair<std::string, std::string>> params;
        for (const auto& p : kAllPaths)
            if (p.first != key) params.push_back(p);
        params.emplace_back("System_CatalogLanguage", "101");
        UseParams(params);
        // Comparing the whole mask also proves that the missing key disturbs no other check.
        EXPECT_EQ(VtStartUpNoIO(), bit);
        size_t fives = 0;
        for (const auto& r : standin::ReadSysLog(root_))
            if (r.text.find(key) != std::string::npos) ++fives;
        // A key that is missing is named in two entries of the system log.
        EXPECT_EQ(fives, 2u);
    }
    // A LUN-lock table that cannot be created also sets its bit.
    auto params = kAllPaths;
    params.emplace_back("System_CatalogLanguage", "101");
    // Index 3 is System_LunlocksDirPath, so this depends on the order of kAllPaths. The path
    // expands, but its directory does not exist and the table cannot be created in it.
    params[3].second = "nodir/lunlocks";
    UseParams(params);
    EXPECT_EQ(VtStartUpNoIO(), 0x1000);
}

TEST_F(StartupTest, TheVersionTextComesFromTheVersionFile) {
    UseParams(kAllPaths);
    WriteFile("/etc/raid/kwstamp.ver", "5.10 build\n");
    // The result is ignored: the language key is missing here, so the mask is not 0.
    VtStartUpNoIO();
    EXPECT_STREQ(VantrelVersion, "5.10 04.37.02.19");
    WriteFile("/etc/raid/kwstamp.ver", "  averyveryverylongversionword rest");
    VtStartUpNoIO();
    // Leading blanks are skipped and the word is cut to what the 32-byte buffer leaves: 19
    // characters, a blank, the 11 characters of the release and the terminating NUL.
    EXPECT_STREQ(VantrelVersion, "averyveryverylongve 04.37.02.19");
    fs::remove(Real("/etc/raid/kwstamp.ver"));
    VtStartUpNoIO();
    EXPECT_STREQ(VantrelVersion, "Unknown Version 04.37.02.19");
}

TEST_F(StartupTest, TheApplicationLockExcludesASecondProcess) {
    ASSERT_EQ(ConfigAppStart(), kOk);
    pid_t child = ::fork();
    // The status travels as the exit code, which keeps only its low 8 bits. _exit ends the child
    // without running the exit handlers and stream flushes inherited from the test program.
    if (child == 0) ::_exit(ConfigAppStart());
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), kApplicationLocked);
    EXPECT_EQ(ConfigAppDone(), kOk);
    child = ::fork();
    if (child == 0) ::_exit(ConfigAppStart());
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), kOk);
    // Without its directory the lock file cannot be opened. The reset drops what the earlier calls
    // left in this process, so both calls start from a new state.
    fs::remove_all(Real("/etc/raid/locks"));
    ResetStartupState();
    EXPECT_EQ(ConfigAppStart(), kLockFileError);
    EXPECT_EQ(ConfigAppDone(), kLockFileError);
}

TEST_F(StartupTest, BackupNamesOfTheEventLog) {
    standin::SetHostSetting(root_, "hostname", "h1");
    os::ReloadHost();
    // The marker text shows that a search finding no backup leaves the first buffer alone.
    char existing[1024] = "untouched", next[1024] = {};
    EXPECT_EQ(GetBackupLogStatus(existing, next), kNoEventLogBackup);
    EXPECT_STREQ(existing, "untouched");
    EXPECT_STREQ(next, "/etc/raid/vtlog.h1_1");
    for (int n = 1; n <= 3; ++n) WriteFile("/etc/raid/vtlog.h1_" + std::to_string(n), "x");
    EXPECT_EQ(GetBackupLogStatus(existing, next), kEventLogBackupExists);
    EXPECT_STREQ(existing, "/etc/raid/vtlog.h1_1");
    EXPECT_STREQ(next, "/etc/raid/vtlog.h1_4");
    EXPECT_EQ(GetBackupLogStatus(nullptr, next), kFailure);

    // A usable backup directory takes the backups; its probe file leaves nothing behind.
    fs::create_directories(Real("/var/backups"));
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                              "System_LogFileDefaultBackupPath = /var/backups\n");
    // The file was rewritten under a running host, so the read time is reset to have the new
    // values taken up.
    ResetVtparamsReadTime();
    // The three backups beside the log do not count now: the search looks only in the backup
    // directory, where number 1 is free.
    EXPECT_EQ(GetBackupLogStatus(existing, next), kNoEventLogBackup);
    EXPECT_STREQ(next, "/var/backups/vtlog.h1_1");
    EXPECT_TRUE(fs::is_empty(Real("/var/backups")));
    // One that is not usable leaves them beside the log.
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n"
                              "System_LogFileDefaultBackupPath = /missing\n");
    ResetVtparamsReadTime();
    EXPECT_EQ(GetBackupLogStatus(existing, next), kEventLogBackupExists);
    EXPECT_STREQ(next, "/etc/raid/vtlog.h1_4");

    // The names run to _1000; with all of them taken the next is _1 again and none is named as
    // existing.
    for (int n = 4; n <= 999; ++n) WriteFile("/etc/raid/vtlog.h1_" + std::to_string(n), "x");
    EXPECT_EQ(GetBackupLogStatus(existing, next), kEventLogBackupExists);
    EXPECT_STREQ(existing, "/etc/raid/vtlog.h1_1");
    EXPECT_STREQ(next, "/etc/raid/vtlog.h1_1000");
    WriteFile("/etc/raid/vtlog.h1_1000", "x");
    EXPECT_EQ(GetBackupLogStatus(existing, next), kNoEventLogBackup);
    // Here the buffer is emptied, unlike in the first call, which left it as it was.
    EXPECT_STREQ(existing, "");
    EXPECT_STREQ(next, "/etc/raid/vtlog.h1_1");
}

TEST_F(StartupTest, TheEventLogSizeCheck) {
    struct Case {
        const char* name;
        std::size_t bytes;  // 0: no log
        const char* limit;  // nullptr: no key
        Status status;
    };
    // The limit is in kilobytes and a log of exactly that size passes: 10240 bytes against 10 is
    // kOk, 11264 is too large. The cases above 32767 guard against a signed 16-bit limit: 40000
    // would become -25536, and a log of 40000 kilobytes would be refused instead of accepted.
    const Case cases[] = {
        {"no log", 0, "10", kFailure},
        {"within", 10 * 1024, "10", kOk},
        {"larger", 11 * 1024, "10", kEventLogTooLarge},
        {"no limit", 11 * 1024, nullptr, kOk},
        {"beyond 64 MB", std::size_t{65 * 1024} * 1024, "100", kEventLogTooLarge},
        {"limit above 32767", std::size_t{60000} * 1024, "40000", kEventLogTooLarge},
        {"within a limit above 32767", std::size_t{40000} * 1024, "40000", kOk},
        {"largest limit", std::size_t{65535} * 1024, "65535", kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string params = "System_VtHomeDirectory = /etc/raid\n";
        if (c.limit) params += std::string("Viewer_LogSize = ") + c.limit + "\n";
        WriteFile(kParamFilePath, params);
        ResetVtparamsReadTime();
        fs::remove(Real("/etc/raid/vtlog.log"));
        // The comma operator creates the empty file first, because resize_file needs an existing
        // one. Growing it that way avoids writing up to 65 MB of data for a check that looks at
        // the size.
        if (c.bytes) fs::resize_file((WriteFile("/etc/raid/vtlog.log", ""), Real("/etc/raid/vtlog.log")), c.bytes);
        EXPECT_EQ(CheckEventLogFileSize(), c.status);
    }
}

TEST_F(StartupTest, TheLogFileChangeEvent) {
    // This script takes the place of the event script and copies the file named by its first
    // argument to where the test can read it.
    WriteFile("/etc/raid/bin/vtscript", "#!/bin/sh\ncat \"$1\" > \"$TV_HOST_ROOT/event\"\n");
    fs::permissions(Real("/etc/raid/bin/vtscript"), fs::perms::owner_all);
    EXPECT_EQ(LogFileChange(1, 2), kOk);
    EXPECT_EQ(SleepsOf(2), 1u);
    // The script runs in the background: wait for its line.
    std::string line;
    // The shell creates the output file before cat fills it, so the wait is for content and not
    // for the file to exist.
    testsupport::WaitUntil([&] { return !(line = ReadFile("/event")).empty(); });
    EXPECT_NE(line.find("~~Unknown~"), std::string::npos) << line;
    EXPECT_NE(line.find("~90~The message file was not found~0~FFFFFFFF~0~00000000~"),
              std::string::npos)
        << line;
}

}  // namespace
