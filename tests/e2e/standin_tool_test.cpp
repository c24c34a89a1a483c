// The stand-in tool as a new user runs it: a host with the default array, its state, faults and
// the request log.
#include "corelib/params.h"
#include "platform/os.h"
#include "platform/visible_text.h"
#include "standin/emu/disk_node.h"
#include "standin/host/scripts.h"
#include "tests/support/array_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

namespace fs = std::filesystem;
using testsupport::RunBuiltProgram;

// An empty fixture: it gives the tests below a suite of their own and a base for
// HostRootSafetyTest. The host at root_, the arrays in arraysDir_ and helpers such as Real, Model
// and ModuleNameOn are inherited.
class StandinToolTest : public testsupport::ArrayHostTest {};

// The paths a stand-in host's files would take on the real machine when a host root is ignored.
const char* const kRealPaths[] = {"/etc/raid",        "/dev/rdsk",   "/dev/Korvo", "/usr/sbin/drvconfig",
                                  "/.standin",        "/etc/raid/bin/vtscript"};

// Runs the test from a fresh empty working directory, so that a relative path gone wrong shows;
// notes which real paths exist before, so that the test sees any that a command creates.
class HostRootSafetyTest : public StandinToolTest {
protected:
    // The inherited fixture is set up first, because creating the demo array needs it. The working
    // directory belongs to the whole process and passes to the programs it starts, so relative
    // roots such as "up" mean the same to them as to the test.
    void SetUp() override {
        StandinToolTest::SetUp();
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/tvcwd-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        cwd_ = dir;
        // Taken before the change of directory. Afterwards it would name the temporary directory,
        // and TearDown would go back to the folder it is about to delete.
        old_ = fs::current_path();
        fs::current_path(cwd_);
        // Must run before the first command of the test. A path noted later could be one that a
        // command had just created, and ExpectNothingOutside would then excuse it.
        for (const char* p : kRealPaths)
            if (fs::exists(p)) existed_.push_back(p);
        // The attach and fault commands of CommandsOn name this array. With it in place their
        // refusal comes from the bad host root and not from an unknown array.
        ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "demo"}, "").exitStatus, 0);
        // A relative name that leads to the machine's root: comparing the text of a root with "/"
        // would not recognise it, only resolving the link does.
        fs::create_directory_symlink("/", cwd_ + "/up");
        fs::create_directory(cwd_ + "/plain");
    }
    // Undoes SetUp in reverse: the process leaves the temporary directory before it is deleted,
    // and the inherited fixture goes last.
    void TearDown() override {
        fs::current_path(old_);
        std::error_code ec;
        // remove_all deletes the link "up" itself and does not follow it, so the machine's root is
        // not touched. The error code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(cwd_, ec);
        StandinToolTest::TearDown();
    }
    // Nothing appeared on the real machine, and the working directory holds only what SetUp put.
    void ExpectNothingOutside() const {
        // Only paths that were absent in SetUp are checked, so a machine that really has, say,
        // /dev/rdsk does not fail the test.
        for (const char* p : kRealPaths) {
            if (std::find(existed_.begin(), existed_.end(), p) == existed_.end()) {
                EXPECT_FALSE(fs::exists(p)) << p;
            }
        }
        // The order of a directory iterator is unspecified, so the names are sorted before they
        // are compared with the sorted list "plain", "up". A file or folder made from a mistaken
        // relative path would appear as an extra name.
        std::vector<std::string> here;
        for (const auto& e : fs::directory_iterator(cwd_)) here.push_back(e.path().filename());
        std::sort(here.begin(), here.end());
        EXPECT_EQ(here, (std::vector<std::string>{"plain", "up"}));
        // "plain" is itself offered as a host root, so a command that started a host there would
        // leave something in it. The listing above shows only the folder's name and would miss
        // that.
        EXPECT_TRUE(fs::is_empty(cwd_ + "/plain"));
    }

    // The temporary working directory, as an absolute path, so it stays usable after the process
    // has moved elsewhere.
    std::string cwd_;
    // The working directory to return to in TearDown.
    fs::path old_;
    // The members of kRealPaths that were on the machine before a command ran.
    std::vector<std::string> existed_;
};

// Every kind of command that takes a host root, with ROOT where the root goes.
std::vector<std::vector<std::string>> CommandsOn(const std::string& root) {
    // Each list has at least two words, which the callers rely on when they read args[0] and
    // args[1]. For the one-word commands (scripts, events, discover, modules) args[1] is the root
    // itself, which may be empty.
    return {{"host", "create", root},
            {"host", "set", root, "hostname", "x"},
            {"host", "syslog", root},
            {"pexa", "create", root},
            {"pexa", "arm", root, "0x5221", "-1"},
            {"pexa", "clear", root},
            {"pexa", "show", root},
            {"scripts", root},
            {"events", root},
            {"discover", root},
            {"modules", root},
            {"array", "attach", "demo", root, "a=c1t5", "b=c2t5"},
            {"array", "fault", "demo", "arm", "gone", "host=" + root}};
}

