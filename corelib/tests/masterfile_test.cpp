// The master module file's readers: the field splitter, the line check, one record at a time and
// the whole file into the registry.
#include "corelib/masterfile.h"

#include "corelib/params.h"
#include "corelib/registry.h"
#include "tests/support/test_host.h"

#include <cstring>
#include <filesystem>

namespace {

class MasterFileTest : public testsupport::StandinHostTest {};

// The fields a split gives, "<null>" for a blank one.
std::vector<std::string> Split(std::uint32_t flags, const char* text, char separator,
                               std::uint16_t max, Status expected = kOk) {
    char* fields[8] = {};
    std::uint16_t count = 0;
    char work[64];
    EXPECT_EQ(SplitRecordFields(flags, text, separator, fields, &count, max, work, sizeof work),
              expected);
    std::vector<std::string> out;
    for (std::uint16_t i = 0; i < count && i < max; ++i)
        out.push_back(fields[i] != nullptr ? fields[i] : "<null>");
    if (count > max) out.push_back("+" + std::to_string(count - max));
    return out;
}

TEST(SplitRecordFieldsTest, SplitsJoinsTrimsAndDropsFields) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split(5, " 0  1 ", ' ', 8), (V{"0", "1"}));
    EXPECT_EQ(Split(0, " 0  1 ", ' ', 8), (V{"<null>", "0", "<null>", "1"}));
    EXPECT_EQ(Split(0, "a~b~\n", '~', 8), (V{"a", "b", "<null>"}));
    EXPECT_EQ(Split(0, "a~b~", '~', 8), (V{"a", "b"})) << "no field after a final separator";
    EXPECT_EQ(Split(2, "a  ~ b \t~c", '~', 8), (V{"a", " b", "c"}));
    EXPECT_EQ(Split(0, "a~b~c", '~', 2, kNoMemory), (V{"a", "b", "+1"}));
    char* fields[2];
    std::uint16_t count = 0;
    char work[5];
    EXPECT_EQ(SplitRecordFields(0, "abcde", '~', fields, &count, 2, work, 5), kFailure)
        << "the work buffer must hold the text and its terminator";
    EXPECT_EQ(SplitRecordFields(0, "abcd", '~', fields, &count, 2, work, 5), kOk);
    EXPECT_EQ(SplitRecordFields(0, "abcd", '\0', fields, &count, 2, work, 5), kFailure);
}

TEST(SanityCheckTest, ALineHasTenSeparatorsAndItsNewline) {
    char line[kMasterLineSize] = {};
    std::strcpy(line, "m~a~ 0~b~ 1~0~3~~c1t5d0~c2t5d0~\n");
    EXPECT_EQ(SanityCheck(line), 1);
    std::strcpy(line, "m~a~ 0~b~ 1~0~3~~c1t5d0~c2t5d0\n");
    EXPECT_EQ(SanityCheck(line), 0);
    std::strcpy(line, "m~a~ 0~b~ 1~0~3~~c1t5d0~c2t5d0~");
    EXPECT_EQ(SanityCheck(line), 0) << "no newline";
    std::memset(line, '~', sizeof line);
    EXPECT_EQ(SanityCheck(line), 0);
}

