// Fixed-size text fields of the system's records (names of 32 bytes, comments, device names):
// every copy into one is bounded by the field and always terminates it.
#pragma once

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
