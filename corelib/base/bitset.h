// Bit sets: caller-owned arrays of words that describe memberships (which modules, LUNs,
// controllers, drives or trays a component belongs to or contains). Bit n lies in word n/32 at bit
// n%32, counted from the least significant bit. The twins with the prefix `w` work on 16-bit words
// (bit n in word n/16 at bit n%16); the drive sets of the SCSI pages are such sets of 16 words,
// word = SCSI id, bit = channel.
//
// A bit field is a run of `width` bits starting at bit `start`; it lies inside one word
// (start%32 + width <= 32, or start%16 + width <= 16 in the twin family) and width is at least 1.
// Bounds are the caller's duty: the routines never allocate and never check the set's length.
#pragma once

#include <cstdint>

// A drive set: one word per SCSI id (0-15), bit = channel.
inline constexpr std::uint16_t kDriveSetWords = 16;

int IsAnyBitSet(const std::uint32_t* set, std::uint16_t n);
void SetBitsInSet(std::uint32_t* set, std::uint32_t value, std::uint16_t width, std::uint16_t start);
std::uint32_t GetBitsInSet(const std::uint32_t* set, std::uint16_t width, std::uint16_t start);
void OrBitsInSet(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                 std::uint16_t n);
void AndBitsInSet(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                  std::uint16_t n);
int BitArraysEqual(const std::uint32_t* a, const std::uint32_t* b, std::uint16_t n);
std::uint16_t CountBitsSet(const std::uint32_t* set, std::uint16_t n);

int wIsAnyBitSet(const std::uint16_t* set, std::uint16_t n);
void wSetBitsInSet(std::uint16_t* set, std::uint16_t value, std::uint16_t width,
                   std::uint16_t start);
std::uint16_t wGetBitsInSet(const std::uint16_t* set, std::uint16_t width, std::uint16_t start);
void wOrBitsInSet(std::uint16_t* dst, const std::uint16_t* a, const std::uint16_t* b,
                  std::uint16_t n);
void wAndBitsInSet(std::uint16_t* dst, const std::uint16_t* a, const std::uint16_t* b,
                   std::uint16_t n);
int wBitArraysEqual(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t n);
std::uint16_t wCountBitsSet(const std::uint16_t* set, std::uint16_t n);
