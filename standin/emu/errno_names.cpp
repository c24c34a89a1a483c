/*
 * Translates between errno values and text through one table, with plain numbers for values
 * outside it, so that a positive value up to 4095 written by ErrnoName can be read back by
 * ErrnoByName.
 */
#include "standin/emu/errno_names.h"

#include "standin/emu/description_words.h"

#include <cerrno>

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
    // A number as every number of the stand-in reads: "010" is ten.
    const std::optional<long long> n = description::ParseNumber(text);
    // Zero means no error and 4095 is the highest value accepted, which also keeps the cast to int
    // below from losing digits.
    if (!n || *n <= 0 || *n > 4095) return std::nullopt;
    return static_cast<int>(*n);
}

std::string ErrnoName(int value) {
    for (const auto& e : kErrnoNames)
        if (e.value == value) return e.name;
    return std::to_string(value);
}

}  // namespace standin
