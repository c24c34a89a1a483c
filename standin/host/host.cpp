#include "standin/host/host.h"

#include "standin/emu/array_store.h"
#include "standin/emu/record_fields.h"
#include "standin/host/scripts.h"
#include "standin/seam/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::string HostRootProblem(const std::string& root) {
    if (root.empty()) return "the host root is empty";
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return "cannot resolve the host root " + root + ": " + ec.message();
    if (resolved == resolved.root_path())
        return "the host root " + root + " is the machine's own root \"/\"";
    return "";
}

bool IsStandinHost(const std::string& root) {
    std::error_code ec;
    return HostRootProblem(root).empty() &&
           fs::is_directory(root + standin_files::kPrivateDir, ec);
}

namespace {

// The parameters of an ordinary host, besides System_VtHomeDirectory.
constexpr std::pair<const char*, const char*> kOrdinaryParams[] = {
    {"System_CatalogLanguage", "101"},        {"Notify_LogName", "vtlog.log"},
    {"Viewer_Log_Opened", "vtlog.open"},      {"System_NamefileDirPath", "mnf"},
    {"System_NametempDirPath", "nametmp"},    {"System_LunlocksDirPath", "lunlocks"},
    {"System_TimestampDirPath", "timestamps"}, {"System_MaxControllers", "16"},
    {"System_MaxLunsPerController", "32"},    {"System_MaxSCSIid", "15"},
    {"System_MaxHostAdapters", "16"},         {"System_NvsramDefDirPath", "/etc/raid/nvsram/"},
    {"System_MaxLunsPerHostAdapter", "256"},  {"Notify_ScriptName", "/etc/raid/bin/vtscript"},
};

constexpr const char* kHomeDirectoryKey = "System_VtHomeDirectory";

// The library's reader of the parameter file (corelib/params.cpp) takes a line of up to 254
// characters, its new line included, as one (a longer one goes on as a line of its own), and sees
// only the first 200.
constexpr std::size_t kParamLineMost = 254;
constexpr std::size_t kParamLinesSeen = 200;

std::string ParamLine(const std::string& key, const std::string& value) {
    return key + "\t\t= " + value + "\n";
}

// The parameters of the file a host gets, in the order of its lines after the first (a comment):
// the home directory, the ordinary parameters, then the given ones, each of which replaces the
// home directory's or an ordinary parameter's line of the same key.
std::vector<std::pair<std::string, std::string>> ParamLines(const HostOptions& options) {
    auto given = [&](const std::string& key) {
        for (const auto& p : options.params)
            if (p.first == key) return true;
        return false;
    };
    std::vector<std::pair<std::string, std::string>> lines;
    if (!options.homeDirectory.empty() && !given(kHomeDirectoryKey))
        lines.emplace_back(kHomeDirectoryKey, options.homeDirectory);
    if (options.completeParams)
        for (const auto& [key, value] : kOrdinaryParams)
            if (!given(key)) lines.emplace_back(key, value);
    lines.insert(lines.end(), options.params.begin(), options.params.end());
    return lines;
}

std::string ParamFileText(const HostOptions& options) {
    std::string text = "# Parameter file of a stand-in host\n";
    for (const auto& [key, value] : ParamLines(options)) text += ParamLine(key, value);
    return text;
}

// The NVSRAM definition file a host gets: the rules the default array's NVSRAM meets, in the
// folder the parameter file names, when it names one the host can hold.
constexpr const char* kNvsramDefinition =
    "# NVSRAM definition: the bits each controller's NVSRAM (buffer 0xEE, 64 bytes) must hold.\n"
    "# A rule is a line OFFSET MASK VALUE DESCRIPTION, the numbers in hexadecimal: the byte at\n"
    "# OFFSET (00 to 3f), ANDed with MASK, must equal VALUE. Other lines are not rules.\n"
    "2b 02 02 write cache on for new LUNs\n";

std::string NvsramDefinitionFolder(const HostOptions& options) {
    std::string folder;
    for (const auto& [key, value] : kOrdinaryParams)
        if (options.completeParams && std::string(key) == "System_NvsramDefDirPath") folder = value;
    for (const auto& [key, value] : options.params)
        if (key == "System_NvsramDefDirPath") folder = value;
    if (!options.withParamFile || folder.empty() || folder[0] != '/' ||
        folder.find("..") != std::string::npos)
        return "";
    return folder;
}

}  // namespace

std::string GivenParamProblem(const HostOptions& options, std::size_t given) {
    const auto lines = ParamLines(options);
    const std::size_t at = lines.size() - options.params.size() + given;
    const auto& [key, value] = lines.at(at);
    if (key.rfind('#', 0) == 0) return "a line that starts with \"#\" is a comment";
    if (ParamLine(key, value).size() > kParamLineMost)
        return "its line would be longer than the " + std::to_string(kParamLineMost) +
               " characters the reader takes as one line";
    // The file's first line is its comment.
    if (at + 1 >= kParamLinesSeen)
        return "its line would come after the first " + std::to_string(kParamLinesSeen) +
               " lines, which are all the reader sees";
    // The reader takes the first line that begins with the key, blanks and "=" after an earlier
    // line's key included ("Key\t" begins the line "Key\t\t= 1").
    for (std::size_t before = 0; before < at; ++before)
        if (ParamLine(lines[before].first, lines[before].second).rfind(key, 0) == 0)
            return lines[before].first == key
                       ? key + " is given twice"
                       : "the line of " + lines[before].first + " comes first and begins with " +
                             key;
    if (value.rfind(' ', 0) == 0) return "the reader drops the blanks after \"=\"";
    return "";
}

