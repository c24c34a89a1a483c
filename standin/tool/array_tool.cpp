#include "standin/tool/commands.h"

#include "platform/visible_text.h"
#include "standin/emu/array_state.h"
#include "standin/emu/description_words.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "standin/host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace standin_tool {
namespace {

// The arrays directory: "--arrays DIR", else TV_ARRAYS_DIR.
std::string ArraysDir(const CommandLine& line) {
    if (const auto given = line.Value("--arrays")) {
        // An empty word is a malformed one, not the absence of the variable.
        if (given->empty()) throw UsageError("--arrays needs a directory, not \"\"");
        return *given;
    }
    std::string dir = standin::ArraysDirectory();
    if (dir.empty())
        throw CommandFailed(std::string("no arrays directory: set ") + standin::kArraysDirVariable +
                            " or give --arrays DIR");
    return dir;
}

// The array a command names: by its name in the arrays directory, or by the path of its store.
std::string ArrayDir(const CommandLine& line) {
    const std::string& name = line.Operands()[0];
    if (name.find('/') != std::string::npos) return name;
    if (!standin::ValidArrayName(name))
        throw UsageError("\"" + name +
                         "\" is not an array name (letters, digits, \"-\" and \"_\")");
    return standin::ArrayDirectory(ArraysDir(line), name);
}

// The whole text of a description file, or why it cannot be one: a folder, a file that cannot
// be read, or one without a word in it (which would otherwise make the default array).
std::string ReadDescriptionFile(const std::string& file, std::string& text) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return "it is a folder";
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    const int err = errno;
    ::close(fd);
    if (n < 0) return std::strerror(err);
    if (text.find_first_not_of(" \t\r\n;") == std::string::npos) return "it is empty";
    return "";
}

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int ArrayCreate(const Words& words) {
    CommandLine line(words, {{"--arrays", true}, {"--file", true, true}});
    line.Expect({"NAME"}, true);
    const std::string dir = ArrayDir(line);
    std::string description;
    for (size_t i = 1; i < line.Operands().size(); ++i) description += line.Operands()[i] + "\n";
    for (const std::string& file : line.Values("--file")) {
        std::string text;
        if (std::string why = ReadDescriptionFile(file, text); !why.empty())
            return Fail("cannot read the array description " + file + ": " + why);
        description += text + "\n";
    }
    if (description.empty()) description = standin::DefaultArrayDescription();
    standin::ArrayModel model;
    std::string error;
    if (!standin::ParseArrayDescription(description, BaseName(dir), model, &error)) {
        // Words of the command line are a wrong usage; a file's text is a file that failed.
        if (line.Values("--file").empty()) throw UsageError("bad array description: " + error);
        return Fail("bad array description: " + error);
    }
    if (!standin::CreateArrayStore(dir, model, &error)) return Fail(error);
    std::printf("%s\n", dir.c_str());
    return 0;
}

