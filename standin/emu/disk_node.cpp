#include "standin/emu/disk_node.h"

#include "platform/uscsi.h"
#include "standin/emu/array_commands.h"
#include "standin/emu/array_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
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

bool AttachController(const std::string& arrayDir, const std::string& hostRoot, int controller,
                      int adapter, int target, const std::vector<int>& luns,
                      const std::string& deviceDir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    ArrayModel model;
    std::string why;
    if (!LoadArrayModel(arrayDir, model, &why)) return fail(why);
    if (!model.controllers[controller].present)
        return fail(std::string("the array has no controller ") +
                    static_cast<char>('a' + controller));
    if (adapter < 0 || target < 0 || adapter > 9999 || target > 9999)
        return fail("adapter and target numbers are 0 to 9999");
    if (deviceDir.empty() || deviceDir[0] != '/')
        return fail("the device directory must be absolute");
    std::vector<int> chosen = luns;
    if (chosen.empty())
        for (int n = 0; n < kArrayLuns; ++n)
            if (model.luns[n].exists) chosen.push_back(n);
    if (chosen.empty()) chosen.push_back(0);  // a controller without LUNs is reached through LUN 0

    DiskNode node;
    node.arrayDir = Absolute(arrayDir);
    // A node names its array on a line of its own: a new line in the path would leave the node
    // naming another folder, and the host would find no controller behind it.
    if (node.arrayDir.find('\n') != std::string::npos)
        return fail("the array's folder " + node.arrayDir +
                    " holds a new line, which a node cannot name: nothing was attached");
    node.controller = controller;
    node.host = Absolute(hostRoot);
    const std::string dir = node.host + deviceDir;
    if (!MakeDirectories(dir)) return fail("cannot create " + dir);
    for (int lun : chosen) {
        if (lun < 0 || lun >= kArrayLuns) return fail("LUN numbers are 0 to 63");
        node.lun = lun;
        for (int slice = 0; slice < 8; ++slice) {
            char name[64];
            std::snprintf(name, sizeof name, "/c%dt%dd%ds%d", adapter, target, lun, slice);
            if (!WriteText(dir + name, FormatDiskNode(node)))
                return fail("cannot write " + dir + name);
        }
    }

    // The attachment line replaces an earlier one at the same adapter and target.
    std::string kept;
    {
        std::ifstream in(node.host + kAttachments);
        std::string line;
        while (std::getline(in, line)) {
            int a = -1, t = -1;
            if (std::sscanf(line.c_str(), "%d\t%d\t", &a, &t) == 2 && a == adapter && t == target)
                continue;
            kept += line + "\n";
        }
    }
    kept += std::to_string(adapter) + "\t" + std::to_string(target) + "\t" + node.arrayDir +
            "\t" + static_cast<char>('a' + controller) + "\t" + deviceDir + "\n";
    if (!MakeDirectories(node.host + "/.standin") || !WriteText(node.host + kAttachments, kept))
        return fail("cannot record the attachment in " + node.host);
    return true;
}

std::vector<Attachment> ReadAttachments(const std::string& hostRoot) {
    std::vector<Attachment> out;
    std::ifstream in(hostRoot + kAttachments);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.size() != 5) continue;
        Attachment a;
        a.adapter = std::atoi(f[0].c_str());
        a.target = std::atoi(f[1].c_str());
        a.arrayDir = f[2];
        a.controller = f[3] == "b" ? 1 : 0;
        a.deviceDir = f[4];
        out.push_back(a);
    }
    return out;
}

}  // namespace standin
