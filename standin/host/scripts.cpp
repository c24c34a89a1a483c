#include "standin/host/scripts.h"

#include "standin/emu/record_fields.h"
#include "standin/host/host.h"
#include "standin/seam/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace standin {
namespace {

// Script paths as the system sees them.
constexpr const char* kScripts[] = {
    "/etc/raid/bin/pexa_name_change",
    "/etc/raid/bin/pexa_name_delete",
    "/usr/sbin/drvconfig",
};

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string BuiltToolPath() {
    if (const char* path = std::getenv("TV_STANDIN_TOOL")) return path;
    return std::string(TV_BUILD_DIR) + "/bin/standin";
}

bool InstallStandinScripts(const std::string& root, std::string* error) {
    for (const char* script : kScripts) {
        const std::string name = fs::path(script).filename();
        const std::string text = "#!/bin/sh\n"
                                 "# Stand-in for " + name +
                                 ": records its argument vector and input in the host.\n"
                                 "exec " + ShellQuote(BuiltToolPath()) + " script-record " +
                                 ShellQuote(root) + " " + name + " \"$@\"\n";
        std::error_code ec;
        if (!WriteHostFile(root, script, text)) {
            if (error) *error = std::string("cannot write ") + root + script;
            return false;
        }
        fs::permissions(root + script, fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec, ec);
        if (ec) {
            if (error) *error = "cannot make " + root + script + " executable: " + ec.message();
            return false;
        }
    }
    return true;
}

bool RecordScriptRun(const std::string& root, const ScriptRun& run) {
    std::string line = EscapeRecordField(run.name) + "\t" + EscapeRecordField(run.input);
    for (const auto& a : run.args) line += "\t" + EscapeRecordField(a);
    line += "\n";
    const std::string path = root + standin_files::kScriptLog;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per run keeps the runs of concurrent scripts whole.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

std::vector<ScriptRun> ReadScriptRuns(const std::string& root) {
    std::vector<ScriptRun> runs;
    std::istringstream lines(ReadHostFile(root, standin_files::kScriptLog));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = SplitRecordLine(line);
        if (fields.size() < 2) continue;
        ScriptRun run{fields[0], {fields.begin() + 2, fields.end()}, fields[1]};
        runs.push_back(run);
    }
    return runs;
}

}  // namespace standin