namespace {

// "a=c1t5": controller a at adapter 1, target 5 (decimal numbers 0 to 9999, no blank or sign).
bool ParsePlacement(const std::string& word, standin::Placement& place) {
    const std::size_t t = word.find('t', 3);
    if (word.size() < 3 || word.compare(1, 2, "=c") != 0 || t == std::string::npos) return false;
    const auto letter = standin::description::ParseControllerLetter(word.substr(0, 1));
    const auto a = standin::description::ParseDecimal(word.substr(3, t - 3), 0, 9999);
    const auto b = standin::description::ParseDecimal(word.substr(t + 1), 0, 9999);
    if (!letter || !a || !b) return false;
    place = {*letter, *a, *b};
    return true;
}

char Letter(int controller) { return controller == 0 ? 'a' : 'b'; }

std::string Place(int adapter, int target) {
    return std::string("c").append(std::to_string(adapter)).append("t").append(std::to_string(target));
}

// The folder a --dir names, in one spelling ("/dev//rdsk/." is "/dev/rdsk"), so that a place is
// the same place however the folder was written when it was attached.
std::string PlainFolder(const std::string& path) {
    std::string plain;
    for (const std::string& part : standin::description::SplitItems(path, '/'))
        if (!part.empty() && part != ".") plain += "/" + part;
    return plain.empty() ? "/" : plain;
}

// Why the folder `deviceDir` (PlainFolder's spelling of a path as the system sees it) leads out of
// the host at `host`, its symbolic links followed as the host's own calls follow them; empty when
// it stays inside. What does not exist yet stays inside: the attach makes it, as plain folders.
std::string WayOutOfHost(const std::string& host, const std::string& deviceDir) {
    char real[PATH_MAX];
    if (::realpath(host.c_str(), real) == nullptr) return "";
    const std::string top = real;
    std::string path = top, shown;
    for (const std::string& part : standin::description::SplitItems(deviceDir, '/')) {
        if (part.empty()) continue;
        path += "/" + part;
        shown += "/" + part;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return "";
        if (!S_ISLNK(st.st_mode)) continue;
        if (::realpath(path.c_str(), real) == nullptr)
            return shown + " is a symbolic link that cannot be resolved (" +
                   std::strerror(errno) + ")";
        path = real;
        if (path != top && path.rfind(top + "/", 0) != 0)
            return shown + " is a symbolic link to " + path + ", outside the host";
    }
    return "";
}

// An array as a user names it: by its name when its store lies in the arrays directory, else by
// the store's path.
std::string ArrayNameOrStore(const std::string& store, const CommandLine& line) {
    const std::string arrays = line.Value("--arrays").value_or(standin::ArraysDirectory());
    char real[PATH_MAX];
    const std::size_t slash = store.rfind('/');
    if (!arrays.empty() && slash != std::string::npos &&
        ::realpath(arrays.c_str(), real) != nullptr && store.substr(0, slash) == real)
        return store.substr(slash + 1);
    return store;
}

// Every folder of the host at `realHost` (its real path), the host itself included: the folders
// its nodes may lie in. Links are not followed (one that stays in the host leads to a folder of
// it), and the host's private folder holds no node.
std::vector<std::string> HostFolders(const std::string& realHost) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders{realHost};
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(realHost, options, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (it->path() == fs::path(realHost + "/.standin")) {
            it.disable_recursion_pending();
            continue;
        }
        folders.push_back(it->path().string());
    }
    return folders;
}

}  // namespace

