// The emulated array and its disk nodes, driven through the operating-system layer the way the
// platform layer drives a real pass-through node.
#include "platform/os.h"
#include "platform/uscsi.h"
#include "standin/emu/array_pages.h"
#include "standin/emu/array_state.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

using testsupport::RawResult;
using testsupport::SendRaw;
using Bytes = std::vector<std::uint8_t>;

// The static helpers build the CDBs, SendRaw carries them through an opened node, and ExpectCheck
// reads the refusals. Tests use these together with the model and request log in the array's
// directory to compare what a host was told with what the array stored.
class EmulatedArrayTest : public testsupport::ArrayHostTest {
protected:
    // Opens a node of a host (this test's host by default) through the operating-system layer.
    int OpenNode(const std::string& node, int flags = O_RDWR | O_NDELAY,
                 const std::string& host = "") {
        // Device paths are looked up under the current host root, so the root must change before
        // the open and go back after it. Handles opened this way are used later, while this test's
        // own host is current again.
        if (!host.empty()) Switch(host);
        int fd = os::Open("/dev/rdsk/" + node, flags);
        if (!host.empty()) Switch(root_);
        return fd;
    }
    void Switch(const std::string& host) {
        ::setenv(os::kHostRootVariable, host.c_str(), 1);
        // The reload must follow the change of the variable, since the variable names the root
        // that the layer is to work under from here on.
        os::ReloadHost();
    }
    static Bytes Inquiry(int evpd, int page, int length) {
        // The allocation length has one byte here, so a test can ask for at most 255 bytes.
        return {0x12, static_cast<std::uint8_t>(evpd), static_cast<std::uint8_t>(page), 0,
                static_cast<std::uint8_t>(length), 0};
    }
    static Bytes ModeSense(int page, int length) {
        // 0x08 in byte 1 asks for no block descriptors, so the first page follows the 8-byte
        // header directly. The tests count on that: byte n of a page is byte 8 + n of the reply.
        return {0x5A, 0x08, static_cast<std::uint8_t>(page), 0, 0, 0, 0,
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
    }
    static Bytes ModeSelect(int length) {
        // The length must cover the 8-byte header as well as the page: 114 for the 106 bytes of
        // page 0x2C.
        return {0x55, 0x00, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length), 0};
    }
    static Bytes Buffer(std::uint8_t opcode, int id, int offset, int length) {
        // Mode 2 addresses the buffer's data directly. Offset and length take three bytes, high
        // byte first: a length of 448 is 0x00 0x01 0xC0.
        return {opcode,
                0x02,
                static_cast<std::uint8_t>(id),
                static_cast<std::uint8_t>(offset >> 16),
                static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset),
                static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length), 0};
    }
    static std::string Text(const Bytes& d, size_t at, size_t n) {
        return std::string(reinterpret_cast<const char*>(d.data() + at), n);
    }
    // The ownership entry of a LUN in page 0x2C as a controller reports it.
    int Ownership(int fd, int lun) {
        // 114 bytes are the header and the whole of page 0x2C. The LUN entries start at byte 40 of
        // the page, so LUN 5 is at 48 + 5 = 53. An entry is 1 when the asking controller owns the
        // LUN, 2 when the other one does, and 0 when there is no such LUN.
        RawResult r = SendRaw(fd, ModeSense(0x2C, 114), 114);
        EXPECT_EQ(r.rc, 0);
        // A short reply gives -1, which matches none of the entries the tests expect, rather than
        // reading past its end.
        return r.data.size() == 114 ? r.data[48 + lun] : -1;
    }
    void ExpectCheck(const RawResult& r, int key, int asc, int ascq) {
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.status, os::kScsiCheckCondition);
        // The whole byte is compared, so a flag set beside the sense key would fail the check too.
        EXPECT_EQ(r.sense[2], key);
        EXPECT_EQ(r.sense[12], asc);
        EXPECT_EQ(r.sense[13], ascq);
    }
};