namespace {

// The store of an array that `root` is or lies in (links resolved), else empty.
std::string StoreHolding(const std::string& root) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return "";
    for (fs::path p = real;; p = p.parent_path()) {
        if (ArrayStoreExists(p.string())) return p.string();
        if (p == p.parent_path()) return "";
    }
}

}  // namespace

bool CreateHost(const std::string& root, const HostOptions& options, std::string* error) {
    if (std::string problem = HostRootProblem(root); !problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    // The host's files would mix with the array's, and re-creating the host would empty it.
    if (const std::string store = StoreHolding(root); !store.empty()) {
        std::error_code same;
        if (error)
            *error = root + (fs::equivalent(store, root, same) ? " is" : " lies in") +
                     " the store of an array (" + store +
                     "), which cannot hold a host: nothing was changed";
        return false;
    }
    std::error_code ec;
    for (const char* dir : {"/etc/raid/locks", "/etc/raid/bin", "/dev/rdsk", "/dev/Korvo", "/tmp",
                            "/var/tmp", standin_files::kPrivateDir}) {
        fs::create_directories(root + dir, ec);
        if (ec) {
            if (error) *error = "cannot create " + root + dir + ": " + ec.message();
            return false;
        }
    }
    // The host's lock file (see HoldHost), made only when missing: closing a descriptor of it
    // here would give back the lock that "host create --force" holds on it.
    const std::string lock = root + standin_files::kHostLock;
    if (!fs::exists(fs::symlink_status(lock, ec))) {
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (error) *error = "cannot create " + lock + ": " + std::strerror(errno);
            return false;
        }
        ::close(fd);
    }
    fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit, ec);
    SetHostSetting(root, "virtual_time", options.virtualTime ? "1" : "0");
    if (!options.hostName.empty()) SetHostSetting(root, "hostname", options.hostName);

    if (!InstallStandinScripts(root, error)) return false;

    if (options.withParamFile) {
        if (!WriteHostFile(root, "/etc/raid/vtparams", ParamFileText(options))) {
            if (error) *error = "cannot write the parameter file";
            return false;
        }
    }
    if (const std::string folder = NvsramDefinitionFolder(options); !folder.empty()) {
        if (!WriteHostFile(root, folder + "default.def", kNvsramDefinition)) {
            if (error) *error = "cannot write the NVSRAM definition " + folder + "default.def";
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

namespace {

// Whether `inner` is `outer` or lies under it (both absolute and without links).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

// Why the host at `real` (its resolved root) must not be emptied: the arrays directory or an
// array's store in it. Empty when nothing stands in the way.
std::string ArraysInHost(const fs::path& real, const std::string& root,
                         const std::string& arraysDir) {
    std::error_code ec;
    if (!arraysDir.empty()) {
        const fs::path arrays = fs::weakly_canonical(fs::absolute(arraysDir, ec), ec);
        if (!ec && IsWithin(arrays, real))
            return "the arrays directory " + arraysDir + " lies in the host " + root +
                   ", and --force never removes arrays: move it out of the host first";
    }
    if (const std::string store = StoreHolding(real.string()); !store.empty())
        return "the host " + root + " is or lies in the store of an array (" + store +
               "), which --force never empties";
    // Links are not followed: what lies behind one is not the host's and stays.
    fs::recursive_directory_iterator walk(real, ec), end;
    for (; !ec && walk != end; walk.increment(ec)) {
        if (walk->is_directory(ec) && !walk->is_symlink(ec) &&
            ArrayStoreExists(walk->path().string()))
            return "the host " + root + " holds the store of the array " +
                   walk->path().string() + ", and --force never removes arrays: move it out of " +
                   "the host first";
    }
    if (ec) return "cannot look through the host " + root + ": " + ec.message();
    return "";
}

}  // namespace

HostAttachmentsLock::HostAttachmentsLock(const std::string& root)
    : fd_(::open((root + standin_files::kAttachmentsLock).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
    if (!fd_.Valid() || os::LockWhole(fd_.Get(), F_WRLCK, true) != 0)
        error_ = "cannot lock the attachments of " + root + ": " + std::strerror(errno);
}

bool EmptyHost(const std::string& root, const std::string& arraysDir, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (!IsStandinHost(root)) return fail("no stand-in host at " + root);
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (ec) return fail("cannot resolve the host root " + root + ": " + ec.message());
    if (std::string why = ArraysInHost(real, root, arraysDir); !why.empty()) return fail(why);
    const fs::path privateDir = real / fs::path(standin_files::kPrivateDir).relative_path();
    const fs::path lock = real / fs::path(standin_files::kHostLock).relative_path();
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != privateDir) entries.push_back(it->path());
    if (ec) return fail("cannot list the host " + root + ": " + ec.message());
    // The private folder's files go last, but for the host's lock file, which the caller holds.
    for (fs::directory_iterator it(privateDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != lock) entries.push_back(it->path());
    if (ec) return fail("cannot list the host " + root + ": " + ec.message());
    for (const fs::path& entry : entries) {
        // remove_all removes a symbolic link itself and does not descend through one.
        fs::remove_all(entry, ec);
        if (ec) return fail("cannot remove " + entry.string() + ": " + ec.message());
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