int ArrayAttach(const Words& words) {
    CommandLine line(words, {{"--arrays", true}, {"--luns", true}, {"--dir", true}});
    line.Expect({"NAME", "ROOT", "a=cNtN or b=cNtN"}, true);
    std::vector<standin::Placement> placements;
    for (size_t i = 2; i < line.Operands().size(); ++i) {
        standin::Placement place;
        const std::string& a = line.Operands()[i];
        if (!ParsePlacement(a, place))
            throw UsageError("\"" + a + "\" is not a placement such as a=c1t5 or b=c2t5 "
                             "(adapter and target 0 to 9999)");
        placements.push_back(place);
    }
    // A controller has one place on a host, and a place holds one controller: nodes of a second
    // place would lead the scan to the same controller twice.
    for (size_t i = 0; i < placements.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (placements[i].controller == placements[j].controller)
                throw UsageError(std::string("controller ") + Letter(placements[i].controller) +
                                 " is given two places");
            if (placements[i].adapter == placements[j].adapter &&
                placements[i].target == placements[j].target)
                throw UsageError("two controllers are given the place " +
                                 Place(placements[i].adapter, placements[i].target));
        }
    std::vector<int> luns;
    if (auto list = line.Value("--luns")) {
        // Every item is a LUN: an empty one ("0,", "0,,1") is a malformed list.
        for (const std::string& item : standin::description::SplitItems(*list, ',')) {
            const int lun = static_cast<int>(
                NumberIn("a LUN of --luns", item, 0, standin::kArrayLuns - 1));
            if (std::find(luns.begin(), luns.end(), lun) != luns.end())
                throw UsageError("LUN " + std::to_string(lun) + " is named twice in --luns");
            luns.push_back(lun);
        }
        if (luns.empty()) throw UsageError("--luns needs LUN numbers such as 0,1");
    }
    const std::string deviceDir = PlainFolder(
        FieldWord("--dir", SystemPathOption("--dir", line.Value("--dir").value_or("/dev/rdsk"))));
    const std::string& host = line.Operands()[1];
    RequireHost(host);
    // The nodes are the host's: a folder that a link takes elsewhere is refused as ".." is.
    if (const std::string way = WayOutOfHost(host, deviceDir); !way.empty())
        throw UsageError("--dir must lead to a folder inside the host, not \"" +
                         line.Value("--dir").value_or("/dev/rdsk") + "\": " + way);
    const std::string dir = ArrayDir(line);
    if (!standin::ArrayStoreExists(dir)) return Fail("no array at " + dir);
    char real[PATH_MAX];
    const std::string array = ::realpath(dir.c_str(), real) != nullptr ? real : dir;
    // The host's attachment list names the array in a tab-separated field, and a node names the
    // host on a line of its own: a path that would split either is not written at all.
    if (array.find('\t') != std::string::npos)
        return Fail("the array's folder " + array +
                    " holds a tab, which the host's attachment list cannot hold: nothing was "
                    "attached");
    const std::string realHost = ::realpath(host.c_str(), real) != nullptr ? real : host;
    if (realHost.find('\n') != std::string::npos)
        return Fail("the host's folder " + realHost +
                    " holds a new line, which a node cannot name: nothing was attached");
    // From the first look at the attachments to the last node written, no other attach or node
    // registration of the host runs: the place that is free when checked stays free.
    const standin::HostAttachmentsLock lock(host);
    if (!lock.Error().empty()) return Fail(lock.Error());
    const std::vector<standin::Attachment> attached = standin::ReadAttachments(host);
    for (const auto& a : attached)
        for (const auto& [controller, adapter, target] : placements)
            if (a.arrayDir == array && a.controller == controller &&
                (a.adapter != adapter || a.target != target ||
                 PlainFolder(a.deviceDir) != deviceDir))
                return Fail(std::string("controller ") + Letter(controller) + " of " + dir +
                            " is attached to " + host + " at " + a.deviceDir + "/" +
                            Place(a.adapter, a.target) + " already");
    // A place holds one controller: attaching another there would take the one that sits there
    // off the host. A place whose array is gone holds nothing any more and may be taken. The
    // controller at a place is the one its record names, or one whose nodes lie there without a
    // record (a host's nodes written by hand, or by an attach that wrote its nodes first), in
    // whatever folder of the host.
    std::vector<standin::Attachment> sitting = attached;
    for (const std::string& folder : HostFolders(realHost))
        for (const standin::Attachment& node : standin::NodesIn(folder)) sitting.push_back(node);
    for (const auto& a : sitting)
        for (const auto& [controller, adapter, target] : placements)
            if (a.adapter == adapter && a.target == target &&
                (a.arrayDir != array || a.controller != controller) &&
                standin::ArrayStoreExists(a.arrayDir))
                return Fail(Place(adapter, target) + " of " + host + " holds controller " +
                            Letter(a.controller) + " of the array " +
                            ArrayNameOrStore(a.arrayDir, line) + ": nothing was changed");
    // Every place is recorded before any node is written, so that a kill leaves none of them
    // looking free to another array.
    std::string error;
    if (!standin::AttachControllers(dir, host, placements, luns, deviceDir, &error))
        return Fail(error);
    return 0;
}

namespace {

const char* ModeText(int mode) {
    switch (mode) {
        case 0: return "passive";
        case 1: return "active";
        case 2: return "both active";
        default: return "other";
    }
}

}  // namespace

