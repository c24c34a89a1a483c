// The NVSRAM check against a definition file (finding, repairing, reporting, refusing broken
// files) and the minimum firmware check, on emulated arrays.
#include "corelib/download/nvsram.h"

#include "corelib/base/paramkeys.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/params.h"
#include "solLib/output.h"
#include "standin/emu/array_state.h"
#include "standin/emu/request_log.h"
#include "tests/support/array_support.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The messages printed through VtPrintf, with their type; the test hosts' sparse parameter
// files add warnings about parameters left out, which are not kept.
std::vector<std::pair<std::uint16_t, std::string>> g_printed;
// Takes the place of VtPrintf's normal output during a test. vsnprintf cuts a message after 1023
// characters. The filter goes by wording alone, so any message holding "in parameter file" is
// dropped whatever its type; the tests that count g_printed depend on that.
int Capture(std::uint16_t type, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::string(text).find("in parameter file") == std::string::npos)
        g_printed.emplace_back(type, text);
    return 0;
}

// A test calls Listed to build an array, writes default.def and runs Verify. It then judges the
// outcome from the bytes the array holds (Byte), the commands it received (WriteBuffers), the
// messages in g_printed and the event lines the script collected (EventArrives).
class NvsramTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
        // The notification script used here appends the file named by its first argument to one
        // events file, which EventArrives searches. It is started by its path, so it needs the
        // execute permission set next.
        WriteFile("/etc/raid/bin/vtscript", "#!/bin/sh\ncat \"$1\" >> \"$TV_HOST_ROOT/events\"\n");
        fs::permissions(Real("/etc/raid/bin/vtscript"), fs::perms::owner_all);
        g_printed.clear();
        VtPrintfOverride(Capture);
    }
    void TearDown() override {
        UndoVtPrintfOverride();
        ArrayHostTest::TearDown();
    }
    // A fresh process with the array `description` listed as module m1, and the definition
    // directory configured.
    void Listed(const std::string& description) {
        testsupport::ResetProcessState();
        SetVirtualServices();
        VtPrintfOverride(Capture);
        // The counter yields a1, a2 and so on, so each pass of a test's loop works on an array
        // with a name of its own.
        array_ = MakeListedArray(std::string("a").append(std::to_string(++arrays_)), description);
        // A failed ASSERT_EQ leaves only this function, not the calling test, and it compiles only
        // in a function returning void.
        ASSERT_EQ(PutParam(kParamNvsramDefDirPath, "/etc/raid/nvsram/"), kOk);
        ::unlink(Real("/events").c_str());
        // Emptying the log last means WriteBuffers counts only commands sent after Listed.
        standin::ClearRequestLog(array_.dir);
    }
    // Reads the emulated array's model directly rather than through the library under test.
    // Controller 0 is a and 1 is b.
    std::uint8_t Byte(int controller, int offset) {
        return Model(array_.dir).controllers[controller].nvsram.at(offset);
    }
    int WriteBuffers() {
        int n = 0;
        // Opcode 0x3B is SCSI WRITE BUFFER, whose third CDB byte is the buffer ID. A request the
        // array refuses is counted as well, and the count covers both controllers.
        for (const auto& r : standin::ReadRequestLog(array_.dir))
            n += r.Opcode() == 0x3B && r.cdb[2] == kNvsramBufferId;
        return n;
    }
    // Waits for an event line holding `code` (hexadecimal, as the line writes it).
    bool EventArrives(const std::string& code) {
        // The script runs in the background, so its output may appear after the check has returned
        // and has to be polled for. The "~" on both sides makes the code match a whole field.
        return testsupport::WaitUntil(
            [&] { return ReadFile("/events").find("~" + code + "~") != std::string::npos; });
    }
    // Copies both names into the fixed-width rows VerifyNvsram takes, but passes on the count, so
    // with `controllers` at 1 only controller a is checked.
    Status Verify(std::uint32_t flags, std::uint32_t* changed, int controllers = 2) {
        char names[2][kDeviceNameSize] = {};
        std::snprintf(names[0], sizeof names[0], "%s", array_.idA.c_str());
        std::snprintf(names[1], sizeof names[1], "%s", array_.idB.c_str());
        return VerifyNvsram(names, static_cast<std::uint16_t>(controllers), flags, "default.def",
                            changed);
    }
    ListedArray array_;
    int arrays_ = 0;
};