// Runs the 13 commands on 8 bad roots, less "host create" on the three roots where creating a host
// is legitimate: 101 runs. Each must fail with one line on standard error, and the disk is
// examined once after them all.
TEST_F(HostRootSafetyTest, NoCommandWritesOutsideAStandinHost) {
    struct Root {
        std::string root;
        // A fragment of the expected message. Its beginning also decides whether "host create" is
        // left out for this root.
        const char* error;
    };
    // "/tmp/..", "up" and "up/" are other spellings of "/", one through a parent step and two
    // through the link. They must get the same answer as "/" itself, so the tool has to judge
    // where a root leads and not how it is written.
    const Root roots[] = {
        {"", "the host root is empty"},
        {"/", "is the machine's own root"},
        {"/tmp/..", "is the machine's own root"},
        {"up", "is the machine's own root"},
        {"up/", "is the machine's own root"},
        {"nohost", "no stand-in host at nohost"},
        {"plain", "no stand-in host at plain"},
        {cwd_ + "/nohost", "no stand-in host at"},
    };
    for (const auto& r : roots) {
        for (const auto& args : CommandsOn(r.root)) {
            // Creating a host in a directory that is not one yet is what "host create" is for.
            if (args[1] == "create" && args[0] == "host" &&
                std::string(r.error).rfind("no stand-in host", 0) == 0)
                continue;
            // The brackets keep an empty root visible in a failure message.
            SCOPED_TRACE("[" + r.root + "] " + args[0] + " " + args[1]);
            auto result = RunBuiltProgram("standin", args, "");
            // The host of a fault is one of the fault's words: a wrong usage.
            EXPECT_EQ(result.exitStatus, args[1] == "fault" ? 2 : 1);
            EXPECT_NE(result.err.find(r.error), std::string::npos) << result.err;
            // Exactly one line: the refusal must not be followed by a usage text or by later
            // errors from a command that carried on.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
    ExpectNothingOutside();
    // The exit status does not show whether the fault was stored before its host was refused, so
    // the array's own model is read: the refused arm must have left nothing.
    EXPECT_TRUE(Model(standin::ArrayDirectory(arraysDir_, "demo")).faults.empty());
}

// Here the root does not come as an argument but through the environment variable TV_HOST_ROOT,
// which the expected message names. The same roots as for the tool must stop the three programs
// before they do any work.
TEST_F(HostRootSafetyTest, ProgramsStopWhenTheirHostRootIsNoStandinHost) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
        {"tvpoke", {"scan"}},
        {"tvveil", {"on"}},
        {"tvsetup", {"/dev/Korvo/pexa", "mod1", "3"}},
    };
    // These roots are checked by a fragment of the message only; the pairs further down pin the
    // whole line and the exit status.
    for (const std::string root : {"", "/", "up", "nohost", "plain"}) {
        for (const auto& [program, args] : programs) {
            SCOPED_TRACE(program + " on [" + root + "]");
            auto result = testsupport::RunBuiltProgramWithHostRoot(program, args, root);
            EXPECT_NE(result.exitStatus, 0);
            EXPECT_NE(result.err.find("names no stand-in host"), std::string::npos) << result.err;
        }
    }
    // The root shows as the tool shows a word: its control characters as \xHH.
    const std::pair<std::string, std::string> shown[] = {
        {"/x\x1b[31m\n", "/x\\x1B[31m\\x0A"},
        {"/x\xc2\x9b" "31m", "/x\\xC2\\x9B31m"},
        {"/x\x9b", "/x\\x9B"},
        {"/caf\xc3\xa9", "/caf\xc3\xa9"},
    };
    // The pairs cover four kinds of byte. ESC and newline are escaped while the printable "[31m"
    // stays. C2 9B is the UTF-8 form of a control character, so both bytes are escaped; a lone 9B
    // is not valid UTF-8 and is escaped too. The accented letter C3 A9 is printable and stays as
    // it is.
    for (const auto& [root, text] : shown) {
        for (const auto& [program, args] : programs) {
            SCOPED_TRACE(program + " on [" + text + "]");
            auto result = testsupport::RunBuiltProgramWithHostRoot(program, args, root);
            EXPECT_EQ(result.exitStatus, 1);
            // The whole of standard error is compared, so a raw control byte reaching the terminal
            // beside the escaped form would fail as well.
            EXPECT_EQ(result.err, program + ": TV_HOST_ROOT=\"" + text +
                                      "\" names no stand-in host (no .standin there); stopping\n");
        }
    }
    ExpectNothingOutside();
}

