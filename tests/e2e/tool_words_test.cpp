// The words the stand-in tool takes: a module named in exactly the form its command shows, an
// option given once, a host name that a host can bear, and a LUN named once; a wrong usage exits
// with 2 before the library is asked, with one line that carries one prefix.
#include "tests/support/array_support.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::ProgramResult;

// A usage error: exit 2, nothing on standard output, one line of `says`, and no command reached
// the array (the library never saw the words).
#define EXPECT_USAGE_ERROR(result, says)                                                        \
    do {                                                                                        \
        EXPECT_EQ((result).exitStatus, 2) << (result).out;                                      \
        EXPECT_EQ((result).err, std::string(says) + " (see standin --help)\n");                 \
        EXPECT_EQ((result).out, "");                                                            \
        EXPECT_TRUE(standin::ReadRequestLog(dir_).empty());                                     \
    } while (0)

class ToolWordsTest : public testsupport::DefaultModuleTest {
protected:
    void SetUp() override {
        DefaultModuleTest::SetUp();
        WriteFile("/tmp/ap_3020007", "firmware");
    }
    // The text with each "@" replaced by the module's name.
    std::string With(std::string text) const {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, module_);
        return text;
    }
    std::vector<std::string> With(std::vector<std::string> words) const {
        for (auto& w : words) w = With(w);
        return words;
    }
    static std::string Line(const std::vector<std::string>& words) {
        std::string line;
        for (const auto& w : words) line += w + " ";
        return line;
    }
    // A command that is a wrong usage, and the line it says ("@": the module's name).
    struct UsageCase {
        std::vector<std::string> words;
        std::string says;
    };
    void ExpectUsageErrors(const std::vector<UsageCase>& cases) {
        for (const UsageCase& c : cases) {
            const std::vector<std::string> words = With(c.words);
            SCOPED_TRACE(Line(words));
            standin::ClearRequestLog(dir_);
            EXPECT_USAGE_ERROR(Tool(words), With(c.says));
        }
    }
};

