#include "standin/host/host.h"

#include "standin/emu/record_fields.h"
#include "standin/host/scripts.h"
#include "standin/seam/host_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace standin {

std::string BuiltCatalogPath() {
    if (const char* path = std::getenv("TV_MESSAGES_CAT")) return path;
    return std::string(TV_BUILD_DIR) + "/messages.cat";
}

bool WriteHostFile(const std::string& root, const std::string& systemPath,
                   const std::string& text) {
    fs::path path = fs::path(root + systemPath);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string ReadHostFile(const std::string& root, const std::string& systemPath) {
    std::ifstream in(root + systemPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool SetHostSetting(const std::string& root, const std::string& key, const std::string& value) {
    std::string current = ReadHostFile(root, standin_files::kSettings);
    std::istringstream lines(current);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) != 0) kept += line + "\n";
    kept += key + "=" + value + "\n";
    return WriteHostFile(root, standin_files::kSettings, kept);
}

bool CreateHost(const std::string& root, const HostOptions& options, std::string* error) {
    std::error_code ec;
    for (const char* dir : {"/etc/raid/locks", "/etc/raid/bin", "/dev/rdsk", "/dev/Korvo", "/tmp",
                            "/var/tmp", standin_files::kPrivateDir}) {
        fs::create_directories(root + dir, ec);
        if (ec) {
            if (error) *error = "cannot create " + root + dir + ": " + ec.message();
            return false;
        }
    }
    fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit, ec);
    SetHostSetting(root, "virtual_time", options.virtualTime ? "1" : "0");
    if (!options.hostName.empty()) SetHostSetting(root, "hostname", options.hostName);

    if (!InstallStandinScripts(root, error)) return false;

    if (options.withParamFile) {
        std::string params = "# Parameter file of a stand-in host\n";
        if (!options.homeDirectory.empty())
            params += "System_VtHomeDirectory\t\t= " + options.homeDirectory + "\n";
        for (const auto& [key, value] : options.params) params += key + "\t\t= " + value + "\n";
        if (!WriteHostFile(root, "/etc/raid/vtparams", params)) {
            if (error) *error = "cannot write the parameter file";
            return false;
        }
    }
    if (!options.version.empty() && !options.homeDirectory.empty())
        WriteHostFile(root, options.homeDirectory + "/kwstamp.ver", options.version + "\n");
    if (options.withCatalog && !options.homeDirectory.empty()) {
        fs::path home = fs::path(root + options.homeDirectory);
        fs::create_directories(home, ec);
        fs::copy_file(BuiltCatalogPath(), home / "messages.cat",
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            if (error) *error = "cannot copy the message catalog: " + ec.message();
            return false;
        }
    }
    return true;
}

std::vector<SysLogRecord> ReadSysLog(const std::string& root) {
    std::vector<SysLogRecord> records;
    std::istringstream lines(ReadHostFile(root, standin_files::kSysLog));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (fields.size() != 3) continue;
        SysLogRecord r;
        r.ident = UnescapeRecordField(fields[0]);
        r.facility = std::atoi(fields[1].c_str());
        r.priority = std::atoi(fields[2].c_str());
        r.text = UnescapeRecordField(line.substr(start));
        records.push_back(r);
    }
    return records;
}

}  // namespace standin
