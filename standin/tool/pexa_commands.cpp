#include "standin/tool/pexa_commands.h"

#include "standin/emu/errno_names.h"
#include "standin/emu/pexa_node.h"
#include "standin/host/scripts.h"
#include "standin/tool/commands.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace standin_tool {
namespace {

constexpr const char* kDefaultNode = "/dev/Korvo/pexa";

bool ParseNumber(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0';
}

// Takes "--node PATH" out of the arguments; the node path as the system sees it.
std::string TakeNodeOption(std::vector<std::string>& args) {
    std::string node = kDefaultNode;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--node") {
            node = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    return node;
}

int PexaArm(const std::string& real, const std::vector<std::string>& args) {
    // args: REQUEST RESULT [--errno ERR] [--count N]
    if (args.size() < 2) return 2;
    long request = 0, result = 0;
    if (!ParseNumber(args[0], request) || !ParseNumber(args[1], result)) return 2;
    standin::PexaArmedAnswer answer;
    answer.request = static_cast<unsigned long>(request);
    answer.result = static_cast<int>(result);
    answer.err = result == -1 ? EIO : 0;
    for (size_t i = 2; i < args.size(); ++i) {
        long count = 0;
        std::optional<int> err;
        if (args[i] == "--errno" && i + 1 < args.size() &&
            (err = standin::ErrnoByName(args[i + 1]))) {
            answer.err = *err;
            ++i;
        } else if (args[i] == "--count" && i + 1 < args.size() &&
                   ParseNumber(args[i + 1], count) && count >= 0) {
            answer.count = static_cast<int>(count);
            ++i;
        } else {
            return 2;
        }
    }
    return standin::ArmDriverAnswer(real, answer) ? 0 : Fail("no driver node at " + real);
}

}  // namespace

void PexaUsage() {
    std::fputs(
        "       standin pexa create ROOT [--node PATH]\n"
        "       standin pexa arm ROOT REQUEST RESULT [--errno ERR] [--count N] [--node PATH]\n"
        "       standin pexa clear ROOT [--node PATH]\n"
        "       standin pexa show ROOT [--node PATH]\n"
        "       standin scripts ROOT\n",
        stderr);
}

int RunPexaCommand(const std::vector<std::string>& given) {
    std::vector<std::string> args(given);
    const std::string node = TakeNodeOption(args);
    if (args.size() < 2 || node.empty() || node[0] != '/') return 2;
    const std::string& command = args[0];
    const std::string real = args[1] + node;
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command == "create" && rest.empty())
        return standin::CreateDriverNode(real) ? 0 : Fail("cannot create " + real);
    if (command == "arm") return PexaArm(real, rest);
    if (command == "clear" && rest.empty())
        return standin::ClearDriverAnswers(real) ? 0 : Fail("no driver node at " + real);
    if (command == "show" && rest.empty()) {
        standin::PexaDriverState state;
        if (!standin::ReadDriverState(real, state)) return Fail("no driver node at " + real);
        std::printf("driver node %s\n%s", node.c_str(), standin::DescribeDriverState(state).c_str());
        return 0;
    }
    return 2;
}

int RunScriptsCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    for (const auto& run : standin::ReadScriptRuns(args[0])) {
        std::printf("%s", run.name.c_str());
        for (const auto& a : run.args) std::printf(" [%s]", a.c_str());
        if (!run.input.empty()) std::printf("  input: [%s]", run.input.c_str());
        std::printf("\n");
    }
    return 0;
}

int RunScriptRecordCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) return 2;
    standin::ScriptRun run{args[1], {args.begin() + 2, args.end()}, ""};
    // The input is what is there to read: all of a file, what a pipe holds now; never wait on a
    // terminal or on a writer that keeps its end open.
    struct stat st {};
    if (::fstat(0, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) ||
                                 S_ISSOCK(st.st_mode))) {
        char buf[4096];
        while (true) {
            if (!S_ISREG(st.st_mode)) {
                struct pollfd p {0, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) break;
            }
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;
            run.input.append(buf, static_cast<size_t>(n));
        }
    }
    return standin::RecordScriptRun(args[0], run) ? 0 : 1;
}

}  // namespace standin_tool