// Runs a table of descriptions through the parser. Refused rows must give a message that holds the
// row's text; accepted ones must also survive being written out as state and read again.
TEST_F(EmulatedArrayTest, DescriptionsAreCheckedAndTheStateRoundTrips) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"default", nullptr, nullptr},
        {"single controller", "controller a id=ONLY1; lun 0", nullptr},
        {"blank in identifier", "controller a id=\"A B\"", "identifier"},
        {"dot in identifier", "controller a id=a.b", "identifier"},
        {"colon in identifier", "controller a id=a:b", "identifier"},
        {"percent in identifier", "controller a id=a%b", "identifier"},
        {"identifier of 17", "controller a id=ABCDEFGHIJKLMNOPQ", "bad value"},
        {"serial not led by id", "controller a id=X1 serial=Y1", "serial"},
        {"same identifiers", "controller a id=S; controller b id=S", "same identifier"},
        {"owner missing", "controller a; lun 3 owner=b", "owner"},
        {"LUN 64", "lun 64", "0 to 63"},
        {"setting twice", "lun 0 blocks=100 blocks=200", "setting \"blocks\" is given twice"},
        {"leading zero, decimal", "lun 08 segment=010", nullptr},
        {"plus sign", "lun +1", "0 to 63"},
        {"blank in a number", "lun 0 blocks=\" 5\"", "bad value"},
        {"two hexadecimal prefixes", "lun 0 size=0x0x800", "bad value"},
        {"hexadecimal drive location", "drive 0x1:0", "bad drive location"},
        {"hexadecimal drive range", "drives 1-0x2:0", "bad drive location"},
        {"hexadecimal location of a group's drive", "drives 1:0-1; group 1 drives=1:0,0x1:1",
         "bad value"},
        {"drive list ending in a comma", "drives 1:0-1; group 1 drives=1:0,1:1,", "bad value"},
        {"empty item of a tray list", "ses trays=1,,2", "bad value"},
        {"fault on LUN -1", "fault check lun=-1", "bad value"},
        {"fault on opcode -1", "fault check opcode=-1", "bad value"},
        {"fault on page -1", "fault nopage page=-1", "bad value"},
        // A fault takes the settings of its own kind: another kind's would be dropped.
        {"every fault with its own settings",
         "fault check host=/h controller=b lun=1 opcode=0x12 page=0 times=3 key=5 asc=0x24 "
         "ascq=0; fault check sense=7000050000000000; fault recovered asc=0x17 ascq=1; "
         "fault length length=9 opcode=0x5a; fault open errno=EROFS lun=0 controller=a; "
         "fault nobuffer page=0xee; fault gone times=2",
         nullptr},
        {"length of a check fault", "fault check length=5", "a check fault takes no length="},
        {"length of a conflict fault", "fault conflict length=9",
         "a conflict fault takes no length="},
        {"sense key of a gone fault", "fault gone key=5 asc=1", "a gone fault takes no key="},
        {"sense key of a recovered fault", "fault recovered key=1", "takes no key="},
        {"sense data of a header fault", "fault header sense=70", "takes no sense="},
        {"error number of a check fault", "fault check errno=EROFS", "takes no errno="},
        {"length of an open fault", "fault open length=4", "takes no length="},
        {"opcode of an open fault", "fault open opcode=0x12", "an open fault takes no opcode="},
        {"page of an open fault", "fault open page=0", "takes no page="},
        {"sense key beside the sense data", "fault check sense=70000500 key=5",
         "key= does not go with it"},
        {"empty host of a fault", "fault check host=", "bad value \"\" for host"},
        // A version is four parts, as the state writes it.
        {"hexadecimal versions", "controller a firmware=0A.ff.1.00 boot=fe.01.00.02 "
         "versions=.FC:01.02.03.0a",
         nullptr},
        {"firmware of two parts", "controller a firmware=03.01.",
         "line 1 (controller): bad value \"03.01.\" for firmware"},
        {"firmware of five parts", "controller a firmware=03.01.02.05.",
         "line 1 (controller): bad value \"03.01.02.05.\" for firmware"},
        {"boot of three parts", "controller b boot=03.01.02", "bad value \"03.01.02\" for boot"},
        {"version entry of three parts", "controller a versions=.FC:01.02.03.04,FCSI:05.06.07",
         "bad value"},
        {"empty list of version entries", "controller a versions=", "bad value"},
        {"empty list of capability words", "capability a words=", "bad value"},
        {"unknown group", "lun 0 group=4", "group 4"},
        {"drive twice", "drives 1:0-1; drive 1:1", "twice"},
        {"drive in two groups", "drives 1:0-2; group 1 drives=1:0,1:1; group 2 drives=1:1,1:2",
         "already in use"},
        {"spare not a drive", "spare 3:3", "does not exist"},
        {"spare in use", "drives 1:0-1; group 1 drives=1:0; spare 1:1 for=1:0", nullptr},
        {"spare for no drive", "drives 1:0-1; spare 1:1 for=2:0", "stands in for"},
        {"two spares for one", "drives 1:0-2; spare 1:1 1:2 for=1:0", "one spare"},
        {"rebuilding drive", "drive 1:0 state=4 rebuild=60; drive 1:1; group 1 drives=1:0,1:1",
         nullptr},
        {"rebuild outside a group", "drives 1:1; drive 1:0 rebuild=60", "drive of a group"},
        {"component of no controller", "controller a; component battery controller=b",
         "its controller"},
        {"unknown component", "component lamp", "unknown component"},
        {"component status", "component fan status=16", "bad value"},
        {"unknown statement", "disk 1", "unknown statement"},
        {"unknown setting", "lun 0 colour=red", "unknown setting"},
        {"unterminated quote", "controller a description=\"x", "quote"},
        {"controller pages",
         "controller b; controller a c0-byte10=7 serial2=S2 download=no "
         "versions=.FC:01.02.03.04,FCSI:05.06.07.00;"
         "interface a fc variant=200-M5-SN-I wwn=200000a0b8112233 alpa=0xe8 port=0x10e8 "
         "byte30=3 byte31=4 second-page=no; interface b pci;"
         "capability b options=0x03000021 words=0x81100200,0x02000000; nvsram a 00ff; "
         "nvsram b none",
         nullptr},
        {"interface type", "interface a token-ring", "scsi, fc or pci"},
        {"interface of no letter", "interface fc", "controller a or b"},
        {"short world-wide name", "interface a fc wwn=2000", "bad value"},
        {"eleven capability words", "capability a words=1,2,3,4,5,6,7,8,9,10,11", "bad value"},
        {"version tag of five", "controller a versions=ABCDE:01.02.03.04", "bad value"},
        {"LUN states by name and number",
         "lun 0 state=degraded; lun 1 state=0x41; lun 2 state=formatting format-seconds=30 "
         "format-ends=1700000000; lun 3 block-length=0",
         nullptr},
        {"unknown LUN state", "lun 0 state=sleepy", "bad value"},
        {"recovered fault", "fault recovered opcode=4 asc=0x18 ascq=1", nullptr},
        {"running expansion",
         "drives 1:0-3; group 1 drives=1:0,1:1 modify-seconds=30 modifying=expansion "
         "started=1700000000 to-drives=1:0,1:1,1:2",
         nullptr},
        {"expansion onto a group's drive",
         "drives 1:0-3; group 1 drives=1:0,1:1; group 2 drives=1:2 modifying=expansion "
         "to-drives=1:2,1:1",
         "already in use"},
        {"migration without its level", "drives 1:0-1; group 1 drives=1:0 modifying=migration",
         "to-raid="},
        {"segment change of another group's LUN",
         "drives 1:0-1; group 1 drives=1:0 modifying=segment-size to-lun=0 to-segment=64; "
         "group 2 drives=1:1; lun 0 group=2",
         "a LUN of the group"},
        // A setting the state would not write back is refused, never dropped.
        {"fc settings of a scsi interface",
         "controller a\ncontroller b\ninterface a scsi variant=XYZ wwn=0102030405060708 alpa=3",
         "line 3 (interface): variant= belongs to an fc interface"},
        {"port of a pci interface", "interface b pci port=5",
         "line 1 (interface): port= belongs to an fc interface"},
        {"identifier length without the identifier", "drive 1:0 id-length=5",
         "line 1 (drive): id-length= belongs to id="},
        {"rebuild start without the rebuild", "drives 1:0-1; drive 2:0 started=5",
         "started= belongs to rebuild="},
        {"modification start without a modification", "drives 1:0; group 1 drives=1:0 started=5",
         "started= belongs to modifying="},
        {"new level without a migration", "drives 1:0; group 1 drives=1:0 to-raid=1",
         "to-raid= belongs to modifying=migration"},
        {"new drives of a migration",
         "drives 1:0-1; group 1 drives=1:0 modifying=migration to-raid=1 to-drives=1:0,1:1",
         "to-drives= belongs to modifying=expansion"},
        {"new segment of an expansion",
         "drives 1:0-1; group 1 drives=1:0 modifying=expansion to-drives=1:0,1:1 to-segment=64",
         "to-segment= belongs to modifying=segment-size"},
        {"blocks and size of a LUN", "lun 0 blocks=100 size=1GB", "blocks= and size="},
        {"interface of no controller of the array", "controller a\ninterface b fc",
         "line 2 (interface): controller b does not exist"},
        {"capability of no controller of the array", "controller b; capability a options=1",
         "line 1 (capability): controller a does not exist"},
        {"NVSRAM of no controller of the array", "controller a\n\nnvsram b 00ff",
         "line 3 (nvsram): controller b does not exist"},
        {"staging of no controller of the array", "controller a; staging b 00",
         "(staging): controller b does not exist"},
        // A later statement may add settings to an earlier one about the same controller, LUN,
        // ...; one that would replace what an earlier one gave is refused with its line.
        {"settings added by later statements",
         "controller a id=A; controller b; controller a mode=1; "
         "interface b fc wwn=0102030405060708; interface b fc alpa=3; capability a options=1; "
         "capability a words=5; lun 0 size=2GB; "
         "lun 0 state=dead; array sequence=3; array label-buffer=no; ses churn=1; ses trays=4",
         nullptr},
        {"controller setting twice", "controller a id=A\ncontroller a id=B\ncontroller b",
         "line 2 (controller): setting \"id\" of controller a is given twice (first on line 1)"},
        {"interface of another type", "interface a fc wwn=0102030405060708\ninterface a scsi",
         "line 2 (interface): interface a is fc since line 1"},
        {"interface setting twice", "interface a fc alpa=1\ninterface a fc alpa=3",
         "line 2 (interface): setting \"alpa\" of interface a is given twice"},
        {"capability setting twice", "capability b words=1; capability b words=5",
         "setting \"words\" of capability b is given twice"},
        {"NVSRAM twice", "nvsram a 00ff\nnvsram a none",
         "line 2 (nvsram): nvsram a is given twice"},
        {"staging twice", "staging a 00; staging a 01", "staging a is given twice"},
        {"LUN setting twice", "lun 0 owner=a\nlun 0 owner=b",
         "line 2 (lun): setting \"owner\" of lun 0 is given twice (first on line 1)"},
        {"LUN size twice in other units", "lun 0 size=2GB\nlun 0 blocks=5",
         "line 2 (lun): setting \"blocks\" of lun 0 is given twice"},
        {"group twice", "drives 1:0-1\ngroup 1 drives=1:0\ngroup 1 drives=1:1",
         "line 3 (group): group 1 is given twice (first on line 2)"},
        {"drive of a range twice", "drives 1-2:0-1\ndrive 2:1 vendor=X",
         "line 2 (drive): drive 2:1 is given twice (first on line 1)"},
        {"spare twice", "drives 1:0\nspare 1:0\nspare 1:0",
         "line 3 (spare): spare 1:0 is given twice"},
        {"array setting twice", "array sequence=1; array sequence=2",
         "setting \"sequence\" of array is given twice"},
        {"ses setting twice", "ses churn=1; ses churn=2",
         "setting \"churn\" of ses is given twice"},
        {"label twice", "label 01; label 02", "label is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::ArrayModel m;
        // A fresh model per row, so that settings of an earlier row cannot make a later one pass
        // or fail.
        std::string error;
        const std::string text = c.text ? c.text : standin::DefaultArrayDescription();
        const bool ok = standin::ParseArrayDescription(text, "t", m, &error);
        if (c.error == nullptr) {
            ASSERT_TRUE(ok) << error;
            standin::ArrayModel again;
            ASSERT_TRUE(standin::ParseArrayDescription(standin::FormatArrayModel(m), "other",
                                                       again, &error))
                << error;
            // Compares the written texts, not the models: what the second model writes must equal
            // what the first wrote, so storing and loading a state repeatedly does not make it
            // drift.
            EXPECT_EQ(standin::FormatArrayModel(again), standin::FormatArrayModel(m));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // A leading zero does not make a number octal.
    standin::ArrayModel m;
    std::string error;
    // Read as octal, 010 would be 8. LUN 10 must exist, LUN 8 must not, and the segment must be 10
    // blocks.
    ASSERT_TRUE(standin::ParseArrayDescription("lun 010 segment=010", "t", m, &error)) << error;
    EXPECT_TRUE(m.luns[10].exists);
    EXPECT_FALSE(m.luns[8].exists);
    EXPECT_EQ(m.luns[10].segmentBlocks, 10);
}

// Settings the state writes only beside another, given with it in the state's own form, read back
// word for word.
TEST(ArrayDescriptionTest, SettingsThatGoWithAnotherReadBackAsGiven) {
    // The settings stand in the order in which the state writes them, because the test looks for
    // whole lines. A change of that order in the writer needs the same change here.
    const std::string lines[] = {
        "interface a fc variant=XYZ byte30=1 byte31=2 second-page=no wwn=0102030405060708 "
        "alpa=0x03 port=5",
        "drive 1:0 vendor=V product=P revision=R serial=S1 blocks=1000 block=512 state=replaced "
        "id=K7 id-length=5 rebuild=60 started=5",
        "drive 1:1 vendor=V product=P revision=R serial=S2 blocks=1000 block=512 state=optimal",
        "group 1 raid=5 drives=1:0 modifying=migration started=5 to-raid=1",
        "group 2 raid=1 drives=1:1 modifying=segment-size started=0 to-lun=0 to-segment=64",
    };
    // A LUN's later statement adds its state and keeps the size the first gave.
    std::string text = "controller a\ncontroller b\nlun 0 group=2 size=2GB\nlun 0 state=dead\n";
    // The groups come after the LUN that names group 2, so the text also shows that a reference
    // may point to a later statement.
    for (const auto& line : lines) text += line + "\n";
    standin::ArrayModel m;
    std::string error;
    ASSERT_TRUE(standin::ParseArrayDescription(text, "t", m, &error)) << error;
    const std::string state = standin::FormatArrayModel(m);
    // The line end is part of the search, so a setting that the writer adds after the given ones
    // fails the test as well as one it drops.
    for (const auto& line : lines) EXPECT_NE(state.find(line + "\n"), std::string::npos) << line;
    // The state gives sizes in blocks: 2 GB / 512 = 4194304. The size has to survive the second
    // statement for LUN 0, which sets its state alone.
    EXPECT_NE(state.find("lun 0 owner=a blocks=4194304 "), std::string::npos) << state;
    EXPECT_NE(state.find(" state=dead "), std::string::npos) << state;
}

// A "#" begins a comment where a word could begin; inside a word, as inside quotes, it is part
// of the word.
TEST(ArrayDescriptionTest, ACommentBeginsOnlyWhereAWordCould) {
    struct Case {
        const char* text;
        const char* id;    // controller A's identifier
        bool lun0, lun1;  // which LUNs the text makes
    };
    // A comment runs to the end of its line and takes semicolons with it, so "lun 0" after " #1;"
    // is lost while "lun 1" on the next line counts. In the last row the quoted part and the text
    // behind it form one word, R#1#x.
    const Case cases[] = {
        {"controller a id=RACK#1; lun 0", "RACK#1", true, false},
        {"controller a id=RACK #1; lun 0\nlun 1", "RACK", false, true},
        {"controller a id=RACK;#lun 0\nlun 1", "RACK", false, true},
        {"# lun 0\ncontroller a id=RACK#; lun 1", "RACK#", false, true},
        {"controller a id=\"R#1\"#x; lun 0 #; lun 1", "R#1#x", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        standin::ArrayModel m;
        std::string error;
        ASSERT_TRUE(standin::ParseArrayDescription(c.text, "t", m, &error)) << error;
        EXPECT_EQ(m.controllers[0].id, c.id);
        EXPECT_EQ(m.luns[0].exists, c.lun0);
        EXPECT_EQ(m.luns[1].exists, c.lun1);
        // The state file keeps the word whole.
        standin::ArrayModel again;
        // An identifier with "#" in it must be written in a form that does not start a comment
        // when the state is loaded.
        ASSERT_TRUE(standin::ParseArrayDescription(standin::FormatArrayModel(m), "t", again,
                                                   &error))
            << error;
        EXPECT_EQ(again.controllers[0].id, c.id);
    }
}

// A control character would reach a value that the state file, the pages and the listings carry
// as text (a NUL cut "array show --raw" short): only tab and a line's ending carriage return pass.
TEST(ArrayDescriptionTest, ControlCharactersAreRefusedWithTheirLine) {
    using namespace std::string_literals;
    // The text is a std::string built with the s suffix because some rows contain a NUL, at which
    // a plain C string would end.
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: the description is taken
    };
    // Some literals are split, as in "\x9b" "1m", because a hexadecimal escape takes all
    // hexadecimal digits that follow it and would swallow the "1". The same holds for "\xa0"
    // before "caf".
    const Case cases[] = {
        {"NUL in a drive's vendor", "drives 1:0-1\ndrive 1:1 vendor=AB\0CD"s,
         "line 2: control character 0x00"},
        {"escape in a quoted value", "controller a description=\"x\x1by\""s,
         "line 1: control character 0x1B"},
        {"escaped NUL in quotes", "lun 0\n\ncontroller a description=\"x\\\0\""s,
         "line 3: control character 0x00"},
        {"escaped new line in quotes", "controller a description=\"x\\\ny\""s,
         "line 1: control character 0x0A"},
        {"delete after a word", "lun 0\x7f"s, "line 1: control character 0x7F"},
        {"carriage return inside a line", "lun 0\rlun 1"s, "line 1: control character 0x0D"},
        {"in a fault", "lun 0; fault check key=6\x01"s, "line 1: control character 0x01"},
        {"in a comment", "lun 0\n# a\x01 b\nlun 1"s, "line 2: control character 0x01"},
        {"NUL in a comment after a word", "controller a id=X # a\0b"s,
         "line 1: control character 0x00"},
        // C1 controls: in UTF-8, and a lone byte of no UTF-8 character; letters stay.
        {"CSI in UTF-8 in a vendor", "drives 1:0\ndrive 1:0 vendor=X\xc2\x9b" "1m"s,
         "line 2: control character 0xC2 0x9B"},
        {"the first C1 control in a quoted value", "controller a description=\"\xc2\x80\""s,
         "line 1: control character 0xC2 0x80"},
        {"a lone byte 0x80, the first C1 control, in a value",
         "lun 0\ncontroller a id=T1 description=\"caf\xe9 \x80\""s,
         "line 2: control character 0x80"},
        {"a lone C1 byte in a comment", "lun 0 # caf\xe9 \x9f"s, "line 1: control character 0x9F"},
        {"letters of UTF-8 and Latin-1",
         "controller a id=T1 description=\"\xc2\xa0" "caf\xc3\xa9 \xe9\""s, nullptr},
        {"tab and line ends of another system", "controller a\tid=T1\r\nlun 0\r\n"s, nullptr},
        {"carriage return that ends the text", "lun 0\ncontroller a id=T1\r"s, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::ArrayModel m;
        std::string error;
        const bool ok = standin::ParseArrayDescription(c.text, "t", m, &error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << error;
            // The accepted rows all name the identifier T1, which shows that the characters around
            // it neither ended the text early nor became part of the value.
            EXPECT_EQ(m.controllers[0].id, "T1");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    standin::FaultModel fault;
    std::string error;
    // A fault can also be given by itself, outside a description, and this way in has to refuse
    // control characters too.
    EXPECT_FALSE(standin::ParseFault("check key=6 host=/tmp/a\x02" "b"s, fault, &error));
    EXPECT_NE(error.find("control character 0x02"), std::string::npos) << error;
}

// Reads the INQUIRY pages through both controllers of one array and compares their fields with the
// description, then checks how the array refuses what it does not offer.
TEST_F(EmulatedArrayTest, InquiryDataComesFromTheModel) {
    const std::string dir = MakeArray("m1", "controller a id=ALPHA serial=\"ALPHA 77\" model=P190\n"
                                            "controller b id=BRAVO release4=yes\nlun 0; lun 3");
    // The arguments are the array's controller (0 is A, 1 is B), then the host's controller and
    // target numbers: A appears at c1t5 and B at c2t5.
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    // The d number of the node is the LUN. The pages read here describe the controller, so it does
    // not matter that the two handles go to different LUNs.
    int a = OpenNode("c1t5d3s0"), b = OpenNode("c2t5d0s0");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);

    RawResult std36 = SendRaw(a, Inquiry(0, 0, 36), 36);
    ASSERT_EQ(std36.rc, 0);
    EXPECT_EQ(Text(std36.data, 16, 16), "QRX-52-01       ");
    EXPECT_EQ(Text(std36.data, 32, 4), "0305");
    RawResult std96 = SendRaw(a, Inquiry(0, 0, 96), 96);
    EXPECT_EQ(std96.data.size(), 96u);
    // The additional length counts the bytes after byte 4, so a reply of 96 bytes says 96 - 5 =
    // 91.
    EXPECT_EQ(std96.data[4], 91);

    RawResult p00 = SendRaw(a, Inquiry(1, 0x00, 36), 36);
    ASSERT_EQ(p00.rc, 0);
    // Byte 3 is the number of page codes that follow. This description has no second serial
    // number, Fibre Channel interface or capability words, so 0xC4, 0xC6 and 0xC7 are not listed.
    EXPECT_EQ(Bytes(p00.data.begin() + 3, p00.data.begin() + 11),
              (Bytes{7, 0x00, 0x80, 0xC0, 0xC1, 0xC2, 0xC3, 0xC5}));

    RawResult serial = SendRaw(a, Inquiry(1, 0x80, 36), 36);
    // The serial number has its own setting: here it is longer than the identifier it has to begin
    // with.
    EXPECT_EQ(Text(serial.data, 4, 8), "ALPHA 77");

    RawResult c0a = SendRaw(a, Inquiry(1, 0xC0, 160), 160);
    RawResult c0b = SendRaw(b, Inquiry(1, 0xC0, 160), 160);
    ASSERT_EQ(c0a.data.size(), 160u);
    EXPECT_EQ(Text(c0a.data, 4, 4), "HWRE");
    // B was described with release4=yes, which changes the page's signature from "HWRE" to "hwr4".
    EXPECT_EQ(Text(c0b.data, 4, 4), "hwr4");
    EXPECT_EQ(c0a.data[9] & 1, 1);  // controller A's slot
    EXPECT_EQ(c0b.data[9] & 1, 0);
    EXPECT_EQ(Text(c0a.data, 154, 4), "P190");
    // The identifier fills a field of 16 bytes, padded with blanks.
    EXPECT_EQ(Text(c0a.data, 112, 16), "ALPHA           ");
    EXPECT_EQ(Text(SendRaw(a, Inquiry(1, 0xC1, 16), 16).data, 4, 4), "FWRE");
    RawResult c2 = SendRaw(a, Inquiry(1, 0xC2, 240), 240);
    EXPECT_EQ(Text(c2.data, 4, 4), "SWRE");
    EXPECT_EQ(Text(c2.data, 16, 3), ".AP");
    // Version entries are 16 bytes long and start at byte 16. Byte 3 leaves out the first four
    // bytes, so 12 of its count lie before the entries: two entries give (44 - 12) / 16 = 2.
    EXPECT_EQ((c2.data[3] - 12) / 16, 2);

    // The allocation length limits what moves; an unsupported page is refused as an invalid
    // field, a command the controller does not know as an invalid operation code.
    EXPECT_EQ(SendRaw(a, Inquiry(1, 0xC0, 44), 44).data.size(), 44u);
    // Sense 05/24/00 is an invalid field in the CDB and 05/20/00 an unknown operation code.
    // Callers can tell a missing page from a missing command by this difference.
    ExpectCheck(SendRaw(a, Inquiry(1, 0xC9, 64), 64), 0x05, 0x24, 0x00);
    ExpectCheck(SendRaw(a, Bytes{0x1B, 0, 0, 0, 1, 0}, 0), 0x05, 0x20, 0x00);
    ExpectCheck(SendRaw(a, Bytes{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0), 0x05, 0x20, 0x00);
    os::Close(a);
    os::Close(b);
}

// Gives controller A all the optional pages and controller B as few as possible, so that the same
// requests show both the contents of a page and its refusal.
TEST_F(EmulatedArrayTest, HostInterfaceAndCapabilityPagesAreWellFormed) {
    const std::string dir = MakeArray(
        "m1",
        "controller a firmware=05.00.00.00 serial2=SECOND c0-byte10=9 "
        "versions=.FC:01.02.03.04,FCSI:05.06.07.00\ncontroller b download=no\n"
        "interface a fc variant=200-M5-SN-I wwn=200000a0b8112233 alpa=0xe8 port=0x0110e8 "
        "byte30=3 byte31=4\ninterface b pci\n"
        "capability a options=0x03000021 words=0x81100200\nlun 0");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    int a = OpenNode("c1t5d0s0"), b = OpenNode("c2t5d0s0");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    RawResult list = SendRaw(a, Inquiry(1, 0x00, 36), 36);
    // Ten codes now: the second serial number brings 0xC4, the capability words 0xC6 and the Fibre
    // Channel interface 0xC7.
    EXPECT_EQ(Bytes(list.data.begin() + 3, list.data.begin() + 14),
              (Bytes{10, 0x00, 0x80, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}));
    // Every vendor page: its code at byte 1 and the length of the rest at byte 3.
    for (int page : {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}) {
        SCOPED_TRACE(page);
        RawResult r = SendRaw(a, Inquiry(1, page, 255), 255);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.data[1], page);
        // The request allows 255 bytes, more than any of these pages needs, so the size that
        // arrives is the page's own and must agree with its length byte.
        EXPECT_EQ(r.data.size(), r.data[3] + 4u);
    }
    EXPECT_EQ(SendRaw(a, Inquiry(1, 0xC0, 160), 160).data[10], 9);
    RawResult c2 = SendRaw(a, Inquiry(1, 0xC2, 240), 240);
    // The two entries given by versions= come after the two that a controller has without them.
    EXPECT_EQ((c2.data[3] - 12) / 16, 4);
    // The fourth entry starts at 16 + 3 * 16 = 64.
    EXPECT_EQ(Text(c2.data, 64, 4), "FCSI");
    EXPECT_EQ(Text(SendRaw(a, Inquiry(1, 0xC4, 32), 32).data, 8, 6), "SECOND");
    RawResult c5 = SendRaw(a, Inquiry(1, 0xC5, 72), 72);
    EXPECT_EQ(c5.data[9], 3);  // a Fibre Channel descriptor from byte 8
    // The variant has 11 characters in a field of 12, and the rest is filled with a zero byte, not
    // with a blank as in the identifier.
    EXPECT_EQ(Text(c5.data, 12, 12), "200-M5-SN-I" + std::string(1, '\0'));
    // The byte30= and byte31= settings count from the start of the descriptor, which lies at byte
    // 8 of the page.
    EXPECT_EQ(c5.data[8 + 30], 3);
    EXPECT_EQ(c5.data[8 + 31], 4);
    RawResult c7 = SendRaw(a, Inquiry(1, 0xC7, 72), 72);
    EXPECT_EQ(Bytes(c7.data.begin() + 12, c7.data.begin() + 20),
              (Bytes{0x20, 0, 0, 0xA0, 0xB8, 0x11, 0x22, 0x33}));
    // The loop address 0xE8 has one byte, and the port 0x0110E8 follows it in three bytes, high
    // byte first.
    EXPECT_EQ(Bytes(c7.data.begin() + 28, c7.data.begin() + 32), (Bytes{0xE8, 0x01, 0x10, 0xE8}));
    RawResult c6 = SendRaw(a, Inquiry(1, 0xC6, 52), 52);
    // The options value 0x03000021 comes first and the capability words follow it, four bytes
    // apiece, high byte first.
    EXPECT_EQ(Bytes(c6.data.begin() + 8, c6.data.begin() + 16),
              (Bytes{0x03, 0, 0, 0x21, 0x81, 0x10, 0x02, 0x00}));

    // B: a PCI RAID interface that refuses downloads, no capability page or second page.
    EXPECT_EQ(SendRaw(b, Inquiry(1, 0xC5, 72), 72).data[9], 5);
    // Bit 0 of byte 10 is set for a controller that refuses downloads, as download=no asks for.
    EXPECT_EQ(SendRaw(b, Inquiry(1, 0xC3, 48), 48).data[10] & 1, 1);
    ExpectCheck(SendRaw(b, Inquiry(1, 0xC6, 52), 52), 0x05, 0x24, 0x00);
    ExpectCheck(SendRaw(b, Inquiry(1, 0xC7, 72), 72), 0x05, 0x24, 0x00);

    // Each controller keeps its own NVSRAM image; a write changes only that controller's.
    EXPECT_EQ(SendRaw(a, Buffer(0x3C, 0xEE, 43, 1), 1).data, Bytes{0x02});
    // Writes a single byte at offset 43 through B. Reading B's image from offset 0 then has to
    // show it at index 43, while A still has its 0x02 there.
    ASSERT_EQ(SendRaw(b, Buffer(0x3B, 0xEE, 43, 1), 0, Bytes{0x0C}).rc, 0);
    EXPECT_EQ(SendRaw(b, Buffer(0x3C, 0xEE, 0, 64), 64).data[43], 0x0C);
    EXPECT_EQ(SendRaw(a, Buffer(0x3C, 0xEE, 0, 64), 64).data[43], 0x02);
    os::Close(a);
    os::Close(b);
}

// Both controllers report the same stored owner, each from its own side, so one change must turn
// A's entry from 1 to 2 and B's from 2 to 1, whichever host asks.
TEST_F(EmulatedArrayTest, OwnershipIsOneStateSeenByBothControllersAndBothHosts) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    const std::string other = MakeSecondHost();
    // The second host has B at c4t0, another place than on the first host, which shows that
    // ownership belongs to the array and not to a node name.
    Attach(dir, 1, 4, 0, other);  // the second host sees only controller B, elsewhere
    int a = OpenNode("c1t5d0s0"), b = OpenNode("c2t5d1s0");
    int b2 = OpenNode("c4t0d2s0", O_RDWR, other);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(b2, 0);
    EXPECT_EQ(Ownership(a, 0), 1);
    EXPECT_EQ(Ownership(b, 0), 2);
    EXPECT_EQ(Ownership(b2, 0), 2);
    EXPECT_EQ(Ownership(a, 5), 0);

    // Controller B takes LUN 0: a read-modify-write of its own page with entry 0x81.
    RawResult page = SendRaw(b2, ModeSense(0x2C, 114), 114);
    ASSERT_EQ(page.rc, 0);
    Bytes select = page.data;
    // The reply cannot be sent back as it came: the mode data length is reserved in MODE SELECT
    // and must be zero, and the top two bits of the page code byte, with PS among them, must be
    // cleared.
    select[0] = select[1] = 0;
    select[8] &= 0x3F;
    // 0x81 asks that the controller receiving the page become the owner. The other entries go back
    // unchanged.
    select[48 + 0] = 0x81;
    EXPECT_EQ(SendRaw(b2, ModeSelect(114), 0, select).rc, 0);
    EXPECT_EQ(Ownership(a, 0), 2);
    EXPECT_EQ(Ownership(b, 0), 1);
    // The model stores the owner as a controller index, 1 for B, not as the relative 1 or 2 of the
    // page.
    EXPECT_EQ(Model(dir).luns[0].owner, 1);

    // A page sent back with its mode data length or PS bit is refused, as is 0x81 for no LUN.
    Bytes bad = select;
    // Puts back the low byte of the mode data length, 114 - 2 = 112. The bad pages start from the
    // accepted one and change one thing, so the refusal can have no other cause.
    bad[1] = page.data[1];
    ExpectCheck(SendRaw(b, ModeSelect(114), 0, bad), 0x05, 0x26, 0x00);
    bad = select;
    bad[8] |= 0x80;
    ExpectCheck(SendRaw(b, ModeSelect(114), 0, bad), 0x05, 0x26, 0x00);
    bad = select;
    // LUN 9 does not exist in this array, so there is nothing whose ownership could move.
    bad[48 + 9] = 0x81;
    ExpectCheck(SendRaw(b, ModeSelect(114), 0, bad), 0x05, 0x26, 0x00);
    os::Close(a);
    os::Close(b);
    os::Close(b2);
}

TEST_F(EmulatedArrayTest, AllPagesReplyHoldsEveryPageAndFaultsCutIt) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    int fd = OpenNode("c1t5d0s0");
    ASSERT_GE(fd, 0);
    // Walks the reply page by page. The length in the header does not count its own two bytes,
    // hence the + 2, and a page takes its length byte plus 2. Masking with 0x3F removes the PS
    // bit. The walk stops at the shorter of the announced and the received length, so a cut reply
    // is not read past its end.
    auto pagesOf = [](const Bytes& d) {
        std::vector<int> codes;
        size_t end = std::min<size_t>(d.size(), (d[0] << 8 | d[1]) + 2);
        for (size_t at = 8; at + 2 <= end; at += d[at + 1] + 2) codes.push_back(d[at] & 0x3F);
        return codes;
    };
    RawResult all = SendRaw(fd, ModeSense(0x3F, 4096), 4096);
    ASSERT_EQ(all.rc, 0);
    EXPECT_EQ(pagesOf(all.data), (std::vector<int>{0x08, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x3A}));
    // The allocation of 4096 is larger than the reply, and the residual must tell how much of it
    // was left unused.
    EXPECT_EQ(all.residual, 4096 - all.data.size());

    // The fault leaves one page out of an otherwise good reply. The header's length must shrink
    // with it, or the walk would run into bytes that are no page.
    ArmFault(dir, "nopage page=0x2a");
    EXPECT_EQ(pagesOf(SendRaw(fd, ModeSense(0x3F, 4096), 4096).data),
              (std::vector<int>{0x08, 0x2B, 0x2C, 0x2D, 0x2E, 0x3A}));
    // This fault cuts the reply to its 8-byte header while the command still succeeds. The length
    // in it is 8 - 2 = 6, so a reader that checks the status alone would take the missing page for
    // present.
    ArmFault(dir, "header opcode=0x5a");
    RawResult header = SendRaw(fd, ModeSense(0x2C, 114), 114);
    EXPECT_EQ(header.rc, 0);
    EXPECT_EQ(header.data.size(), 8u);
    EXPECT_EQ(header.data[1], 6);
    // Both faults were for one command each.
    EXPECT_EQ(SendRaw(fd, ModeSense(0x2C, 114), 114).data.size(), 114u);
    // With both faults used up, the reply again has all seven pages.
    EXPECT_EQ(pagesOf(SendRaw(fd, ModeSense(0x3F, 4096), 4096).data).size(), 7u);
    ExpectCheck(SendRaw(fd, ModeSense(0x01, 64), 64), 0x05, 0x24, 0x00);
    os::Close(fd);
}

TEST_F(EmulatedArrayTest, LabelWritesChangeExactlyTheBytesSentForEveryHost) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    const std::string other = MakeSecondHost();
    Attach(dir, 1, 3, 1, other);
    int a = OpenNode("c1t5d0s0"), b = OpenNode("c3t1d0s0", O_RDWR, other);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The pattern counts upward, so a write that lands a few bytes off changes values that the
    // comparison sees.
    Bytes whole(448);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(SendRaw(a, Buffer(0x3B, 0xEF, 0, 448), 0, whole).rc, 0);
    // Four bytes at offset 52, sent by the other host through the other controller. The remaining
    // 444 bytes must keep what the first host wrote.
    ASSERT_EQ(SendRaw(b, Buffer(0x3B, 0xEF, 52, 4), 0, Bytes{9, 9, 9, 9}).rc, 0);
    Bytes expected = whole;
    std::fill(expected.begin() + 52, expected.begin() + 56, 9);
    EXPECT_EQ(SendRaw(a, Buffer(0x3C, 0xEF, 0, 448), 448).data, expected);
    // A partial read starts at the given offset: bytes 48 to 51 still hold the pattern, and the
    // four written bytes follow.
    EXPECT_EQ(SendRaw(b, Buffer(0x3C, 0xEF, 48, 8), 8).data,
              (Bytes{48, 49, 50, 51, 9, 9, 9, 9}));
    // Past the end of the buffer, and a buffer the array does not have.
    ExpectCheck(SendRaw(a, Buffer(0x3B, 0xEF, 446, 4), 0, Bytes(4, 1)), 0x05, 0x24, 0x00);
    // The array has buffers 0xEE and 0xEF; 0x42 is refused with the same sense as an offset out of
    // range, so the sense alone does not tell the two apart.
    ExpectCheck(SendRaw(a, Buffer(0x3C, 0x42, 0, 4), 4), 0x05, 0x24, 0x00);
    // A count of 2 is shared by the whole array: it is used up by one read through A and one write
    // through B.
    ArmFault(dir, "nobuffer times=2");
    ExpectCheck(SendRaw(a, Buffer(0x3C, 0xEF, 0, 448), 448), 0x05, 0x24, 0x00);
    ExpectCheck(SendRaw(b, Buffer(0x3B, 0xEF, 0, 4), 0, Bytes(4, 0)), 0x05, 0x24, 0x00);
    // The refused writes must not have reached the label, and the fault must have ended with its
    // count.
    EXPECT_EQ(SendRaw(a, Buffer(0x3C, 0xEF, 0, 448), 448).data, expected);
    os::Close(a);
    os::Close(b);

    // Without the label buffer, reads and writes are refused as they were under the nobuffer
    // fault, but for good.
    const std::string none = MakeArray("m2", "controller a; lun 0; array label-buffer=no");
    Attach(none, 0, 2, 2);
    int n = OpenNode("c2t2d0s0");
    ExpectCheck(SendRaw(n, Buffer(0x3C, 0xEF, 0, 448), 448), 0x05, 0x24, 0x00);
    ExpectCheck(SendRaw(n, Buffer(0x3B, 0xEF, 0, 4), 0, Bytes(4, 0)), 0x05, 0x24, 0x00);
    os::Close(n);
}

