// Firmware download acceptance: the version a file name carries, and each model's verdict from
// it and the firmware the emulated controllers report.
#include "corelib/download/acceptance.h"
#include "corelib/library/families.h"

#include "corelib/modelswitch.h"
#include "tests/support/array_support.h"

#include <string>

namespace {

// Gives each test an emulated array to judge files against. Nothing is listed until a test calls
// Listed, which may be done once per table row.
class AcceptanceTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        SetVirtualServices();
    }
    // A fresh process with module m1 whose controllers run these firmware versions.
    void Listed(const std::string& firmwareA, const std::string& firmwareB) {
        testsupport::ResetProcessState();
        SetVirtualServices();
        // The counter gives every array of a test its own name, "a1" and then "a2", so a row does
        // not meet the state of the one before. Each controller owns one LUN.
        array_ = MakeListedArray(std::string("a").append(std::to_string(++arrays_)),
                                 "controller a firmware=" + firmwareA + "; controller b firmware=" +
                                     firmwareB + "; lun 0 owner=a; lun 1 owner=b");
    }
    // The array made last; its dir is where a row's fault is armed.
    ListedArray array_;
    int arrays_ = 0;
};

// The rows pin two ways to find the version. After the prefix ap, FC or bw it starts at the fourth
// character, whatever the third one is; otherwise a last extension such as .apd makes it start at
// the second. "ap.apd" shows that the prefix goes first, as the other way would give "p.apd".
// "Ap_301" shows that mixed case is no prefix, and "fw.apd.bin" that the extension must be the
// last.
TEST_F(AcceptanceTest, TheVersionIsReadFromTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"ap_20305.dl", "20305.dl"}, {"FCx301", "301"},     {"bw-3", "3"},
        {"ap.apd", "apd"},           {"ap_", nullptr},      {"fc", nullptr},
        {"a", nullptr},              {"", nullptr},         {"Ap_301", nullptr},
        {"x0301.apd", "0301.apd"},   {"v3.FCD1", "3.FCD1"}, {"fw.bwdz", "w.bwdz"},
        {".apd", "apd"},             {"fw.apd.bin", nullptr}, {"firmware.bin", nullptr},
    };
    for (const auto& [name, version] : cases) {
        SCOPED_TRACE(name);
        const char* found = GetContDownloadFileVersion(name);
        if (version == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Fatal, because the checks after it need a pointer that is not null.
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, version);
            // A pointer into the name itself.
            EXPECT_GE(found, name);
        }
    }
}