TEST_F(StandinToolTest, ANewUserSetsUpAHostWithTheDefaultArrayAndReadsItsState) {
    // No description is given, so the array is the default one; its LUNs, groups and hot spare are
    // what the checks on "array show" below look for.
    auto created = RunBuiltProgram("standin", {"array", "create", "demo"}, "");
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    auto attached =
        RunBuiltProgram("standin", {"array", "attach", "demo", root_, "a=c1t5", "b=c2t5"}, "");
    ASSERT_EQ(attached.exitStatus, 0) << attached.err;
    // A node's name joins the controller's place with a LUN and a slice: c1t5d2s7 is LUN 2, slice
    // 7 at a=c1t5. Looking at both controllers, with different LUNs and slices, shows that attach
    // made more than the first node.
    EXPECT_TRUE(std::filesystem::exists(Real("/dev/rdsk/c1t5d2s7")));
    EXPECT_TRUE(std::filesystem::exists(Real("/dev/rdsk/c2t5d0s0")));

    auto shown = RunBuiltProgram("standin", {"array", "show", "demo"}, "");
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    for (const char* text : {"controller a: 1T", "controller b: 1T", "0 (owner a, group 1",
                             "1 (owner b, group 1", "hot spares: [2,2]", "module label: none"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << "\n" << shown.out;

    auto armed = RunBuiltProgram(
        "standin", {"array", "fault", "demo", "arm", "check", "controller=a", "key=6", "times=2"},
        "");
    ASSERT_EQ(armed.exitStatus, 0) << armed.err;
    // The path is the one inside the host. The count checked afterwards shows that opening the
    // node did not use up the fault, only the request sent through it did.
    int fd = os::Open("/dev/rdsk/c1t5d0s0", O_RDWR | O_NDELAY);
    ASSERT_GE(fd, 0);
    // Six zero bytes are the SCSI command TEST UNIT READY, which moves no data, and status 2 is
    // CHECK CONDITION, so this answer comes from the armed fault.
    EXPECT_EQ(testsupport::SendRaw(fd, {0, 0, 0, 0, 0, 0}, 0).status, 2);
    os::Close(fd);
    // The fault was armed with times=2 and one request has met it, so times=1 must be left. The
    // count is kept with the array, since a separate run of the tool reads it.
    shown = RunBuiltProgram("standin", {"array", "show", "demo"}, "");
    EXPECT_NE(shown.out.find("fault armed: check controller=a times=1 key=0x06"), std::string::npos)
        << shown.out;
    auto log = RunBuiltProgram("standin", {"array", "log", "demo"}, "");
    EXPECT_NE(log.out.find("c1t5d0s0 a:0"), std::string::npos) << log.out;
    // The fault was armed with the sense key alone (key=6); the 29/00 in the log is the additional
    // sense code and qualifier the emulator supplied with it.
    EXPECT_NE(log.out.find("check condition 06/29/00"), std::string::npos) << log.out;

    // One use of the fault is still left here, so the empty list shows that clear removes an armed
    // fault and not merely one that has run out.
    EXPECT_EQ(RunBuiltProgram("standin", {"array", "fault", "demo", "clear"}, "").exitStatus, 0);
    EXPECT_TRUE(Model(standin::ArrayDirectory(arraysDir_, "demo")).faults.empty());
}

TEST_F(StandinToolTest, MistakesGetAClearAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    // Used in two ways: as a folder given where a description file is expected, and as the other
    // arrays directory of the last case. The two arrays with odd folder names are made below it as
    // well.
    const std::string elsewhere = arraysDir_ + "/other";
    std::filesystem::create_directory(elsewhere);
    const std::string empty = arraysDir_ + "/empty.txt";
    // Blanks, line ends and a lone ";" separator describe nothing, so a file of these must count
    // as empty even though its size is not zero.
    std::ofstream(empty) << " \n;\n";
    const std::string withNul = arraysDir_ + "/nul.txt";
    // The NUL is written as a single character because a string literal given to << would end
    // there. It stands on the second line, which the expected message must name.
    std::ofstream(withNul) << "drives 1:0-1\ndrive 1:1 vendor=AB" << '\0' << "CD\n";
    const std::string outside = arraysDir_ + "/outside";
    // A folder beside the host whose path begins with the host's own path: outside all the same.
    const std::string beside = fs::canonical(root_).string() + "x";
    // Status 2 is for a wrong word on the command line, status 1 for a well-formed command that
    // cannot be carried out. So a control character in a description gives 1 when it comes from a
    // file and 2 when it is typed as an argument.
    const Case cases[] = {
        {"NUL in a description file", {"array", "create", "y", "--file", withNul}, 1,
         "standin: bad array description: line 2: control character 0x00"},
        {"control character in a word", {"array", "create", "y", "lun 0 owner=a\x01"}, 2,
         "standin: array create: bad array description: line 1: control character 0x01"},
        {"description file a folder", {"array", "create", "y", "--file", elsewhere}, 1,
         "standin: cannot read the array description " + elsewhere + ": it is a folder\n"},
        {"description file missing", {"array", "create", "y", "--file", "/tmp/tv-none"}, 1,
         "cannot read the array description /tmp/tv-none: No such file or directory"},
        {"description file empty", {"array", "create", "y", "--file", empty}, 1,
         "cannot read the array description " + empty + ": it is empty"},
        {"no arrays directory", {"array", "list", "--arrays", "/tmp/tv-none"}, 1,
         "standin: cannot list the arrays directory /tmp/tv-none: No such file or directory\n"},
        {"controller at a second place", {"array", "attach", "demo", root_, "a=c3t5"}, 1,
         "standin: controller a of " + arraysDir_ + "/demo is attached to " + root_ +
             " at /dev/rdsk/c1t5 already\n"},
        {"controller at a second folder", {"array", "attach", "demo", root_, "a=c1t5", "--dir",
                                           "/dev/dsk"}, 1, "is attached to"},
        {"another array's controller's place", {"array", "attach", "single", root_, "a=c1t5"}, 1,
         "standin: c1t5 of " + root_ + " holds controller a of the array demo: nothing was "
         "changed\n"},
        {"that place, the letter in capitals", {"array", "attach", "single", root_, "A=c1t5"}, 1,
         "holds controller a of the array demo"},
        {"that place, in another folder",
         {"array", "attach", "single", root_, "a=c1t5", "--dir", "/dev/dsk"}, 1,
         "holds controller a of the array demo"},
        {"that place, the array by its path",
         {"array", "attach", arraysDir_ + "/single", root_, "a=c1t5"}, 1,
         "holds controller a of the array demo"},
        {"that place for the second controller", {"array", "attach", "second", root_, "a=c3t5",
                                                  "b=c1t5"}, 1,
         "holds controller a of the array demo"},
        {"that place for the array's other controller", {"array", "attach", "demo", root_,
                                                         "B=c1t5"}, 1,
         "holds controller a of the array demo"},
        {"driver node in a missing folder", {"pexa", "create", root_, "--node", "/dev/none/pexa"},
         1, "standin: cannot create the driver node /dev/none/pexa: the host " + root_ +
                " has no folder /dev/none\n"},
        {"bad description", {"array", "create", "x", "lun 70"}, 2, "0 to 63"},
        {"bad name", {"array", "create", "a b"}, 2, "not an array name"},
        {"twice", {"array", "create", "demo"}, 1, "exists already"},
        {"no such array", {"array", "show", "nothing"}, 1, "no array"},
        {"bad fault", {"array", "fault", "demo", "arm", "fire"}, 2, "unknown fault kind"},
        {"bad placement", {"array", "attach", "demo", root_, "c=c1t1"}, 2,
         "array attach: \"c=c1t1\" is not a placement"},
        {"sense key of five bits", {"array", "fault", "demo", "arm", "check", "key=0x10"}, 2,
         "array fault: key must be a number from 0 to 15, not \"0x10\""},
        {"fault on no host", {"array", "fault", "demo", "arm", "gone", "host=/tmp/tv-none"}, 2,
         "array fault: host= must be a stand-in host: no stand-in host at /tmp/tv-none"},
        {"missing controller", {"array", "attach", "single", root_, "b=c1t1"}, 1,
         "no controller b"},
        {"an array whose folder holds a new line",
         {"array", "attach", elsewhere + "/n\nl/arr", root_, "a=c4t5"}, 1,
         "holds a new line, which a node cannot name: nothing was attached"},
        {"an array whose folder holds a tab",
         {"array", "attach", elsewhere + "/t\tb/arr", root_, "a=c4t5"}, 1,
         "/t\tb/arr holds a tab, which the host's attachment list cannot hold: nothing was "
         "attached\n"},
        {"a --dir through a link out of the host",
         {"array", "attach", "second", root_, "a=c6t5", "--dir", "/dev/outlink"}, 2,
         "standin: array attach: --dir must lead to a folder inside the host, not "
         "\"/dev/outlink\": /dev/outlink is a symbolic link to " + outside +
             ", outside the host (see standin --help)\n"},
        {"a --dir below a link out of the host",
         {"array", "attach", "second", root_, "a=c6t5", "--dir", "/dev//outlink/./rdsk"}, 2,
         "/dev/outlink is a symbolic link to " + outside + ", outside the host"},
        {"a --dir through a relative link out of the host",
         {"array", "attach", "second", root_, "a=c6t5", "--dir", "/dev/uplink/rdsk"}, 2,
         "/dev/uplink is a symbolic link to " + fs::canonical(root_).parent_path().string() +
             ", outside the host"},
        {"a --dir through a link to a folder beside the host whose name begins with the host's",
         {"array", "attach", "second", root_, "a=c6t5", "--dir", "/dev/besidelink"}, 2,
         "/dev/besidelink is a symbolic link to " + beside + ", outside the host"},
        {"a --dir through a link that leads nowhere",
         {"array", "attach", "second", root_, "a=c6t5", "--dir", "/dev/deadlink/rdsk"}, 2,
         "/dev/deadlink is a symbolic link that cannot be resolved (No such file or directory)"},
        {"arrays option", {"array", "create", "demo", "--arrays", elsewhere}, 0, ""},
    };
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, Real("/dev/outlink"));
    // A relative link target counts from the folder that holds the link: "../.." from the host's
    // /dev climbs past the host's root to its parent, which is the folder the expected message
    // names.
    fs::create_directory_symlink("../..", Real("/dev/uplink"));
    // The target is never created, so resolving this link fails. The tool must report that and not
    // go on as if the link were an ordinary folder.
    fs::create_directory_symlink(arraysDir_ + "/none", Real("/dev/deadlink"));
    // Its path is the host's path plus "x", so a plain prefix comparison would take it for a
    // folder inside the host. The check must compare whole path components.
    fs::create_directory(beside);
    fs::create_directory_symlink(beside, Real("/dev/besidelink"));
    fs::create_directory(Real("/dev/linked"));
    // The counterpart of the refused links: it is a link too, but its target lies inside the host,
    // so the attach at the end of the test must follow it.
    fs::create_directory_symlink(Real("/dev/linked"), Real("/dev/inlink"));
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "demo"}, "").exitStatus, 0);
    ASSERT_EQ(
        RunBuiltProgram("standin", {"array", "create", "single", "controller a"}, "").exitStatus,
        0);
    // "single" has only controller a, for the missing controller case, while "second" has both, so
    // that one attach can ask for a free place and a taken one together.
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "second"}, "").exitStatus, 0);
    // Creating an array in such a folder is allowed; the new line or tab matters only when a host
    // has to record the array's path, so it is attach that must refuse.
    for (const char* folder : {"/n\nl", "/t\tb"}) {
        std::filesystem::create_directories(elsewhere + folder);
        ASSERT_EQ(
            RunBuiltProgram("standin", {"array", "create", elsewhere + folder + "/arr"}, "")
                .exitStatus,
            0);
    }
    // This attachment is the base of the conflict cases: c1t5 is now taken by controller a of
    // demo. Controller b stays unattached, so that "B=c1t5" fails over the place and not over an
    // attachment of its own.
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "attach", "demo", root_, "a=c1t5"}, "")
                  .exitStatus,
              0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunBuiltProgram("standin", c.args, "");
        EXPECT_EQ(r.exitStatus, c.status);
        // The expected text is a fragment. The last case has an empty one, which find matches in
        // any output, so there only the exit status and the later check of the folder count.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::exists(elsewhere + "/demo/state"));
    EXPECT_FALSE(std::filesystem::exists(arraysDir_ + "/y")) << "no array from nothing";
    // One refused attach asked for the free place c3t5 together with the taken c1t5. No node at
    // c3t5 shows that the places are all checked before the first node is written.
    EXPECT_FALSE(std::filesystem::exists(Real("/dev/rdsk/c3t5d0s0")));
    // Two refused cases gave --dir /dev/dsk, so the folder must not be created before the attach
    // is known to be possible.
    EXPECT_FALSE(std::filesystem::exists(Real("/dev/dsk")));
    const auto attached = standin::ReadAttachments(root_);
    // Only the attachment made before the loop may be listed. The size is asserted because the
    // next lines index the list.
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0].arrayDir, fs::canonical(arraysDir_ + "/demo").string());
    EXPECT_EQ(attached[0].controller, 0);
    // The controller may be attached again where it is, for more LUNs, however its folder is
    // spelt.
    EXPECT_EQ(RunBuiltProgram("standin", {"array", "attach", "demo", root_, "a=c1t5", "b=c2t5"},
                              "")
                  .exitStatus,
              0);
    // Two other spellings of the default folder /dev/rdsk. If folders were compared as text, both
    // would look like a second folder for a controller already attached and be refused.
    for (const char* dir : {"/dev/rdsk/", "//dev/./rdsk"}) {
        auto again =
            RunBuiltProgram("standin", {"array", "attach", "demo", root_, "a=c1t5", "--dir", dir}, "");
        EXPECT_EQ(again.exitStatus, 0) << dir << ": " << again.err;
    }
    // Nothing went through a link out of the host; a link that stays in it is followed, as the
    // host's own calls follow it.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(beside));
    // This folder lies next to the host and not inside it, so the test removes it itself, once it
    // is known to be empty.
    fs::remove(beside);
    // An attach through /dev/uplink/rdsk would have put this folder in the host's parent, a place
    // the checks of the two target folders do not cover.
    EXPECT_FALSE(fs::exists(fs::canonical(root_).parent_path() / "rdsk"));
    auto linked = RunBuiltProgram(
        "standin", {"array", "attach", "second", root_, "a=c6t5", "--dir", "/dev/inlink"}, "");
    EXPECT_EQ(linked.exitStatus, 0) << linked.err;
    // Looks in the link's target, which shows that the nodes went through the link and did not
    // replace it with a folder.
    EXPECT_TRUE(fs::exists(Real("/dev/linked/c6t5d0s0")));
}

