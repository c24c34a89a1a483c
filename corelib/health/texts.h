// Health-check texts: the display texts a front end shows for what the library reports. An
// exception record of the health check gives two texts (what is wrong, what to do), an exception
// type its failure text, and an asynchronous event notification (the additional sense code and
// qualifier of an event line, in hexadecimal) two texts. The texts are catalog messages in the
// set of the configured language; every lookup carries the placeholder default text, so without
// a catalog each text is the placeholder.
//
// Every text builder is told its buffer's size (or builds a string) and never writes past it; a
// catalog text longer than the buffer is cut and always terminated.
#pragma once

#include "corelib/base/status.h"
#include "corelib/health/hcr.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The two texts of an event notification. `ascText` starts with four hexadecimal digits, ASC
// then ASCQ, in either case; what follows them is ignored. `selector1` decides for ASC 0C ASCQ
// 00 (its second character "6"), `selector2` for ASC 3F ASCQ C7 (its first two characters
// "08"); a null or too short selector matches nothing. `text1` and `text2` are buffers of `size1`
// and `size2` bytes. kFailure, with both buffers untouched, when `ascText` or a buffer is null, a
// size is 0 or one of the first four characters of `ascText` is no hexadecimal digit; else kOk.
Status MapAENtoString(const char* selector1, const char* ascText, const char* selector2,
                      char* text1, std::uint16_t size1, char* text2, std::uint16_t size2);

// Appends the failure text of the code word's exception type to the terminated text in `text`,
// a buffer of `size` bytes, with no separator; what does not fit is cut. A buffer without a
// terminator within `size` bytes is left as it is.
void MapFailureToString(std::uint32_t code, char* text, std::size_t size);
// The same appended to a string.
void MapFailureToString(std::uint32_t code, std::string& text);
// The same into a buffer of kFailureTextSize bytes, for callers of the fixed-buffer form.
inline constexpr std::size_t kFailureTextSize = 256;
void MapFailureToString(std::uint32_t code, char* text);

// The first and second texts of an exception record of the health check, into buffers of
// `size1` and `size2` bytes. For a data-path record (type 01) of one controller it reads that
// controller's record to tell a passive controller. kFailure, with both buffers untouched, when
// the record or a buffer is null or a size is 0; else kOk.
Status MapHealthChkException(const HcrEntry* record, char* text1, std::uint16_t size1,
                             char* text2, std::uint16_t size2);

// One row of the event table: an ASC with one ASCQ, a range of them, or any ASCQ, and the two
// message numbers. For the two rows that a selector decides, `first` and `second` are the
// messages when the selector matches, `otherFirst` and `otherSecond` when it does not (0 in
// every other row).
struct AenRow {
    std::uint8_t asc;
    std::uint8_t ascqLow;
    std::uint8_t ascqHigh;   // equal to ascqLow for one ASCQ; 0xFF with ascqLow 0 for any
    int first;
    int second;
    int otherFirst = 0;
    int otherSecond = 0;
};

// The event table, in the order it is searched (rows for one or a range of ASCQs before the row
// for any other ASCQ of the same ASC).
std::span<const AenRow> AenTable();
// The messages of a pair that matches no row.
inline constexpr int kAenNoRowFirst = 1350;
inline constexpr int kAenNoRowSecond = 1351;
