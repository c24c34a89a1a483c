#include "standin/tool/array_tool.h"

#include "standin/emu/array_state.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/request_log.h"
#include "standin/tool/commands.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace standin_tool {
namespace {

// The words of a command with "--arrays DIR" taken out; the directory it names, or
// TV_ARRAYS_DIR.
struct Words {
    std::vector<std::string> rest;
    std::string arraysDir;
};

Words TakeArraysOption(const std::vector<std::string>& args, bool& misused) {
    Words w;
    w.arraysDir = standin::ArraysDirectory();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--arrays") {
            if (i + 1 >= args.size()) misused = true;
            else w.arraysDir = args[++i];
        } else {
            w.rest.push_back(args[i]);
        }
    }
    return w;
}

// An array is named by its name in the arrays directory, or by the path of its store.
bool ResolveArray(const Words& w, const std::string& name, std::string& dir) {
    if (name.find('/') != std::string::npos) {
        dir = name;
        return true;
    }
    if (!standin::ValidArrayName(name)) {
        Fail("\"" + name + "\" is not an array name (letters, digits, \"-\" and \"_\")");
        return false;
    }
    if (w.arraysDir.empty()) {
        Fail(std::string("no arrays directory: set ") + standin::kArraysDirVariable +
             " or give --arrays DIR");
        return false;
    }
    dir = standin::ArrayDirectory(w.arraysDir, name);
    return true;
}

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Create(const Words& w) {
    if (w.rest.empty()) return 2;
    std::string dir;
    if (!ResolveArray(w, w.rest[0], dir)) return 1;
    std::string description;
    for (size_t i = 1; i < w.rest.size(); ++i) {
        if (w.rest[i] == "--file" && i + 1 < w.rest.size()) {
            std::ifstream in(w.rest[++i]);
            if (!in) return Fail("cannot read " + w.rest[i]);
            std::stringstream text;
            text << in.rdbuf();
            description += text.str() + "\n";
        } else {
            description += w.rest[i] + "\n";
        }
    }
    if (description.empty()) description = standin::DefaultArrayDescription();
    standin::ArrayModel model;
    std::string error;
    if (!standin::ParseArrayDescription(description, BaseName(dir), model, &error))
        return Fail("bad array description: " + error);
    if (!standin::CreateArrayStore(dir, model, &error)) return Fail(error);
    std::printf("%s\n", dir.c_str());
    return 0;
}

// "a=c1t5": controller a at adapter 1, target 5.
bool ParsePlacement(const std::string& word, int& controller, int& adapter, int& target) {
    char letter = 0;
    char tail = 0;
    if (std::sscanf(word.c_str(), "%c=c%dt%d%c", &letter, &adapter, &target, &tail) != 3)
        return false;
    if (letter != 'a' && letter != 'b' && letter != 'A' && letter != 'B') return false;
    controller = (letter == 'b' || letter == 'B') ? 1 : 0;
    return true;
}