// The folders and node files under a host's /dev, and its list of attachments.
std::string DevicesAndAttachments(const std::string& host) {
    // Joins the attachment list and the sorted paths into one text, so that comparing two
    // snapshots finds a new, lost or renamed node as well as a changed list. "--" marks where the
    // list ends. Node contents are not part of it.
    std::string text = standin::ReadHostFile(host, "/.standin/attachments") + "--\n";
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(host + "/dev"))
        paths.push_back(e.path().string());
    // The iterator's order is unspecified; without the sort two snapshots of an unchanged tree
    // could differ.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) text += path + "\n";
    return text;
}

// A node names its array and its host each on a line, and the host's list of attachments gives
// each attachment one line of tab-separated fields: an attach that would split one (a --dir with a
// tab or a new line anywhere, an array whose folder holds a tab, a host whose root holds a new
// line, however it is reached) writes nothing, and the host goes on attaching and registering
// nodes.
TEST_F(StandinToolTest, AnAttachThatWouldSplitALineOfTheHostWritesNothing) {
    const std::string demo = standin::ArrayDirectory(arraysDir_, "demo");
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "demo"}, "").exitStatus, 0);
    const std::string tabbed = arraysDir_ + "/t\tb";
    fs::create_directory(tabbed);
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", tabbed + "/arr"}, "").exitStatus, 0);
    // Making a host whose root holds a new line is allowed. Only attaching to it must fail, since
    // each node would have to name that root on a line of its own.
    const std::string newLineHost = arraysDir_ + "/h\nost";
    ASSERT_EQ(RunBuiltProgram("standin", {"host", "create", newLineHost}, "").exitStatus, 0);
    // The name given is harmless but resolves to the folder with the new line. The check must
    // therefore be made on the resolved path, the one that would be written to the node.
    fs::create_directory_symlink(newLineHost, arraysDir_ + "/hostlink");
    // Gives the host one attachment to begin with, so the snapshots hold a record that a bad write
    // could damage.
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "attach", "demo", root_, "a=c1t5"}, "")
                  .exitStatus,
              0);
    const std::string dirWord = "standin: array attach: --dir must hold no tab or control "
                                "character, not ";
    // The message shows the resolved path with the new line as \x0A, so the direct root and the
    // link to it give the same text and share this one expectation.
    const std::string newLine = "standin: the host's folder " +
                                fs::canonical(arraysDir_).string() +
                                "/h\\x0Aost holds a new line, which a node cannot name: nothing "
                                "was attached\n";
    struct Case {
        std::vector<std::string> words;  // after "array attach"
        int exitStatus;
        std::string says;
    };
    // A tab and a new line are each tried at the start, in the middle and at the end of --dir, so
    // trimming the value cannot hide one. A tab is shown as it is, other control characters as
    // \xHH.
    const Case cases[] = {
        {{"demo", root_, "b=c2t5", "--dir", "/\tdev/rdsk"}, 2,
         dirWord + "\"/\tdev/rdsk\" (see standin --help)\n"},
        {{"demo", root_, "b=c2t5", "--dir", "/dev/r\tdsk"}, 2,
         dirWord + "\"/dev/r\tdsk\" (see standin --help)\n"},
        {{"demo", root_, "b=c2t5", "--dir=/dev/rdsk\t"}, 2,
         dirWord + "\"/dev/rdsk\t\" (see standin --help)\n"},
        {{"demo", root_, "b=c2t5", "--dir", "/\ndev/rdsk"}, 2,
         dirWord + "\"/\\x0Adev/rdsk\" (see standin --help)\n"},
        {{"demo", root_, "b=c2t5", "--dir", "/dev/a\nb"}, 2,
         dirWord + "\"/dev/a\\x0Ab\" (see standin --help)\n"},
        {{"demo", root_, "b=c2t5", "--dir", "/dev/rdsk\n"}, 2,
         dirWord + "\"/dev/rdsk\\x0A\" (see standin --help)\n"},
        {{"demo", root_, "b=c2t5", "--dir", "/dev/\x1b[1m"}, 2,
         dirWord + "\"/dev/\\x1B[1m\" (see standin --help)\n"},
        {{tabbed + "/arr", root_, "a=c3t5"}, 1,
         "standin: the array's folder " + fs::canonical(tabbed).string() +
             "/arr holds a tab, which the host's attachment list cannot hold: nothing was "
             "attached\n"},
        {{"demo", newLineHost, "a=c1t5"}, 1, newLine},
        {{"demo", arraysDir_ + "/hostlink", "a=c1t5"}, 1, newLine},
    };
    // Both hosts are recorded after the setup and before the first refused attach. They are
    // compared after each case, so a stray write is reported under the case that made it.
    const std::string before = DevicesAndAttachments(root_);
    const std::string beforeThere = DevicesAndAttachments(newLineHost);
    for (const Case& c : cases) {
        std::vector<std::string> words = {"array", "attach"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // The last word may hold a new line or an escape sequence, so it is made visible before it
        // goes into the trace.
        SCOPED_TRACE(os::VisibleText(c.words.back()) + " " + c.says);
        const auto r = RunBuiltProgram("standin", words, "");
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(DevicesAndAttachments(root_), before);
        EXPECT_EQ(DevicesAndAttachments(newLineHost), beforeThere);
    }
    // The host's records stay whole: a plain attach and the registration of new nodes work.
    const auto attached =
        RunBuiltProgram("standin", {"array", "attach", "demo", root_, "b=c2t5"}, "");
    EXPECT_EQ(attached.exitStatus, 0) << attached.err;
    // Controllers a and b, one record each: the new line was added to a list that still reads
    // correctly.
    ASSERT_EQ(standin::ReadAttachments(root_).size(), 2u);
    // Takes away the eight slice nodes of LUN 1 on controller b. To bring them back,
    // register-nodes must find that controller's place and array in the attachment list, so this
    // tests that the list is usable and not just unchanged.
    for (int slice = 0; slice < 8; ++slice)
        fs::remove(Real("/dev/rdsk/c2t5d1s" + std::to_string(slice)));
    const auto registered = RunBuiltProgram("standin", {"register-nodes", root_}, "");
    EXPECT_EQ(registered.exitStatus, 0) << registered.err;
    EXPECT_TRUE(fs::exists(Real("/dev/rdsk/c2t5d1s7")));
    EXPECT_EQ(Model(demo).luns[1].exists, true);
}

