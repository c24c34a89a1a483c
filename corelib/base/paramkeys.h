// The keys of the parameter file "/etc/raid/vtparams" that the system reads, named once.
#pragma once

// Directories and files.
inline constexpr const char* kParamVtHomeDirectory = "System_VtHomeDirectory";
inline constexpr const char* kParamAltDevDirRoot = "System_AltDevDirRoot";
inline constexpr const char* kParamNamefileDirPath = "System_NamefileDirPath";
inline constexpr const char* kParamNametempDirPath = "System_NametempDirPath";
inline constexpr const char* kParamLunlocksDirPath = "System_LunlocksDirPath";
inline constexpr const char* kParamTimestampDirPath = "System_TimestampDirPath";
inline constexpr const char* kParamPexaChrDirectory = "System_PexaChrDirectory";
inline constexpr const char* kParamLogFileDefaultBackupPath = "System_LogFileDefaultBackupPath";
// The directory of NVSRAM definition files, with its trailing "/".
inline constexpr const char* kParamNvsramDefDirPath = "System_NvsramDefDirPath";
// A value beginning with "TRUE" turns the minimum firmware check off.
inline constexpr const char* kParamMinFwCheckDisabled = "Fwutil_MinFWVersionCheckDisabled";

// The message catalog, the event log and the notification script.
inline constexpr const char* kParamCatalogLanguage = "System_CatalogLanguage";
inline constexpr const char* kParamNotifyLogName = "Notify_LogName";
inline constexpr const char* kParamNotifyScriptName = "Notify_ScriptName";
inline constexpr const char* kParamViewerLogOpened = "Viewer_Log_Opened";
inline constexpr const char* kParamViewerLogSize = "Viewer_LogSize";

// Limits of the controller list and of registration.
inline constexpr const char* kParamMaxControllers = "System_MaxControllers";
inline constexpr const char* kParamMaxLunsPerController = "System_MaxLunsPerController";
inline constexpr const char* kParamMaxLunsPerHostAdapter = "System_MaxLunsPerHostAdapter";
inline constexpr const char* kParamMaxSCSIid = "System_MaxSCSIid";
inline constexpr const char* kParamMaxHostAdapters = "System_MaxHostAdapters";
inline constexpr const char* kParamControllerIds = "System_ControllerIds";

// Drive commands and the failover driver.
inline constexpr const char* kParamSafePassThroughEnabled = "System_SafePassThroughEnabled";
inline constexpr const char* kParamSafePassThroughLun = "System_SafePassThroughLun";
inline constexpr const char* kParamPexaSupportDisabled = "Pexa_SupportDisabled";