int ArrayShow(const Words& words) {
    CommandLine line(words, {{"--arrays", true}, {"--raw", false}});
    line.Expect({"NAME"});
    const std::string dir = ArrayDir(line);
    standin::ArrayModel m;
    std::string error;
    if (!standin::LoadArrayModel(dir, m, &error)) return Fail(error);
    if (line.Has("--raw")) {
        std::fputs(standin::FormatArrayModel(m).c_str(), stdout);
        return 0;
    }
    std::printf("Array %s (%s), %llu commands so far\n", BaseName(dir).c_str(), dir.c_str(),
                static_cast<unsigned long long>(m.sequence));
    for (int c = 0; c < 2; ++c) {
        const auto& ctl = m.controllers[c];
        if (!ctl.present) {
            std::printf("  controller %c: none\n", 'a' + c);
            continue;
        }
        std::printf("  controller %c: %-16s %s %s %s, model %s, firmware %02x.%02x.%02x.%02x, "
                    "%s%s\n",
                    'a' + c, ctl.id.c_str(), ctl.vendor.c_str(), ctl.product.c_str(),
                    ctl.revision.c_str(), ctl.modelCode.c_str(), ctl.firmware[0], ctl.firmware[1],
                    ctl.firmware[2], ctl.firmware[3], ModeText(ctl.mode),
                    ctl.failed ? ", FAILED" : "");
    }
    std::printf("  LUNs:");
    int count = 0;
    for (int n = 0; n < standin::kArrayLuns; ++n) {
        const auto& l = m.luns[n];
        if (!l.exists) continue;
        ++count;
        std::printf(" %d (owner %c, group %d, %llu MB)", n, 'a' + l.owner, l.group,
                    static_cast<unsigned long long>(l.blocks) * l.blockLength / (1024 * 1024));
    }
    std::printf("%s\n", count ? "" : " none");
    std::printf("  drives: %zu;", m.drives.size());
    for (const auto& g : m.groups) {
        std::printf(" group %d RAID %d [", g.number, g.raidLevel);
        for (size_t i = 0; i < g.drives.size(); ++i)
            std::printf("%s%d,%d", i ? " " : "", g.drives[i].channel, g.drives[i].id);
        std::printf("];");
    }
    std::printf(" hot spares:");
    for (const auto& s : m.spares) {
        std::printf(" [%d,%d]", s.where.channel, s.where.id);
        if (s.inUse) std::printf(" in use for [%d,%d]", s.replacing.channel, s.replacing.id);
    }
    std::printf("%s\n", m.spares.empty() ? " none" : "");
    if (!m.labelBuffer) {
        std::printf("  module label: the controllers have no label buffer\n");
    } else if (m.label[0] == 'o' && m.label[1] == 'K' && m.label[2] == 'v' && m.label[3] == 'r') {
        std::string name(reinterpret_cast<const char*>(m.label.data() + 8), 32);
        name.resize(name.find('\0') == std::string::npos ? 32 : name.find('\0'));
        std::printf("  module label: \"%s\"\n", name.c_str());
    } else {
        std::printf("  module label: none\n");
    }
    for (const auto& f : m.faults)
        std::printf("  fault armed: %s\n", standin::FormatFault(f).c_str());
    return 0;
}

int ArrayLog(const Words& words) {
    CommandLine line(words, {{"--arrays", true}, {"--clear", false}});
    line.Expect({"NAME"});
    const std::string dir = ArrayDir(line);
    if (!standin::ArrayStoreExists(dir)) return Fail("no array at " + dir);
    if (line.Has("--clear")) {
        standin::ClearRequestLog(dir);
        return 0;
    }
    for (const auto& r : standin::ReadRequestLog(dir))
        std::printf("%s\n", standin::DescribeRequest(r).c_str());
    return 0;
}

namespace {

// The words of a fault as the array's description language takes them, checked where the
// language is looser than the tool: a sense key has four bits, "always" alone is times=always,
// and host= names a stand-in host (by its real path, as the host's nodes do).
std::string FaultText(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        // A control character would split the word or stand in the state file: the word is named.
        if (os::VisibleText(word) != word)
            throw UsageError("\"" + word + "\" holds a control character");
        std::string w = word == "always" ? "times=always" : word;
        if (w.rfind("key=", 0) == 0) {
            NumberIn("key", w.substr(4), 0, 15);
        } else if (w.rfind("host=", 0) == 0) {
            // The host is a word of the fault: one that is no stand-in host is a wrong usage.
            const std::string root = w.substr(5);
            if (std::string problem = StandinHostProblem(root); !problem.empty())
                throw UsageError("host= must be a stand-in host: " + problem);
            char real[PATH_MAX];
            if (::realpath(root.c_str(), real) != nullptr) w = "host=" + std::string(real);
            // A root that a link leads to a path with a control character in could not stand in
            // the state file as one word.
            if (os::VisibleText(w) != w)
                throw UsageError("host= must be a stand-in host whose path holds no control "
                                 "character: " + root + " leads to " + w.substr(5));
        }
        // Each word stays one word of the fault, a root holding a blank or a quote included, and
        // a setting's name reads back as it was given: quoted as the value is, a "#" that starts
        // it is no comment and a blank, a quote or a ";" in it splits nothing. The reader splits
        // the unquoted word at its first "=", which is never in the name.
        const std::size_t eq = w.find('=');
        text += (eq == std::string::npos
                     ? standin::description::Quote(w)
                     : standin::description::Quote(w.substr(0, eq)) + "=" +
                           standin::description::Quote(w.substr(eq + 1))) +
                " ";
    }
    return text;
}

}  // namespace