TEST_F(StandinToolTest, UsageErrorsNameTheBadWordInOneLine) {
    struct Case {
        std::vector<std::string> args;
        // The message without its common ending; the loop adds the pointer to --help and the line
        // end.
        const char* line;
    };
    const Case cases[] = {
        {{}, "standin: missing command"},
        {{"hots"}, "standin: unknown command \"hots\""},
        {{"host"}, "standin: host: missing command"},
        {{"host", "crate", root_}, "standin: host: unknown command \"crate\""},
        {{"host", "create", root_, "--bogus"}, "standin: host create: unknown option --bogus"},
        {{"host", "create"}, "standin: host create: missing ROOT"},
        {{"host", "create", root_, "--hostname"}, "standin: host create: --hostname needs a value"},
        {{"host", "create", root_, "--force=yes"}, "standin: host create: --force takes no value"},
        {{"host", "create", root_, "--param", "novalue"},
         "standin: host create: --param needs KEY=VALUE, not \"novalue\""},
        {{"host", "create", root_, "--no-params", "--param", "A=1"},
         "standin: host create: --no-params and --param exclude each other"},
        {{"host", "set", root_, "hostname"}, "standin: host set: missing VALUE"},
        {{"host", "syslog", root_, "extra"}, "standin: host syslog: unexpected word \"extra\""},
        {{"pexa", "arm", root_, "0x5221", "-1", "--count", "-2"},
         "standin: pexa arm: --count must be a number from 0 to 1000000, not \"-2\""},
        {{"pexa", "arm", root_, "0x5221", "0", "--errno", "ENXIO"},
         "standin: pexa arm: --errno belongs to RESULT -1"},
        {{"pexa", "arm", root_, "probe", "0"},
         "standin: pexa arm: REQUEST must be a number from 0 to 4294967295, not \"probe\""},
        {{"pexa", "show", root_, "--node", "/dev/../../etc/x"},
         "standin: pexa show: --node must be an absolute path without \"..\", not "
         "\"/dev/../../etc/x\""},
        {{"array", "attach", "demo", root_}, "standin: array attach: missing a=cNtN or b=cNtN"},
        {{"array", "attach", "demo", root_, "a=c1t5", "--luns=0,x"},
         "standin: array attach: a LUN of --luns must be a number from 0 to 63, not \"x\""},
        {{"array", "fault", "demo", "disarm"},
         "standin: array fault: \"disarm\" is neither arm nor clear"},
        {{"array", "attach", "demo", root_, "a=c1t5", "a=c2t5"},
         "standin: array attach: controller a is given two places"},
        {{"array", "attach", "demo", root_, "a=c1t5", "b=c1t5"},
         "standin: array attach: two controllers are given the place c1t5"},
        {{"host", "set", root_, "virtual-time", "0"},
         "standin: host set: KEY must be one of the host's settings virtual_time, hostname, "
         "hostname_fails and sync_fails, not \"virtual-time\""},
        {{"host", "set", root_, "virtual_time", "off"},
         "standin: host set: virtual_time must be 0 or 1, not \"off\""},
        {{"host", "set", root_, "hostname", ""},
         "standin: host set: hostname must be a host name (letters, digits and \"-\" in labels "
         "of at most 63 characters, separated by dots; 253 characters at most), not \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = RunBuiltProgram("standin", c.args, "");
        EXPECT_EQ(r.exitStatus, 2);
        // Equality with the full text also proves that the answer is a single line and that no
        // usage text follows it.
        EXPECT_EQ(r.err, std::string(c.line) + " (see standin --help)\n");
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is a success: it goes to standard output with status 0, unlike the
    // errors above. The first entry spells out its type because a range-for cannot deduce one from
    // bare nested braces.
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"--help"}, {"-h"}, {"host", "create", "--help"}}) {
        auto r = RunBuiltProgram("standin", help, "");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("standin host create ROOT"), std::string::npos);
        EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos);
    }
}