// Runs each row on an array of its own and compares the verdict of one model's check. The rows
// work in pairs that differ in little, so that a changed verdict points at one condition.
TEST_F(AcceptanceTest, EachModelJudgesTheFileAgainstTheControllersFirmware) {
    constexpr std::int32_t kWhole = 0, kOne = 1, kOffline = 0, kOnline = kOnlineDownload;
    constexpr int kK240K538Rule = -1;  // CheckK240_K538Upgrades itself
    struct Case {
        const char* name;
        int model;  // index in ContModelSwitch, or kK240K538Rule
        const char* firmwareA;
        const char* firmwareB;
        const char* file;
        // The mask counts only with kOne offline: bit 0 asks for controller A and bit 1 for B.
        std::int32_t selection, mode, mask;
        const char* fault;
        Status verdict;
    };
    // File digits read as a version, so ap_20300 is 2.03.00. Over A at 2.04 it is destructive for
    // the whole module, yet accepted when only B at 2.05.03 is asked. With A dead, B's 2.04
    // decides for the whole module, while asking A alone leaves no version to compare and the file
    // is accepted. "K512 downgrade first" shows the downgrade verdict for a file the model itself
    // takes.
    const Case cases[] = {
        {"K240 takes 204", 5, "02.04.00.00", "02.04.00.00", "ap_20420", kWhole, kOffline, 0,
         nullptr, kOk},
        {"K240 refuses 205", 5, "02.04.00.00", "02.04.00.00", "ap_20500", kWhole, kOffline, 0,
         nullptr, kFirmwareNotAccepted},
        {"K538 refuses 205", 4, "02.04.00.00", "02.04.00.00", "fc_20500", kOne, kOffline, 1,
         nullptr, kFirmwareNotAccepted},
        {"the K240/K538 rule takes 204", kK240K538Rule, "03.00.00.00", "03.00.00.00",
         "ap_20499", kWhole, kOffline, 0, nullptr, kOk},
        {"the K240/K538 rule refuses 205 whatever the controllers run", kK240K538Rule,
         "03.00.00.00", "03.00.00.00", "x205.apd", kWhole, kOffline, 0, nullptr,
         kFirmwareNotAccepted},
        {"203 over A at 2.04", 0, "02.04.00.00", "02.05.03.00", "ap_20300", kWhole, kOffline, 0,
         nullptr, kDestructiveDowngrade},
        {"203 over B at 2.04", 0, "02.05.03.00", "02.04.00.00", "ap_20300", kWhole, kOffline, 0,
         nullptr, kDestructiveDowngrade},
        {"2 over 3", 7, "03.01.02.05", "03.01.02.05", "x20500.apd", kWhole, kOffline, 0, nullptr,
         kDestructiveDowngrade},
        {"3 over 3", 0, "03.01.02.05", "03.01.02.05", "ap_30200", kWhole, kOffline, 0, nullptr,
         kOk},
        {"3 over 2.05.00 warns", 0, "02.05.00.00", "02.05.00.00", "ap_30100", kWhole, kOffline, 0,
         nullptr, kFirmwareAcceptedWithWarning},
        {"K514 warns alike", 2, "02.05.00.00", "02.05.00.00", "ap_30100", kWhole, kOffline, 0,
         nullptr, kFirmwareAcceptedWithWarning},
        {"3 over 2.05.03 no warning", 0, "02.05.03.00", "02.05.03.00", "ap_30100", kWhole,
         kOffline, 0, nullptr, kOk},
        {"K512 refuses 3", 1, "02.05.00.00", "02.05.00.00", "ap_30100", kWhole, kOffline, 0,
         nullptr, kFirmwareNotAccepted},
        {"K516 refuses 3", 3, "02.05.03.00", "02.05.03.00", "ap_30100", kWhole, kOffline, 0,
         nullptr, kFirmwareNotAccepted},
        {"KR83 refuses 3", 6, "02.05.03.00", "02.05.03.00", "ap_30100", kWhole, kOffline, 0,
         nullptr, kFirmwareNotAccepted},
        {"K512 takes 2.05 over 2.04", 1, "02.04.00.00", "02.04.00.00", "ap_20503", kWhole,
         kOffline, 0, nullptr, kOk},
        {"K512 downgrade first", 1, "03.00.00.00", "03.00.00.00", "ap_20503", kWhole, kOffline, 0,
         nullptr, kDestructiveDowngrade},
        {"only B asked, A at 2.04 ignored", 0, "02.04.00.00", "02.05.03.00", "ap_20300", kOne,
         kOffline, 2, nullptr, kOk},
        {"online concerns both", 0, "02.04.00.00", "02.05.03.00", "ap_20300", kOne, kOnline, 0,
         nullptr, kDestructiveDowngrade},
        {"A dead, whole module looks at B", 0, "03.01.02.05", "02.04.00.00", "ap_20300", kWhole,
         kOffline, 0, "gone controller=a times=always", kDestructiveDowngrade},
        {"A dead, only A asked", 0, "03.01.02.05", "02.04.00.00", "ap_20300", kOne, kOffline, 1,
         "gone controller=a times=always", kOk},
        {"no version", 0, "02.04.00.00", "02.04.00.00", "firmware.bin", kWhole, kOffline, 0,
         nullptr, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listed(c.firmwareA, c.firmwareB);
        // Armed after Listed, as it needs the new array's directory and must not disturb the
        // listing of the module.
        if (c.fault) ArmFault(array_.dir, c.fault);
        // This rule takes no selection, mode or mask. The continue also keeps its -1 from being
        // used as an index into ContModelSwitch.
        if (c.model == kK240K538Rule) {
            EXPECT_EQ(CheckK240_K538Upgrades("m1", c.file), c.verdict);
            continue;
        }
        ASSERT_NE(ContModelSwitch[c.model], nullptr);
        EXPECT_EQ(ContModelSwitch[c.model]("m1", c.file, c.selection, c.mode, c.mask), c.verdict);
    }
}

TEST_F(AcceptanceTest, ANameWithoutVersionOrAnUnknownModuleIsAcceptedByEveryCheck) {
    // The controllers run different versions, so acceptance below cannot come from a pair that
    // happens to suit the file.
    Listed("02.04.00.00", "03.00.00.00");
    for (int model = 0; model < kContModelChecks; ++model) {
        SCOPED_TRACE(model);
        // One name without a known prefix or extension, and two where nothing follows the prefix.
        for (const char* file : {"firmware.bin", "ap", "fc_"})
            EXPECT_EQ(ContModelSwitch[model]("m1", file, 0, 0, 0), kOk) << file;
        // The K538 and K240 look at the file only.
        if (model != 4 && model != 5) {
            // Model 0 refuses this very file over 2.04 in the table above, so kOk here is due to
            // the module being unknown.
            EXPECT_EQ(ContModelSwitch[model]("nosuch", "ap_20300", 0, 0, 0), kOk);
        }
    }
}

}  // namespace
