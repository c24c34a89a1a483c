// Message output and process services: every console and log message of the library, the
// message catalog, background launch of commands, the open-file limit, the host name, and the two
// file operations the parameter-file rewrite uses.
#pragma once

#include "corelib/base/status.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <nl_types.h>
#include <string>

// Display levels.
inline constexpr std::uint16_t kDisplayQuiet = 1;
inline constexpr std::uint16_t kDisplayErrors = 2;
inline constexpr std::uint16_t kDisplayVerbose = 3;

// Message types.
inline constexpr std::uint16_t kMsgInfo = 1;
inline constexpr std::uint16_t kMsgError = 2;

// The output hook: 0 means the message is handled and nothing more happens.
using VtPrintfHook = int (*)(std::uint16_t type, const char* format, va_list args);

// The program's argument vector, stored by each program's main; Argv[0] names the program in the
// system log.
extern char** Argv;
// The open message catalog, or (nl_catd)-1 until the start-up opens it.
extern nl_catd fpCat;
// The catalog set in which every message is looked up.
extern std::int32_t VtLanguage;

// The text of catalog message `number` in set VtLanguage, or `defaultText` when no catalog is open,
// it lacks the message, or its text takes other arguments than `defaultText`, the call's own
// format (the same conversions in the same order, length modifiers included).
const char* CatalogText(int number, const char* defaultText) __attribute__((format_arg(2)));
// The same for a message whose default text is no format for the caller's arguments (a
// placeholder): the catalog's text is taken only when its conversions are those of
// `conversions`, the arguments the caller passes ("%s%s").
const char* CatalogText(int number, const char* defaultText, const char* conversions)
    __attribute__((format_arg(3)));

int VtPrintf(std::uint16_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
int VtPrintfV(std::uint16_t type, const char* format, va_list args);
std::uint16_t SetDisplayLevel(std::uint16_t level);
Status VtPrintfOverride(VtPrintfHook hook);
void UndoVtPrintfOverride();
void LogError(const char* format, va_list args);
void VtPrintfUsage(int first, int last);

Status LaunchAsync(const char* command, void* second);
// The shell command LaunchAsync runs for a home directory (already mapped to the host) and a
// command.
std::string LaunchCommandText(const std::string& home, const std::string& command);
Status SetProcessLimits();
// GetHostName's buffer: a host name of up to 256 characters and its terminator.
inline constexpr std::size_t kHostNameSize = 257;
Status GetHostName(char* buffer);
int RenameFile(const char* from, const char* to);
const char* ResolveSymbolicLink(const char* path);

// Display level, output hook and catalog back to a new process's state.
void ResetOutputState();
