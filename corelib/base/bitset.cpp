/*
 * Keeps one implementation of each operation for both word sizes: the templates do the field, test
 * and count work, and the 32-bit functions and their `w` twins only pick the word type. Field
 * access splits a start bit into a word index and a position, then goes through one shared mask,
 * so reads and writes agree on which bits belong to a field. No state is kept between calls.
 */
#include "corelib/base/bitset.h"

#include <bit>

namespace {

// Mask of the bits position .. position+width-1 of a word of Bits bits. Built from the full word
// shifted right, so that a field as wide as the word needs no shift by the word's width.
template <typename Word>
constexpr Word FieldMask(unsigned width, unsigned position) {
    constexpr unsigned kBits = sizeof(Word) * 8;
    // The inner cast matters for 16-bit words: ~Word{0} is promoted to a negative int, and
    // shifting that right would keep the high ones. A width of 0 would shift a 32-bit word by its
    // full size, which is undefined.
    const Word low = static_cast<Word>(static_cast<Word>(~Word{0}) >> (kBits - width));
    return static_cast<Word>(low << position);
}

static_assert(FieldMask<std::uint32_t>(32, 0) == 0xFFFFFFFFu);
static_assert(FieldMask<std::uint32_t>(4, 4) == 0xF0u);
static_assert(FieldMask<std::uint16_t>(16, 0) == 0xFFFFu);
static_assert(FieldMask<std::uint16_t>(1, 15) == 0x8000u);

// Replaces one field and leaves the word's other bits alone. Value bits beyond the width are
// masked off: in 32-bit words, value 0x1A with width 4 and start 36 goes to word 1, position 4,
// where 0x1A0 & 0xF0 stores 0xA0.
template <typename Word>
void SetField(Word* set, Word value, unsigned width, unsigned start) {
    constexpr unsigned kBits = sizeof(Word) * 8;
    const unsigned position = start % kBits;
    const Word mask = FieldMask<Word>(width, position);
    Word& word = set[start / kBits];
    word = static_cast<Word>((word & static_cast<Word>(~mask)) |
                             (static_cast<Word>(value << position) & mask));
}

template <typename Word>
Word GetField(const Word* set, unsigned width, unsigned start) {
    constexpr unsigned kBits = sizeof(Word) * 8;
    const unsigned position = start % kBits;
    return static_cast<Word>((set[start / kBits] & FieldMask<Word>(width, position)) >> position);
}

// Here and in the whole-set routines below, n counts words, not bits. With n = 0 a set has no bit
// set, and two sets are equal.
template <typename Word>
int AnyNonZero(const Word* set, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (set[i] != 0) return 1;
    return 0;
}

template <typename Word>
int Equal(const Word* a, const Word* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

template <typename Word>
std::uint16_t Count(const Word* set, unsigned n) {
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) count += static_cast<unsigned>(std::popcount(set[i]));
    // The sum wraps at 65536, so 2048 full 32-bit words would count as 0.
    return static_cast<std::uint16_t>(count);
}

}  // namespace

int IsAnyBitSet(const std::uint32_t* set, std::uint16_t n) { return AnyNonZero(set, n); }

void SetBitsInSet(std::uint32_t* set, std::uint32_t value, std::uint16_t width,
                  std::uint16_t start) {
    SetField(set, value, width, start);
}

std::uint32_t GetBitsInSet(const std::uint32_t* set, std::uint16_t width, std::uint16_t start) {
    return GetField(set, width, start);
}

void OrBitsInSet(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                 std::uint16_t n) {
    // Each word is read before the same index is written, so dst may be a or b itself.
    for (unsigned i = 0; i < n; ++i) dst[i] = a[i] | b[i];
}

void AndBitsInSet(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                  std::uint16_t n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = a[i] & b[i];
}

int BitArraysEqual(const std::uint32_t* a, const std::uint32_t* b, std::uint16_t n) {
    return Equal(a, b, n);
}

std::uint16_t CountBitsSet(const std::uint32_t* set, std::uint16_t n) { return Count(set, n); }

int wIsAnyBitSet(const std::uint16_t* set, std::uint16_t n) { return AnyNonZero(set, n); }

void wSetBitsInSet(std::uint16_t* set, std::uint16_t value, std::uint16_t width,
                   std::uint16_t start) {
    SetField(set, value, width, start);
}

std::uint16_t wGetBitsInSet(const std::uint16_t* set, std::uint16_t width, std::uint16_t start) {
    return GetField(set, width, start);
}

void wOrBitsInSet(std::uint16_t* dst, const std::uint16_t* a, const std::uint16_t* b,
                  std::uint16_t n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = static_cast<std::uint16_t>(a[i] | b[i]);
}

void wAndBitsInSet(std::uint16_t* dst, const std::uint16_t* a, const std::uint16_t* b,
                   std::uint16_t n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = static_cast<std::uint16_t>(a[i] & b[i]);
}

int wBitArraysEqual(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t n) {
    return Equal(a, b, n);
}

std::uint16_t wCountBitsSet(const std::uint16_t* set, std::uint16_t n) { return Count(set, n); }
