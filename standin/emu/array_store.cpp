#include "standin/emu/array_store.h"

#include "standin/emu/description.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

constexpr const char* kStateFile = "/state";
constexpr const char* kLockFile = "/lock";

bool ReadWholeFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

// Writes a file whole through a temporary file and a rename, so that a reader never sees half.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string BaseName(const std::string& dir) {
    auto slash = dir.find_last_of('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

std::string ArraysDirectory() {
    const char* dir = std::getenv(kArraysDirVariable);
    return dir != nullptr ? dir : "";
}

std::string ArrayDirectory(const std::string& arraysDir, const std::string& name) {
    return arraysDir + "/" + name;
}

bool ValidArrayName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

bool ArrayStoreExists(const std::string& arrayDir) {
    struct stat st {};
    return ::stat((arrayDir + kStateFile).c_str(), &st) == 0;
}

bool CreateArrayStore(const std::string& arrayDir, const ArrayModel& model, std::string* error) {
    if (::mkdir(arrayDir.c_str(), 0755) != 0) {
        if (error)
            *error = errno == EEXIST ? "array " + arrayDir + " exists already"
                                     : "cannot create " + arrayDir + ": " + std::strerror(errno);
        return false;
    }
    int fd = ::open((arrayDir + kLockFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || !ReplaceFile(arrayDir + kStateFile, FormatArrayModel(model))) {
        if (error) *error = "cannot write the state of " + arrayDir;
        return false;
    }
    return true;
}

ArrayTransaction::ArrayTransaction(const std::string& arrayDir) : dir_(arrayDir) {
    lockFd_ = ::open((dir_ + kLockFile).c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd_ < 0) {
        error_ = "no array at " + dir_;
        return;
    }
    int rc;
    do {
        rc = ::flock(lockFd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error_ = "cannot lock " + dir_;
        return;
    }
    std::string text;
    if (!ReadWholeFile(dir_ + kStateFile, text)) {
        error_ = "cannot read the state of " + dir_;
        return;
    }
    std::string why;
    if (!ParseArrayDescription(text, BaseName(dir_), model_, &why)) {
        error_ = "broken state of " + dir_ + ": " + why;
        return;
    }
    ok_ = true;
}

ArrayTransaction::~ArrayTransaction() {
    if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

bool ArrayTransaction::Commit() {
    if (!ok_) return false;
    if (!ReplaceFile(dir_ + kStateFile, FormatArrayModel(model_))) {
        error_ = "cannot write the state of " + dir_;
        return false;
    }
    return true;
}

bool LoadArrayModel(const std::string& arrayDir, ArrayModel& out, std::string* error) {
    ArrayTransaction t(arrayDir);
    if (!t.Ok()) {
        if (error) *error = t.Error();
        return false;
    }
    out = t.Model();
    return true;
}

}  // namespace standin
