// Big-endian fields of the pages, command blocks and images the emulated arrays exchange. The
// emulation is the other side of the wire from the library, so it keeps its own helpers rather
// than sharing the library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

inline std::uint32_t GetBE16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t GetBE24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
}

inline std::uint32_t GetBE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline void PutBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The same at an offset of a page being built.
inline void PutBE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    PutBE16(b.data() + at, v);
}

inline void PutBE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    PutBE32(b.data() + at, v);
}

}  // namespace standin
