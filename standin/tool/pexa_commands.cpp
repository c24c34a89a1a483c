#include "standin/tool/commands.h"

#include "standin/emu/errno_names.h"
#include "standin/emu/pexa_node.h"
#include "standin/host/scripts.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace standin_tool {
namespace {

constexpr const char* kDefaultNode = "/dev/Korvo/pexa";

// The host and the real path of its driver node: ROOT and "--node PATH" (or the default node) of
// a driver command whose other operands are `names`.
struct DriverNode {
    std::string node;  // as the system sees it
    std::string real;
};

DriverNode TakeDriverNode(const CommandLine& line, std::initializer_list<const char*> names) {
    line.Expect(names);
    const std::string& root = line.Operands()[0];
    const std::string node =
        SystemPathOption("--node", line.Value("--node").value_or(kDefaultNode));
    RequireHost(root);
    return {node, root + node};
}

}  // namespace

int PexaCreate(const Words& words) {
    CommandLine line(words, {{"--node", true}, {"--force", false}});
    const DriverNode d = TakeDriverNode(line, {"ROOT"});
    struct stat st {};
    if (::stat(d.real.c_str(), &st) == 0 && !line.Has("--force"))
        throw CommandFailed("a driver node exists at " + d.node + " on " + line.Operands()[0] +
                            " (--force re-creates it)");
    if (standin::CreateDriverNode(d.real)) return 0;
    const int err = errno;
    const std::string folder = d.node.substr(0, d.node.rfind('/'));
    struct stat dir {};
    if (!folder.empty() && ::stat((line.Operands()[0] + folder).c_str(), &dir) != 0)
        return Fail("cannot create the driver node " + d.node + ": the host " +
                    line.Operands()[0] + " has no folder " + folder);
    return Fail("cannot create the driver node " + d.node + " on " + line.Operands()[0] + ": " +
                std::strerror(err));
}

int PexaArm(const Words& words) {
    CommandLine line(words, {{"--node", true}, {"--errno", true}, {"--count", true}});
    const DriverNode d = TakeDriverNode(line, {"ROOT", "REQUEST", "RESULT"});
    standin::PexaArmedAnswer answer;
    answer.request =
        static_cast<unsigned long>(NumberIn("REQUEST", line.Operands()[1], 0, 0xFFFFFFFFL));
    answer.result = static_cast<int>(NumberIn("RESULT", line.Operands()[2], -1, 0x7FFFFFFF));
    answer.err = answer.result == -1 ? EIO : 0;
    if (auto name = line.Value("--errno")) {
        // Only a failing call (-1) sets errno: one given with another result would be dropped.
        if (answer.result != -1) throw UsageError("--errno belongs to RESULT -1");
        std::optional<int> err = standin::ErrnoByName(*name);
        if (!err) throw UsageError("--errno must be an errno name or number, not \"" + *name + "\"");
        answer.err = *err;
    }
    if (auto count = line.Value("--count"))
        answer.count = static_cast<int>(NumberIn("--count", *count, 0, 1000000));
    return standin::ArmDriverAnswer(d.real, answer) ? 0 : Fail("no driver node at " + d.node);
}

int PexaClear(const Words& words) {
    const DriverNode d = TakeDriverNode(CommandLine(words, {{"--node", true}}), {"ROOT"});
    return standin::ClearDriverAnswers(d.real) ? 0 : Fail("no driver node at " + d.node);
}

int PexaShow(const Words& words) {
    const DriverNode d = TakeDriverNode(CommandLine(words, {{"--node", true}}), {"ROOT"});
    standin::PexaDriverState state;
    if (!standin::ReadDriverState(d.real, state)) return Fail("no driver node at " + d.node);
    std::printf("driver node %s\n%s", d.node.c_str(), standin::DescribeDriverState(state).c_str());
    return 0;
}

int Scripts(const Words& words) {
    for (const auto& run : standin::ReadScriptRuns(HostOperand(words))) {
        std::printf("%s", run.name.c_str());
        for (const auto& a : run.args) std::printf(" [%s]", a.c_str());
        if (!run.input.empty()) std::printf("  input: [%s]", run.input.c_str());
        std::printf("\n");
    }
    return 0;
}

int ScriptRecord(const Words& args) {
    // The arguments are the script's own, recorded as they are: no options here.
    if (args.size() < 2) throw UsageError("missing ROOT or NAME");
    RequireHost(args[0]);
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
