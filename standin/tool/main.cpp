// The stand-in tool: sets up stand-in hosts and shows what they recorded.
#include "standin/host/host.h"
#include "standin/tool/commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Usage() {
    std::fputs(
        "usage: standin host create ROOT [--real-time] [--hostname NAME] [--no-home]\n"
        "                               [--no-params] [--param KEY=VALUE]...\n"
        "       standin host syslog ROOT\n"
        "       standin host set ROOT KEY VALUE\n",
        stderr);
    standin_tool::ExtraUsage();
}

int HostCreate(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    standin::HostOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--real-time") options.virtualTime = false;
        else if (a == "--no-home") options.homeDirectory.clear();
        else if (a == "--no-params") options.withParamFile = false;
        else if (a == "--hostname" && i + 1 < args.size()) options.hostName = args[++i];
        else if (a == "--param" && i + 1 < args.size()) {
            const std::string& kv = args[++i];
            auto eq = kv.find('=');
            if (eq == std::string::npos) return 2;
            options.params.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else {
            return 2;
        }
    }
    std::string error;
    if (!standin::CreateHost(args[0], options, &error)) {
        std::fprintf(stderr, "standin: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int HostSysLog(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    for (const auto& r : standin::ReadSysLog(args[0])) {
        std::string text = r.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("%s[pri %d]: %s\n", r.ident.c_str(), r.priority, text.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int rc = 2;
    if (args.size() >= 2 && args[0] == "host") {
        std::vector<std::string> rest(args.begin() + 2, args.end());
        if (args[1] == "create") rc = HostCreate(rest);
        else if (args[1] == "syslog") rc = HostSysLog(rest);
        else if (args[1] == "set" && rest.size() == 3)
            rc = standin::SetHostSetting(rest[0], rest[1], rest[2]) ? 0 : 1;
    } else if (!args.empty()) {
        rc = standin_tool::RunExtra(args);
    }
    if (rc == 2) Usage();
    return rc;
}
