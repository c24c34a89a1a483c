// What the stand-in tool tells a new user who gets something wrong: a module the host does not
// have, a status of the library, a firmware or definition file that cannot be read, a drive group
// number, a firmware file's name, and a LUN tuning that asks for nothing.
#include "tests/support/array_support.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::ProgramResult;

// Runs the tool against the default array and checks each answer from up to three sides: the exit
// status with both output streams, the array's model read back from dir_, and the log of commands
// the array received. Received and SameLayout serve the last two, mostly to show that a refused
// command never touched the array. The log keeps growing, so a test clears it before the commands
// whose traffic it counts. Exit status 1 stands for a request that failed or was refused, 2 for
// words the tool could not take.
class ToolAnswersTest : public testsupport::DefaultModuleTest {
protected:
    // The commands with this operation code (and buffer id) the array received since its log was
    // cleared.
    int Received(std::uint8_t opcode, int bufferId = -1) {
        int n = 0;
        // Byte 2 of the command is compared only when a buffer id is asked for; a command of two
        // bytes or fewer then never counts. With the default of -1 the operation code alone
        // decides.
        for (const auto& r : standin::ReadRequestLog(dir_))
            if (r.Opcode() == opcode && (bufferId < 0 || (r.cdb.size() > 2 && r.cdb[2] == bufferId)))
                ++n;
        return n;
    }
    // What a command may change of the array: its controllers, LUNs, drives and groups.
    bool SameLayout(const standin::ArrayModel& a, const standin::ArrayModel& b) {
        return a.controllers == b.controllers && a.luns == b.luns && a.drives == b.drives &&
               a.groups == b.groups && a.spares == b.spares;
    }
};

// Every "status N" the tool prints is followed by its meaning in parentheses.
void ExpectEveryStatusExplained(const std::string& text) {
    // The digit inside the lookahead stops the regex from backing up into a shorter number.
    // Without it, "status 68 (" would match as "status 6", because the "8" that follows is not "
    // (", and an explained status would be reported as bare.
    static const std::regex bare("status [0-9]+(?![0-9]| \\()");
    // Text with no status in it passes, so a caller that expects one has to look for it
    // separately.
    EXPECT_FALSE(std::regex_search(text, bare)) << text;
}