TEST_F(EmulatedArrayTest, FaultsHitOnlyTheCommandsTheyMatchForTheirCount) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    int a0 = OpenNode("c1t5d0s0"), a1 = OpenNode("c1t5d1s0"), b0 = OpenNode("c2t5d0s0");
    // TEST UNIT READY, which moves no data, so a failure in this test comes from the fault and not
    // from a transfer.
    const Bytes tur{0, 0, 0, 0, 0, 0};

    // All the given conditions must hold for the fault to strike. The two commands that follow
    // miss on the LUN or the controller and must not use up its count of two.
    ArmFault(dir, "check controller=a lun=1 opcode=0 key=0x02 asc=0x04 ascq=0x01 times=2");
    EXPECT_EQ(SendRaw(a0, tur, 0).rc, 0);  // other LUN
    EXPECT_EQ(SendRaw(b0, tur, 0).rc, 0);  // other controller
    ExpectCheck(SendRaw(a1, tur, 0), 0x02, 0x04, 0x01);
    ExpectCheck(SendRaw(a1, tur, 0), 0x02, 0x04, 0x01);
    EXPECT_EQ(SendRaw(a1, tur, 0).rc, 0);

    // A reservation conflict is a SCSI status of its own. It brings no CHECK CONDITION, so only
    // the return code and the status are compared.
    ArmFault(dir, "conflict");
    RawResult conflict = SendRaw(b0, tur, 0);
    EXPECT_EQ(conflict.rc, -1);
    EXPECT_EQ(conflict.status, os::kScsiReservationConflict);
    ArmFault(dir, "nosense");
    // The nosense fault ends the command with BUSY.
    EXPECT_EQ(SendRaw(b0, tur, 0).status, os::kScsiBusy);
    // Sense data given byte by byte replaces the key, asc and ascq settings. Byte 2 is 0x06, byte
    // 12 is 0x29 and byte 13 is 0x01, which gives the 06/29/01 expected below.
    ArmFault(dir, "check sense=70000600000000980000000029010000");
    ExpectCheck(SendRaw(b0, tur, 0), 0x06, 0x29, 0x01);
    // No host has this root, so the fault strikes nothing here and is still armed at the end.
    ArmFault(dir, "check host=/elsewhere");
    EXPECT_EQ(SendRaw(b0, tur, 0).rc, 0);

    // Without a count this fault goes on striking, unlike the others, which strike once. The loop
    // sends three commands to show it.
    ArmFault(dir, "gone controller=b");
    for (int i = 0; i < 3; ++i) {
        RawResult gone = SendRaw(b0, tur, 0);
        EXPECT_EQ(gone.rc, -1);
        // The request did not get as far as the controller, so there is an error number but no
        // SCSI status. Callers must not take status 0 for success here; the return code decides.
        EXPECT_EQ(gone.err, EIO);
        EXPECT_EQ(gone.status, 0);
    }
    EXPECT_EQ(SendRaw(a0, tur, 0).rc, 0);
    EXPECT_EQ(Model(dir).faults.size(), 2u);  // the host fault and "gone" stay armed
    for (int fd : {a0, a1, b0}) os::Close(fd);
}