int ArrayFault(const Words& words) {
    CommandLine line(words, {{"--arrays", true}});
    line.Expect({"NAME", "arm or clear"}, true);
    const auto& w = line.Operands();
    std::optional<standin::FaultModel> fault;
    if (w[1] == "clear") {
        line.Expect({"NAME", "clear"});
    } else if (w[1] == "arm") {
        line.Expect({"NAME", "arm", "KIND"}, true);
        // The fault's words are the command's own: a bad one is a wrong usage.
        fault.emplace();
        std::string error;
        if (!standin::ParseFault(FaultText(std::vector<std::string>(w.begin() + 2, w.end())),
                                 *fault, &error))
            throw UsageError(error);
    } else {
        throw UsageError("\"" + w[1] + "\" is neither arm nor clear");
    }
    const std::string dir = ArrayDir(line);
    standin::ArrayTransaction t(dir);
    if (!t.Ok()) return Fail(t.Error());
    if (!fault)
        t.Model().faults.clear();
    else
        t.Model().faults.push_back(*fault);
    return t.Commit() ? 0 : Fail(t.Error());
}

int ArrayDrive(const Words& words) {
    CommandLine line(words, {{"--arrays", true}, {"--rebuild", true}});
    line.Expect({"NAME", "CHANNEL:ID", "fail or replace"});
    const auto& w = line.Operands();
    const auto where = standin::description::ParseLocation(w[1]);
    if (!where) throw UsageError("bad drive location \"" + w[1] + "\" (CHANNEL:ID, such as 1:0)");
    if (w[2] != "fail" && w[2] != "replace")
        throw UsageError("\"" + w[2] + "\" is neither fail nor replace");
    const bool fail = w[2] == "fail";
    if (fail && line.Has("--rebuild")) throw UsageError("--rebuild belongs to replace");
    const long rebuild = NumberIn("--rebuild", line.Value("--rebuild").value_or("60"), 1, 1000000);
    standin::ArrayTransaction t(ArrayDir(line));
    if (!t.Ok()) return Fail(t.Error());
    standin::ArrayModel& m = t.Model();
    auto drive = std::find_if(m.drives.begin(), m.drives.end(),
                              [&](const standin::DriveModel& d) { return d.where == *where; });
    if (drive == m.drives.end()) return Fail("no drive at " + w[1]);
    const standin::GroupModel* group = m.GroupOfDrive(*where);
    drive->rebuildSeconds = 0;
    drive->rebuildStarted = 0;
    if (fail) {
        // The LUNs of its group lose their redundancy, or their data without any.
        drive->state = 0x03;
        for (auto& lun : m.luns)
            if (lun.exists && group != nullptr && lun.group == group->number &&
                lun.state == standin::kLunOptimal)
                lun.state = group->raidLevel == 0 ? 0x04 : 0x01;
    } else if (group != nullptr) {
        // A new drive in the old one's slot: its group rebuilds onto it on the host's clock.
        drive->state = 0x04;
        drive->rebuildSeconds = static_cast<int>(rebuild);
    } else {
        drive->state = 0x00;
    }
    return t.Commit() ? 0 : Fail(t.Error());
}

int ArrayList(const Words& words) {
    CommandLine line(words, {{"--arrays", true}});
    line.Expect({});
    const std::string arraysDir = ArraysDir(line);
    std::vector<std::string> names;
    DIR* d = ::opendir(arraysDir.c_str());
    if (d == nullptr)
        return Fail("cannot list the arrays directory " + arraysDir + ": " + std::strerror(errno));
    while (struct dirent* e = ::readdir(d))
        if (standin::ArrayStoreExists(standin::ArrayDirectory(arraysDir, e->d_name)))
            names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) std::printf("%s\n", n.c_str());
    return 0;
}

}  // namespace standin_tool
