#include "standin/tool/commands.h"

#include "corelib/registry.h"
#include "platform/os.h"
#include "solLib/controllerlist.h"
#include "solLib/discovery.h"
#include "solLib/naming.h"
#include "standin/emu/array_store.h"
#include "standin/host/host.h"
#include "standin/host/scripts.h"
#include "standin/seam/host_platform.h"
#include "standin/tool/tool_checks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace standin_tool {
namespace {

// "0,2,5" for the LUN bits of a mask; "none" for an empty one.
std::string LunList(std::uint32_t mask) {
    std::string out;
    for (int n = 0; n < 32; ++n)
        if (mask & (1u << n)) out.append(out.empty() ? "" : ",").append(std::to_string(n));
    return out.empty() ? "none" : out;
}

// The longest host name: a DNS name of labels of at most 63 characters, 253 in all (the system
// takes node names of up to 256 characters; a module name is made of the first 11 or 12).
constexpr std::size_t kHostNameMost = 253;
constexpr std::size_t kHostLabelMost = 63;

// Whether the text can be a host's node name: as a DNS host name, labels of letters, digits and
// "-" (not first or last) separated by single dots. The registry makes module names of it, and
// "~", "/" or a blank would reach the master module file and paths.
bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > kHostNameMost) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string label = name.substr(start, dot - start);
        if (label.empty() || label.size() > kHostLabelMost || label.front() == '-' ||
            label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (dot == name.size()) return true;
        start = dot + 1;
    }
}

void RequireHostName(const std::string& what, const std::string& name) {
    if (!IsHostName(name))
        throw UsageError(what + " must be a host name (letters, digits and \"-\" in labels of at "
                                "most 63 characters, separated by dots; 253 characters at most), "
                                "not \"" + name + "\"");
}

// Makes this process a process of the host, as a program started there with TV_HOST_ROOT is.
void UseHost(const std::string& root) {
    ::setenv(os::kHostRootVariable, root.c_str(), 1);
    os::ReloadHost();
}

// Whether path is a folder that holds anything (an unreadable one counts as holding something).
bool NonEmptyFolder(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return false;
    const bool empty = std::filesystem::is_empty(path, ec);
    return ec || !empty;
}

}  // namespace

int HostCreate(const Words& words) {
    CommandLine line(words, {{"--force", false},
                             {"--real-time", false},
                             {"--hostname", true},
                             {"--no-home", false},
                             {"--no-params", false},
                             {"--sparse-params", false},
                             {"--param", true, true}});
    line.Expect({"ROOT"});
    const std::string& root = line.Operands()[0];
    standin::HostOptions options;
    if (line.Has("--no-params") && line.Has("--sparse-params"))
        throw UsageError("--no-params and --sparse-params exclude each other");
    // A parameter file that is not written carries no parameter.
    if (line.Has("--no-params") && line.Has("--param"))
        throw UsageError("--no-params and --param exclude each other");
    options.virtualTime = !line.Has("--real-time");
    if (line.Has("--no-home")) options.homeDirectory.clear();
    options.withParamFile = !line.Has("--no-params");
    options.completeParams = !line.Has("--sparse-params");
    if (auto name = line.Value("--hostname")) {
        RequireHostName("--hostname", *name);
        options.hostName = *name;
    }
    for (const std::string& kv : line.Values("--param")) {
        const auto eq = kv.find('=');
        if (eq == 0 || eq == std::string::npos || kv.find('\n') != std::string::npos)
            throw UsageError("--param needs KEY=VALUE, not \"" + kv + "\"");
        options.params.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    // A parameter that the programs would read as another value, or not at all, is refused.
    for (std::size_t i = 0; i < options.params.size(); ++i)
        if (const std::string why = standin::GivenParamProblem(options, i); !why.empty())
            throw UsageError("--param \"" + line.Values("--param")[i] +
                             "\" would not read back as given: " + why);
    if (std::string problem = standin::HostRootProblem(root); !problem.empty())
        throw CommandFailed(problem);
    std::string error;
    if (standin::IsStandinHost(root)) {
        if (!line.Has("--force"))
            throw CommandFailed("a stand-in host exists at " + root + " (--force re-creates it)");
        // Every process that uses the host holds it: while one runs, its files must stay. The
        // host is held alone until it is made anew, so that a process that starts meanwhile
        // waits for the new host.
        if (!standin::HoldHostAlone(root)) {
            if (errno == EAGAIN || errno == EACCES)
                return Fail("a command still runs on " + root +
                            ": nothing was removed (run host create --force again once it has "
                            "ended)");
            return Fail("cannot lock the host " + root + ": " + std::strerror(errno) +
                        ": nothing was removed");
        }
        // Re-created, the host is what it would be in an empty folder.
        if (!standin::EmptyHost(root, standin::ArraysDirectory(), &error)) return Fail(error);
    } else if (line.Has("--force") && NonEmptyFolder(root)) {
        throw CommandFailed("--force re-creates a stand-in host, and " + root +
                            " is none: nothing was changed");
    }
    return standin::CreateHost(root, options, &error) ? 0 : Fail(error);
}

int HostSet(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "KEY", "VALUE"});
    const auto& w = line.Operands();
    // The settings the host reads: a switch takes 0 or 1, the node name a host name.
    const bool isSwitch =
        w[1] == "virtual_time" || w[1] == "hostname_fails" || w[1] == "sync_fails";
    if (!isSwitch && w[1] != "hostname")
        throw UsageError("KEY must be one of the host's settings virtual_time, hostname, "
                         "hostname_fails and sync_fails, not \"" + w[1] + "\"");
    if (isSwitch && w[2] != "0" && w[2] != "1")
        throw UsageError(w[1] + " must be 0 or 1, not \"" + w[2] + "\"");
    if (!isSwitch) RequireHostName("hostname", w[2]);
    RequireHost(w[0]);
    return standin::SetHostSetting(w[0], w[1], w[2]) ? 0 : Fail("cannot write the settings of " + w[0]);
}