// Covers three things in turn: error numbers that a fault gives to an open, exclusive and shared
// opens within one process, and the same exclusion between two processes.
TEST_F(EmulatedArrayTest, OpensFailOnDemandAndKeepTheHostsExclusiveSemantics) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    struct Case {
        const char* name;
        const char* fault;
        int err;
    };
    const Case cases[] = {
        {"missing", "open errno=ENOENT", ENOENT},   {"no device", "open errno=ENXIO", ENXIO},
        {"read-only", "open errno=EROFS", EROFS},   {"busy", "open errno=EBUSY", EBUSY},
        {"other", "open errno=EIO", EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArmFault(dir, c.fault);
        // Cleared first, so that an error number left by an earlier row cannot satisfy the
        // comparison.
        errno = 0;
        EXPECT_EQ(OpenNode("c1t5d0s0"), -1);
        EXPECT_EQ(errno, c.err);
    }

    // Within one process: shared opens coexist; an exclusive one needs the slice to be closed.
    int s1 = OpenNode("c1t5d0s0"), s2 = OpenNode("c1t5d0s0");
    ASSERT_GE(s1, 0);
    ASSERT_GE(s2, 0);
    errno = 0;
    // The exclusive open has to fail while either of the two shared handles is open; both are
    // closed before it is tried again.
    EXPECT_EQ(OpenNode("c1t5d0s0", O_RDWR | O_NDELAY | O_EXCL), -1);
    EXPECT_EQ(errno, EBUSY);
    int other = OpenNode("c1t5d0s1", O_RDWR | O_NDELAY | O_EXCL);  // another slice is free
    EXPECT_GE(other, 0);
    os::Close(s1);
    os::Close(s2);
    int x = OpenNode("c1t5d0s0", O_RDWR | O_NDELAY | O_EXCL);
    ASSERT_GE(x, 0);
    // The exclusion works in the other direction too: a shared open fails while the exclusive
    // handle exists.
    EXPECT_EQ(OpenNode("c1t5d0s0"), -1);
    // Attaching the controller again at its place leaves its nodes as they are: still busy.
    Attach(dir, 0, 1, 5);
    errno = 0;
    EXPECT_EQ(OpenNode("c1t5d0s0"), -1);
    EXPECT_EQ(errno, EBUSY);
    os::Close(x);
    os::Close(other);

    // Across processes: a child holds the slice exclusively until it ends.
    int ready[2], done[2];
    // Two pipes keep the processes in step. Through `ready` the child reports whether it got the
    // slice, and through `done` the parent tells it that it may end.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    // The child reports through the pipe and leaves with _exit, so it does not run on into the
    // rest of the test or the test program's own clean-up.
    if (child == 0) {
        int fd = OpenNode("c1t5d0s0", O_RDWR | O_NDELAY | O_EXCL);
        char c = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
        // Blocks until the parent has tried its open. Without it the child could end first and
        // free the slice.
        [[maybe_unused]] ssize_t r = ::read(done[0], &c, 1);
        ::_exit(0);
    }
    char answer = 0;
    // Waiting for the answer makes sure that the child holds the slice before the parent tries to
    // open it.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    errno = 0;
    EXPECT_EQ(OpenNode("c1t5d0s0"), -1);
    EXPECT_EQ(errno, EBUSY);
    [[maybe_unused]] ssize_t w = ::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child ended without closing its handle. The slice must be free all the same once waitpid
    // has returned, because the hold goes with the process.
    int after = OpenNode("c1t5d0s0", O_RDWR | O_NDELAY | O_EXCL);
    EXPECT_GE(after, 0);
    os::Close(after);
    // The pipe ends are plain descriptors of the system and not array nodes, so they are closed
    // with ::close and not through os::Close.
    for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
}