TEST_F(StandinToolTest, OptionsTakeTheirValueAfterAnEqualsSignToo) {
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "demo"}, "").exitStatus, 0);
    auto attached = RunBuiltProgram(
        "standin", {"array", "attach", "demo", root_, "a=c1t5", "--luns=1", "--dir=/dev/dsk"}, "");
    ASSERT_EQ(attached.exitStatus, 0) << attached.err;
    EXPECT_TRUE(fs::exists(Real("/dev/dsk/c1t5d1s0")));
    // LUN 0 would have a node if the value of --luns=1 had been ignored, so its absence is what
    // shows that the option was read.
    EXPECT_FALSE(fs::exists(Real("/dev/dsk/c1t5d0s0")));
    // "always" alone is times=always; host= takes the host however it is written.
    auto armed = RunBuiltProgram(
        "standin", {"array", "fault", "demo", "arm", "gone", "always", "host=" + root_ + "/"}, "");
    ASSERT_EQ(armed.exitStatus, 0) << armed.err;
    const auto faults = Model(standin::ArrayDirectory(arraysDir_, "demo")).faults;
    ASSERT_EQ(faults.size(), 1u);
    // -1 is how the model stores a fault that does not run out.
    EXPECT_EQ(faults[0].times, -1);
    // The host was given with a trailing slash but is stored by its resolved path. Nodes name
    // their host in that same form, which is what lets a fault match them.
    EXPECT_EQ(faults[0].host, fs::canonical(root_).string());
    // Created with "--node=" and shown with "--node" and a separate word: the second command finds
    // the node only if both forms yield the same path.
    ASSERT_EQ(RunBuiltProgram("standin", {"pexa", "create", root_, "--node=/dev/Korvo/p2"}, "")
                  .exitStatus,
              0);
    auto shown = RunBuiltProgram("standin", {"pexa", "show", root_, "--node", "/dev/Korvo/p2"}, "");
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_NE(shown.out.find("driver node /dev/Korvo/p2"), std::string::npos) << shown.out;
}

TEST_F(StandinToolTest, HostCreateGivesEveryParameterAndRecreatesOnlyWithForce) {
    const std::string host = root_ + "/made";
    // Two equals signs with different duties: the first ends the option's name, the second
    // separates the parameter's key from its value.
    auto made = RunBuiltProgram("standin", {"host", "create", host, "--param=Notify_LogName=x.log"}, "");
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    // Kept for the rest of the test: after the refused re-creation the file must still equal this
    // text.
    const std::string params = standin::ReadHostFile(host, "/etc/raid/vtparams");
    for (const char* line : {"System_VtHomeDirectory\t\t= /etc/raid\n",
                             "System_MaxControllers\t\t= 16\n", "Notify_LogName\t\t= x.log\n"})
        EXPECT_NE(params.find(line), std::string::npos) << line << params;
    // The value given with --param must take the place of the default log name. A leftover default
    // line would be a second entry for the same key.
    EXPECT_EQ(params.find("vtlog.log"), std::string::npos) << params;

    // The programs on a default host find every parameter they read.
    ASSERT_EQ(RunBuiltProgram("standin", {"pexa", "create", host}, "").exitStatus, 0);
    auto poked = RunBuiltProgram("tvpoke", {"scan"}, host);
    EXPECT_EQ(poked.exitStatus, 0) << poked.err;
    // The event of an NVSRAM repair reaches the host's notification script without a word about
    // the parameter that names it, on the terminal or in the system log.
    ASSERT_EQ(RunBuiltProgram("standin",
                              {"array", "create", "demo",
                               "controller a; controller b; drive 1:0; lun 0 owner=a; nvsram b " +
                                   std::string(128, '0')},
                              "")
                  .exitStatus,
              0);
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "attach", "demo", host, "a=c1t5", "b=c2t5"}, "")
                  .exitStatus,
              0);
    // Controller b was created with NVSRAM contents of its own, and this definition gives the
    // check something to correct there, so that --repair produces an event.
    ASSERT_TRUE(standin::WriteHostFile(host, "/etc/raid/nvsram/default.def", "2b 02 02 mirror\n"));
    auto repaired = RunBuiltProgram("standin", {"nvsram", host, ModuleNameOn(host), "--repair"}, "");
    EXPECT_EQ(repaired.exitStatus, 0) << repaired.err;
    EXPECT_EQ(repaired.err.find("parameter"), std::string::npos) << repaired.err;
    // The event arrives through a script that may finish after the tool has exited, so the test
    // polls. Asking for exactly one event also catches a repair announced twice.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const auto events = standin::ReadEventLines(host);
        return events.size() == 1 && events[0].find("NVSRAM corrected") != std::string::npos;
    }));
    for (const auto& record : standin::ReadSysLog(host))
        EXPECT_EQ(record.text.find("parameter"), std::string::npos) << record.text;

    // Without --force the command must be refused before it writes. --sparse-params would give a
    // much shorter file, so an overwrite could not go unnoticed in the comparison below.
    auto again = RunBuiltProgram("standin", {"host", "create", host, "--sparse-params"}, "");
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(again.err, "standin: a stand-in host exists at " + host + " (--force re-creates it)\n");
    EXPECT_EQ(standin::ReadHostFile(host, "/etc/raid/vtparams"), params);
    auto node = RunBuiltProgram("standin", {"pexa", "create", host}, "");
    EXPECT_EQ(node.exitStatus, 1);
    EXPECT_NE(node.err.find("a driver node exists at /dev/Korvo/pexa"), std::string::npos);

    ASSERT_EQ(RunBuiltProgram("standin", {"host", "create", host, "--sparse-params", "--force"}, "")
                  .exitStatus,
              0);
    // The whole file is compared: a forced re-creation starts afresh, so neither the full set of
    // defaults nor the earlier Notify_LogName may survive.
    EXPECT_EQ(standin::ReadHostFile(host, "/etc/raid/vtparams"),
              "# Parameter file of a stand-in host\nSystem_VtHomeDirectory\t\t= /etc/raid\n");
    EXPECT_EQ(RunBuiltProgram("standin", {"pexa", "create", host, "--force"}, "").exitStatus, 0);
}

