/*
 * Follows a failed command or a status change from the reporting call to the line a notification
 * script receives. The fixture installs a shell script under the host root that appends the path
 * and the content of the event file it is handed to two files, and the tests poll those files
 * because the script runs in the background. Other tests call the formatting and escaping
 * functions directly. The argument vector, the print override and the logging switch are global,
 * so the tests that change them put them back.
 */
#include "corelib/events.h"

#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/output.h"
#include "tests/support/tables.h"
#include "tests/support/test_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

class EventsTest : public testsupport::StandinHostTest {
protected:
    void SetUp() override {
        StandinHostTest::SetUp();
        PrepareHost();
    }

    void PrepareHost() {
        // A notification script that keeps every event line it is handed, and the file name.
        WriteFile("/etc/raid/bin/vtscript",
                  "#!/bin/sh\necho \"$1\" >> \"$TV_HOST_ROOT/eventfiles\"\n"
                  "cat \"$1\" >> \"$TV_HOST_ROOT/events\"\n");
        fs::permissions(Real("/etc/raid/bin/vtscript"), fs::perms::owner_all);
        testsupport::ListController("CTLA0001", 1, 5, 0x0000000F);
        testsupport::ListController("CTLB0001", 2, 5, 0x000000F0);
        testsupport::RegisterModule("Mod1", "CTLA0001", 0x0F, "CTLB0001", 0xF0);
    }

    // The event lines the script received, once `count` of them have arrived.
    std::vector<std::string> WaitForEvents(size_t count) {
        std::vector<std::string> lines;
        testsupport::WaitUntil([&] {
            lines.clear();
            std::string text = ReadFile("/events");
            size_t start = 0, nl;
            // Only text closed by a newline counts as a line. One still being written is left for
            // a later poll.
            while ((nl = text.find('\n', start)) != std::string::npos) {
                lines.push_back(text.substr(start, nl - start));
                start = nl + 1;
            }
            return lines.size() >= count;
        });
        return lines;
    }

    // Keeps empty fields, so n tildes give n + 1 fields. An event line closes with a tilde, which
    // is why eleven values come back as twelve fields.
    static std::vector<std::string> Fields(const std::string& line) {
        std::vector<std::string> fields;
        size_t start = 0, tilde;
        while ((tilde = line.find('~', start)) != std::string::npos) {
            fields.push_back(line.substr(start, tilde - start));
            start = tilde + 1;
        }
        fields.push_back(line.substr(start));
        return fields;
    }
};

TEST_F(EventsTest, ASenseEventReachesTheScriptAsOneLine) {
    // The bytes set here show up in known fields: 12 and 13 as 3F0E, 14 as 05, 76 as A7. The whole
    // buffer follows in hex, 160 bytes as 320 characters, so byte 159 is the pair at position 318.
    std::uint8_t sense[160] = {};
    sense[2] = 0x06;
    sense[12] = 0x3F;
    sense[13] = 0x0E;
    sense[14] = 0x05;
    sense[76] = 0xA7;
    sense[159] = 0x01;
    ASSERT_EQ(LogIoError("SCSI_ModeSense", "Mod1.a", 3, kCheckCondition, sense), kOk);
    auto lines = WaitForEvents(1);
    ASSERT_EQ(lines.size(), 1u);
    auto f = Fields(lines[0]);
    ASSERT_EQ(f.size(), 12u) << lines[0];
    EXPECT_EQ(f[0], "standin");
    EXPECT_EQ(f[1], "CTLA0001");
    EXPECT_EQ(f[2], "c1t5d3");
    EXPECT_EQ(f[3].size(), 10u);  // mm/dd/yyyy
    EXPECT_EQ(f[4].size(), 8u);   // hh:mm:ss
    EXPECT_EQ(f[5], "30");
    EXPECT_EQ(f[6], "3F0E");
    EXPECT_EQ(f[7], "05");
    EXPECT_EQ(f[8], "03");
    EXPECT_EQ(f[9], "A7");
    ASSERT_EQ(f[10].size(), 320u);
    EXPECT_EQ(f[10].substr(0, 6), "000006");
    EXPECT_EQ(f[10].substr(318), "01");
    EXPECT_EQ(f[11], "");  // the closing "~"
    // The file is left for the script, in the host's temporary directory.
    std::string file = ReadFile("/eventfiles");
    EXPECT_EQ(file.rfind(Real("/tmp/"), 0), 0u) << file;
}

