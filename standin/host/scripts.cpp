#include "standin/host/scripts.h"

#include "platform/shell_quote.h"
#include "standin/emu/array_state.h"
#include "standin/emu/disk_node.h"
#include "standin/emu/record_fields.h"
#include "standin/host/host.h"
#include "standin/seam/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace standin {
namespace {

// Script paths as the system sees them, and the tool command that does a script's own part
// after its run is recorded (none: recording is all it does).
struct Script {
    const char* path;
    const char* action;
};
constexpr Script kScripts[] = {
    {"/etc/raid/bin/pexa_name_change", nullptr},
    {"/etc/raid/bin/pexa_name_delete", nullptr},
    {"/etc/raid/bin/vtscript", "keep-event"},
    {"/etc/raid/bin/tvregister", "register-nodes"},
    {"/usr/sbin/drvconfig", nullptr},
};

// Appends text to a file with one write, so that the records of concurrent scripts stay whole.
bool AppendWhole(const std::string& path, const std::string& text, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!ok && error) *error = "cannot append to " + path;
    return ok;
}

}  // namespace

std::string BuiltToolPath() {
    if (const char* path = std::getenv("TV_STANDIN_TOOL")) return path;
    return std::string(TV_BUILD_DIR) + "/bin/standin";
}

bool InstallStandinScripts(const std::string& root, std::string* error) {
    // The scripts run from whatever folder the process that starts them is in, so the host and
    // the tool are written as absolute paths: a relative root would name another folder there,
    // and one that starts with "-" would reach the tool as an option.
    std::error_code ec;
    const std::string host = fs::absolute(root, ec).string();
    if (ec) {
        if (error) *error = "cannot make the host root " + root + " absolute: " + ec.message();
        return false;
    }
    const std::string tool = os::ShellQuote(fs::absolute(BuiltToolPath(), ec).string());
    if (ec) {
        if (error) *error = "cannot make the tool's path " + BuiltToolPath() + " absolute";
        return false;
    }
    for (const Script& entry : kScripts) {
        const char* script = entry.path;
        const std::string name = fs::path(script).filename();
        std::string text = "#!/bin/sh\n"
                           "# Stand-in for " + name +
                           ": records its argument vector and input in the host.\n";
        if (entry.action == nullptr) {
            text += "exec " + tool + " script-record " + os::ShellQuote(host) + " " + name +
                    " \"$@\"\n";
        } else {
            text += tool + " script-record " + os::ShellQuote(host) + " " + name + " \"$@\"\n" +
                    "exec " + tool + " " + entry.action + " " + os::ShellQuote(host) + " \"$@\"\n";
        }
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
    for (const auto& a : run.args) line.append("\t").append(EscapeRecordField(a));
    line += "\n";
    return AppendWhole(root + standin_files::kScriptLog, line, nullptr);
}

bool KeepEventLine(const std::string& root, const std::string& eventFile, std::string* error) {
    std::ifstream in(eventFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        if (error) *error = "cannot read the event file " + eventFile;
        return false;
    }
    std::string line = text.str();
    if (line.empty() || line.back() != '\n') line += '\n';
    return AppendWhole(root + standin_files::kEventLog, line, error);
}

std::vector<std::string> ReadEventLines(const std::string& root) {
    std::vector<std::string> lines;
    std::istringstream text(ReadHostFile(root, standin_files::kEventLog));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
}

bool RegisterNewNodes(const std::string& root, const std::string& nodeName,
                      std::vector<std::string>* created, std::string* error) {
    int onlyAdapter = -1, onlyTarget = -1, onlyLun = -1;
    if (!nodeName.empty()) {
        char tail = 0;
        if (std::sscanf(nodeName.c_str(), "c%dt%dd%ds0%c", &onlyAdapter, &onlyTarget, &onlyLun,
                        &tail) != 3) {
            if (error) *error = "not a node name: " + nodeName;
            return false;
        }
    }
    // The nodes name the host by its real path, as the attach's nodes and a fault's host= do,
    // so that a host reached through a link is one host to the array.
    std::error_code ec;
    std::string host = fs::canonical(root, ec).string();
    if (ec) host = fs::absolute(root).lexically_normal().string();
    // No attach changes a place while its nodes are written from the attachments.
    const HostAttachmentsLock lock(host);
    if (!lock.Error().empty()) {
        if (error) *error = lock.Error();
        return false;
    }
    for (const Attachment& a : ReadAttachments(host)) {
        if (onlyAdapter >= 0 && (a.adapter != onlyAdapter || a.target != onlyTarget)) continue;
        ArrayModel model;
        std::string why;
        if (!LoadArrayModel(a.arrayDir, model, &why)) continue;  // an array that is gone
        DiskNode node{a.arrayDir, a.controller, 0, host};
        for (int lun = 0; lun < kArrayLuns; ++lun) {
            if (!model.luns[lun].exists || (onlyLun >= 0 && lun != onlyLun)) continue;
            const std::string stem = host + a.deviceDir + "/c" + std::to_string(a.adapter) + "t" +
                                     std::to_string(a.target) + "d" + std::to_string(lun) + "s";
            // Slice 0 is written last: a LUN that has it has all its slices.
            if (fs::exists(stem + "0")) continue;
            node.lun = lun;
            if (!WriteLunNodes(host + a.deviceDir, a.adapter, a.target, node, error)) return false;
            if (created) created->push_back(fs::path(stem + "0").filename());
        }
    }
    return true;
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