// The default image with byte 0x2B set to `byte`.
std::string ImageWith2B(const char* byte) {
    // Two digits make a byte: 86 zeros fill offsets 0 to 0x2A, `byte` lands at 0x2B, and 40 more
    // zeros fill 0x2C to 0x3F. The image is 64 bytes, which makes 0x40 the first offset beyond it.
    return std::string(86, '0') + byte + std::string(40, '0');
}

// The mask picks the bits a rule governs and the others are kept: 0x0e & 0x0c is 0x0c, not 0x04,
// so the byte becomes (0x0e & ~0x0c) | 0x04 = 0x06. The CRLF line ends and the rule for offset
// 0x40 must not disturb this.
TEST_F(NvsramTest, AChangedByteIsFoundReportedAndRepairedInItsControllerOnly) {
    // Bits 2-3 of byte 0x2B must read 01: 0x0e differs and is corrected to 0x06.
    const std::string definition = "# offset mask value description\r\n"
                                   "2b 0c 04 Cache mode\r\n"
                                   "40 ff 00 beyond the image\r\n";
    struct Case {
        const char* name;
        const char* byteA;
        std::uint32_t flags;
        Status status;
        // Counts a difference that was found or repaired; it stays 0 when the image is right or
        // the write is refused.
        std::uint32_t changed;
        std::uint8_t after;
        int writes;
        const char* event;  // the event code expected, or nullptr
        const char* fault;
    };
    const Case cases[] = {
        {"found only", "0e", kNvsramSetFlag, kOk, 1, 0x0e, 0, nullptr, nullptr},
        {"found and reported", "0e", kNvsramReport | kNvsramSetFlag, kOk, 1, 0x0e, 0,
         "90000041", nullptr},
        {"repaired", "0e", kNvsramCorrect | kNvsramReport, kOk, 1, 0x06, 1, "90000043", nullptr},
        {"correct image untouched", "06", kNvsramCorrect | kNvsramReport | kNvsramSetFlag, kOk, 0,
         0x06, 0, nullptr, nullptr},
        {"write refused", "0e", kNvsramCorrect | kNvsramReport, kCheckCondition, 0, 0x0e, 1,
         "90000042", "check controller=a opcode=0x3b key=5 asc=0x24 ascq=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Controller b is already correct while both are checked, so its byte must still read 06
        // and only a may be written to.
        Listed("controller a; controller b; lun 0 owner=a; nvsram a " + ImageWith2B(c.byteA) +
               "; nvsram b " + ImageWith2B("06"));
        WriteFile("/etc/raid/nvsram/default.def", definition);
        // The fault is armed after Listed because array_.dir belongs to the array just built.
        if (c.fault) ArmFault(array_.dir, c.fault);
        // No case expects 99, so a call that left the result unset would fail the comparison
        // below.
        std::uint32_t changed = 99;
        EXPECT_EQ(Verify(c.flags, &changed), c.status);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(Byte(0, 0x2B), c.after);
        EXPECT_EQ(Byte(1, 0x2B), 0x06);
        EXPECT_EQ(WriteBuffers(), c.writes);
        if (c.event) {
            EXPECT_TRUE(EventArrives(c.event));
        }
    }
}

TEST_F(NvsramTest, DifferencesArePrintedWithTheCorrectedByteAndLaterRulesSeeEarlierOnes) {
    Listed("controller a; controller b; lun 0 owner=a; nvsram a " + ImageWith2B("0e") +
           "; nvsram b " + ImageWith2B("0e"));
    // The second rule holds only once the first one corrected the byte.
    WriteFile("/etc/raid/nvsram/default.def", "2b 0c 04 Cache mode\n2b 06 06 Mirror\n");
    std::uint32_t changed = 0;
    // Only controller a is passed. Controller b holds the same wrong byte and must keep it, which
    // shows that the repair does not spread.
    ASSERT_EQ(Verify(kNvsramCorrect | kNvsramPrint, &changed, 1), kOk);
    EXPECT_EQ(Byte(0, 0x2B), 0x06);
    EXPECT_EQ(Byte(1, 0x2B), 0x0e);
    ASSERT_FALSE(g_printed.empty());
    EXPECT_NE(g_printed[0].second.find("Cache mode"), std::string::npos) << g_printed[0].second;
    // Offset 0x2b, the byte 0xe, the corrected byte 0x6.
    EXPECT_TRUE(g_printed[0].second.ends_with("2be6\n")) << g_printed[0].second;
    EXPECT_EQ(g_printed.size(), 2u);  // the difference, then the correction
}

TEST_F(NvsramTest, AMalformedLineIsAnErrorNamingItAndNothingIsWritten) {
    const std::string good = "2b 0c 04 Cache mode\n";
    // Numbers are hexadecimal: 1ff needs nine bits, 123456789 needs more than 32, and value 10
    // sets a bit that mask 0c leaves out. The NUL case passes its length of 12, as the string
    // would otherwise end at the NUL.
    const std::pair<const char*, std::string> cases[] = {
        {"number glued to text", "2c 0c 04desc"},
        {"mask wider than a byte", "2c 1ff 04"},
        {"value wider than a byte", "2c 1ff 104"},
        {"value outside its mask", "2c 0c 10"},
        {"signed number", "-1 0c 04"},
        {"number wider than 32 bits", "2c 0c 123456789"},
        {"malformed within a longer line", "2c 0c 10 " + std::string(300, 'x')},
        {"NUL byte", std::string("2c 0c 04 a\0b", 12)},
    };
    for (const auto& [name, line] : cases) {
        SCOPED_TRACE(name);
        Listed("controller a; controller b; lun 0 owner=a; nvsram a " + ImageWith2B("0e"));
        WriteFile("/etc/raid/nvsram/default.def", good + line + "\n");
        g_printed.clear();
        std::uint32_t changed = 99;
        EXPECT_EQ(Verify(kNvsramCorrect | kNvsramSetFlag, &changed, 1), kFailure);
        EXPECT_EQ(changed, 0u);
        EXPECT_EQ(Byte(0, 0x2B), 0x0e);
        EXPECT_EQ(WriteBuffers(), 0);
        ASSERT_EQ(g_printed.size(), 1u);
        EXPECT_EQ(g_printed[0].first, kMsgError);
        EXPECT_NE(g_printed[0].second.find("line 2 "), std::string::npos) << g_printed[0].second;
    }
}

TEST_F(NvsramTest, OnlyTheFirst255CharactersOfALineAreRead) {
    // Rule 2b 0c 04 corrects byte 0x2B from 0x0e to 0x06; a description ending in "END" at
    // the line's 255th character.
    const std::string rule = "2b 0c 04 ";
    // The rule takes 9 characters and END takes 3, so 243 d's bring the line to exactly 255.
    const std::string to255 = rule + std::string(255 - rule.size() - 3, 'd') + "END";
    ASSERT_EQ(to255.size(), 255u);
    struct Case {
        const char* name;
        std::string line;
        std::uint8_t after;  // byte 0x2B after the check
    };
    // Unlike malformed rules, these lines are passed over without an error. In the case with 254
    // blanks, only the 2 of "2b" falls within the first 255 characters, which is too little for a
    // rule.
    const Case cases[] = {
        {"a line of exactly 255 characters is read whole", to255, 0x06},
        {"a longer line is read up to its 255th character", to255 + "MORE", 0x06},
        // Were the rest read as a line of its own, its rule would set the byte to 0x0f.
        {"a long comment is ignored, and the rest of its line too",
         std::string("#").append(254, 'c').append(" 2b 0f 0f rest"), 0x0e},
        {"a long line of text is no rule",
         [] {
             // The phrase has 29 characters, so 14 copies give 406, well past the limit.
             std::string text;
             while (text.size() < 400) text += "NVSRAM settings of this site ";
             return text;
         }(),
         0x0e},
        {"a rule that starts beyond the 255th character is not read",
         std::string(254, ' ') + "2b 0c 04", 0x0e},
        {"an offset beyond the image is no rule", "40 0c 04 " + std::string(300, 'x'), 0x0e},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed("controller a; controller b; lun 0 owner=a; nvsram a " + ImageWith2B("0e"));
        WriteFile("/etc/raid/nvsram/default.def", "# settings\n" + c.line + "\n");
        g_printed.clear();
        std::uint32_t changed = 99;
        ASSERT_EQ(Verify(kNvsramCorrect | kNvsramPrint, &changed, 1), kOk);
        EXPECT_EQ(Byte(0, 0x2B), c.after);
        // A write is expected only where the byte changes, so a file without an applicable rule
        // must cost no write at all.
        EXPECT_EQ(WriteBuffers(), c.after == 0x0e ? 0 : 1);
        ASSERT_FALSE(g_printed.empty());
        EXPECT_NE(g_printed[0].first, kMsgError) << g_printed[0].second;
        // The description in the message shows where reading stopped: END at the 255th character
        // is kept, MORE after it is not.
        if (c.after != 0x0e) {
            EXPECT_NE(g_printed[0].second.find("dEND"), std::string::npos) << g_printed[0].second;
            EXPECT_EQ(g_printed[0].second.find("MORE"), std::string::npos) << g_printed[0].second;
        }
    }
}

TEST_F(NvsramTest, DefinitionLinesAreRulesOnlyWhenTheyScan) {
    struct Case {
        const char* line;
        int rule;
        std::uint32_t offset, mask, value;
        const char* description;
    };
    // ParseNvsramRule returns 1 for a rule and 0 for a line to ignore. Offset 3f is the last one
    // in the image and 40 the first outside it. A missing description becomes an empty string, but
    // a missing number means no rule.
    const Case cases[] = {
        {"2b c 4 Cache mode\n", 1, 0x2B, 0x0C, 0x04, "Cache mode"},
        {"3f ff 1", 1, 0x3F, 0xFF, 0x01, ""},
        // The description starts after the numbers, even when its first word is one of them.
        {"1 c c c is here", 1, 0x01, 0x0C, 0x0C, "c is here"},
        {"40 01 01 beyond", 0, 0, 0, 0, ""},
        {"2b c", 0, 0, 0, 0, ""},
        {"# comment", 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        NvsramRule rule;
        EXPECT_EQ(ParseNvsramRule(c.line, &rule), c.rule);
        if (!c.rule) continue;
        EXPECT_EQ(rule.offset, c.offset);
        EXPECT_EQ(rule.mask, c.mask);
        EXPECT_EQ(rule.value, c.value);
        EXPECT_STREQ(rule.description, c.description);
    }
    // This test does not call Listed, which configures the definition directory, so the check has
    // to fail and still set `changed` to 0.
    char names[1][32] = {"x"};
    std::uint32_t changed = 99;
    EXPECT_EQ(VerifyNvsram(names, 1, kNvsramCorrect | kNvsramSetFlag, "default.def", &changed),
              kFailure);
    EXPECT_EQ(changed, 0u);
}

TEST_F(NvsramTest, FirmwareIsCheckedAgainstTheMinimumOfItsModel) {
    struct Case {
        const char* name;
        const char* controller;
        const char* disabled;  // the parameter's value, or nullptr for none
        bool problem;
        const char* event;
    };
    const Case cases[] = {
        {"equal to the minimum", "model=K512 firmware=02.05.03.00", nullptr, false, nullptr},
        {"above the minimum", "model=H905 firmware=04.01.00.00", nullptr, false, nullptr},
        {"below the minimum", "model=K512 firmware=02.05.02.09", nullptr, true, "90000046"},
        {"below, check off", "model=K512 firmware=02.05.02.09", "TRUE_and_more", false, nullptr},
        {"check off only by TRUE", "model=K512 firmware=02.05.02.09", "FALSE", true, "90000046"},
        {"model not listed", "model=K999 firmware=09.00.00.00", nullptr, true, "90000045"},
        {"not listed, check off", "model=K999 firmware=09.00.00.00", "TRUE", true, "90000045"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(std::string("controller a ") + c.controller + "; controller b; lun 0 owner=a");
        if (c.disabled) {
            ASSERT_EQ(PutParam(kParamMinFwCheckDisabled, c.disabled), kOk);
        }
        g_printed.clear();
        // A version that is too low or a model that is not listed still returns kOk; the finding
        // shows only in the message and the event.
        EXPECT_EQ(VerifyMinSwVersion(array_.idA.c_str(), kMinVersionReport | kMinVersionPrint),
                  kOk);
        EXPECT_EQ(g_printed.size(), c.problem ? 1u : 0u);
        if (c.event) {
            EXPECT_TRUE(EventArrives(c.event));
        }
    }
    Listed("controller a; controller b; lun 0 owner=a");
    // Opcode 0x12 is INQUIRY. When the array refuses the page, the check cannot be made, and the
    // command's status is returned instead of kOk.
    ArmFault(array_.dir, "check controller=a opcode=0x12 page=0xc2 key=5 asc=0x24 ascq=0");
    EXPECT_EQ(VerifyMinSwVersion(array_.idA.c_str(), 0), kCheckCondition);
}

}  // namespace