TEST_F(ToolAnswersTest, EveryCommandNamingAModuleTheHostLacksSaysSoAlike) {
    // The file exists so that accept and download have only the module to complain about; a
    // missing file would bring an error of its own.
    WriteFile("/tmp/ap_3020007", "firmware");
    // The model is taken before the first command and compared once after the last, so a single
    // comparison covers the whole list, including the reset, the LUN deletion and the failing of a
    // controller.
    const standin::ArrayModel before = Model(dir_);
    standin::ClearRequestLog(dir_);
    const std::string x = "nosuch";
    // The absent name appears in each form these commands take: alone, with .a or .b for a
    // controller, with :0 for a LUN and with % before a drive. A new command that takes a module
    // belongs in this list.
    const std::vector<std::vector<std::string>> commands = {
        {"controller", root_, x + ".a"},
        {"lun", root_, x + ":0"},
        {"lun", "delete", root_, x, "0"},
        {"lun", "tune", root_, x, "0", "--rate", "1"},
        {"lun", "tune", root_, x, "0", "--owner", "b"},
        {"lun", "segment", root_, x, "0", "128"},
        {"lun", "segsizes", root_, x, "0"},
        {"module", root_, x},
        {"group", root_, x},
        {"group", root_, x, "1"},
        {"group", "expand", root_, x, "1", "3:0"},
        {"group", "migrate", root_, x, "1", "0"},
        {"group", "progress", root_, x},
        {"drive", root_, x + "%1:0"},
        {"drive", root_, x + "%17"},
        {"enclosure", root_, x},
        {"identify", root_, x + "%1:0", "on"},
        {"identify", root_, x, "drives", "1:0", "--seconds", "1"},
        {"identify", root_, x, "lun", "0", "--seconds", "1"},
        {"identify", root_, x, "group", "1", "--seconds", "1"},
        {"identify", root_, x, "module", "--seconds", "1"},
        {"health", root_, x},
        {"pair", root_, x, "show"},
        {"pair", root_, x, "fail", "b"},
        {"reset", root_, x},
        {"quiesce", root_, x + ".a"},
        {"quiesce", root_, x + ".b", "on"},
        {"nvsram", root_, x},
        {"accept", root_, x, "/tmp/ap_3020007"},
        {"download", root_, x, "/tmp/ap_3020007"},
        {"plan", root_, x},
        {"plan", root_, x, "0", "1"},
        {"validdrives", root_, x, "5", "1:0", "2:0", "1:1"},
    };
    for (const auto& words : commands) {
        std::string line;
        for (const auto& w : words) line += w + " ";
        SCOPED_TRACE(line);
        const ProgramResult r = Tool(words);
        // The words themselves are well formed, so the status is 1 and not the 2 of a usage error.
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "standin: no module nosuch on this host\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(SameLayout(Model(dir_), before));
    // Nothing was downloaded, and no NVSRAM was read.
    EXPECT_EQ(Received(0x3B, 0), 0);
    EXPECT_EQ(Received(0x3C, 0xEE), 0);
}

TEST_F(ToolAnswersTest, StatusesComeWithTheirMeaning) {
    struct Case {
        const char* name;
        const char* fault;  // armed before the command; empty: none
        std::vector<std::string> words;
        const char* says;
    };
    // The file exists and is not empty, so it gets past the tool's own file checks and is refused
    // with a library status; a missing or empty file would be stopped earlier, without one.
    WriteFile("/tmp/junk", "not firmware at all\n");
    // Only the reset needs an armed fault, and its asc and ascq come back in the message as "sense
    // 0x91/0x50". The other cases are refused without one.
    const Case cases[] = {
        {"no such LUN", "", {"lun", root_, module_ + ":9"},
         "no record of " /* module */ },
        {"reset refused", "check opcode=0x55 page=0x2c key=5 asc=0x91 ascq=0x50",
         {"reset", root_, module_},
         "status 68 (reset refused by the array (sense 0x91/0x50))"},
        {"a hot spare cannot expand a group", "", {"group", "expand", root_, module_, "1", "2:2"},
         "status 77 (capacity expansion refused by the array (sense 0x26/0x00))"},
        {"a refused segment size", "", {"lun", "segment", root_, module_, "0", "48"},
         "status 76 (segment-size change refused by the array (sense 0x91/0x53))"},
        {"a refused image", "", {"download", root_, module_, "/tmp/junk"},
         "status 7 (device failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing comes first in each round, so that the fault armed for the reset cannot answer
        // a later case.
        ASSERT_EQ(Tool({"array", "fault", dir_, "clear"}).exitStatus, 0);
        // An empty fault string starts with its terminating zero, which reads as false, so nothing
        // is armed.
        if (*c.fault) ArmFault(dir_, c.fault);
        const ProgramResult r = Tool(c.words);
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Needed beside the check for c.says: the text expected for the missing LUN holds no
        // status, and the check below also passes when there is none.
        EXPECT_NE(r.err.find("status "), std::string::npos) << r.err;
        ExpectEveryStatusExplained(r.out + r.err);
    }
    // A status on standard output, and a success, read alike.
    ASSERT_EQ(Tool({"array", "fault", dir_, "clear"}).exitStatus, 0);
    // One second keeps the identify short enough to run to its end, where it reports how it went.
    const ProgramResult identify =
        Tool({"identify", root_, module_, "lun", "0", "--seconds", "1"});
    EXPECT_EQ(identify.exitStatus, 0) << identify.err;
    EXPECT_NE(identify.out.find(": status 0 (success)\n"), std::string::npos) << identify.out;
}

TEST_F(ToolAnswersTest, AFileTheLibraryCannotUseIsNamedBeforeTheLibraryRuns) {
    std::filesystem::create_directories(Real("/tmp/folder"));
    WriteFile("/tmp/empty", "");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* says;
    };
    const Case downloads[] = {
        {"missing", {"download", root_, module_, "/tmp/nofile"},
         "standin: the firmware file /tmp/nofile does not exist on this host\n"},
        {"a directory", {"download", root_, module_, "/tmp/folder"},
         "standin: the firmware file /tmp/folder is a directory\n"},
        {"empty", {"download", root_, module_, "/tmp/empty"},
         "standin: the firmware file /tmp/empty is empty\n"},
        {"online and empty", {"download", root_, module_, "/tmp/empty", "--online"},
         "standin: the firmware file /tmp/empty is empty\n"},
    };
    for (const Case& c : downloads) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, so that the count of zero below speaks for this download alone.
        standin::ClearRequestLog(dir_);
        const ProgramResult r = Tool(c.words);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(r.out, "");
        // No piece of firmware was sent.
        EXPECT_EQ(Received(0x3B, 0), 0);
    }

    // The NVSRAM definition file: the parameter that names its folder, then the file itself.
    const std::string params = ReadFile("/etc/raid/vtparams");
    // The original text is read once, before the loop overwrites the file. Each case writes the
    // parameter file whole from params or withFolder, so none inherits the setting of the case
    // before it.
    const std::string withFolder = params + "System_NvsramDefDirPath = /etc/raid/nvsram/\n";
    struct Definition {
        const char* name;
        std::string params;
        const char* file;  // nullptr: none; "/": a directory
        const char* says;
    };
    // The cases follow the search for the file one step further each time: the parameter is there,
    // the file exists, it is not a directory, it is not empty. Each message names the first step
    // that failed.
    const Definition definitions[] = {
        {"no parameter", params, nullptr,
         "standin: the host's parameter file has no System_NvsramDefDirPath, so the NVSRAM "
         "definition file default.def cannot be found\n"},
        {"no file", withFolder, nullptr,
         "standin: the NVSRAM definition file /etc/raid/nvsram/default.def does not exist on "
         "this host\n"},
        {"a directory", withFolder, "/",
         "standin: the NVSRAM definition file /etc/raid/nvsram/default.def is a directory\n"},
        {"empty", withFolder, "",
         "standin: the NVSRAM definition file /etc/raid/nvsram/default.def is empty\n"},
    };
    for (const Definition& d : definitions) {
        SCOPED_TRACE(d.name);
        // The whole folder goes, because one case leaves a directory named default.def exactly
        // where the next has to write a file.
        std::filesystem::remove_all(Real("/etc/raid/nvsram"));
        WriteFile("/etc/raid/vtparams", d.params);
        // The null check must come first, since a std::string cannot be made from a null pointer.
        // The conversion makes == compare the characters; two plain pointers would be compared by
        // address.
        if (d.file != nullptr && std::string(d.file) == "/")
            std::filesystem::create_directories(Real("/etc/raid/nvsram/default.def"));
        else if (d.file != nullptr)
            WriteFile("/etc/raid/nvsram/default.def", d.file);
        standin::ClearRequestLog(dir_);
        // The repair is asked for because it is the form that may write the NVSRAM, which gives
        // the check on writes below its meaning.
        const ProgramResult r = Tool({"nvsram", root_, module_, "--repair"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, d.says);
        // The NVSRAM (buffer 0xEE) was neither read nor written.
        EXPECT_EQ(Received(0x3C, 0xEE), 0);
        EXPECT_EQ(Received(0x3B, 0xEE), 0);
    }
    // With a definition the check runs.
    std::filesystem::remove_all(Real("/etc/raid/nvsram"));
    // The parameter file still names the folder, left so by the last case of the loop, so only the
    // definition has to be put in place.
    WriteFile("/etc/raid/nvsram/default.def", "2b 00 00 nothing compared\n");
    const ProgramResult checked = Tool({"nvsram", root_, module_});
    EXPECT_EQ(checked.exitStatus, 0) << checked.err;
    EXPECT_NE(checked.out.find("NVSRAM as default.def defines it"), std::string::npos)
        << checked.out;
}

TEST_F(ToolAnswersTest, GroupsAreListedWithTheirNumbersWhichMoveWhenAGroupGoes) {
    const std::string heading = "Drive groups of " + module_ +
                                " (the unassigned drives first, then the hot spares, then the "
                                "assigned groups by their lowest LUN):\n";
    // The numbers are places in this list, not numbers kept by the array. No drive is unassigned
    // at first, so the hot spares take 0, the RAID 5 group 1 and the RAID 1 group 2, and 3 is the
    // first number that names nothing.
    const std::string before = heading +
                               "   0  hot spares                   drives [2,2]\n"
                               "   1  assigned, RAID 5, LUNs 0,1   drives [1,0] [2,0] [1,1]\n"
                               "   2  assigned, RAID 1, LUNs 2     drives [2,1] [1,2]\n";
    const ProgramResult listed = Tool({"group", root_, module_});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(listed.out, before);

    // Each error about a group number shows the list, each line with the prefix.
    std::string shown;
    // Each round copies one line, newline included, behind the prefix, then moves to the start of
    // the next. The text must end with a newline: then the last step lands on before.size() and
    // the loop ends. Without it, find would return npos, npos + 1 is 0, and the loop would start
    // over forever.
    for (std::size_t at = 0; at < before.size(); at = before.find('\n', at) + 1)
        shown += "standin: " + before.substr(at, before.find('\n', at) + 1 - at);
    WriteFile("/tmp/group", "");
    // Most of these use 3, one past the end of the list. The migration uses 0, which is in the
    // list but belongs to the hot spares, so a number that exists can still be the wrong kind of
    // group.
    const std::vector<std::vector<std::string>> wrong = {
        {"group", root_, module_, "3"},
        {"group", "expand", root_, module_, "3", "3:0"},
        {"group", "migrate", root_, module_, "0", "0"},
        {"identify", root_, module_, "group", "3", "--seconds", "1"},
        {"plan", root_, module_, "3"},
        {"plan", root_, module_, "0", "5"},
    };
    for (const auto& words : wrong) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        const ProgramResult r = Tool(words);
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        // The newline in front requires the list to start on a line of its own, after the error's
        // text, whose wording is left open here.
        EXPECT_NE(r.err.find("\n" + shown), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // Deleting LUN 2 dissolves the RAID 1 group; its drives come first now as unassigned drives,
    // and the RAID 5 group moves from 1 to 2.
    ASSERT_EQ(Tool({"lun", "delete", root_, module_, "2"}).exitStatus, 0);
    const ProgramResult after = Tool({"group", root_, module_});
    ASSERT_EQ(after.exitStatus, 0) << after.err;
    EXPECT_EQ(after.out, heading +
                             "   0  unassigned drives            drives [2,1] [1,2]\n"
                             "   1  hot spares                   drives [2,2]\n"
                             "   2  assigned, RAID 5, LUNs 0,1   drives [1,0] [2,0] [1,1]\n");
    // Number 2 is in the list just shown, so the extra word alone causes the usage error.
    EXPECT_EQ(Tool({"group", root_, module_, "2", "extra"}).exitStatus, 2);
}

TEST_F(ToolAnswersTest, AFirmwareFileMadeIntoAFolderCarriesItsVersionForTheAcceptanceCheck) {
    // Controllers of the model whose check is the default one, at release 3.1.
    const std::string dir = MakeArray(
        "k514", "controller a id=KA model=K514 firmware=03.01.00.00; controller b id=KB "
                "model=K514 firmware=03.01.00.00; drives 1-2:0; group 1 raid=1 drives=1:0,2:0; "
                "lun 0 group=1 owner=a");
    Attach(dir, 0, 3, 5);
    Attach(dir, 1, 4, 5);
    const std::string module = ModuleNameOn(root_, "KA");
    // Below release 2.05.03 the model takes a file of release 3 with a warning.
    const std::string older = MakeArray("k514-old",
                                        "controller a id=OA model=K514 firmware=02.04.00.00; "
                                        "controller b id=OB model=K514 firmware=02.04.00.00");
    // This array has controllers but no drives or LUNs: it is only asked for a verdict on a file
    // name, and nothing is downloaded to it.
    Attach(older, 0, 5, 5);
    Attach(older, 1, 6, 5);
    const std::string warned = ModuleNameOn(root_, "OA");
    std::filesystem::create_directories(Real("/tmp/fw"));
    const ProgramResult made = Tool({"firmware", root_, "/tmp/fw/", "3.2.0.7"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    // rfind with position 0 can only match at the very start, so this is a "starts with" test; the
    // rest of the line is left open.
    EXPECT_EQ(made.out.rfind("/tmp/fw/ap_3020007: firmware 3.2.0.7, ", 0), 0u) << made.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(Real("/tmp/fw/ap_3020007")));
    // The parent folder is not created on the way; the tool reports the system's error.
    const ProgramResult nowhere = Tool({"firmware", root_, "/tmp/nofolder/ap_3020007", "3.2.0.7"});
    EXPECT_EQ(nowhere.exitStatus, 1);
    EXPECT_EQ(nowhere.err,
              "standin: cannot write /tmp/nofolder/ap_3020007: No such file or directory\n");

    // The verdict starts inside a parenthesis: the check puts "(model number " in front of it, so
    // "2): accepted" also pins the model number that the tool reports.
    struct Case {
        std::string module;
        const char* file;
        const char* version;
        const char* verdict;  // after the model number
        int exitStatus;       // 1: the file is refused, so that "accept && download" stops
    };
    // Apart from /tmp/fw/ap_3020007 none of these files is made here, since the verdict rests on
    // the name alone. The version is a piece of that name, not a parsed number: v3020007.apd gives
    // "3020007.apd", ending included. ap_2050300 is a downgrade because the controllers of that
    // module run 03.01.00.00.
    const Case cases[] = {
        // A path is judged by its name.
        {module, "/tmp/fw/ap_3020007", "file ap_3020007: version 3020007\n",
         "2): accepted, status 0 (success)\n", 0},
        {module, "ap_2050300", "file ap_2050300: version 2050300\n",
         "2): destructive downgrade, status 64 (the firmware download would be a destructive "
         "downgrade)\n",
         1},
        // The natural name of an upgrade carries ".02.00.07", which compares below release 3.
        {module, "ap3.02.00.07", "file ap3.02.00.07: version .02.00.07\n",
         "2): destructive downgrade", 1},
        {module, "v3020007.apd", "file v3020007.apd: version 3020007.apd\n", "2): accepted", 0},
        {module, "firmware.bin", "file firmware.bin: version none (the name carries no version",
         "2): accepted", 0},
        {warned, "ap_3020007", "file ap_3020007: version 3020007\n",
         "2): accepted with a warning, status 66 (firmware accepted with a warning)\n", 0},
        // The default array's model takes no release above 2.
        {module_, "/tmp/fw/ap_3020007", "file ap_3020007: version 3020007\n",
         "1): not accepted, status 65 (firmware not accepted for the controller model)\n", 1},
        // The name's control characters show as \xHH, C1 ones included.
        {module_, "/tmp/fw/ap_3\x1b[1m\xc2\x9b",
         "file ap_3\\x1B[1m\\xC2\\x9B: version 3\\x1B[1m\\xC2\\x9B\n", "1): not accepted", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module + " " + c.file);
        const ProgramResult r = Tool({"accept", root_, c.module, c.file});
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        // A refusal is a normal answer of this command: it goes to standard output, and only the
        // exit status tells a script to stop.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.version, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("(model number " + std::string(c.verdict)), std::string::npos)
            << r.out;
    }
    // The file made in the folder loads.
    const ProgramResult loaded = Tool({"download", root_, module, "/tmp/fw/ap_3020007"});
    EXPECT_EQ(loaded.exitStatus, 0) << loaded.err;
    EXPECT_EQ(Model(dir).controllers[0].firmware[1], 2);
}

TEST_F(ToolAnswersTest, LunTuneTakesAControllerLetterAndRefusesAnEmptyRequest) {
    struct Case {
        std::vector<std::string> options;
        int exitStatus;
        int owner;  // of LUN 0 afterwards: 0 A, 1 B
        const char* says;
    };
    // The cases share LUN 0 and run in order, each starting from the owner the last one left: B,
    // A, B, then two refusals that must leave it at B, then A by position 0. Adding or moving a
    // case can change the owner expected of the refusals after it.
    const Case cases[] = {
        {{"--owner", "b"}, 0, 1, ""},
        {{"--owner", "A"}, 0, 0, ""},
        {{"--owner=b"}, 0, 1, ""},
        {{}, 2, 1,
         "standin: lun tune: nothing to tune: give --owner, --rate, --write-cache, --cache-a or "
         "--cache-b (see standin --help)\n"},
        {{"--owner", "c"}, 2, 1, "--owner takes a or b, or a position"},
        {{"--owner", "0"}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"lun", "tune", root_, module_, "0"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        // The empty case is handled first because options[0] does not exist there. For a single
        // word such as "--owner=b" the first and the last option are the same, so the trace shows
        // it twice.
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0] + " " + c.options.back());
        const ProgramResult r = Tool(words);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        // An empty text is found in any string, so the accepted cases are judged by their exit
        // status and the owner.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The model is read again after each command, so this is the owner the array holds and not
        // what the tool claims.
        EXPECT_EQ(Model(dir_).luns[0].owner, c.owner);
    }
    // A controller slot the module does not fill.
    const std::string single = MakeArray(
        "single", "controller a id=ONEA; drives 1:0; group 1 raid=0 drives=1:0; lun 0 group=1 "
                  "owner=a");
    Attach(single, 0, 5, 5);
    const ProgramResult lone = Tool({"lun", "tune", root_, ModuleNameOn(root_, "ONEA"), "0",
                                     "--owner", "b"});
    // The letter b is a valid word, unlike c above, so this fails with 1 and not 2: only the
    // module shows that the slot is empty.
    EXPECT_EQ(lone.exitStatus, 1);
    EXPECT_NE(lone.err.find("has no controller B"), std::string::npos) << lone.err;
}

}  // namespace
