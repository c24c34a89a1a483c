/*
 * Brings the library up in a process, guards configuration work with a lock file, and answers
 * questions about the event log's size and backup names. VtStartUp first runs the local steps
 * (parameters, version text, language, message catalog, path checks), then fills the model tables
 * and builds the registry. Problems the process can live with are gathered as bits of a 16-bit
 * mask, while an unusable parameter file, home directory or catalog ends the process. The lock
 * descriptor is kept between calls, so ConfigAppDone works only after ConfigAppStart has opened
 * the file.
 */
#include "corelib/library/startup.h"

#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/changes.h"
#include "corelib/cmdcache.h"
#include "corelib/events.h"
#include "corelib/library/families.h"
#include "corelib/modelswitch.h"
#include "corelib/params.h"
#include "platform/os.h"
#include "solLib/naming.h"
#include "solLib/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

char VantrelVersion[32] = {};

namespace {

struct StartupState {
    std::int32_t appLock = -1;  // descriptor of the application lock file
    bool appLockOpenFailed = false;
};

StartupState& Startup() {
    // Constructed on the first call, so use during another file's static initialisation also finds
    // it ready.
    static StartupState state;
    return state;
}

constexpr const char* kAppLockPath = "/etc/raid/locks/appmutex";
constexpr const char* kDefaultEventLog = "/etc/raid/vtlog.log";

// The start-up cannot go on: the message stays on the console for a while before the process ends.
[[noreturn]] void StopStartUp() {
    // A null argument flushes all open output streams; without it a buffered message might not be
    // seen during the wait.
    std::fflush(nullptr);
    os::Sleep(10);
    os::Exit(1);
}

// Adds a slash only where one is missing: "/opt/vt" and "/opt/vt/" both give
// "/opt/vt/kwstamp.ver", and an empty home gives "/kwstamp.ver".
std::string InHome(const std::string& home, const char* name) {
    std::string path = home;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

// Builds the version text from the first word in the first 256 bytes of the file, cut to 19
// characters, followed by the library release. A file starting "7.10 build 3" contributes "7.10".
// A file that is absent, empty or only white space gives "Unknown Version". The 32-byte buffer
// leaves at least 11 characters for the release after the longest word and a space.
void ReadVersion(const std::string& home) {
    std::string word;
    os::Fd fd(os::Open(InHome(home, "kwstamp.ver"), O_RDONLY));
    if (fd.Valid()) {
        char buf[256];
        ssize_t n = os::Read(fd.Get(), buf, sizeof buf);
        std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
        size_t start = text.find_first_not_of(" \t\r\n\v\f");
        if (start != std::string::npos) {
            size_t end = text.find_first_of(" \t\r\n\v\f", start);
            word = text.substr(start, std::min<size_t>(end == std::string::npos ? text.size() - start
                                                                                 : end - start,
                                                       19));
        }
    } else {
        VtPrintf(kMsgError, "Cannot find version file in home directory.\nVersion information invalid.");
    }
    if (word.empty()) word = "Unknown Version";
    std::snprintf(VantrelVersion, sizeof VantrelVersion, "%s %s", word.c_str(), kLibraryRelease);
}

// Accepts 1 to 255. The scan allows a far wider range, so that a number such as 300 is reported as
// an unknown value and not as a parameter file error; both cases fall back to 101 and return the
// warning bit.
std::uint16_t ReadLanguage() {
    char value[20] = {};
    long long language = 0;
    if (GetParam(kParamCatalogLanguage, value, sizeof value, nullptr) != kOk ||
        ScanDecimal(value, -1'000'000'000LL, 1'000'000'000LL, &language) == nullptr) {
        VtPrintf(kMsgError,
                 "Parameter file error retrieving LANGUAGE parameter.\nDefaulting to ENGLISH\n");
    } else if (language < 1 || language > 255) {
        VtPrintf(kMsgError, "Unknown value for LANGUAGE parameter.\nDefaulting to ENGLISH.\n");
    } else {
        VtLanguage = static_cast<std::int32_t>(language);
        return 0;
    }
    VtLanguage = 101;
    return kWarnLanguage;
}

void OpenCatalog() {
    // A second start-up in the same process opens the catalog again: the earlier one is closed
    // first, so that it is not kept open for the rest of the process.
    if (fpCat != reinterpret_cast<nl_catd>(-1)) {
        os::CatClose(fpCat);
        fpCat = reinterpret_cast<nl_catd>(-1);
    }
    char path[1024] = {};
    std::uint16_t len = 0;
    // The handle is -1 at this point, so the single test below catches both a path that does not
    // expand and a catalog that does not open.
    if (ExpandPath(nullptr, "messages.cat", path, sizeof path, &len) == kOk) fpCat = os::CatOpen(path);
    if (fpCat == reinterpret_cast<nl_catd>(-1)) {
        VtPrintf(kMsgError, "Could not open MESSAGES file.\nAborting.\n");
        StopStartUp();
    }
}

// The size passed is that of the local buffer even when out is given, so out must have room for
// 1024 bytes.
bool Expands(const char* key, char* out = nullptr) {
    char buf[1024];
    std::uint16_t len = 0;
    Status st = ExpandPath(key, nullptr, out != nullptr ? out : buf, sizeof buf, &len);
    return st == kOk;
}

// Tries every path even after one fails, so the mask shows all problems at once. The two log
// parameters share one bit.
std::uint16_t CheckPaths() {
    std::uint16_t mask = 0;
    if (!Expands(kParamNotifyLogName)) mask |= kWarnLogPath;
    if (!Expands(kParamViewerLogOpened)) mask |= kWarnLogPath;
    if (!Expands(kParamNamefileDirPath)) mask |= kWarnNamefilePath;
    char table[1024] = {};
    if (!Expands(kParamLunlocksDirPath, table)) {
        mask |= kWarnLunlocksPath;
    } else {
        // The LUN-lock table must be usable from the start: create it when it is absent.
        os::Fd fd(os::Open(table, O_RDWR | O_CREAT, 0600));
        // The open uses O_CREAT without O_TRUNC, so an existing table keeps its contents.
        if (!fd.Valid()) mask |= kWarnLunlocksPath;
    }
    if (!Expands(kParamTimestampDirPath)) mask |= kWarnTimestampPath;
    if (!Expands(kParamNametempDirPath)) mask |= kWarnNametempPath;
    if (!Expands(kParamVtHomeDirectory)) mask |= kWarnHomePath;
    return mask;
}

// A directory named by a parameter is usable for backups when a file can be created in it. The
// probe file gets a unique name and is created exclusively.
bool DirectoryWritable(const std::string& dir) {
    // The name is appended directly, so dir must already end in a slash.
    std::string probe = dir + "tmp.vtqXXXXXX";
    os::Fd fd(os::MakeTemp(probe));
    if (!fd.Valid()) return false;
    fd.Reset();
    os::Unlink(probe);
    return true;
}

bool Exists(const std::string& path) {
    os::Fd fd(os::Open(path, O_RDONLY));
    return fd.Valid();
}

}  // namespace

void ResetStartupState() {
    Startup() = StartupState{};
    std::memset(VantrelVersion, 0, sizeof VantrelVersion);
}

std::uint16_t VtStartUpNoIO() {
    std::setlocale(LC_ALL, "");
    InitSigHandlers();
    SetDisplayLevel(kDisplayVerbose);

    char home[1024] = {};
    Status st = GetParam(kParamVtHomeDirectory, home, sizeof home, nullptr);
    if (st == kParamFileError) {
        VtPrintf(kMsgError,
                 "Parameter file %s is not present - get a copy from the installation media or "
                 "from a backup\n",
                 kParamFilePath);
        StopStartUp();
    }
    if (st != kOk) {
        VtPrintf(kMsgError, "No definition for parameter %s - aborting\n", kParamVtHomeDirectory);
        StopStartUp();
    }
    ReadVersion(home);
    std::uint16_t mask = ReadLanguage();
    OpenCatalog();
    // The remaining path check prints nothing itself and reports through the mask alone.
    SetDisplayLevel(kDisplayQuiet);
    mask |= CheckPaths();
    SetProcessLimits();
    return mask;
}

std::uint16_t InitTimeStampAndCache() {
    SetVirtualServices();
    // The first use of the module list builds the registry: the scan of the device directory and
    // the questioning of every controller happen here.
    const Status st = InitConfigStamp();
    // Runs even when InitConfigStamp failed; its status is returned only afterwards.
    InitializeCache();
    return st;
}

std::uint16_t VtStartUp() {
    // Kept as a separate statement because C++ does not fix the order in which the operands of |
    // are evaluated, and the local steps must finish before the controllers are questioned.
    const std::uint16_t warnings = VtStartUpNoIO();
    return static_cast<std::uint16_t>(warnings | InitTimeStampAndCache());
}

// Opens the lock file once and keeps the descriptor, since closing it would give up the lock. A
// failed open leaves -1, so the next call tries again; a lock that cannot be taken gives
// kApplicationLocked and keeps the descriptor for a later attempt.
Status ConfigAppStart() {
    StartupState& s = Startup();
    if (s.appLock < 0) {
        s.appLock = os::Open(kAppLockPath, O_RDWR | O_CREAT, 0600);
        if (s.appLock < 0) {
            s.appLockOpenFailed = true;
            return kLockFileError;
        }
    }
    s.appLockOpenFailed = false;
    return os::LockWhole(s.appLock, F_WRLCK, false) == 0 ? kOk : kApplicationLocked;
}

// Releases the lock but leaves the file open, so the next ConfigAppStart only has to lock it.
Status ConfigAppDone() {
    StartupState& s = Startup();
    if (s.appLockOpenFailed || s.appLock < 0) return kLockFileError;
    return os::LockWhole(s.appLock, F_UNLCK, false) == 0 ? kOk : kFailure;
}

Status CheckEventLogFileSize() {
    char log[1024] = {};
    std::uint16_t len = 0;
    Status st = ExpandPath(kParamNotifyLogName, kDefaultEventLog, log, sizeof log, &len);
    if (st != kOk) return st;
    struct stat sb {};
    if (os::Stat(log, &sb) != 0) return kFailure;
    char value[20] = {};
    long long limit = 0;
    // The limit is a 16-bit value: "40000" and "-25536" both stand for 40000 KB.
    if (GetParam(kParamViewerLogSize, value, sizeof value, nullptr) != kOk ||
        ScanDecimal(value, INT16_MIN, UINT16_MAX, &limit) == nullptr)
        return kOk;  // no limit is set
    // A log beyond 64 MB stays larger than any limit instead of wrapping around to a small size.
    const auto kilobytes = static_cast<std::uint16_t>(std::min<long long>(sb.st_size / 1024, 0xFFFF));
    // The size was rounded down to whole kilobytes: with a limit of 100, a log of 100 KB and 500
    // bytes still passes, and one of 101 KB does not.
    return kilobytes > static_cast<std::uint16_t>(limit) ? kEventLogTooLarge : kOk;
}

// Finds the name for the next backup of the log. Both buffers must hold 1024 bytes. When the first
// name is free, existing is left untouched, so callers must go by the status before reading it.
Status GetBackupLogStatus(char* existing, char* next) {
    char log[1024] = {};
    std::uint16_t len = 0;
    if (existing == nullptr || next == nullptr ||
        ExpandPath(kParamNotifyLogName, kDefaultEventLog, log, sizeof log, &len) != kOk)
        return kFailure;

    std::string dir;
    char backup[1024] = {};
    if (GetParam(kParamLogFileDefaultBackupPath, backup, sizeof backup, nullptr) == kOk &&
        backup[0] != '\0') {
        dir = backup;
        if (dir.back() != '/') dir += '/';
        if (!DirectoryWritable(dir)) dir.clear();
    }
    if (dir.empty()) {
        dir = log;
        // Keeps everything up to the last slash: "/etc/raid/vtlog.log" gives "/etc/raid/". Without
        // a slash, npos + 1 wraps to 0 and the directory becomes empty.
        dir.resize(dir.rfind('/') + 1);
    }
    char host[kHostNameSize] = {};
    if (GetHostName(host) != kOk) CopyField(host, "tmpHost");
    const std::string base = dir + "vtlog." + host + "_";

    std::string tested;
    int n = 1;
    // Stops at the first free number: with _1 and _2 present, next ends in _3, while existing
    // names _1.
    for (; n <= 1000; ++n) {
        tested = base + std::to_string(n);
        if (!Exists(tested)) break;
    }
    // With all 1000 names taken, numbering starts again at 1 and no existing backup is reported.
    if (n > 1000) {
        CopyField(next, 1024, base + "1");
        existing[0] = '\0';
        return kNoEventLogBackup;
    }
    CopyField(next, 1024, tested);
    if (n > 1) {
        CopyField(existing, 1024, base + "1");
        return kEventLogBackupExists;
    }
    return kNoEventLogBackup;
}

// Ignores both arguments and returns kOk whatever becomes of the event. The caller is held up by
// the sleep after the event is raised.
Status LogFileChange(std::int32_t /*a*/, std::int32_t /*b*/) {
    // The catalog text of this event takes no values.
    const char* text = CatalogText(2318, "The message file was not found");
    StatusEvent event;
    event.time = static_cast<std::int32_t>(os::Time());
    event.lun = -1;
    event.detail = {1, kDetailText, static_cast<std::uint16_t>(std::strlen(text)), text};
    event.eventCode = 0;
    StatusChange(&event);
    os::Sleep(2);
    return kOk;
}