int HostSysLog(const Words& words) {
    for (const auto& r : standin::ReadSysLog(HostOperand(words))) {
        std::string text = r.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("%s[pri %d]: %s\n", r.ident.c_str(), r.priority, text.c_str());
    }
    return 0;
}

int KeepEvent(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT", "FILE"});
    RequireHost(words[0]);
    std::string error;
    return standin::KeepEventLine(words[0], words[1], &error) ? 0 : Fail(error);
}

int RegisterNodes(const Words& words) {
    CommandLine line(words, {});
    line.Expect({"ROOT"}, true);
    if (words.size() > 2) throw UsageError("unexpected word \"" + words[2] + "\"");
    RequireHost(words[0]);
    std::string error;
    // The library waits for the script and ignores its output: it creates the nodes silently.
    return standin::RegisterNewNodes(words[0], words.size() == 2 ? words[1] : "", nullptr, &error)
               ? 0
               : Fail(error);
}

int Events(const Words& words) {
    for (const auto& line : standin::ReadEventLines(HostOperand(words)))
        std::printf("%s\n", line.c_str());
    return 0;
}

int Discover(const Words& words) {
    UseHost(HostOperand(words));
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ArrayList(&list, 1, &count); st != kOk)
        return Fail("the scan failed with " + StatusText(st));
    const ControllerListState& s = ControllerList();
    std::printf("%u controller%s found\n", count, count == 1 ? "" : "s");
    for (std::uint16_t row = 0; row < count; ++row) {
        const ArrayListEntry& e = list[row];
        char node[kSysNameSize + 8] = "?";
        ToSystemName(node, e.name);
        std::printf("  %-16s c%ut%u (node %ss0)  LUN mask 0x%08X (LUNs %s)  special LUN %s  %s%s\n",
                    e.name, s.DevCoords[row].adapter, s.DevCoords[row].target, node, e.lunMask,
                    LunList(e.lunMask).c_str(),
                    e.specialLun == kNoSpecialLun ? "none" : std::to_string(e.specialLun).c_str(),
                    s.ContType[row].state == kControllerFailed ? "failed" : "usable",
                    e.release4 != 0 ? "  release 4" : "");
    }
    return 0;
}

int Modules(const Words& words) {
    UseHost(HostOperand(words));
    ArrayListEntry* list = nullptr;
    std::uint16_t count = 0;
    if (Status st = ModuleList(&list, 1, &count); st != kOk)
        return Fail("the registry build failed with " + StatusText(st));
    std::printf("%u module%s\n", count, count == 1 ? "" : "s");
    for (std::uint16_t i = 0; i < count; ++i) {
        const MasterModuleEntry& e = Registry().MasterList[i];
        auto slot = [](const char* letter, const ArrayListEntry& c, std::int16_t active,
                       const char* device) {
            if (c.name[0] == '\0') return std::string();
            return std::string("  ") + letter + " " + c.name + " (" +
                   (device[0] != '\0' ? device : "no device") + ", " +
                   (active == 1 ? "active" : "inactive") + ", LUNs " + LunList(c.lunMask) + ")";
        };
        std::printf("  %-16s number %d%s%s%s\n", e.moduleName, e.moduleNumber,
                    slot("A", e.ctlA, e.activeA, e.sysNameA).c_str(),
                    slot("B", e.ctlB, e.activeB, e.sysNameB).c_str(),
                    e.indCtlFlag == 1 ? "  independent" : "");
    }
    return 0;
}

}  // namespace standin_tool