// Sends one good command, one refused command and one write, then compares the three records with
// what was sent and how it ended.
TEST_F(EmulatedArrayTest, TheRequestLogRecordsWhatWasSentAndHowItEnded) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 1, 2, 6);
    int fd = OpenNode("c2t6d1s0");
    ASSERT_GE(fd, 0);
    SendRaw(fd, Inquiry(1, 0xC0, 160), 160);
    SendRaw(fd, Inquiry(1, 0xC9, 64), 64);
    SendRaw(fd, Buffer(0x3B, 0xEF, 8, 4), 0, Bytes(4, 1));
    os::Close(fd);
    auto log = standin::ReadRequestLog(dir);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].node, "c2t6d1s0");
    // The log has the resolved path of the host root, so the expected value must be resolved too,
    // or a symbolic link in the temporary directory would make them differ.
    EXPECT_EQ(log[0].host, std::filesystem::canonical(root_).string());
    EXPECT_EQ(log[0].controller, 1);
    EXPECT_EQ(log[0].lun, 1);
    // The CDB is logged byte for byte, with 160 as its allocation length.
    EXPECT_EQ(log[0].cdb, (Bytes{0x12, 1, 0xC0, 0, 160, 0}));
    EXPECT_EQ(log[0].flags, 0x10009u);
    EXPECT_EQ(log[0].timeout, 40u);
    EXPECT_EQ(log[0].direction, "in");
    EXPECT_EQ(log[0].outcome, "ok");
    EXPECT_EQ(log[0].transferred, 160u);
    EXPECT_EQ(log[1].outcome, "check");
    EXPECT_EQ(log[1].key, 5);
    EXPECT_EQ(log[1].asc, 0x24);
    EXPECT_EQ(log[2].direction, "out");
    EXPECT_EQ(log[2].length, 4u);
    // Refused commands take a sequence number as well, so the third record is two after the first.
    EXPECT_EQ(log[2].sequence, log[0].sequence + 2);
}

