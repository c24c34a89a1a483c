#include "standin/emu/disk_node.h"

#include "platform/uscsi.h"
#include "standin/emu/array_commands.h"
#include "standin/emu/array_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace standin {
namespace {

constexpr const char* kAttachments = "/.standin/attachments";

// The node opens of this process: one flock-holding descriptor per open, by node file and kind.
struct DiskNodeState {
    struct Open {
        int fd;
        bool exclusive;
    };
    std::multimap<std::string, Open> opens;
    // Drive commands armed by SET PASS THROUGH, by the descriptor they were sent on.
    std::map<int, PassThroughArm> armed;
};

DiskNodeState& State() {
    static DiskNodeState state;
    return state;
}

bool ReadNode(const std::string& realPath, DiskNode& node) {
    std::ifstream in(realPath);
    std::stringstream text;
    text << in.rdbuf();
    return in && ParseDiskNode(text.str(), node);
}

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

CommandSource SourceOf(const DiskNode& node, const std::string& realPath) {
    return CommandSource{node.host, BaseName(realPath), node.controller, node.lun, std::nullopt};
}

bool MakeDirectories(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

// One line of the attachments: adapter, target, array, controller letter and device directory,
// separated by tabs. False for a line of another form, which readers pass over.
bool ParseAttachment(const std::string& line, Attachment& out) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() != 5) return false;
    out.adapter = std::atoi(f[0].c_str());
    out.target = std::atoi(f[1].c_str());
    out.arrayDir = f[2];
    out.controller = f[3] == "b" ? 1 : 0;
    out.deviceDir = f[4];
    return true;
}

}  // namespace

std::string FormatDiskNode(const DiskNode& node) {
    return std::string("standin-node disk\narray=") + node.arrayDir +
           "\ncontroller=" + static_cast<char>('a' + node.controller) +
           "\nlun=" + std::to_string(node.lun) + "\nhost=" + node.host + "\n";
}

bool ParseDiskNode(const std::string& text, DiskNode& out) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "standin-node disk") return false;
    DiskNode node;
    bool haveArray = false, haveController = false, haveLun = false;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "array") {
            node.arrayDir = value;
            haveArray = !value.empty();
        } else if (key == "controller") {
            if (value != "a" && value != "b") return false;
            node.controller = value == "b" ? 1 : 0;
            haveController = true;
        } else if (key == "lun") {
            char* end = nullptr;
            long lun = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || lun < 0 || lun >= kArrayLuns) return false;
            node.lun = static_cast<int>(lun);
            haveLun = true;
        } else if (key == "host") {
            node.host = value;
        }
    }
    if (!haveArray || !haveController || !haveLun) return false;
    out = node;
    return true;
}

int DiskNodeOpen(const std::string& realPath, int flags) {
    DiskNode node;
    if (!ReadNode(realPath, node)) return ENXIO;
    if (int err = CheckArrayOpen(node.arrayDir, SourceOf(node, realPath)); err != 0) return err;
    const bool exclusive = (flags & O_EXCL) != 0;
    int fd = ::open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc;
    do {
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return err;
    }
    State().opens.insert({realPath, {fd, exclusive}});
    return 0;
}

void DiskNodeClose(const std::string& realPath, int flags, int fd) {
    // An arming does not outlive its handle.
    State().armed.erase(fd);
    const bool exclusive = (flags & O_EXCL) != 0;
    auto& opens = State().opens;
    auto [first, last] = opens.equal_range(realPath);
    for (auto it = first; it != last; ++it) {
        if (it->second.exclusive != exclusive) continue;
        ::close(it->second.fd);
        opens.erase(it);
        return;
    }
}

int DiskNodeIoctl(const std::string& realPath, int fd, unsigned long request, void* arg,
                  std::int64_t now, int& err) {
    if (request != os::kUscsiCommand || arg == nullptr) {
        err = request != os::kUscsiCommand ? ENOTTY : EFAULT;
        return -1;
    }
    DiskNode node;
    if (!ReadNode(realPath, node)) {
        err = ENXIO;
        return -1;
    }
    auto& command = *static_cast<os::UscsiCommand*>(arg);
    CommandSource source = SourceOf(node, realPath);
    source.now = now;
    auto& armed = State().armed;
    // An armed drive takes the next command on the handle once, whatever becomes of it.
    if (auto it = armed.find(fd); it != armed.end()) {
        source.armed = it->second;
        armed.erase(it);
    }
    const int rc = ExecuteArrayCommand(node.arrayDir, source, command, err);
    if (rc == 0 && !source.armed) {
        if (auto arm = ArmedBy(command)) armed[fd] = *arm;
    }
    return rc;
}

