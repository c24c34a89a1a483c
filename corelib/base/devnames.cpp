/*
 * Cuts device names down to the parts a caller wants, in one pass, and vets identifiers for
 * characters that would clash with the suffix marks.
 */
#include "corelib/base/devnames.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Status StripDeviceName(char* out, const char* in, std::uint16_t flags) {
    if (out == nullptr || in == nullptr) return kFailure;
    std::uint16_t copied = 0;
    const char* p = in;
    // The limit counts copied characters, so dropped suffixes use no room. With kStripLun alone,
    // "m.a:12%34" becomes "m.a%34".
    while (*p != '\0' && copied < kDeviceNameSize - 1) {
        if ((*p == ':' && (flags & kStripLun) != 0) || (*p == '%' && (flags & kStripDrive) != 0)) {
            for (++p; IsDigit(*p); ++p) {}
        } else if (*p == '.' && (flags & kStripLetter) != 0) {
            for (++p; IsLetter(*p); ++p) {}
        } else {
            out[copied++] = *p++;
        }
    }
    out[copied] = '\0';
    return kOk;
}

Status StripDevName(char* out, const char* in, int dropLetter, int dropLun) {
    std::uint16_t flags = kStripDrive;
    if (dropLetter != 0) flags |= kStripLetter;
    if (dropLun != 0) flags |= kStripLun;
    return StripDeviceName(out, in, flags);
}

int IsUsableControllerId(const char* id, std::size_t length) {
    // Stops at a terminator or after 16 bytes, so an unterminated field is fine and later bytes
    // are not examined.
    const std::size_t n = strnlen(id, length < 16 ? length : 16);
    if (n == 0) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up fail the upper bound.
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr(".:%~/", c) != nullptr) return 0;
    }
    return 1;
}