// Four processes send 25 rounds of three commands through both controllers at once. Afterwards the
// labels, the sequence number and the log must all account for the same 300 commands.
TEST_F(EmulatedArrayTest, CommandsOfManyProcessesAreCarriedOutOneAtATime) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    // Each process moves a LUN back and forth and writes its own label word; no update is lost.
    constexpr int kProcesses = 4, kRounds = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Test macros would report to the child's copy of the program alone, so the child tells
        // its result by exit code: 1 for the label write, 2 for the page read and 3 for the
        // ownership change.
        pid_t child = ::fork();
        if (child == 0) {
            // Even processes go through A and odd ones through B, so LUN 1 is pulled from one side
            // to the other while they run.
            int fd = OpenNode(p % 2 ? "c2t5d0s0" : "c1t5d0s0");
            for (int i = 0; i < kRounds; ++i) {
                // The last byte counts the rounds from 1, so the word left at the end must hold
                // the process number and 25.
                Bytes word{static_cast<std::uint8_t>(p), 0, 0, static_cast<std::uint8_t>(i + 1)};
                // The words lie side by side at offsets 100, 104, 108 and 112. If two commands
                // overlapped in loading and storing the state, a neighbour's word would fall back
                // to an older round.
                if (SendRaw(fd, Buffer(0x3B, 0xEF, 100 + 4 * p, 4), 0, word).rc != 0) ::_exit(1);
                RawResult page = SendRaw(fd, ModeSense(0x2C, 114), 114);
                if (page.rc != 0) ::_exit(2);
                page.data[0] = page.data[1] = 0;
                page.data[8] &= 0x3F;
                // The entry of LUN 1, at 48 + 1. The page is read afresh in each round because the
                // other processes may have moved the LUN since.
                page.data[48 + 1] = 0x81;
                if (SendRaw(fd, ModeSelect(114), 0, page.data).rc != 0) ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t c : children) {
        int status = 0;
        ::waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    standin::ArrayModel m = Model(dir);
    for (int p = 0; p < kProcesses; ++p) {
        EXPECT_EQ(m.label[100 + 4 * p], p);
        EXPECT_EQ(m.label[103 + 4 * p], kRounds);
    }
    // 4 processes * 25 rounds * 3 commands = 300. A smaller sequence number would mean that two
    // commands had been given the same one.
    EXPECT_EQ(m.sequence, static_cast<std::uint64_t>(kProcesses * kRounds * 3));
    EXPECT_EQ(standin::ReadRequestLog(dir).size(), m.sequence);
}

TEST_F(EmulatedArrayTest, TheStateIsRewrittenOnlyWhenChangedAndEveryChangeIsSeenAtOnce) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    int fd = OpenNode("c1t5d0s0");
    ASSERT_GE(fd, 0);
    // Inode and modification time together identify one writing of the file: a state put in place
    // as a new file changes the first, and one written over the old file changes the second.
    auto stateFile = [&] {
        struct stat st {};
        EXPECT_EQ(::stat((dir + "/state").c_str(), &st), 0);
        return std::make_pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL);
    };
    const auto created = stateFile();
    ASSERT_EQ(SendRaw(fd, Inquiry(1, 0xC0, 160), 160).rc, 0);
    ASSERT_EQ(Ownership(fd, 0), 1);
    // Neither of the two commands before changed the model, so the state file must be the very
    // same one.
    EXPECT_EQ(stateFile(), created);
    // The sequence number still counts those two commands, although the state file was not written
    // for them.
    EXPECT_EQ(Model(dir).sequence, 2u);

    // Another process moves LUN 0 back and forth; each move is a state of the same length,
    // written within the same clock tick, and the next command here sees it.
    for (int owner : {1, 0, 1, 0, 1}) {
        SCOPED_TRACE(owner);
        pid_t child = ::fork();
        if (child == 0) {
            // Changes the array through a transaction and not through a command, so the owner
            // moves without a log record or a new sequence number.
            standin::ArrayTransaction t(dir);
            t.Model().luns[0].owner = owner;
            ::_exit(t.Ok() && t.Commit() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Seen through A: owner 1 is B, which reads as 2, and owner 0 is A itself, which reads as
        // 1. A copy kept in this process from the last command would still show the old owner.
        EXPECT_EQ(Ownership(fd, 0), owner == 1 ? 2 : 1);
    }
    const auto moved = stateFile();
    EXPECT_NE(moved, created);
    ASSERT_EQ(SendRaw(fd, Buffer(0x3B, 0xEF, 0, 4), 0, Bytes{1, 2, 3, 4}).rc, 0);
    // A label write changes the model, so this command has to write the state again.
    EXPECT_NE(stateFile(), moved);
    EXPECT_EQ(Model(dir).label[3], 4);
    // Two commands at the start, five ownership reads in the loop and one label write make 8. The
    // child's five transactions are not among them.
    EXPECT_EQ(Model(dir).sequence, 8u);
    EXPECT_EQ(standin::ReadRequestLog(dir).back().sequence, 8u);
    os::Close(fd);
}

// ---- Every split-out page, from the array's state ----------------------------------------------

// The pages of an all-pages reply by page code.
std::map<int, Bytes> PagesOf(const Bytes& reply) {
    // The walk is the one the fault test uses, but the bytes are kept. The key has the PS bit
    // removed, while the stored page still has it in byte 0.
    std::map<int, Bytes> pages;
    const size_t end = std::min<size_t>(reply.size(), (reply[0] << 8 | reply[1]) + 2);
    for (size_t at = 8; at + 2 <= end; at += reply[at + 1] + 2)
        pages[reply[at] & 0x3F] = Bytes(reply.begin() + at, reply.begin() + at + reply[at + 1] + 2);
    return pages;
}

// Reads all pages through two LUNs and both controllers, compares them with each other and with
// the default array, then changes the model and looks for each change in its page.
TEST_F(EmulatedArrayTest, TheAllPagesReplyCarriesEveryPageAtItsTrueLengthFromTheState) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 0, 1, 5);
    Attach(dir, 1, 2, 5);
    auto read = [&](const char* node) {
        int fd = OpenNode(node);
        EXPECT_GE(fd, 0);
        RawResult r = SendRaw(fd, ModeSense(0x3F, 4096), 4096);
        EXPECT_EQ(r.rc, 0);
        os::Close(fd);
        return PagesOf(r.data);
    };
    // The three replies differ in one thing at a time: a0 and a2 in the LUN, a0 and b0 in the
    // controller.
    auto a0 = read("c1t5d0s0"), a2 = read("c1t5d2s0"), b0 = read("c2t5d0s0");
    // The lengths include the two bytes of page header. Page 0x2C has 106 bytes, which with the 8
    // bytes of mode header gives the 114 that other tests ask for.
    const std::map<int, size_t> lengths = {{0x08, 12},  {0x2A, 242}, {0x2B, 132}, {0x2C, 106},
                                           {0x2D, 9},   {0x2E, 64},  {0x3A, 256}};
    for (const auto& [code, length] : lengths) {
        SCOPED_TRACE(code);
        ASSERT_EQ(a0.count(code), 1u);
        EXPECT_EQ(a0[code].size(), length);
    }
    // Controller-wide pages read the same through every LUN of a controller; LUN pages the same
    // through both controllers, and differ from LUN to LUN.
    for (int code : {0x2A, 0x2C, 0x2D, 0x3A}) EXPECT_EQ(a0[code], a2[code]) << code;
    for (int code : {0x08, 0x2B, 0x2E}) EXPECT_EQ(a0[code], b0[code]) << code;
    EXPECT_NE(a0[0x2B], a2[0x2B]);
    // The ownership entries are relative to the controller that answers, so this page must differ
    // between A and B.
    EXPECT_NE(a0[0x2C], b0[0x2C]);

    // What the default array holds: LUN 0 is RAID 5 over 1:0, 2:0, 1:1, 2 GB of 512-byte blocks.
    const Bytes& lun0 = a0[0x2B];
    // 0x80 is the PS bit, which has to be cleared before the page is sent back with MODE SELECT.
    EXPECT_EQ(lun0[0], 0x80 | 0x2B);
    EXPECT_EQ(lun0[3], 5);
    EXPECT_EQ(Bytes(lun0.begin() + 5, lun0.begin() + 9), (Bytes{0, 0, 2, 0}));
    // The size in blocks: 0x400000 is 4194304, and times 512 that is 2 GB. The four bytes before
    // it that are compared above hold the block size, 0x200.
    EXPECT_EQ(Bytes(lun0.begin() + 11, lun0.begin() + 15), (Bytes{0, 0x40, 0, 0}));
    // The drive list starts at byte 68 with one byte per drive, channel in the high four bits;
    // 0x11 is drive 1:1. A zero byte follows the last drive.
    EXPECT_EQ(Bytes(lun0.begin() + 68, lun0.begin() + 72), (Bytes{0x10, 0x20, 0x11, 0}));
    // The drive map has a row of 15 bytes for each id, with channel 1 at its start: drive 1:3 is
    // at 2 + 15 * 3 = 47.
    EXPECT_EQ(a0[0x2A][2 + 15 * 0 + 0], 0x00);  // drive 1:0
    EXPECT_EQ(a0[0x2A][2 + 15 * 3 + 0], 0x01);  // no drive at 1:3
    EXPECT_EQ(Bytes(a0[0x3A].begin() + 15, a0[0x3A].begin() + 19), (Bytes{1, 0x22, 0, 0}));
    EXPECT_EQ(Bytes(a0[0x2D].begin() + 3, a0[0x2D].end()), (Bytes{0x10, 0x10, 0x20, 0x20, 0x40, 0x30}));
    EXPECT_EQ(a0[0x08][2] & 0x04, 0x04);

    // A changed state shows in every later reply.
    {
        // The transaction stands in a block of its own so that it has ended before the next
        // command goes to the array.
        standin::ArrayTransaction t(dir);
        ASSERT_TRUE(t.Ok());
        standin::ArrayModel& m = t.Model();
        m.drives[1].state = 0x13;  // drive 1:1 failed
        m.spares[0].inUse = true;
        m.spares[0].replacing = {1, 1};
        m.luns[0].writeCache = false;
        m.luns[0].state = 0x41;
        // A progress of 50 percent is reported in blocks. Half of 0x400000 is 0x200000, which
        // gives the bytes 0, 0x20, 0, 0 checked below.
        m.luns[0].progress = 50;
        m.components.push_back({standin::kComponentUps, 1, -1});
        // Index 5 is the sixth component of the default array. Its byte on page 0x2D is at 3 + 5 =
        // 8.
        m.components[5].status = 2;  // controller A's battery
        ASSERT_TRUE(t.Commit());
    }
    auto after = read("c2t5d0s0");
    EXPECT_EQ(after[0x2A][2 + 15 * 1 + 0], 0x13);
    EXPECT_EQ(Bytes(after[0x3A].begin() + 15, after[0x3A].begin() + 20),
              (Bytes{1, 0x22, 1, 0x11, 0}));
    // The cache bit was cleared in the model and not by a command, and it shows through B although
    // the first replies came mostly through A.
    EXPECT_EQ(after[0x08][2] & 0x04, 0);
    EXPECT_EQ(after[0x2B][2], 0x41);
    EXPECT_EQ(Bytes(after[0x2B].begin() + 26, after[0x2B].begin() + 30), (Bytes{0, 0x20, 0, 0}));
    // Through B: B's battery, and a power backup last, so a pad follows it.
    EXPECT_EQ(Bytes(after[0x2D].begin() + 3, after[0x2D].end()),
              (Bytes{0x10, 0x10, 0x20, 0x20, 0x40, 0x30, 0x01, 0x00}));
    // The low four bits are the component's status, so 0x30 becomes 0x32. B's reply above kept
    // 0x30 because a controller shows its own battery on this page.
    EXPECT_EQ(read("c1t5d0s0")[0x2D][8], 0x32);

    // A LUN number without a unit has no LUN pages.
    Attach(dir, 0, 1, 5, "", {7});
    // The node for LUN 7 was made without a LUN behind it. Pages about the controller still come,
    // and those about a LUN are left out.
    auto none = read("c1t5d7s0");
    EXPECT_EQ(none.count(0x2B), 0u);
    EXPECT_EQ(none.count(0x2C), 1u);
}