TEST_F(ToolWordsTest, EachCommandTakesExactlyTheModuleWordItsUsageShows) {
    struct Case {
        std::vector<std::string> words;  // "@": the module's name
        int exitStatus;
        std::string says;  // the error line's text after "standin: ", or what the output holds
    };
    const char* const kModule =
        "is not a module name: 1 to 31 bytes without \".\", \":\" or \"%\", such as m1";
    const char* const kController =
        "is not a controller: name one as MODULE.a or MODULE.b, such as m1.a";
    const char* const kLun = "is not a LUN: name one as MODULE:LUN with LUN 0 to 63, such as m1:0";
    const char* const kDrive =
        "is not a drive: name one as MODULE%LOCATION (LOCATION the SCSI id 0 to 15 times 16 plus "
        "the channel 1 to 15) or MODULE%CHANNEL:ID, such as m1%17 or m1%1:1";
    // A name is counted in bytes: fifteen letters of two bytes each are 30.
    std::string thirtyBytes;
    for (int i = 0; i < 15; ++i) thirtyBytes += "\xC3\xA9";
    const Case cases[] = {
        // A suffix where the command takes a plain module.
        {{"nvsram", root_, "@.b"}, 2, kModule},
        {{"module", root_, "@:3"}, 2, kModule},
        {{"download", root_, "@.b", "/tmp/ap_3020007"}, 2, kModule},
        {{"accept", root_, "@.a", "/tmp/ap_3020007"}, 2, kModule},
        {{"reset", root_, "@%17"}, 2, kModule},
        {{"lun", "delete", root_, "@:0", "0"}, 2, kModule},
        {{"lun", "tune", root_, "@.b", "0", "--rate", "1"}, 2, kModule},
        {{"group", root_, "@:1"}, 2, kModule},
        {{"pair", root_, "@.a", "show"}, 2, kModule},
        {{"identify", root_, "@.b", "module", "--seconds", "1"}, 2, kModule},
        {{"health", root_, "@."}, 2, kModule},
        {{"plan", root_, "@%1"}, 2, kModule},
        // Controllers: .a or .b, once.
        {{"controller", root_, "@.a.b"}, 2, kController},
        {{"controller", root_, "@.c"}, 2, kController},
        {{"controller", root_, "@.A"}, 2, kController},
        {{"controller", root_, "@"}, 2, kController},
        {{"controller", root_, "@:0"}, 2, kController},
        {{"controller", root_, ".a"}, 2, kController},
        {{"quiesce", root_, "@.b.a"}, 2, kController},
        {{"quiesce", root_, "@", "on"}, 2, kController},
        // LUNs: one decimal number from 0 to 63.
        {{"lun", root_, "@:0:1"}, 2, kLun},
        {{"lun", root_, "@:"}, 2, kLun},
        {{"lun", root_, "@:64"}, 2, kLun},
        {{"lun", root_, "@:-1"}, 2, kLun},
        {{"lun", root_, "@:0x1"}, 2, kLun},
        {{"lun", root_, "@"}, 2, kLun},
        {{"lun", root_, "@.a:0"}, 2, kLun},
        // Drives: a location with a channel from 1 to 15 and a SCSI id from 0 to 15.
        {{"drive", root_, "@%16"}, 2, kDrive},
        {{"drive", root_, "@%256"}, 2, kDrive},
        {{"drive", root_, "@%1:16"}, 2, kDrive},
        {{"drive", root_, "@%0:1"}, 2, kDrive},
        {{"drive", root_, "@%16:0"}, 2, kDrive},
        {{"drive", root_, "@%1:1:1"}, 2, kDrive},
        {{"drive", root_, "@%"}, 2, kDrive},
        {{"drive", root_, "@%1:"}, 2, kDrive},
        {{"drive", root_, "@%:1"}, 2, kDrive},
        {{"drive", root_, "@%0x11"}, 2, kDrive},
        {{"drive", root_, "@%0x1:0"}, 2, kDrive},
        {{"drive", root_, "@"}, 2, kDrive},
        {{"identify", root_, "@%1:1%1", "on"}, 2, kDrive},
        // Malformed whether or not the module exists.
        {{"controller", root_, "nosuch.a.b"}, 2, kController},
        {{"lun", root_, "nosuch:64"}, 2, kLun},
        {{"nvsram", root_, "nosuch.b"}, 2, kModule},
        {{"module", root_, std::string(32, 'm')}, 2, kModule},
        {{"module", root_, thirtyBytes + "\xC3\xA9"}, 2, kModule},  // 16 letters, 32 bytes
        {{"controller", root_, std::string(32, 'm') + ".a"}, 2, kController},
        // Well-formed words: the module is looked up.
        {{"controller", root_, "nosuch.b"}, 1, "no module nosuch on this host"},
        {{"lun", root_, "nosuch:63"}, 1, "no module nosuch on this host"},
        {{"drive", root_, "nosuch%255"}, 1, "no module nosuch on this host"},
        {{"module", root_, thirtyBytes}, 1, "no module " + thirtyBytes + " on this host"},
        {{"controller", root_, "@.b"}, 0, "Controller B of @: "},
        {{"lun", root_, "@:1"}, 0, "LUN 1 of @\n"},
        {{"lun", root_, "@:01"}, 0, "LUN 1 of @\n"},
        {{"drive", root_, "@%17"}, 0, "Drive [1,1] (location 17) of @\n"},
        {{"drive", root_, "@%2:1"}, 0, "Drive [2,1] (location 18) of @\n"},
        {{"quiesce", root_, "@.b"}, 0, "Force quiescence of @.b: off\n"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> words = With(c.words);
        SCOPED_TRACE(Line(words));
        standin::ClearRequestLog(dir_);
        const ProgramResult r = Tool(words);
        const std::string says = With(c.says);
        if (c.exitStatus == 2) {
            // The command's name, then the word as typed.
            const std::size_t operand = words[1] == root_ ? 2 : 3;
            std::string command = words[0];
            if (operand == 3) command += " " + words[1];
            EXPECT_USAGE_ERROR(r, "standin: " + command + ": \"" + words[operand] + "\" " + says);
        } else if (c.exitStatus == 1) {
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, "standin: " + says + "\n");
        } else {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
        }
    }
}

