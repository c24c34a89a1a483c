/*
 * Checks the bit-set helpers in their 32-bit form and in the 16-bit form whose names begin with w.
 * The field tests run tables of cases: each writes a field into a fresh set, compares the words
 * with the expected ones and reads the field back. The whole-set tests cover counting, any-bit,
 * equality, AND and OR, whose last argument is a number of words, not of bits.
 */
#include "corelib/base/bitset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

TEST(BitSetTest, FieldsAreWrittenAndReadInsideOneWord) {
    struct Case {
        const char* name;
        std::array<std::uint32_t, 3> before;
        std::uint32_t value;
        std::uint16_t width;
        std::uint16_t start;
        std::array<std::uint32_t, 3> after;
        std::uint32_t readBack;
    };
    // Bit n stands in word n / 32 at position n % 32, counted from the least significant bit. The
    // two cases that put 0xFF into a 4-bit field belong together: over 0x0F0F0F0F a spill into
    // bits 8-11 would not show, as they are set already, while over zeros it would give 0xFF0
    // instead of 0xF0.
    const Case cases[] = {
        {"bit 37 is bit 5 of word 1", {0, 0, 0}, 1, 1, 37, {0, 0x20, 0}, 1},
        {"value bits above the field are dropped", {0x0F0F0F0F, 0, 0}, 0xFF, 4, 4,
         {0x0F0F0FFF, 0, 0}, 0xF},
        {"value bits above the field stay out of clear bits", {0, 0, 0}, 0xFF, 4, 4,
         {0xF0, 0, 0}, 0xF},
        {"clearing a field keeps its neighbours", {0xFFFFFFFF, 0, 0}, 0, 3, 8,
         {0xFFFFF8FF, 0, 0}, 0},
        {"a whole word", {0, 0x12345678, 0}, 0xFFFFFFFF, 32, 32, {0, 0xFFFFFFFF, 0}, 0xFFFFFFFF},
        {"the top bit of a word", {0, 0, 0}, 1, 1, 95, {0, 0, 0x80000000}, 1},
        {"a field reaching the top bit", {0, 0, 0}, 0x5, 3, 29, {0xA0000000, 0, 0}, 0x5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = c.before;
        SetBitsInSet(set.data(), c.value, c.width, c.start);
        EXPECT_EQ(set, c.after);
        EXPECT_EQ(GetBitsInSet(set.data(), c.width, c.start), c.readBack);
    }
}

TEST(BitSetTest, SixteenBitFieldsAreWrittenAndReadInsideOneWord) {
    struct Case {
        const char* name;
        std::uint16_t value;
        std::uint16_t width;
        std::uint16_t start;
        std::uint16_t word;
        std::uint16_t expected;
        std::uint16_t readBack;
    };
    // Here the SCSI id picks the word and the channel the bit: 5 * 16 + 3 = 83 is word 5, bit 3,
    // hence 0x0008.
    const Case cases[] = {
        {"SCSI id 5, channel 3", 1, 1, 5 * 16 + 3, 5, 0x0008, 1},
        {"a whole word", 0xFFFF, 16, 16, 1, 0xFFFF, 0xFFFF},
        {"value bits above the field are dropped", 0xFF, 4, 12, 0, 0xF000, 0xF},
        {"value bits above the field stay out of clear bits", 0xFF, 4, 4, 0, 0x00F0, 0xF},
        {"the last drive of the set", 1, 1, 255, 15, 0x8000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint16_t, kDriveSetWords> drives{};
        wSetBitsInSet(drives.data(), c.value, c.width, c.start);
        // The other words must still be zero, so a stray write into a neighbour fails too.
        for (std::uint16_t i = 0; i < kDriveSetWords; ++i)
            EXPECT_EQ(drives[i], i == c.word ? c.expected : 0) << "word " << i;
        EXPECT_EQ(wGetBitsInSet(drives.data(), c.width, c.start), c.readBack);
    }
}

TEST(BitSetTest, WholeSetOperations) {
    const std::uint32_t a[] = {0x80000001, 0xFFFFFFFF, 0};
    const std::uint32_t b[] = {0x80000001, 0xFFFFFFFE, 0};
    // Two words are counted: 0x80000001 gives 2 and 0xFFFFFFFF gives 32.
    EXPECT_EQ(CountBitsSet(a, 2), 34);
    EXPECT_EQ(CountBitsSet(a, 0), 0);
    EXPECT_EQ(IsAnyBitSet(a, 0), 0);
    EXPECT_EQ(IsAnyBitSet(a + 2, 1), 0);
    EXPECT_EQ(IsAnyBitSet(a, 3), 1);
    EXPECT_EQ(BitArraysEqual(a, b, 0), 1);
    EXPECT_EQ(BitArraysEqual(a, b, 1), 1);
    EXPECT_EQ(BitArraysEqual(a, b, 2), 0);

    std::uint32_t dst[] = {0x0000FFFF, 0x00FF00FF};
    const std::uint32_t other[] = {0xFFFF0000, 0x0F0F0F0F};
    // The destination is also a source, here the left one and in the OR below the right one, so a
    // word of both must be read before its result is stored.
    AndBitsInSet(dst, dst, other, 2);
    EXPECT_EQ(dst[0], 0u);
    EXPECT_EQ(dst[1], 0x000F000Fu);
    OrBitsInSet(dst, other, dst, 1);
    EXPECT_EQ(dst[0], 0xFFFF0000u);
    EXPECT_EQ(dst[1], 0x000F000Fu) << "words beyond n stay as they were";
}

TEST(BitSetTest, SixteenBitWholeSetOperations) {
    const std::uint16_t a[] = {0x8001, 0xFFFF, 0};
    const std::uint16_t b[] = {0x8001, 0xFFFE, 0};
    EXPECT_EQ(wCountBitsSet(a, 2), 18);
    EXPECT_EQ(wCountBitsSet(a, 0), 0);
    EXPECT_EQ(wIsAnyBitSet(a, 0), 0);
    EXPECT_EQ(wIsAnyBitSet(a + 2, 1), 0);
    EXPECT_EQ(wIsAnyBitSet(a, 3), 1);
    EXPECT_EQ(wBitArraysEqual(a, b, 0), 1);
    EXPECT_EQ(wBitArraysEqual(a, b, 2), 0);

    std::uint16_t dst[] = {0x00FF, 0x0F0F};
    const std::uint16_t other[] = {0xFF00, 0x00FF};
    wOrBitsInSet(dst, dst, other, 2);
    EXPECT_EQ(dst[0], 0xFFFF);
    EXPECT_EQ(dst[1], 0x0FFF);
    // Works on the result of the OR: 0xFF00 & 0xFFFF, then 0x00FF & 0x0FFF.
    wAndBitsInSet(dst, other, dst, 2);
    EXPECT_EQ(dst[0], 0xFF00);
    EXPECT_EQ(dst[1], 0x00FF);
}

}  // namespace