TEST_F(EmulatedArrayTest, CacheAndMirrorSettingsChangeByModeSelect) {
    const std::string dir = MakeArray("m1");
    Attach(dir, 1, 2, 5);
    int fd = OpenNode("c2t5d2s0");
    ASSERT_GE(fd, 0);
    for (int page : {0x08, 0x2E}) {
        SCOPED_TRACE(page);
        // The mode header of 8 bytes and the page: 8 + 12 for 0x08, 8 + 64 for 0x2E.
        const int length = page == 0x08 ? 20 : 72;
        RawResult r = SendRaw(fd, ModeSense(page, length), length);
        ASSERT_EQ(r.rc, 0);
        Bytes select = r.data;
        select[0] = select[1] = 0;
        select[8] &= 0x3F;
        // Byte 10 is byte 2 of the page. Flipping 0x04 on page 0x08 switches the write cache;
        // flipping 0x05 on page 0x2E switches two settings at once, mirroring and caching without
        // a battery.
        select[10] ^= page == 0x08 ? 0x04 : 0x05;
        EXPECT_EQ(SendRaw(fd, ModeSelect(length), 0, select).rc, 0);
        EXPECT_EQ(SendRaw(fd, ModeSense(page, length), length).data[10], select[10]);
    }
    // Reading the page back shows that the array repeats what it was sent. The model shows that
    // the bits reached the right settings of LUN 2.
    const standin::LunModel lun = Model(dir).luns[2];
    EXPECT_FALSE(lun.writeCache);
    EXPECT_FALSE(lun.cacheMirror);
    EXPECT_TRUE(lun.cacheWithoutBattery);
    os::Close(fd);
}

// ---- Drives behind the controllers -----------------------------------------------------------

Bytes SetPassThrough(int channel, int id, int direction, int length) {
    // Names the drive, the direction and the length of the command that is to follow. The rows
    // below use direction 3 for data coming in and 1 for no data.
    return {0x14, static_cast<std::uint8_t>(direction),
            static_cast<std::uint8_t>(channel << 4 | id), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 0};
}

// A drive command wrapped for the controller: the drive byte, then the drive's CDB.
Bytes Wrapped(int channel, int id, const Bytes& cdb) {
    // The wrapped command is 12 bytes long, which leaves ten for the drive's CDB. A shorter one is
    // followed by zeros and a longer one is cut. Drive 2:3 has the drive byte 0x23.
    Bytes w(12, 0);
    w[0] = 0xBE;
    w[1] = static_cast<std::uint8_t>(channel << 4 | id);
    std::copy(cdb.begin(), cdb.begin() + std::min<size_t>(cdb.size(), 10), w.begin() + 2);
    return w;
}