TEST_F(EventsTest, EventLinesByDetailType) {
    std::uint8_t bytes[16] = {0xAB, 0x01, 0, 0, 0x11, 0x22, 0x33, 0x44,
                              0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    // The parity case passes these as 16 bytes. Its line shows the last three words, then the LUN,
    // where -1 prints as FFFFFFFF, and the event code.
    std::uint32_t words[4] = {0, 0x11223344, 0x55667788, 0x99AABBCC};
    const char* text = "a\nb\\c~d";
    struct Case {
        const char* name;
        EventDetail detail;
        std::int16_t lun;
        std::uint32_t code;
        std::string tail;  // field 6 on
    };
    const Case cases[] = {
        {"no detail", {0, 0x30, 0, nullptr}, 2, 0, "?~?~?~?~?~?~\n"},
        {"unknown type", {1, 0x44, 2, bytes}, 2, 0, "44~?~?~?~?~?~\n"},
        {"mode page", {1, kDetailModePage, 2, bytes}, 2, 0, "10~0~0~0~0~AB01~\n"},
        {"empty mode page", {1, kDetailModePage, 0, bytes}, 2, 0, "10~0~0~0~0~0~\n"},
        {"parity", {1, kDetailParity, 16, words}, -1, 0x90000001,
         "20~11223344~55667788~99AABBCC~FFFFFFFF~90000001~\n"},
        {"text", {1, kDetailText, static_cast<std::uint16_t>(std::strlen(text)), text}, -1,
         kEventModuleRenamed, "90~a\\nb\\\\c\\qd~0~FFFFFFFF~0~90000080~\n"},
        {"sense without a LUN", {1, kDetailSense, 2, bytes}, -1, 0, "00~0000~00~00~00~AB01~\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusEvent e;
        e.time = 0;
        std::strcpy(e.deviceName, "CTLA0001");
        e.lun = c.lun;
        e.detail = c.detail;
        e.eventCode = c.code;
        std::string line = EventLine(e, "node", "c1t5d0");
        auto f = Fields(line);
        ASSERT_GE(f.size(), 6u);
        std::string tail = line.substr(line.find(f[4]) + f[4].size() + 1);
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(line.substr(0, 23), "node~CTLA0001~c1t5d0~01");
    }
}

// A text of 600 characters keeps its first 488 and gains the 23 of the notice, 511 in all. One of
// 512 still passes uncut.
TEST_F(EventsTest, LongTextsAreCut) {
    std::string text(600, 'x');
    std::string escaped = EscapeEventText(text.c_str(), text.size());
    EXPECT_EQ(escaped, std::string(488, 'x') + "** message truncated **");
    EXPECT_EQ(escaped.size(), 511u);
    std::string fits(512, 'y');
    EXPECT_EQ(EscapeEventText(fits.c_str(), fits.size()), fits);
}

TEST_F(EventsTest, AModuleNameBecomesItsControllersAndLosesItsSuffixes) {
    const char* text = "renamed";
    StatusEvent e;
    e.time = static_cast<std::int32_t>(os::Time());
    std::strcpy(e.deviceName, "Mod1:2");
    e.lun = -1;
    e.detail = {1, kDetailText, 7, text};
    e.eventCode = kEventModuleRenamed;
    // The caller's event is changed: the module name and its suffix give way to the name of the
    // first controller. The LUN of -1 is reported as d0.
    StatusChange(&e);
    EXPECT_STREQ(e.deviceName, "CTLA0001");
    auto lines = WaitForEvents(1);
    ASSERT_EQ(lines.size(), 1u);
    auto f = Fields(lines[0]);
    EXPECT_EQ(f[1], "CTLA0001");
    EXPECT_EQ(f[2], "c1t5d0");
}

TEST_F(EventsTest, AReservationConflictPostsATextEvent) {
    char name[] = "tvpoke";
    char* argv[] = {name, nullptr};
    Argv = argv;
    // The LUN argument 0xFFFF gives way to the suffix :5, which supplies both the d5 and the LUN 5
    // in the text. This status posts an event without sense data.
    ASSERT_EQ(LogIoError("SCSI_ModeSelect", "CTLB0001:5", 0xFFFF, kReservationConflict, nullptr),
              kOk);
    // argv lives on this test's stack, so the global must not keep pointing to it.
    Argv = nullptr;
    auto lines = WaitForEvents(1);
    ASSERT_EQ(lines.size(), 1u);
    auto f = Fields(lines[0]);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[1], "CTLB0001");
    EXPECT_EQ(f[2], "c2t5d5");
    EXPECT_EQ(f[5], "90");
    EXPECT_EQ(f[6], " SCSI_ModeSelect (LUN 5) called by tvpoke failed because of a reservation "
                    "conflict.");
    EXPECT_EQ(f[8], "05");
    EXPECT_EQ(f[10], "90000044");
}

// Statuses of the LogIoError calls made from inside the posting of an event, innermost last.
std::vector<Status> gNestedStatuses;
// A message printed while an event is posted reports another failure, as a command issued on
// the way would.
int ReportAnotherFailure(std::uint16_t, const char*, va_list) {
    // Bounds the recursion, since a nested report prints again and lands back here. With the outer
    // call that makes at most four reports under way.
    if (gNestedStatuses.size() < 3) {
        std::uint8_t sense[160] = {};
        sense[2] = 0x06;
        // The index is taken before the call because deeper calls push entries of their own, after
        // which the last element is no longer this call's.
        const std::size_t slot = gNestedStatuses.size();
        gNestedStatuses.push_back(0xFFFF);
        gNestedStatuses[slot] = LogIoError("x", "Mod1.a", 1, kCheckCondition, sense);
    }
    return 0;
}

TEST_F(EventsTest, NestedReportsPostThreeEventsAndTheFourthPassesItsStatusOn) {
    // Without a script name in the parameter file every posting prints a message.
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\n");
    ResetVtparamsReadTime();
    gNestedStatuses.clear();
    ASSERT_EQ(VtPrintfOverride(ReportAnotherFailure), kOk);
    std::uint8_t sense[160] = {};
    sense[2] = 0x06;
    const Status outer = LogIoError("x", "Mod1.a", 0, kCheckCondition, sense);
    UndoVtPrintfOverride();
    EXPECT_EQ(outer, kOk);
    // The outer report and the first two nested ones each post an event and return kOk. The fourth
    // posts none and hands back the status it was given.
    EXPECT_EQ(gNestedStatuses, (std::vector<Status>{kOk, kOk, kCheckCondition}));
    WaitForEvents(3);
    // The wait above ends as soon as three lines are there. The pause gives a surplus fourth one
    // time to arrive before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(WaitForEvents(3).size(), 3u);
}

TEST_F(EventsTest, WhatIsNotAnEventAndWhatSilencesEvents) {
    std::uint8_t sense[160] = {};
    EXPECT_EQ(LogIoError("x", "Mod1.a", 0, kDeviceBusy, sense), kScsiFailureNoEvent);
    EXPECT_EQ(LogIoError("x", "Mod1.a", 0, kDeviceFailure, nullptr), kScsiFailureNoEvent);
    EXPECT_EQ(LogIoError("x", "Mod1.a", 0, kCheckCondition, nullptr), kScsiFailureNoEvent);
    EXPECT_EQ(LogIoError("x", "Nobody", 0, kCheckCondition, sense), kOk);  // no module: empty name
    // With logging off the call still returns kOk but posts nothing. The status cannot show that;
    // the count of two lines below does.
    DisableIoErrorLogging();
    EXPECT_EQ(LogIoError("x", "Mod1.a", 0, kCheckCondition, sense), kOk);
    EnableErrorLoggin();
    EXPECT_EQ(LogIoError("x", "Mod1.b", 0, kCheckCondition, sense), kOk);
    auto lines = WaitForEvents(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lines = WaitForEvents(2);
    ASSERT_EQ(lines.size(), 2u);
    // The two scripts run in the background: their lines may arrive in either order.
    std::vector<std::string> devices{Fields(lines[0])[1], Fields(lines[1])[1]};
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<std::string>{"", "CTLB0001"}));
}

