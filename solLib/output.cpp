#include "solLib/output.h"

#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/params.h"
#include "platform/os.h"
#include "platform/shell_quote.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

char** Argv = nullptr;
nl_catd fpCat = reinterpret_cast<nl_catd>(-1);
std::int32_t VtLanguage = 101;

namespace {

struct OutputState {
    std::uint16_t displayLevel = kDisplayQuiet;
    VtPrintfHook hook = nullptr;
    char resolvedPath[512] = {};
};

OutputState& Output() {
    static OutputState state;
    return state;
}

bool CatalogOpen() { return fpCat != reinterpret_cast<nl_catd>(-1); }

// The arguments a printf format takes, in order: each conversion as its length modifier and
// conversion character ("s", "ld", "hhu"), with "*" for a width or precision taken from the
// arguments and "$" for a numbered argument; flags, widths and precisions take no argument and
// are dropped. Two formats with the same result take the same arguments.
std::string Conversions(const char* format) {
    std::string kinds;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0123456789.'*$hlLqjzt", *p) != nullptr) {
            if (std::strchr("*$hlLqjzt", *p) != nullptr) kinds += *p;
            ++p;
        }
        // A "%" at the end of the text is no conversion the caller's arguments fit.
        kinds += *p != '\0' ? *p : '?';
        kinds += ',';
        if (!*p) break;
    }
    return kinds;
}

// The catalog's text of a message, when its conversions are `expected`; else `defaultText`.
const char* CheckedCatalogText(int number, const char* defaultText, const std::string& expected) {
    if (!CatalogOpen()) return defaultText;
    const char* text = os::CatGets(fpCat, VtLanguage, number, defaultText);
    // The catalog file lies outside the system: a text that takes other arguments than the
    // caller passes would print garbage or crash, so the default is used instead.
    if (text != defaultText && Conversions(text) != expected) return defaultText;
    return text;
}

}  // namespace

void ResetOutputState() {
    Output() = OutputState{};
    fpCat = reinterpret_cast<nl_catd>(-1);
    VtLanguage = 101;
}

const char* CatalogText(int number, const char* defaultText) {
    return CheckedCatalogText(number, defaultText, Conversions(defaultText));
}

const char* CatalogText(int number, const char* defaultText, const char* conversions) {
    return CheckedCatalogText(number, defaultText, Conversions(conversions));
}

std::uint16_t SetDisplayLevel(std::uint16_t level) {
    std::uint16_t previous = Output().displayLevel;
    Output().displayLevel = level;
    return previous;
}

Status VtPrintfOverride(VtPrintfHook hook) {
    if (Output().hook != nullptr) return kFailure;
    Output().hook = hook;
    return kOk;
}

void UndoVtPrintfOverride() { Output().hook = nullptr; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

int VtPrintfV(std::uint16_t type, const char* format, va_list args) {
    OutputState& s = Output();
    if (s.hook != nullptr) {
        va_list copy;
        va_copy(copy, args);
        int handled = s.hook(type, format, copy);
        va_end(copy);
        if (handled == 0) return 0;
    }

    int count = -1;
    if (type == kMsgInfo || type == kMsgError) {
        va_list copy;
        va_copy(copy, args);
        switch (s.displayLevel) {
            case kDisplayQuiet:
                // Discarded, but the character count is still returned.
                count = std::vsnprintf(nullptr, 0, format, copy);
                break;
            case kDisplayErrors:
                count = type == kMsgError ? std::vfprintf(stderr, format, copy)
                                          : std::vsnprintf(nullptr, 0, format, copy);
                break;
            case kDisplayVerbose:
                count = std::vfprintf(type == kMsgError ? stderr : stdout, format, copy);
                break;
            default:
                break;
        }
        va_end(copy);
    }
    if (type == kMsgError) {
        va_list copy;
        va_copy(copy, args);
        LogError(format, copy);
        va_end(copy);
    }
    return count < 0 ? -1 : count;
}

int VtPrintf(std::uint16_t type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = VtPrintfV(type, format, args);
    va_end(args);
    return count;
}

void LogError(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    const char* ident = Argv != nullptr && Argv[0] != nullptr ? Argv[0] : "";
    // The text goes to the log as data, so "%" signs in it are logged as they stand.
    os::SysLog(ident, LOG_NDELAY, LOG_USER, LOG_UPTO(LOG_ERR), LOG_ERR, text);
}

#pragma GCC diagnostic pop

void VtPrintfUsage(int first, int last) {
    constexpr const char* kPlaceholder = "The message definition file was not found.\n";
    for (int n = first; n <= last; ++n) VtPrintf(kMsgInfo, "%s", CatalogText(n, kPlaceholder));
    VtPrintf(kMsgInfo, "%s", CatalogText(1468, kPlaceholder));
}

std::string LaunchCommandText(const std::string& home, const std::string& command) {
    // The home directory comes from the parameter file: quoted, so that blanks or shell
    // characters in it cannot change what the shell runs.
    const std::string quoted = os::ShellQuote(home);
    return "PATH=$PATH:" + quoted + "/bin:" + quoted + "; export PATH; " + command + " &";
}

Status LaunchAsync(const char* command, void* /*second*/) {
    char home[1024];
    if (GetParam(kParamVtHomeDirectory, home, sizeof home, nullptr) != kOk) {
        VtPrintf(kMsgError, CatalogText(16, "No definition for parameter %s - aborting\n"),
                 kParamVtHomeDirectory);
        return kNoHomeDirectory;
    }
    std::string dir(home);
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (!dir.empty()) dir = os::HostPath(dir);
    os::RunShell(LaunchCommandText(dir, command));
    return kOk;
}

Status SetProcessLimits() { return os::SetOpenFileLimit(384) == 0 ? kOk : kFailure; }

Status GetHostName(char* buffer) {
    std::string name;
    if (!os::NodeName(name)) {
        buffer[0] = '\0';
        return kFailure;
    }
    CopyField(buffer, kHostNameSize, name);
    return kOk;
}

int RenameFile(const char* from, const char* to) { return os::Rename(from, to) == 0 ? 1 : 0; }

const char* ResolveSymbolicLink(const char* path) {
    char* out = Output().resolvedPath;
    constexpr size_t kMax = sizeof(OutputState::resolvedPath) - 1;
    ssize_t n = os::Readlink(path, out, kMax);
    if (n < 0) {
        if (errno != EINVAL) return nullptr;
        CopyField(out, kMax + 1, path);
        return out;
    }
    out[n] = '\0';
    return out;
}
