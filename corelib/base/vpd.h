// The vendor vital product data pages the library reads from a controller: how many bytes of
// each it asks for and where the model code stands.
#pragma once

#include <cstddef>
#include <cstdint>

// Page 0xC0 (controller identity) and page 0xC2 (firmware versions and features).
inline constexpr std::uint32_t kC0Length = 160;
inline constexpr std::uint32_t kC2Length = 240;

// Byte of page 0xC0 where the four-character model code stands.
inline constexpr std::size_t kModelCodeOffset = 154;