TEST_F(EventsTest, AMissingScriptLosesTheEventAndLeavesNoFile) {
    fs::remove(Real("/etc/raid/bin/vtscript"));
    std::uint8_t sense[160] = {};
    EXPECT_EQ(LogIoError("x", "Mod1.a", 0, kCheckCondition, sense), kOk);
    auto log = standin::ReadSysLog(root_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, "The notification script /etc/raid/bin/vtscript is missing or not "
                           "accessible.  EVENT HAS BEEN LOST.\n");
    EXPECT_TRUE(fs::is_empty(Real("/tmp")));
}

// The root the stand-in puts before the script's path and the event file's name reaches the
// shell as part of each, whatever it holds.
TEST_F(EventsTest, AnEventArrivesOnAHostWhoseRootHoldsBlanksAndQuotes) {
    MoveToHostNamed("a b'c $HOME \"d\"");
    // The move changes the root, so the script has to be installed again below the new one.
    // Unquoted, the blanks would split the path into words and the shell would expand $HOME.
    PrepareHost();
    std::uint8_t sense[160] = {};
    sense[2] = 0x06;
    ASSERT_EQ(LogIoError("x", "Mod1.a", 2, kCheckCondition, sense), kOk);
    auto lines = WaitForEvents(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0])[2], "c1t5d2");
    EXPECT_EQ(ReadFile("/eventfiles").rfind(root_ + "/tmp/vtev", 0), 0u)
        << "the script is handed the event file's whole path as one word";
}

TEST_F(EventsTest, WithoutAHomeTheNotificationEndsTheProcess) {
    WriteFile(kParamFilePath, "Notify_ScriptName = vtscript\n");
    ResetVtparamsReadTime();
    StatusEvent e;
    // The parameter file names a script but no home directory. The exit with status 1 takes place
    // in a child process, so the test run goes on.
    EXPECT_EXIT(StatusChange(&e), ::testing::ExitedWithCode(1), "");
}

}  // namespace