int Attach(const Words& w) {
    if (w.rest.size() < 3) return 2;
    std::string dir;
    if (!ResolveArray(w, w.rest[0], dir)) return 1;
    const std::string host = w.rest[1];
    std::vector<int> luns;
    std::string deviceDir = "/dev/rdsk";
    std::vector<std::array<int, 3>> placements;
    for (size_t i = 2; i < w.rest.size(); ++i) {
        const std::string& a = w.rest[i];
        if (a == "--dir" && i + 1 < w.rest.size()) {
            deviceDir = w.rest[++i];
        } else if (a == "--luns" && i + 1 < w.rest.size()) {
            std::stringstream list(w.rest[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                char* end = nullptr;
                long n = std::strtol(item.c_str(), &end, 10);
                if (item.empty() || *end != '\0') return 2;
                luns.push_back(static_cast<int>(n));
            }
        } else {
            int controller, adapter, target;
            if (!ParsePlacement(a, controller, adapter, target)) return 2;
            placements.push_back({controller, adapter, target});
        }
    }
    if (placements.empty()) return 2;
    for (const auto& [controller, adapter, target] : placements) {
        std::string error;
        if (!standin::AttachController(dir, host, controller, adapter, target, luns, deviceDir,
                                       &error))
            return Fail(error);
    }
    return 0;
}

const char* ModeText(int mode) {
    switch (mode) {
        case 0: return "passive";
        case 1: return "active";
        case 2: return "both active";
        default: return "other";
    }
}

int Show(const Words& w) {
    if (w.rest.size() != 1 && !(w.rest.size() == 2 && w.rest[1] == "--raw")) return 2;
    std::string dir;
    if (!ResolveArray(w, w.rest[0], dir)) return 1;
    standin::ArrayModel m;
    std::string error;
    if (!standin::LoadArrayModel(dir, m, &error)) return Fail(error);
    if (w.rest.size() == 2) {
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

int Log(const Words& w) {
    if (w.rest.size() != 1 && !(w.rest.size() == 2 && w.rest[1] == "--clear")) return 2;
    std::string dir;
    if (!ResolveArray(w, w.rest[0], dir)) return 1;
    if (!standin::ArrayStoreExists(dir)) return Fail("no array at " + dir);
    if (w.rest.size() == 2) {
        standin::ClearRequestLog(dir);
        return 0;
    }
    for (const auto& r : standin::ReadRequestLog(dir))
        std::printf("%s\n", standin::DescribeRequest(r).c_str());
    return 0;
}

int Fault(const Words& w) {
    if (w.rest.size() < 2) return 2;
    std::string dir;
    if (!ResolveArray(w, w.rest[0], dir)) return 1;
    standin::ArrayTransaction t(dir);
    if (!t.Ok()) return Fail(t.Error());
    if (w.rest[1] == "clear" && w.rest.size() == 2) {
        t.Model().faults.clear();
    } else if (w.rest[1] == "arm" && w.rest.size() > 2) {
        std::string text;
        for (size_t i = 2; i < w.rest.size(); ++i) text += w.rest[i] + " ";
        standin::FaultModel fault;
        std::string error;
        if (!standin::ParseFault(text, fault, &error)) return Fail("bad fault: " + error);
        t.Model().faults.push_back(fault);
    } else {
        return 2;
    }
    return t.Commit() ? 0 : Fail(t.Error());
}

int List(const Words& w) {
    if (!w.rest.empty()) return 2;
    if (w.arraysDir.empty())
        return Fail(std::string("no arrays directory: set ") + standin::kArraysDirVariable +
                    " or give --arrays DIR");
    std::vector<std::string> names;
    if (DIR* d = ::opendir(w.arraysDir.c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (standin::ArrayStoreExists(standin::ArrayDirectory(w.arraysDir, e->d_name)))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) std::printf("%s\n", n.c_str());
    return 0;
}

}  // namespace

void ArrayUsage() {
    std::fputs(
        "       standin array create NAME [DESCRIPTION...] [--file FILE]   (no description: the\n"
        "                                 default array)\n"
        "       standin array attach NAME HOSTROOT a=cNtN [b=cNtN] [--luns 0,1,...] [--dir DIR]\n"
        "       standin array show NAME [--raw]\n"
        "       standin array log NAME [--clear]\n"
        "       standin array fault NAME arm KIND [host=ROOT] [controller=a|b] [lun=N]\n"
        "                                 [opcode=N] [page=N] [times=N|always] [key=N asc=N\n"
        "                                 ascq=N | sense=HEX] [errno=NAME] [length=N]\n"
        "       standin array fault NAME clear\n"
        "       standin array list\n"
        "   Arrays live in the directory named by TV_ARRAYS_DIR or --arrays DIR; NAME may also be\n"
        "   the path of an array's directory. Fault kinds: check conflict nosense gone header\n"
        "   nopage nobuffer open length.\n",
        stderr);
}

int RunArrayCommand(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    bool misused = false;
    Words w = TakeArraysOption(std::vector<std::string>(args.begin() + 1, args.end()), misused);
    if (misused) return 2;
    const std::string& verb = args[0];
    if (verb == "create") return Create(w);
    if (verb == "attach") return Attach(w);
    if (verb == "show") return Show(w);
    if (verb == "log") return Log(w);
    if (verb == "fault") return Fault(w);
    if (verb == "list") return List(w);
    return 2;
}

}  // namespace standin_tool