TEST_F(MasterFileTest, RecordsAreReadOneByOne) {
    WriteFile("/etc/raid/mnf",
              "M~X~ 0 2~Y~ 1~64~3~~c1t5d0~c2t5d0~\n"
              "N~Z~ a 1f 21 zz~~~128~1~a comment~c3t1d0~~\n"
              "O~W~ 0~V~ 1~192~3~~~\n");  // nine separators
    ArrayListEntry a, b;
    char sysA[kMasterDeviceNameSize], sysB[kMasterDeviceNameSize];
    ASSERT_EQ(ReadModuleRecord(0, &a, &b, sysA, sysB), kOk);
    EXPECT_STREQ(a.name, "X");
    EXPECT_EQ(a.lunMask, 0x5u);
    EXPECT_STREQ(b.name, "Y");
    EXPECT_EQ(b.lunMask, 0x2u);
    EXPECT_STREQ(sysA, "c1t5d0");
    EXPECT_STREQ(sysB, "c2t5d0");

    ASSERT_EQ(ReadModuleRecord(1, &a, &b, sysA, sysB), kOk);
    EXPECT_STREQ(a.name, "Z");
    EXPECT_EQ(a.lunMask, (1u << 10) | (1u << 31) | (1u << 1)) << "hexadecimal, folded onto 32";
    EXPECT_STREQ(b.name, "");
    EXPECT_EQ(b.lunMask, 0u);
    EXPECT_STREQ(sysA, "c3t1d0");
    EXPECT_STREQ(sysB, "");

    // A malformed record, and one beyond the end: the outputs are left cleared.
    EXPECT_EQ(ReadModuleRecord(2, &a, &b, sysA, sysB), kFailure);
    EXPECT_STREQ(a.name, "");
    EXPECT_STREQ(sysA, "");
    EXPECT_EQ(ReadModuleRecord(3, &a, &b, nullptr, nullptr), kNoSuchEntity);

    WriteFile("/etc/raid/mnf", "M~ ~ 0~Y~ 1~64~3~~~~\n");
    EXPECT_EQ(ReadModuleRecord(0, &a, &b, nullptr, nullptr), kFailure) << "blank controller A";
    std::filesystem::remove(Real("/etc/raid/mnf"));
    EXPECT_EQ(ReadModuleRecord(0, &a, &b, nullptr, nullptr), kFailure);
}

TEST_F(MasterFileTest, TheWholeFileIsLoadedOrNothingIsCounted) {
    ASSERT_EQ(AllocateModuleTables(7), kOk);
    WriteFile("/etc/raid/mnf",
              "M~X~ 0 2~Y~ 1~64~7~a comment~c1t5d0~c2t5d0~\n"
              "N~Z~~~~128~~~~~\n");
    ASSERT_EQ(ReadMasterFile(), kOk);
    const RegistryState& r = Registry();
    ASSERT_EQ(r.MasterCount, 2);
    const MasterModuleEntry& m = r.MasterList[0];
    EXPECT_STREQ(m.moduleName, "M");
    EXPECT_STREQ(r.LocalModuleList[0].name, "M");
    EXPECT_EQ(r.LocalModuleList[0].lunMask, 0x7u);
    EXPECT_EQ(m.moduleNumber, 64);
    EXPECT_EQ(m.activeA, 1);
    EXPECT_EQ(m.activeB, 1);
    EXPECT_EQ(m.indCtlFlag, 1u);
    EXPECT_STREQ(m.comment, "a comment");
    EXPECT_STREQ(m.sysNameB, "c2t5d0");
    EXPECT_STREQ(r.MasterList[1].ctlB.name, "");

    // Flags that do not scan make the whole file unreadable; the count stays.
    WriteFile("/etc/raid/mnf", "P~X~ 0~Y~ 1~0~3~~~~\nQ~Z~~~~64~x~~~~\n");
    EXPECT_EQ(ReadMasterFile(), kFailure);
    EXPECT_EQ(r.MasterCount, 2);
    WriteFile("/etc/raid/mnf", "P~X~ 0~Y~ 1~ ~3~~~~\n");
    EXPECT_EQ(ReadMasterFile(), kFailure) << "blank module number";
}

TEST_F(MasterFileTest, LinesBeyondTheControllerLimitAreNotRead) {
    WriteFile(kParamFilePath, "System_VtHomeDirectory = /etc/raid\nSystem_MaxControllers = 2\n");
    ASSERT_EQ(AllocateModuleTables(7), kOk);
    WriteFile("/etc/raid/mnf", "A~a~~~~0~~~~~\nB~b~~~~64~~~~~\nC~c~~~~128~~~~~\n");
    ASSERT_EQ(ReadMasterFile(), kOk);
    EXPECT_EQ(Registry().MasterCount, 2);
}

}  // namespace