TEST_F(ToolWordsTest, AnOptionGivenTwiceIsAWrongUsage) {
    struct Case {
        std::vector<std::string> words;
        const char* option;
    };
    const Case cases[] = {
        {{"lun", "tune", root_, "@", "0", "--owner", "b", "--owner", "a"}, "--owner"},
        {{"lun", "tune", root_, "@", "0", "--rate", "1", "--rate=2"}, "--rate"},
        {{"accept", root_, "@", "/tmp/ap_3020007", "--online", "--online"}, "--online"},
        {{"nvsram", root_, "@", "--repair", "--repair"}, "--repair"},
        {{"identify", root_, "@", "module", "--seconds", "1", "--seconds", "2"}, "--seconds"},
        {{"array", "show", dir_, "--raw", "--raw"}, "--raw"},
        {{"pexa", "arm", root_, "1", "0", "--count", "1", "--count", "2"}, "--count"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> words = With(c.words);
        SCOPED_TRACE(Line(words));
        standin::ClearRequestLog(dir_);
        const ProgramResult r = Tool(words);
        const std::string command =
            words[1] == root_ ? words[0] : words[0] + " " + words[1];
        EXPECT_USAGE_ERROR(r, "standin: " + command + ": " + c.option + " is given twice");
    }
    EXPECT_EQ(Model(dir_).luns[0].owner, 0);
    // An option that adds one more each time may repeat.
    const std::string other = root_ + "/other";
    const ProgramResult made =
        Tool({"host", "create", other, "--sparse-params", "--param", "A_B=1", "--param", "C_D=2"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const std::string params = ReadFile("/other/etc/raid/vtparams");
    EXPECT_NE(params.find("A_B"), std::string::npos) << params;
    EXPECT_NE(params.find("C_D"), std::string::npos) << params;
}

TEST_F(ToolWordsTest, LunTuneRefusesAnOwnerPositionThatIsNoControllerOfTheModule) {
    // A second module, whose controllers come after this module's in the host's list.
    const std::string second = MakeArray("second", "controller a id=SECA; controller b id=SECB; "
                                                   "drives 1:0; group 1 raid=0 drives=1:0; "
                                                   "lun 0 group=1 owner=a");
    Attach(second, 0, 3, 5);
    Attach(second, 1, 4, 5);
    ASSERT_FALSE(ModuleNameOn(root_, "SECA").empty());
    for (const char* position : {"5", "2", "3", "1023"}) {
        SCOPED_TRACE(position);
        standin::ClearRequestLog(dir_);
        const ProgramResult r = Tool({"lun", "tune", root_, module_, "0", "--owner", position});
        EXPECT_EQ(r.exitStatus, 2) << r.out;
        EXPECT_EQ(r.err, "standin: lun tune: --owner " + std::string(position) +
                             " is not the position of a controller of " + module_ +
                             " in the host's controller list (A is at 0, B is at 1) (see "
                             "standin --help)\n");
        // No MODE SELECT reached the array.
        for (const auto& req : standin::ReadRequestLog(dir_)) EXPECT_NE(req.Opcode(), 0x55);
        EXPECT_EQ(Model(dir_).luns[0].owner, 0);
    }
    const ProgramResult moved = Tool({"lun", "tune", root_, module_, "0", "--owner", "1"});
    EXPECT_EQ(moved.exitStatus, 0) << moved.err;
    EXPECT_EQ(Model(dir_).luns[0].owner, 1);
}

TEST_F(ToolWordsTest, ALunOrDriveNamedTwiceIsAWrongUsageAndNothingChanges) {
    const standin::ArrayModel before = Model(dir_);
    ExpectUsageErrors({
        {{"lun", "delete", root_, "@", "0", "0"}, "standin: lun delete: LUN 0 is named twice"},
        {{"lun", "delete", root_, "@", "1", "0", "1"}, "standin: lun delete: LUN 1 is named twice"},
        {{"pair", root_, "@", "assign", "b", "0,2,0"}, "standin: pair: LUN 0 is named twice"},
        {{"group", "expand", root_, "@", "1", "2:1", "2:1"},
         "standin: group expand: drive 2:1 is named twice"},
    });
    const standin::ArrayModel after = Model(dir_);
    EXPECT_TRUE(after.luns[0].exists);
    EXPECT_TRUE(after.luns == before.luns);
    EXPECT_TRUE(after.groups == before.groups);
}

TEST_F(ToolWordsTest, NumbersAreDecimalOrHexadecimalAndEachWordIsGivenOnce) {
    const std::string location = "is not a drive location: the SCSI id 0 to 15 times 16 plus the "
                                 "channel 1 to 15, or CHANNEL:ID, such as 17 or 1:1";
    const std::string aen = "is not four hexadecimal digits (ASC, then ASCQ)";
    ExpectUsageErrors({
        {{"lun", "delete", root_, "@", "+1"},
         "standin: lun delete: LUN must be a number from 0 to 63, not \"+1\""},
        {{"lun", "tune", root_, "@", " 0", "--rate", "1"},
         "standin: lun tune: LUN must be a number from 0 to 63, not \" 0\""},
        {{"lun", "tune", root_, "@", "0", "--rate", "-0"},
         "standin: lun tune: --rate must be a number from 0 to 4, not \"-0\""},
        // One "0x" at most.
        {{"lun", "delete", root_, "@", "0x0x1"},
         "standin: lun delete: LUN must be a number from 0 to 63, not \"0x0x1\""},
        {{"array", "create", "z", "lun 0 size=0x0x800"},
         "standin: array create: bad array description: line 1 (lun): bad value \"0x0x800\" for "
         "size"},
        {{"firmware", root_, "/tmp/fw", "3.+2.0.7"},
         "standin: firmware: VERSION is four numbers 0-255 such as 3.2.0.7, not \"3.+2.0.7\""},
        {{"firmware", root_, "/tmp/fw", "-4294967295.2.0.7"},
         "standin: firmware: VERSION is four numbers 0-255 such as 3.2.0.7, not "
         "\"-4294967295.2.0.7\""},
        {{"array", "attach", dir_, root_, "a=c+1t5"},
         "standin: array attach: \"a=c+1t5\" is not a placement such as a=c1t5 or b=c2t5 "
         "(adapter and target 0 to 9999)"},
        {{"array", "attach", dir_, root_, "a=c1t10000"},
         "standin: array attach: \"a=c1t10000\" is not a placement such as a=c1t5 or b=c2t5 "
         "(adapter and target 0 to 9999)"},
        {{"array", "attach", dir_, root_, "a=c1t5", "--luns", "0,1,"},
         "standin: array attach: a LUN of --luns must be a number from 0 to 63, not \"\""},
        // A drive location is decimal, and a number alone only where the usage shows LOCATION;
        // an empty number is no number.
        {{"identify", root_, "@", "drives", "0x11", "--seconds", "1"},
         "standin: identify: \"0x11\" " + location},
        {{"validdrives", root_, "@", "5", "1:0", "16"}, "standin: validdrives: \"16\" " + location},
        {{"validdrives", root_, "@", "5", "0"}, "standin: validdrives: \"0\" " + location},
        {{"validdrives", root_, "@", "5", "0x1:0"}, "standin: validdrives: \"0x1:0\" " + location},
        {{"identify", root_, "@", "drives", "1:", "--seconds", "1"},
         "standin: identify: \"1:\" " + location},
        {{"array", "drive", dir_, "0x1:0x0", "fail"},
         "standin: array drive: bad drive location \"0x1:0x0\" (CHANNEL:ID, such as 1:0)"},
        {{"array", "drive", dir_, "17", "fail"},
         "standin: array drive: bad drive location \"17\" (CHANNEL:ID, such as 1:0)"},
        {{"group", "expand", root_, "@", "1", "0x2:0x1"},
         "standin: group expand: a drive is CHANNEL:ID, such as 1:2, not \"0x2:0x1\""},
        {{"group", "expand", root_, "@", "1", "3:"},
         "standin: group expand: a drive is CHANNEL:ID, such as 1:2, not \"3:\""},
        {{"group", "expand", root_, "@", "1", "33"},
         "standin: group expand: a drive is CHANNEL:ID, such as 1:2, not \"33\""},
        {{"identify", root_, "@", "group", "64", "--seconds", "1"},
         "standin: identify: drive group must be a number from 0 to 63, not \"64\""},
        {{"identify", root_, "@", "lun", "64", "--seconds", "1"},
         "standin: identify: LUN must be a number from 0 to 63, not \"64\""},
        // The event's word is checked before the library opens the host.
        {{"aen", root_, "0C000"}, "standin: aen: \"0C000\" " + aen},
        {{"aen", root_, "3G00"}, "standin: aen: \"3G00\" " + aen},
        {{"array", "attach", dir_, root_, "a=c1t5", "--luns", "0,2,0"},
         "standin: array attach: LUN 0 is named twice in --luns"},
        {{"array", "fault", dir_, "arm", "check", "key=1", "key=2"},
         "standin: array fault: setting \"key\" is given twice"},
        {{"array", "fault", dir_, "arm", "check", "times=2", "always"},
         "standin: array fault: setting \"times\" is given twice"},
        {{"array", "create", "z", "drive 1:0 vendor=A vendor=B"},
         "standin: array create: bad array description: line 1 (drive): setting \"vendor\" is "
         "given twice"},
        // A newline of a word does not break the line.
        {{"module", root_, "x\ny"},
         "standin: module: \"x\\x0Ay\" is not a module name: 1 to 31 bytes without \".\", "
         "\":\" or \"%\", such as m1"},
        {{"module", root_, "x\x7Fy"},
         "standin: module: \"x\\x7Fy\" is not a module name: 1 to 31 bytes without \".\", "
         "\":\" or \"%\", such as m1"},
    });
    EXPECT_TRUE(Model(dir_).faults.empty());
    EXPECT_FALSE(std::filesystem::exists(arraysDir_ + "/z"));

    // A leading zero does not make a number octal: 010 is LUN 10, not LUN 8.
    const ProgramResult ten = Tool({"lun", "segsizes", root_, module_, "010"});
    EXPECT_EQ(ten.exitStatus, 1);
    EXPECT_NE(ten.err.find("LUN 10 of " + module_), std::string::npos) << ten.err;
    ASSERT_EQ(Tool({"array", "fault", dir_, "arm", "check", "lun=010"}).exitStatus, 0);
    ASSERT_EQ(Model(dir_).faults.size(), 1u);
    EXPECT_EQ(Model(dir_).faults[0].lun, 10);
    ASSERT_EQ(Tool({"array", "fault", dir_, "arm", "check", "lun=0x10"}).exitStatus, 0);
    EXPECT_EQ(Model(dir_).faults[1].lun, 16);
    ASSERT_EQ(Tool({"array", "fault", dir_, "arm", "open", "errno=010"}).exitStatus, 0);
    EXPECT_EQ(Model(dir_).faults[2].openErrno, 10);
}

// Each word of a fault reads back from the array's state as it was given, a setting's name as much
// as its value, whatever "#", "=", blank, tab, quote or ";" it holds at its start, in its middle or
// at its end: a word that names no setting or gives a bad value is a wrong usage naming it, and the
// array's faults stay as they were; a good one arms exactly what it gives.
TEST_F(ToolWordsTest, EachWordOfAFaultStaysOneWord) {
    // A host whose root holds a blank, a quote, "#", "=", ";" and a tab.
    const std::string other = root_ + "/a b'c#d=e;f\tg";
    ASSERT_EQ(Tool({"host", "create", other}).exitStatus, 0);
    const std::string real = std::filesystem::canonical(other).string();
    // A host whose root holds a new line, reached through a link whose path holds none.
    ASSERT_EQ(Tool({"host", "create", root_ + "/n\nl"}).exitStatus, 0);
    std::filesystem::create_directory_symlink(root_ + "/n\nl", root_ + "/link");
    const std::string linked = std::filesystem::canonical(root_).string() + "/n\\x0Al";
    struct Case {
        std::vector<std::string> words;  // after "array fault NAME arm"
        bool armed;
        std::string says;  // what "array show" then lists as armed, or the wrong usage's line
                           // after "array fault: "
    };
    const Case cases[] = {
        // A "#" that starts a word is no comment: the words after it count, and it names no
        // setting.
        {{"gone", "controller=b", "#note=1", "times=2"}, false, "unknown setting \"#note\""},
        {{"check", "key=5", "#=", "asc=0x40"}, false, "unknown setting \"#\""},
        {{"check", "#", "times=2"},
         false,
         "a fault has one kind: \"#\" is no setting (KEY=VALUE)"},
        // The name: at its start, in its middle, at its end.
        {{"check", "#times=2"}, false, "unknown setting \"#times\""},
        {{"check", " times=2"}, false, "unknown setting \" times\""},
        {{"check", "\ttimes=2"}, false, "unknown setting \"\ttimes\""},
        {{"check", "\"times\"=2"}, false, "unknown setting \"\"times\"\""},
        {{"check", "=2"}, false, "unknown setting \"\""},
        {{"check", "ti#mes=2"}, false, "unknown setting \"ti#mes\""},
        {{"check", "ti mes=2"}, false, "unknown setting \"ti mes\""},
        {{"check", "ti\tmes=2"}, false, "unknown setting \"ti\tmes\""},
        {{"check", "ti\"mes=2"}, false, "unknown setting \"ti\"mes\""},
        {{"check", "ti;mes=2"}, false, "unknown setting \"ti;mes\""},
        {{"check", "times#=2"}, false, "unknown setting \"times#\""},
        {{"check", "times =2"}, false, "unknown setting \"times \""},
        {{"check", "times\t=2"}, false, "unknown setting \"times\t\""},
        // The value: at its start, at its end, "=" in it, and a blank that would start a word.
        {{"check", "times=#2"}, false, "bad value \"#2\" for times"},
        {{"check", "times= 2"}, false, "bad value \" 2\" for times"},
        {{"check", "times=\t2"}, false, "bad value \"\t2\" for times"},
        {{"check", "times==2"}, false, "bad value \"=2\" for times"},
        {{"check", "times=2#"}, false, "bad value \"2#\" for times"},
        {{"check", "times=2 "}, false, "bad value \"2 \" for times"},
        {{"check", "times=2\t"}, false, "bad value \"2\t\" for times"},
        {{"check", "times=2="}, false, "bad value \"2=\" for times"},
        {{"check", "times=2;lun=1"}, false, "bad value \"2;lun=1\" for times"},
        {{"check", "times=1 lun=0"}, false, "bad value \"1 lun=0\" for times"},
        {{"gone", "host=" + root_ + "/link"},
         false,
         "host= must be a stand-in host whose path holds no control character: " + root_ +
             "/link leads to " + linked},
        // Good words arm what they give, a root holding all of those included.
        {{"check", "times=2", "asc=0x40"}, true, "check times=2 key=0x06 asc=0x40 ascq=0x00"},
        {{"gone", "always", "lun=0x10"}, true, "gone lun=16 times=always"},
        {{"gone", "host=" + other, "times=3"}, true, "gone host=\"" + real + "\" times=3"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"array", "fault", dir_, "arm"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(Line(words));
        standin::ClearRequestLog(dir_);
        const ProgramResult before = Tool({"array", "show", dir_});
        ASSERT_EQ(before.exitStatus, 0) << before.err;
        const ProgramResult r = Tool(words);
        if (c.armed) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(Tool({"array", "show", dir_}).out,
                      before.out + "  fault armed: " + c.says + "\n");
        } else {
            EXPECT_USAGE_ERROR(r, "standin: array fault: " + c.says);
            EXPECT_EQ(Tool({"array", "show", dir_}).out, before.out);
        }
    }
    EXPECT_EQ(Model(dir_).faults.back().host, real);
}

TEST_F(ToolWordsTest, AFailureThatShowsATableCarriesThePrefixOnEachLine) {
    const ProgramResult r = Tool({"group", root_, module_, "9"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err.rfind("standin: " + module_ + " has no drive group 9\nstandin: Drive groups of " +
                              module_,
                          0),
              0u)
        << r.err;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
        ++lines;
        EXPECT_EQ(r.err.compare(at, 9, "standin: "), 0) << r.err.substr(at);
    }
    EXPECT_GT(lines, 3u);
}

// A failure is one line however odd the word it quotes: a control character but tab (a newline, an
// escape that would colour the terminal) shows as \xHH, as in the line of a wrong usage.
TEST_F(ToolWordsTest, AFailureShowsTheControlCharactersOfItsWordsAsHex) {
    struct Case {
        std::string root;   // after this test's root
        std::string shown;  // as the failure shows it
    };
    const Case cases[] = {
        {"/x\x1b[31mred", "/x\\x1B[31mred"},
        {"/a\nb", "/a\\x0Ab"},
        {"/a\r\x7f", "/a\\x0D\\x7F"},
        {"/a\tb", "/a\tb"},
        // C1 controls: in UTF-8 byte by byte, and a lone byte of no UTF-8 character.
        {"/x\xc2\x9b" "31m", "/x\\xC2\\x9B31m"},
        {"/x\xc2\x80\xc2\x9f", "/x\\xC2\\x80\\xC2\\x9F"},
        {"/x\x9b" "31m", "/x\\x9B31m"},
        {"/caf\xc3\xa9\xc2\xa0\xe2\x82\xac", "/caf\xc3\xa9\xc2\xa0\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string says = "standin: no stand-in host at " + root_ + c.shown + "\n";
        for (const auto& words : {std::vector<std::string>{"modules", root_ + c.root},
                                  {"download", root_ + c.root, module_, "/tmp/ap_3020007"}}) {
            const ProgramResult r = Tool(words);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.err, says);
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(ToolWordsTest, AHostNameIsWhatAHostCanBear) {
    const std::string settings = ReadFile("/.standin/settings");
    const std::string label63(63, 'a');
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    const std::string refused[] = {"x~y",  "a/b",          "a b",          "x.-y", "x-",
                                   "a..b", ".a",           "a.",           "a_b",  "",
                                   "a\tb", label63 + "a", name253 + "c", "é"};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        standin::ClearRequestLog(dir_);
        const std::string says = " must be a host name (letters, digits and \"-\" in labels of at "
                                 "most 63 characters, separated by dots; 253 characters at most), "
                                 "not \"" + name + "\"";
        EXPECT_USAGE_ERROR(Tool({"host", "set", root_, "hostname", name}),
                           "standin: host set: hostname" + says);
        EXPECT_USAGE_ERROR(Tool({"host", "create", root_ + "/new", "--hostname", name}),
                           "standin: host create: --hostname" + says);
    }
    EXPECT_EQ(ReadFile("/.standin/settings"), settings);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/new"));
    for (const std::string& name : {std::string("a"), std::string("web-1.example.com"), label63,
                                    name253, std::string("9lives")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Tool({"host", "set", root_, "hostname", name}).exitStatus, 0);
    }
    // A new module takes its name after the host's.
    ASSERT_EQ(Tool({"host", "set", root_, "hostname", "web-1.example.com"}).exitStatus, 0);
    const std::string second = MakeArray("second", "controller a id=SECA; controller b id=SECB");
    Attach(second, 0, 3, 5);
    Attach(second, 1, 4, 5);
    EXPECT_EQ(ModuleNameOn(root_, "SECA"), "web-1_examp_001");
}

TEST_F(ToolWordsTest, EveryWrongUsageExitsWith2AndEveryLineCarriesOnePrefix) {
    WriteFile("/tmp/fw", "");
    std::ofstream(arraysDir_ + "/bad.txt") << "lun 70\n";
    ExpectUsageErrors({
        {{"firmware", root_, "/tmp/fw", "3.2"},
         "standin: firmware: VERSION is four numbers 0-255 such as 3.2.0.7, not \"3.2\""},
        {{"quiesce", root_, "@.a", "on", "off"}, "standin: quiesce: unexpected word \"off\""},
        {{"pair", root_, "@", "assign", "a"}, "standin: pair: missing LUN list after assign a|b"},
        {{"pair", root_, "@", "fail"}, "standin: pair: missing controller (a or b) after fail"},
        {{"pair", root_, "@", "fail", "c"},
         "standin: pair: expected controller a or b after fail, not \"c\""},
        {{"pair", root_, "@", "shove"}, "standin: pair: unknown action \"shove\""},
        {{"pair", root_, "@", "show", "a"}, "standin: pair: unexpected word \"a\""},
        {{"pair", root_, "@", "show", "--restore"},
         "standin: pair: --restore and --no-poll belong to revive"},
        {{"pair", root_, "@", "balance", "--label-first"},
         "standin: pair: --label-first belongs to restore"},
        {{"identify", root_, "@", "lun", "0"},
         "standin: identify: the lun form needs --seconds N"},
        {{"lun", "tune", root_, "@", "0", "--write-cache", "maybe"},
         "standin: lun tune: --write-cache takes on or off, not \"maybe\""},
        {{"array", "fault", dir_, "arm", "check", "times=-1"},
         "standin: array fault: bad value \"-1\" for times"},
        // Any LUN, opcode or page is the word left out.
        {{"array", "fault", dir_, "arm", "check", "lun=-1"},
         "standin: array fault: bad value \"-1\" for lun"},
        {{"array", "fault", dir_, "arm", "check", "opcode=-1"},
         "standin: array fault: bad value \"-1\" for opcode"},
        {{"array", "fault", dir_, "arm", "nopage", "page=-1"},
         "standin: array fault: bad value \"-1\" for page"},
        {{"array", "fault", dir_, "arm", "fire"},
         "standin: array fault: unknown fault kind \"fire\""},
        {{"array", "list", "--arrays="}, "standin: array list: --arrays needs a directory, not \"\""},
        {{"array", "fault", dir_, "arm", "check", "fire"},
         "standin: array fault: a fault has one kind: \"fire\" is no setting (KEY=VALUE)"},
        {{"array", "fault", dir_, "arm", "check", "key=16"},
         "standin: array fault: key must be a number from 0 to 15, not \"16\""},
        // A setting of another kind of fault would be dropped.
        {{"array", "fault", dir_, "arm", "check", "length=5"},
         "standin: array fault: a check fault takes no length="},
        {{"array", "fault", dir_, "arm", "conflict", "length=9"},
         "standin: array fault: a conflict fault takes no length="},
        {{"array", "fault", dir_, "arm", "gone", "key=5", "asc=1"},
         "standin: array fault: a gone fault takes no key="},
        {{"array", "fault", dir_, "arm", "check", "sense=70000500", "asc=1"},
         "standin: array fault: sense= gives the whole sense data: asc= does not go with it"},
        // The host of a fault is a word of the fault.
        {{"array", "fault", dir_, "arm", "check", "host="},
         "standin: array fault: host= must be a stand-in host: the host root is empty"},
        {{"array", "fault", dir_, "arm", "check", "times=1\x1b[1m"},
         "standin: array fault: \"times=1\\x1B[1m\" holds a control character"},
        {{"array", "fault", dir_, "arm", "check", "lun=0\nlun=1"},
         "standin: array fault: \"lun=0\\x0Alun=1\" holds a control character"},
        {{"array", "fault", dir_, "arm", "check", "host=/nonexistent"},
         "standin: array fault: host= must be a stand-in host: no stand-in host at /nonexistent"},
        {{"array", "create", "x", "controller a firmware=03.01."},
         "standin: array create: bad array description: line 1 (controller): bad value "
         "\"03.01.\" for firmware"},
        {{"pair", root_, "@", "assign", "a", ""},
         "standin: pair: assign needs LUN numbers such as 0,1"},
        {{"array", "create", "a b"},
         "standin: array create: \"a b\" is not an array name (letters, digits, \"-\" and \"_\")"},
        {{"array", "create", "x", "lun 70"},
         "standin: array create: bad array description: line 1 (lun): LUN numbers are 0 to 63"},
        {{"host", "create", root_ + "/new", "--no-params", "--sparse-params"},
         "standin: host create: --no-params and --sparse-params exclude each other"},
    });
    EXPECT_TRUE(Model(dir_).faults.empty());
    EXPECT_FALSE(std::filesystem::exists(arraysDir_ + "/x"));
    // A description read from a file is a file that failed, not a wrong usage.
    const ProgramResult fromFile =
        Tool({"array", "create", "y", "--file", arraysDir_ + "/bad.txt"});
    EXPECT_EQ(fromFile.exitStatus, 1);
    EXPECT_EQ(fromFile.err,
              "standin: bad array description: line 1 (lun): LUN numbers are 0 to 63\n");
}

}  // namespace