// Each --param reads back exactly as it was given through the library's own reader of the
// parameter file; one that would read back as another value, or not at all, is a wrong usage and
// no host is made.
TEST_F(StandinToolTest, EachParameterReadsBackAsItWasGiven) {
    // The line is written as the key, two tabs, "= " and the value. With "Key" that is 3 + 2 + 2 +
    // 246 = 253 characters, and the line end makes 254, the limit. One more "v" gives 255 and is
    // refused.
    const std::string longValue(246, 'v');  // the longest line the reader takes as one
    std::vector<std::string> many;          // 184 parameters fill the lines the reader sees
    for (int i = 0; i < 184; ++i) many.push_back("Many_" + std::to_string(i) + "=" +
                                                 std::to_string(i));
    std::vector<std::string> tooMany = many;
    tooMany.push_back("Many_184=184");
    const std::string refused = "would not read back as given: ";
    struct Case {
        std::vector<std::string> params;  // each given as --param
        std::string says;  // the wrong usage after "host create: "; empty: each reads back
    };
    // The reader takes the first line that begins with the key, so order matters: Key before Key_A
    // works, but after Key_A the key Key would find the wrong line. "Key\t" is caught by Key,
    // whose line goes on with a tab, while "System_MaxControllers " with a space matches no
    // earlier line. After "=" spaces are dropped but a tab is kept.
    const Case cases[] = {
        {{"Key=1"}, ""},
        {{"Key=a=b"}, ""},
        {{"Key=#1"}, ""},
        {{"Key=1 "}, ""},
        {{"Key=\t1"}, ""},
        {{"Key="}, ""},
        {{"Key A=1"}, ""},
        {{"Key\tB=1"}, ""},
        {{"Key=" + longValue}, ""},
        {{"Key=1", "Key_A=2"}, ""},
        {{"Notify_LogName=x.log", "System_VtHomeDirectory=/opt/raid"}, ""},
        {many, ""},
        {{"#Key=1"},
         "--param \"#Key=1\" " + refused + "a line that starts with \"#\" is a comment"},
        {{"Key= 1"}, "--param \"Key= 1\" " + refused + "the reader drops the blanks after \"=\""},
        {{"Key=1", "Key=2"}, "--param \"Key=2\" " + refused + "Key is given twice"},
        {{"Key_A=1", "Key=2"},
         "--param \"Key=2\" " + refused + "the line of Key_A comes first and begins with Key"},
        {{"Key=1", "Key\t=2"},
         "--param \"Key\t=2\" " + refused + "the line of Key comes first and begins with Key\t"},
        {{"System_MaxControllers\t=7"},
         "--param \"System_MaxControllers\t=7\" " + refused +
             "the line of System_MaxControllers comes first and begins with "
             "System_MaxControllers\t"},
        {{"System_MaxControllers =7"}, ""},
        {{"System_Max=1"},
         "--param \"System_Max=1\" " + refused +
             "the line of System_MaxControllers comes first and begins with System_Max"},
        {{"Key=" + longValue + "v"},
         "--param \"Key=" + longValue + "v\" " + refused +
             "its line would be longer than the 254 characters the reader takes as one line"},
        {tooMany, "--param \"Many_184=184\" " + refused +
                      "its line would come after the first 200 lines, which are all the reader "
                      "sees"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new host for each case, so parameters from one case cannot shadow those of the next,
        // and so that a refused case can be checked for having made no folder.
        const std::string host = root_ + "/host" + std::to_string(n++);
        std::vector<std::string> words = {"host", "create", host};
        for (const std::string& p : c.params) words.insert(words.end(), {"--param", p});
        // The last parameter is the one under test, as the earlier ones only prepare the conflict.
        // Each case must give at least one.
        SCOPED_TRACE(c.params.back());
        const auto r = RunBuiltProgram("standin", words, "");
        if (!c.says.empty()) {
            EXPECT_EQ(r.exitStatus, 2);
            EXPECT_EQ(r.err, "standin: host create: " + c.says + " (see standin --help)\n");
            EXPECT_FALSE(fs::exists(host));
            continue;
        }
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        ::setenv(os::kHostRootVariable, host.c_str(), 1);
        // GetParam runs inside the test process and not in a started program. The reset makes it
        // read the host just named in the environment and not keep state from the previous one.
        testsupport::ResetProcessState();
        for (const std::string& p : c.params) {
            // The key ends at the first "=", and the rest belongs to the value: "Key=a=b" must
            // read back as "a=b" under "Key".
            const std::string key = p.substr(0, p.find('='));
            char value[512] = {};
            std::uint16_t length = 0;
            EXPECT_EQ(GetParam(key.c_str(), value, sizeof value, &length), kOk) << key;
            EXPECT_EQ(std::string(value), p.substr(p.find('=') + 1)) << key;
        }
    }
    ::setenv(os::kHostRootVariable, root_.c_str(), 1);
    // The environment points to the fixture's host again, and the library's state has to follow,
    // or it would go on using the last host of the loop.
    testsupport::ResetProcessState();
}

// The nodes the registration writes name the host as the attach's nodes do, also when the host is
// given through a link: a fault armed for the host matches both.
TEST_F(StandinToolTest, RegisteredNodesNameTheHostAsAttachedOnesDo) {
    const std::string link = arraysDir_ + "/linked-host";
    fs::create_directory_symlink(root_, link);
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "reg"}, "").exitStatus, 0);
    // Only LUN 0 gets nodes from the attach, so the nodes of LUNs 1 and 2 examined below can only
    // come from register-nodes.
    auto attached =
        RunBuiltProgram("standin", {"array", "attach", "reg", link, "a=c1t5", "--luns", "0"}, "");
    ASSERT_EQ(attached.exitStatus, 0) << attached.err;
    auto registered = RunBuiltProgram("standin", {"register-nodes", link}, "");
    ASSERT_EQ(registered.exitStatus, 0) << registered.err;
    // Returns the first line that starts with "host=". If there is none, the text names the node,
    // so two nodes without such a line do not compare equal by accident.
    const auto hostLine = [&](const std::string& node) {
        std::ifstream in(Real("/dev/rdsk/" + node));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("host=", 0) == 0) return line;
        return std::string("(no host line in " + node + ")");
    };
    // The link was given, but the node must hold the resolved root. This fixes the reference value
    // before the registered nodes are compared with it.
    EXPECT_EQ(hostLine("c1t5d0s0"), "host=" + fs::canonical(root_).string());
    for (const char* node : {"c1t5d1s0", "c1t5d2s7"})
        EXPECT_EQ(hostLine(node), hostLine("c1t5d0s0"));
}

// A host made with a relative root keeps the events of commands run from any folder, and one
// whose root starts with "-" keeps them too: the host's scripts, and the processes that start
// them, name the host by its absolute path.
TEST_F(StandinToolTest, AHostMadeWithARelativeRootKeepsItsEventsFromAnyFolder) {
    char dir[] = "/tmp/tvrel-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string base = dir;
    fs::create_directory(base + "/sub");
    struct Case {
        const char* name;
        std::string root;       // as "host create" is given it, in `base`
        // May be relative to nothing but itself: the process changes to it only after the host and
        // its array have been set up from `base`.
        std::string from;       // the folder the LUN is deleted from
        std::string rootThere;  // the root as given there
    };
    // The dash case also shows that "-7" is accepted as a root and not taken for an option, both
    // when the host is created and when the LUN is deleted.
    const Case cases[] = {
        {"from the machine's root", "hr", "/", base + "/hr"},
        {"from another folder, by a relative path", "hr2", base + "/sub", "../hr2"},
        {"a root that starts with a dash, from its own folder", "-7", base, "-7"},
    };
    // The test's own folder comes back, and the hosts go, however the test ends.
    struct Restore {
        fs::path folder;
        std::string made;
        ~Restore() {
            // Goes back first, because the process may be standing in the folder being removed. A
            // destructor does this so that it also happens when a failed ASSERT returns from the
            // test early.
            fs::current_path(folder);
            std::error_code ec;
            fs::remove_all(made, ec);
        }
    } restore{fs::current_path(), base};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an array of its own: those of earlier cases still exist, and creating
        // one by the same name again would be refused.
        const std::string array = "rel" + std::to_string(++n);
        // The previous case left the process in its `from` folder, while c.root is relative to
        // `base`.
        fs::current_path(base);
        ASSERT_EQ(RunBuiltProgram("standin", {"host", "create", c.root}, "").exitStatus, 0);
        ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", array}, "").exitStatus, 0);
        ASSERT_EQ(
            RunBuiltProgram("standin", {"array", "attach", array, c.root, "a=c1t5", "b=c2t5"}, "")
                .exitStatus,
            0);
        // Must be asked before the next change of directory, since c.root leads to the host only
        // from `base`.
        const std::string module = ModuleNameOn(c.root);
        fs::current_path(c.from);
        auto deleted = RunBuiltProgram("standin", {"lun", "delete", c.rootThere, module, "2"}, "");
        EXPECT_EQ(deleted.exitStatus, 0) << deleted.err;
        // The notification script runs in the background.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            // Read through the absolute path because the process is now in c.from. Finding the
            // event here shows that the script wrote to this host and not to a path relative to
            // where the command ran.
            for (const auto& e : standin::ReadEventLines(base + "/" + c.root))
                if (e.find("Successfully Deleted LUN 2") != std::string::npos) return true;
            return false;
        }));
    }
}