namespace {

std::string NodeName(int adapter, int target, int lun, int slice) {
    char name[64];
    std::snprintf(name, sizeof name, "c%dt%dd%ds%d", adapter, target, lun, slice);
    return name;
}

// The file a node is written through before it is renamed into place. Its leading "." keeps the
// device scan, which takes every name that begins "c<A>t<T>d<L>s<S>", from taking it for a node.
std::string TemporaryName(const std::string& nodeName) { return "." + nodeName + ".new"; }

// The names in a folder; none for a folder that is not there, which holds nothing.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) names.emplace_back(entry->d_name);
    ::closedir(folder);
    return names;
}

// The adapter and target of a name the device scan takes for a node: "c<A>t<T>d<L>s<S>" in
// decimal digits, whatever follows the slice number ignored, as the scan ignores it.
bool NodePlace(const std::string& name, int& adapter, int& target) {
    long numbers[4] = {};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= name.size() || name[at] != "ctds"[i]) return false;
        const std::size_t first = ++at;
        while (at < name.size() && at - first < 9 &&
               std::isdigit(static_cast<unsigned char>(name[at])))
            numbers[i] = numbers[i] * 10 + (name[at++] - '0');
        if (at == first) return false;
    }
    adapter = static_cast<int>(numbers[0]);
    target = static_cast<int>(numbers[1]);
    return true;
}