// Sends the same drive commands in both ways, armed by SET PASS THROUGH and wrapped in 0xBE, and
// expects the same answers. The drives described here include a failed one and one that does not
// respond.
TEST_F(EmulatedArrayTest, DrivesAnswerByBothRoads) {
    const std::string dir = MakeArray(
        "m1", "controller a; controller b; drive 1:0 vendor=IBM serial=IBMSN00001 id=K7Q2;"
              "drive 2:3 vendor=DEC product=RZ29B blocks=4096; drive 1:4 state=0x01;"
              "drive 1:5 state=failed; lun 0");
    Attach(dir, 0, 1, 5);
    int fd = OpenNode("c1t5d0s0");
    ASSERT_GE(fd, 0);
    const Bytes inquiry = Inquiry(0, 0, 112);
    // By SET PASS THROUGH: the next command on the handle, once.
    ASSERT_EQ(SendRaw(fd, SetPassThrough(1, 0, 3, 112), 0).rc, 0);
    RawResult byArm = SendRaw(fd, inquiry, 112);
    ASSERT_EQ(byArm.rc, 0);
    EXPECT_EQ(byArm.data.size(), 112u);
    // The drive's own additional length: 112 - 5 = 107.
    EXPECT_EQ(byArm.data[4], 107);
    EXPECT_EQ(Text(byArm.data, 8, 8), "IBM     ");
    EXPECT_EQ(Text(byArm.data, 36, 10), "IBMSN00001");
    // The arming was used up by the command before it, so the same CDB now gets the controller's
    // own answer.
    EXPECT_EQ(Text(SendRaw(fd, inquiry, 112).data, 8, 7), "STANDIN");  // the controller again
    // By the wrapper: the same answer.
    RawResult byWrap = SendRaw(fd, Wrapped(1, 0, inquiry), 112);
    ASSERT_EQ(byWrap.rc, 0);
    // A caller can change from one way to the other without handling the data differently.
    EXPECT_EQ(byWrap.data, byArm.data);

    // A nonzero `asc` makes a row a refusal. Rows with zero there must succeed, and an empty
    // `expect` then compares no data, as for a verify.
    struct Case {
        const char* name;
        int channel, id;
        Bytes cdb;
        size_t length;
        int direction;
        Bytes expect;       // leading bytes of the answer; empty: refused
        int asc = 0;        // of a refusal
        int key = 0x05;     // of a refusal: ILLEGAL REQUEST unless given
    };
    // Drive 2:3 has 4096 blocks, so its capacity reply names the last one, 4095 or 0x0FFF, and
    // blocks of 0x200 bytes. The verify of two blocks from 4095 reaches one past the end and is
    // refused with 0x21.
    const Case cases[] = {
        {"serial number page", 1, 0, Inquiry(1, 0x80, 36), 36, 3,
         {0x00, 0x80, 0x00, 20, 'I', 'B', 'M'}},
        {"identifier page", 1, 0, Inquiry(1, 0xC1, 36), 36, 3, {0x00, 0xC1, 0x00, 16, 'K', '7'}},
        {"no identifier page", 2, 3, Inquiry(1, 0xC1, 36), 36, 3, {}, 0x24},
        {"serial two bytes on", 2, 3, Inquiry(0, 0, 112), 112, 3, {}},
        {"capacity", 2, 3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 3,
         {0, 0, 0x0F, 0xFF, 0, 0, 2, 0}},
        {"verify", 1, 0, {0x2F, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0}, 0, 1, {}},
        {"verify past the end", 2, 3, {0x2F, 0, 0, 0, 0x0F, 0xFF, 0, 0, 2, 0}, 0, 1, {}, 0x21},
        {"a failed drive still answers", 1, 5, Inquiry(1, 0x80, 36), 36, 3, {0x00, 0x80}},
        {"a failed drive verifies nothing", 1, 5, {0x2F, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0}, 0, 1,
         {}, 0x44, 0x04},
        {"mode sense", 1, 0, ModeSense(0x08, 28), 28, 3, {0, 26, 0, 0, 0, 0, 0, 0, 0x88, 18, 4}},
        {"unknown command", 1, 0, {0x1B, 0, 0, 0, 1, 0}, 0, 1, {}, 0x20},
        {"empty slot", 3, 3, inquiry, 112, 3, {}, 0x25},
        {"drive that does not answer", 1, 4, inquiry, 112, 3, {}, 0x25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool wrapped : {false, true}) {
            SCOPED_TRACE(wrapped ? "wrapped" : "armed");
            if (!wrapped) {
                // The arming must state the same direction and length as the command sent right
                // after it on this handle.
                const Bytes arm = SetPassThrough(c.channel, c.id, c.direction,
                                                 static_cast<int>(c.length));
                ASSERT_EQ(SendRaw(fd, arm, 0).rc, 0);
            }
            RawResult r = SendRaw(fd, wrapped ? Wrapped(c.channel, c.id, c.cdb) : c.cdb, c.length);
            if (c.asc != 0) {
                ExpectCheck(r, c.key, c.asc, 0x00);
                // A refused command has no data to compare. It has also used up its arming, so the
                // next pass starts clean.
                continue;
            }
            ASSERT_EQ(r.rc, 0);
            ASSERT_GE(r.data.size(), c.expect.size());
            EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + c.expect.size()), c.expect);
            if (std::string(c.name) == "serial two bytes on") {
                EXPECT_EQ(Text(r.data, 8, 3), "DEC");
                // This drive's serial number starts at byte 38, where the drive at 1:0 has it at
                // 36. Code that reads a serial number from a drive has to allow for both.
                EXPECT_EQ(r.data[38], 'S');
            }
        }
    }

    // The arming states a direction the command must keep; a drive on channel 0 cannot be armed;
    // closing the handle drops an arming.
    ASSERT_EQ(SendRaw(fd, SetPassThrough(1, 0, 1, 0), 0).rc, 0);
    // The drive was armed for a command without data, and INQUIRY brings data in. The mismatch
    // ends as 0B/4B and not as an illegal request.
    ExpectCheck(SendRaw(fd, inquiry, 112), 0x0B, 0x4B, 0x00);
    ExpectCheck(SendRaw(fd, SetPassThrough(0, 1, 3, 112), 0), 0x05, 0x24, 0x00);
    ASSERT_EQ(SendRaw(fd, SetPassThrough(1, 0, 3, 112), 0).rc, 0);
    // The arming belongs to the handle. On the handle opened next, the same INQUIRY goes to the
    // controller.
    os::Close(fd);
    fd = OpenNode("c1t5d0s0");
    EXPECT_EQ(Text(SendRaw(fd, inquiry, 112).data, 8, 7), "STANDIN");
    os::Close(fd);

    // The log names the drive of every drive command.
    auto log = standin::ReadRequestLog(dir);
    // The first four records are the arming, the armed INQUIRY, the INQUIRY answered by the
    // controller, and the wrapped one. The arming itself is a command to the controller, so its
    // drive is empty.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].drive, "");
    EXPECT_EQ(log[1].drive, "1:0");
    EXPECT_EQ(log[2].drive, "");
    EXPECT_EQ(log[3].drive, "1:0");
    // The log keeps the 12 bytes that were sent, not the 6-byte INQUIRY inside them.
    EXPECT_EQ(log[3].cdb.size(), 12u);
    EXPECT_NE(standin::DescribeRequest(log[3]).find("to drive 1:0"), std::string::npos);
}

}  // namespace

// ---- Timed modifications of a drive group ----------------------------------------------------

TEST_F(EmulatedArrayTest, AGroupModificationRunsOnTheHostsClockAndLeavesTheGroupChanged) {
    // Starts from a description in which the modification is already under way, moves the clock by
    // half its time twice, and reads the LUN page, the drive-group page and at last the model.
    struct Case {
        const char* name;
        const char* change;  // what the group becomes
        int kind;
    };
    // The kind is the number the LUN page reports. It also gives the rows separate array names and
    // targets: 2, 3 and 4 become t6, t7 and t8.
    const Case cases[] = {
        {"expansion", "modifying=expansion to-drives=1:0,2:0,1:1,1:2", 2},
        {"migration", "modifying=migration to-raid=0", 3},
        {"segment size", "modifying=segment-size to-lun=1 to-segment=256", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start is the host's present time, so that the modification of 100 seconds has just
        // begun at the first read.
        const std::string started = std::to_string(os::Time());
        const std::string dir = MakeArray(
            std::string("m-") + std::to_string(c.kind),
            "controller a; controller b; drives 1-2:0-2; group 1 raid=5 drives=1:0,2:0,1:1 "
            "modify-seconds=100 started=" + started + " " + c.change +
                "; lun 0 group=1 size=1GB; lun 1 group=1 size=1GB; lun 2 size=1GB");
        Attach(dir, 0, 1, 4 + c.kind);
        const std::string prefix = "c1t" + std::to_string(4 + c.kind) + "d";
        int fd0 = OpenNode(prefix + "0s0"), fd1 = OpenNode(prefix + "1s0");
        ASSERT_GE(fd0, 0);
        ASSERT_GE(fd1, 0);
        auto lunPage = [&](int fd) { return SendRaw(fd, ModeSense(0x2B, 140), 140).data; };
        // Asks for the drive-group page 0x91 with RECEIVE DIAGNOSTIC. The first descriptor starts
        // at byte 12 and has its operation at byte 18, hence the test for more than 30 bytes. A
        // short reply gives -1, whose low five bits are 31, so neither comparison below can pass
        // by it.
        auto groupOperation = [&] {
            RawResult r = SendRaw(fd0, {0x1C, 0x01, 0x91, 0xFF, 0xFF, 0}, 65535);
            return r.data.size() > 30 ? r.data[12 + 18] : -1;
        };

        // Both LUNs of the group read "modifying" with the kind and the first steps.
        Bytes p = lunPage(fd1);
        ASSERT_EQ(p.size(), 140u);
        EXPECT_EQ(p[8 + 2], 0x60);
        // Bit 7 says that a modification is running and the bits below it name its kind: 0xA0 for
        // an expansion, 0xB0 for a migration, 0xC0 for a segment size change.
        EXPECT_EQ(p[8 + 34] & 0xF0, 0x80 | c.kind << 4);
        // The step may have moved on slightly, as some time can pass between taking `started` and
        // this read.
        EXPECT_LE(p[8 + 34] & 0x0F, 2);
        EXPECT_EQ(lunPage(fd0)[8 + 2], 0x60);
        // The operation is in the low five bits: 1 while the group is being modified, 0 once that
        // is over.
        EXPECT_EQ(groupOperation() & 0x1F, 1);

        // Halfway: step 6 means 50 percent.
        os::Sleep(50);
        p = lunPage(fd0);
        // The progress is worked out from the clock when the page is read; nothing but the passing
        // of time happened since the last read.
        EXPECT_EQ(p[8 + 34] & 0x0F, 6);
        EXPECT_EQ(p[8 + 2], 0x60);

        // Done: the LUNs are optimal and the group is what the modification made it.
        os::Sleep(50);
        p = lunPage(fd1);
        EXPECT_EQ(p[8 + 2], 0x00);
        EXPECT_EQ(p[8 + 34], 0x00);
        EXPECT_EQ(groupOperation() & 0x1F, 0);
        const standin::ArrayModel m = Model(dir);
        // No command finished the modification. The reads after its end must have settled it in
        // the stored state, leaving the group's modification as in a group that had none.
        EXPECT_EQ(m.groups[0].modification, standin::ModificationModel{});
        if (c.kind == 2) {
            // The fourth entry of the drive list, at 68 + 3 of the page. A LUN of an expanded
            // group lies on the added drive as well.
            EXPECT_EQ(p[8 + 68 + 3], 0x12);  // the added drive 1:2 in the LUN's drive list
            EXPECT_EQ(m.groups[0].drives.size(), 4u);
        }
        if (c.kind == 3) {
            // Byte 3 of the LUN page is the RAID level, which the migration took from 5 to 0.
            EXPECT_EQ(p[8 + 3], 0);
        }
        // A segment size change is for one LUN. LUN 1 gets 256 blocks, while LUN 0 of the same
        // group keeps its 128 in all the rows.
        EXPECT_EQ(m.luns[1].segmentBlocks, c.kind == 4 ? 256u : 128u);
        EXPECT_EQ(m.luns[0].segmentBlocks, 128u);
        os::Close(fd0);
        os::Close(fd1);
    }
}