TEST_F(StandinToolTest, EveryCommandHasAHelpOfItsOwn) {
    struct Case {
        std::vector<std::string> words;  // before --help
        std::vector<std::string> entries;  // the usage lines it shows, from their start
    };
    // A group word such as "host" alone lists the entries of its commands, while a full command
    // shows its own. The health case puts operands before --help, which must still give the help
    // and not an attempt to run the command.
    const Case cases[] = {
        {{"host", "create"}, {"standin host create ROOT"}},
        {{"host", "set"}, {"standin host set ROOT KEY VALUE"}},
        {{"host", "syslog"}, {"standin host syslog ROOT"}},
        {{"host"}, {"standin host create", "standin host set", "standin host syslog"}},
        {{"scripts"}, {"standin scripts ROOT"}},
        {{"events"}, {"standin events ROOT"}},
        {{"discover"}, {"standin discover ROOT"}},
        {{"modules"}, {"standin modules ROOT"}},
        {{"controller"}, {"standin controller ROOT"}},
        {{"lun"}, {"standin lun ROOT MODULE:LUN"}},
        {{"lun", "delete"}, {"standin lun delete ROOT"}},
        {{"lun", "tune"}, {"standin lun tune ROOT"}},
        {{"lun", "segment"}, {"standin lun segment ROOT"}},
        {{"lun", "segsizes"}, {"standin lun segsizes ROOT"}},
        {{"module"}, {"standin module ROOT"}},
        {{"group", "expand"}, {"standin group expand ROOT"}},
        {{"group", "migrate"}, {"standin group migrate ROOT"}},
        {{"group", "progress"}, {"standin group progress ROOT"}},
        {{"drive"}, {"standin drive ROOT"}},
        {{"enclosure"}, {"standin enclosure ROOT"}},
        {{"identify"}, {"standin identify ROOT MODULE%LOCATION on|off",
                        "standin identify ROOT MODULE drives"}},
        {{"health", "ROOT", "MODULE"}, {"standin health ROOT MODULE"}},
        {{"pair"}, {"standin pair ROOT MODULE ACTION"}},
        {{"reset"}, {"standin reset ROOT"}},
        {{"quiesce"}, {"standin quiesce ROOT"}},
        {{"nvsram"}, {"standin nvsram ROOT"}},
        {{"accept"}, {"standin accept ROOT"}},
        {{"download"}, {"standin download ROOT"}},
        {{"firmware"}, {"standin firmware ROOT"}},
        {{"aen"}, {"standin aen ROOT"}},
        {{"plan"}, {"standin plan ROOT"}},
        {{"validdrives"}, {"standin validdrives ROOT"}},
        {{"pexa", "create"}, {"standin pexa create ROOT"}},
        {{"pexa", "arm"}, {"standin pexa arm ROOT"}},
        {{"pexa", "clear"}, {"standin pexa clear ROOT"}},
        {{"pexa", "show"}, {"standin pexa show ROOT"}},
        {{"array", "create"}, {"standin array create NAME"}},
        {{"array", "attach"}, {"standin array attach NAME"}},
        {{"array", "show"}, {"standin array show NAME"}},
        {{"array", "log"}, {"standin array log NAME"}},
        {{"array", "fault"}, {"standin array fault NAME arm", "standin array fault NAME clear"}},
        {{"array", "drive"}, {"standin array drive NAME"}},
        {{"array", "list"}, {"standin array list"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        words.push_back("--help");
        // `words` already ends with --help, so more than two words means that the case itself has
        // at least two; otherwise the second word would be --help.
        SCOPED_TRACE(words[0] + (words.size() > 2 ? " " + words[1] : ""));
        auto r = RunBuiltProgram("standin", words, "");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "");
        // Its own entries, each from the start of a line, and no other command's.
        std::istringstream lines(r.out);
        std::vector<std::string> shown;
        // Usage entries are the lines indented by two spaces that start with the program's name;
        // cutting the two spaces lets them be compared with the table. Running text that mentions
        // the tool is not counted.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  standin ", 0) == 0) shown.push_back(line.substr(2));
        // Equal sizes rule out another command's entry, and the assertion keeps the indexed
        // comparison below within both lists.
        ASSERT_EQ(shown.size(), c.entries.size()) << r.out;
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i].rfind(c.entries[i], 0), 0u) << shown[i];
        EXPECT_NE(r.out.find("standin --help lists every command"), std::string::npos) << r.out;
    }
    auto version = RunBuiltProgram("standin", {"--version"}, "");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "standin (tvraid) 1.00\n");
}

TEST_F(StandinToolTest, ANewHostChecksTheDefaultArraysNvsramAndTheToolSignsItsLogLines) {
    const std::string host = root_ + "/new";
    ASSERT_EQ(RunBuiltProgram("standin", {"host", "create", host}, "").exitStatus, 0);
    ASSERT_EQ(RunBuiltProgram("standin", {"array", "create", "demo"}, "").exitStatus, 0);
    ASSERT_EQ(
        RunBuiltProgram("standin", {"array", "attach", "demo", host, "a=c1t5", "b=c2t5"}, "")
            .exitStatus,
        0);
    const std::string module = ModuleNameOn(host);
    // Without --repair the command only compares. A new host and a default array must agree from
    // the start, with no definition written by the test.
    auto checked = RunBuiltProgram("standin", {"nvsram", host, module}, "");
    EXPECT_EQ(checked.exitStatus, 0) << checked.err;
    for (const char* controller : {"controller A (", "controller B ("})
        EXPECT_NE(checked.out.find(std::string(controller) + "1T"), std::string::npos)
            << checked.out;
    // Two line ends, one for each controller, so nothing else was printed besides the two results.
    EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), 2) << checked.out;
    EXPECT_EQ(checked.out.find("differs"), std::string::npos) << checked.out;

    // A rule the definition cannot hold is an error, which the library logs under the name the
    // tool was started by.
    ASSERT_TRUE(standin::WriteHostFile(host, "/etc/raid/nvsram/default.def", "2b 1ff 02 x\n"));
    EXPECT_EQ(RunBuiltProgram("standin", {"nvsram", host, module}, "").exitStatus, 1);
    const auto log = standin::ReadSysLog(host);
    // The log must hold something before back() is called, which is undefined on an empty
    // container.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().text.find("line 1 is not a valid definition"), std::string::npos);
    // The name is the full path the test started the program by, not the bare word "standin".
    EXPECT_EQ(log.back().ident, testsupport::BuiltProgramPath("standin"));
}

}  // namespace
