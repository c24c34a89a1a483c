// Text helpers of the system's records and files: bounded copies into fixed-size fields (names
// of 32 bytes, comments, device names), which always terminate, and decimal numbers read as the C
// scanners read them, but with their range checked instead of overflowing.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

// Copies at most size-1 characters of src into dst and terminates it; size must be at least 1.
inline void CopyField(char* dst, std::size_t size, std::string_view src) {
    const std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

template <std::size_t N>
void CopyField(char (&dst)[N], std::string_view src) {
    static_assert(N > 0);
    CopyField(dst, N, src);
}

// Reads the decimal number at p the way "%d" does (white space, an optional sign, digits). Returns
// the position after it, or null when no number stands there or it lies outside [min, max].
inline const char* ScanDecimal(const char* p, long long min, long long max, long long* value) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    long long v = 0;
    bool tooLarge = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (v > 1'000'000'000'000LL) tooLarge = true;
        else v = v * 10 + (*p - '0');
    }
    if (negative) v = -v;
    if (tooLarge || v < min || v > max) return nullptr;
    *value = v;
    return p;
}

// True when only white space follows p.
inline bool OnlyBlanksFollow(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}
