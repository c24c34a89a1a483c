// The parameter file "/etc/raid/vtparams", path parameters, the raw disk directory, and the
// whole-file lock files in "/etc/raid/locks" that serialise the processes of one host.
#pragma once

#include "corelib/base/status.h"

#include <cstdint>

inline constexpr const char* kParamFilePath = "/etc/raid/vtparams";
inline constexpr const char* kLockDirectory = "/etc/raid/locks";

// Lock kinds of FileLock.
inline constexpr std::uint16_t kLockShared = 1;
inline constexpr std::uint16_t kLockExclusive = 2;

Status GetParam(const char* key, char* dst, std::uint16_t size, std::uint16_t* len);
Status PutParam(const char* key, const char* value);
void ResetVtparamsReadTime();
Status ExpandPath(const char* key, const char* defaultPath, char* out, std::uint16_t size,
                  std::uint16_t* len);
Status DeviceDirectory(char* out, std::uint16_t size, std::uint16_t* len);
void TrimString(char* str);
Status FileLock(const char* path, std::uint16_t kind, std::int32_t* fd);
void FileUnlock(std::int32_t fd);

// A whole-file lock taken with FileLock, released by Release or when the holder goes out of scope.
class FileLockHolder {
public:
    FileLockHolder() = default;
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;
    ~FileLockHolder() { Release(); }

    Status Take(const char* path, std::uint16_t kind) { return FileLock(path, kind, &fd_); }
    void Release() {
        FileUnlock(fd_);
        fd_ = -1;
    }

private:
    std::int32_t fd_ = -1;
};
int GetLineFromFile(int fd, char* buf, std::uint16_t size);

// Forgets the in-memory image (a new process's state).
void ResetParamsState();