// Removes from the folder `dir` what is left at a place that does not lead to `node`'s array and
// controller: nodes of another array or controller, and the temporary files of node writes that
// were cut short. What is no plain file, or no node of the stand-in, is not touched.
bool RemoveLeftOvers(const std::string& dir, const Placement& place, const DiskNode& node,
                     std::string* error) {
    for (const std::string& name : FolderNames(dir)) {
        int adapter = -1, target = -1;
        const bool temporary = name.size() > 5 && name[0] == '.' &&
                               name.compare(name.size() - 4, 4, ".new") == 0 &&
                               NodePlace(name.substr(1), adapter, target);
        if (!temporary && !NodePlace(name, adapter, target)) continue;
        if (adapter != place.adapter || target != place.target) continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        DiskNode there;
        if (!temporary && (!ReadNode(path, there) || (there.arrayDir == node.arrayDir &&
                                                      there.controller == node.controller)))
            continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            if (error) *error = "cannot remove " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string AttachmentLine(const Placement& place, const DiskNode& node,
                           const std::string& deviceDir) {
    return std::to_string(place.adapter) + "\t" + std::to_string(place.target) + "\t" +
           node.arrayDir + "\t" + static_cast<char>('a' + place.controller) + "\t" + deviceDir +
           "\n";
}

}  // namespace

std::vector<Attachment> NodesIn(const std::string& dir) {
    std::vector<Attachment> found;
    for (const std::string& name : FolderNames(dir)) {
        Attachment a;
        DiskNode node;
        if (!NodePlace(name, a.adapter, a.target) || !ReadNode(dir + "/" + name, node)) continue;
        a.arrayDir = node.arrayDir;
        a.controller = node.controller;
        a.deviceDir = dir;
        found.push_back(a);
    }
    return found;
}

bool WriteLunNodes(const std::string& dir, int adapter, int target, const DiskNode& node,
                   std::string* error) {
    const std::string text = FormatDiskNode(node);
    for (int slice : {1, 2, 3, 4, 5, 6, 7, 0}) {
        const std::string name = NodeName(adapter, target, node.lun, slice);
        const std::string path = dir + "/" + name;
        std::string current;
        if (ReadWholeFile(path, current) && current == text) continue;
        if (!ReplaceFile(path, text, dir + "/" + TemporaryName(name))) {
            if (error) *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

bool AttachControllers(const std::string& arrayDir, const std::string& hostRoot,
                       const std::vector<Placement>& placements, const std::vector<int>& luns,
                       const std::string& deviceDir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    ArrayModel model;
    std::string why;
    if (!LoadArrayModel(arrayDir, model, &why)) return fail(why);
    for (const Placement& place : placements) {
        if (!model.controllers[place.controller].present)
            return fail(std::string("the array has no controller ") +
                        static_cast<char>('a' + place.controller));
        if (place.adapter < 0 || place.target < 0 || place.adapter > 9999 || place.target > 9999)
            return fail("adapter and target numbers are 0 to 9999");
    }
    if (deviceDir.empty() || deviceDir[0] != '/')
        return fail("the device directory must be absolute");
    std::vector<int> chosen = luns;
    if (chosen.empty())
        for (int n = 0; n < kArrayLuns; ++n)
            if (model.luns[n].exists) chosen.push_back(n);
    if (chosen.empty()) chosen.push_back(0);  // a controller without LUNs is reached through LUN 0
    for (int lun : chosen)
        if (lun < 0 || lun >= kArrayLuns) return fail("LUN numbers are 0 to 63");

    DiskNode node;
    node.arrayDir = Absolute(arrayDir);
    // A node names its array on a line of its own: a new line in the path would leave the node
    // naming another folder, and the host would find no controller behind it.
    if (node.arrayDir.find('\n') != std::string::npos)
        return fail("the array's folder " + node.arrayDir +
                    " holds a new line, which a node cannot name: nothing was attached");
    node.host = Absolute(hostRoot);
    const std::string dir = node.host + deviceDir;
    if (!MakeDirectories(dir)) return fail("cannot create " + dir);

    // The attachment lines replace earlier ones at the same places. What is left at the places
    // that leads elsewhere is cleared first, in the device directory and in the folder of a line
    // replaced (which nothing names once the line is gone): until the places are recorded they
    // are as free as they were, and what a kill leaves there the next attach clears.
    std::string current, kept;
    ReadWholeFile(node.host + kAttachments, current);
    std::vector<std::pair<std::string, Placement>> clear;
    for (const Placement& place : placements) clear.emplace_back(dir, place);
    {
        std::istringstream lines(current);
        std::string line;
        while (std::getline(lines, line)) {
            Attachment a;
            const auto at = !ParseAttachment(line, a)
                                ? placements.end()
                                : std::find_if(placements.begin(), placements.end(),
                                               [&a](const Placement& p) {
                                                   return p.adapter == a.adapter &&
                                                          p.target == a.target;
                                               });
            if (at == placements.end())
                kept += line + "\n";
            else if (!a.deviceDir.empty() && a.deviceDir[0] == '/' && a.deviceDir != deviceDir)
                clear.emplace_back(node.host + a.deviceDir, *at);
        }
    }
    for (const auto& [folder, place] : clear) {
        node.controller = place.controller;
        if (!RemoveLeftOvers(folder, place, node, error)) return false;
    }
    // The records before any node: a node that no record names would leave its place looking
    // free to another array.
    for (const Placement& place : placements) kept += AttachmentLine(place, node, deviceDir);
    if (kept != current && (!MakeDirectories(node.host + "/.standin") ||
                            !ReplaceFile(node.host + kAttachments, kept,
                                         node.host + kAttachments + ".new")))
        return fail("cannot record the attachment in " + node.host);
    for (const Placement& place : placements) {
        node.controller = place.controller;
        for (int lun : chosen) {
            node.lun = lun;
            if (!WriteLunNodes(dir, place.adapter, place.target, node, error)) return false;
        }
    }
    return true;
}

bool AttachController(const std::string& arrayDir, const std::string& hostRoot, int controller,
                      int adapter, int target, const std::vector<int>& luns,
                      const std::string& deviceDir, std::string* error) {
    return AttachControllers(arrayDir, hostRoot, {Placement{controller, adapter, target}}, luns,
                             deviceDir, error);
}

std::vector<Attachment> ReadAttachments(const std::string& hostRoot) {
    std::vector<Attachment> out;
    std::ifstream in(hostRoot + kAttachments);
    std::string line;
    Attachment a;
    while (std::getline(in, line))
        if (ParseAttachment(line, a)) out.push_back(a);
    return out;
}

}  // namespace standin
