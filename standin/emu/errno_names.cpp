#include "standin/emu/errno_names.h"

#include <cerrno>
#include <cstdlib>

namespace standin {
namespace {

struct NamedErrno {
    int value;
    const char* name;
};
constexpr NamedErrno kErrnoNames[] = {
    {ENOENT, "ENOENT"}, {ENXIO, "ENXIO"},   {EROFS, "EROFS"}, {EBUSY, "EBUSY"},
    {EIO, "EIO"},       {EACCES, "EACCES"}, {EPERM, "EPERM"}, {EINVAL, "EINVAL"},
    {ENOTTY, "ENOTTY"},
};

}  // namespace

std::optional<int> ErrnoByName(const std::string& text) {
    for (const auto& e : kErrnoNames)
        if (text == e.name) return e.value;
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n <= 0 || n > 4095) return std::nullopt;
    return static_cast<int>(n);
}

std::string ErrnoName(int value) {
    for (const auto& e : kErrnoNames)
        if (e.value == value) return e.name;
    return std::to_string(value);
}

}  // namespace standin
