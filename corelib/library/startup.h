// Library start-up: the first call of every program that uses the library. It reads the home
// directory, the product version and the catalog language, opens the message catalog, checks the
// path parameters, raises the open-file limit, loads the model dispatch tables and builds the
// module registry. Beside it: the application lock that lets one management application run at a
// time on a host, and the event-log checks of a log viewer.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

// The product version text: the version file's first word, a blank and the library's release.
extern char VantrelVersion[32];
inline constexpr const char* kLibraryRelease = "04.37.02.19";

// Warning bits of the start-up (set when a check fails).
inline constexpr std::uint16_t kWarnLanguage = 0x000E;
inline constexpr std::uint16_t kWarnTimestampPath = 0x0400;
inline constexpr std::uint16_t kWarnNamefilePath = 0x0800;
inline constexpr std::uint16_t kWarnLunlocksPath = 0x1000;
inline constexpr std::uint16_t kWarnNametempPath = 0x2000;
inline constexpr std::uint16_t kWarnHomePath = 0x4000;
inline constexpr std::uint16_t kWarnLogPath = 0x8000;

// Everything the start-up does, then the registry build: the warning mask OR-ed with the status
// of the time-stamp set-up. Ends the process with status 1 when the parameter file, the home
// directory or the message catalog is missing.
std::uint16_t VtStartUp();
// The part of the start-up that needs no device I/O; returns the warning mask.
std::uint16_t VtStartUpNoIO();
// Loads the model dispatch tables, builds the registry and primes the time stamps, and empties the
// command cache; returns the status of the time-stamp set-up.
std::uint16_t InitTimeStampAndCache();

Status ConfigAppStart();
Status ConfigAppDone();

// kEventLogTooLarge when the event log is larger than Viewer_LogSize kilobytes, kOk within it (or
// without a limit), kFailure without a log file, or the status of the log path's expansion.
Status CheckEventLogFileSize();
// Names the first existing backup of the event log and the next free one (each buffer holds at
// least 1024 characters): kEventLogBackupExists when a backup exists, kNoEventLogBackup when none
// does.
Status GetBackupLogStatus(char* existing, char* next);
// Posts the event that the event log file changed.
Status LogFileChange(std::int32_t a, std::int32_t b);

void ResetStartupState();
