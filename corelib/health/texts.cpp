#include "corelib/health/texts.h"

#include "corelib/base/text.h"
#include "corelib/info/controller.h"
#include "solLib/output.h"

#include <cctype>
#include <cstring>
#include <string>

// Message numbers. Most are fixed for other programs of the package; where only the number of
// event rows sharing a second text is fixed, this library numbers the rest itself from its own
// range 2601-2800, which no other message of the package uses:
//   2601-2691  first texts of the event rows below that have no other first text, in table order;
//   2701-2716  second texts of event rows that have one of their own, in table order;
//   2750+type  first text of an exception type the health check raises that has no other first
//              text (2754-2791), and 2800 for every other such type.
// The catalog source (corelib/messages/health.msg) carries the same note.

namespace {

constexpr const char* kPlaceholder = "The message definition file was not found.";
constexpr const char* kPlaceholderLine = "The message definition file was not found.\n";

constexpr std::uint8_t kAnyLow = 0x00;
constexpr std::uint8_t kAnyHigh = 0xFF;

// Second texts shared by many rows.
constexpr int kNoAction = 135;
constexpr int kRecovery = 196;
constexpr int kReplaceComponent = 173;
constexpr int kCheckEnclosure = 143;
constexpr int kPredictedFailure = 183;

AenRow One(std::uint8_t asc, std::uint8_t ascq, int first, int second) {
    return {asc, ascq, ascq, first, second};
}
AenRow Range(std::uint8_t asc, std::uint8_t low, std::uint8_t high, int first, int second) {
    return {asc, low, high, first, second};
}
AenRow Any(std::uint8_t asc, int first, int second) {
    return {asc, kAnyLow, kAnyHigh, first, second};
}

const AenRow kAenRows[] = {
    One(0x00, 0x00, 972, kNoAction),
    One(0x04, 0x01, 2601, kNoAction),
    One(0x04, 0x02, 2602, kNoAction),
    One(0x04, 0x81, 1912, 2344),
    // A selector1 whose second character is "6" chooses the first pair.
    {0x0C, 0x00, 0x00, 2473, 688, 137, 2474},
    One(0x0C, 0x81, 2190, 2191),
    Any(0x0C, 1348, 2475),
    One(0x25, 0x00, 2603, kNoAction),
    One(0x26, 0x00, 2604, kNoAction),
    One(0x29, 0x80, 2605, kNoAction),
    One(0x29, 0x81, 2606, kNoAction),
    One(0x29, 0x82, 2607, kNoAction),
    One(0x2A, 0x01, 2608, kNoAction),
    One(0x3F, 0x00, 134, kNoAction),
    One(0x3F, 0x01, 2609, kNoAction),
    One(0x3F, 0x02, 2610, kNoAction),
    One(0x3F, 0x03, 2611, kNoAction),
    One(0x3F, 0x80, 136, kRecovery),
    One(0x3F, 0x81, 2612, kNoAction),
    One(0x3F, 0x82, 2613, kNoAction),
    One(0x3F, 0x83, 2614, kNoAction),
    One(0x3F, 0x84, 2615, kNoAction),
    One(0x3F, 0x85, 2616, kNoAction),
    One(0x3F, 0x86, 2617, kNoAction),
    One(0x3F, 0x87, 2618, kNoAction),
    One(0x3F, 0x88, 2619, kNoAction),
    One(0x3F, 0x89, 2620, kNoAction),
    One(0x3F, 0x8A, 2621, kNoAction),
    One(0x3F, 0x8B, 2622, kNoAction),
    One(0x3F, 0x8C, 2623, kNoAction),
    One(0x3F, 0x8D, 165, kRecovery),
    One(0x3F, 0x8E, 1397, 1398),
    One(0x3F, 0x90, 2624, kNoAction),
    One(0x3F, 0x91, 2625, kNoAction),
    One(0x3F, 0x92, 2626, kNoAction),
    One(0x3F, 0x98, 1399, 1400),
    Range(0x3F, 0xA0, 0xAF, 171, kCheckEnclosure),
    Range(0x3F, 0xB0, 0xB2, 177, kReplaceComponent),
    Range(0x3F, 0xB3, 0xB7, 179, kReplaceComponent),
    Range(0x3F, 0xB8, 0xB9, 187, kReplaceComponent),
    One(0x3F, 0xBA, 2627, kCheckEnclosure),
    One(0x3F, 0xBB, 2628, kCheckEnclosure),
    One(0x3F, 0xBD, 2629, kCheckEnclosure),
    One(0x3F, 0xC0, 2630, kNoAction),
    One(0x3F, 0xC1, 2631, kNoAction),
    One(0x3F, 0xC2, 2632, kNoAction),
    One(0x3F, 0xC3, 2633, kNoAction),
    // A selector2 beginning with "08" chooses the first pair.
    {0x3F, 0xC7, 0xC7, 1143, kRecovery, 160, kRecovery},
    One(0x3F, 0xC8, 2634, kNoAction),
    One(0x3F, 0xC9, 2635, kNoAction),
    One(0x3F, 0xCA, 2636, kNoAction),
    One(0x3F, 0xCB, 2637, kNoAction),
    One(0x3F, 0xD0, 2638, kRecovery),
    One(0x3F, 0xD1, 2639, kRecovery),
    One(0x3F, 0xD2, 2640, kRecovery),
    One(0x3F, 0xD3, 2641, kRecovery),
    One(0x3F, 0xD4, 2642, kRecovery),
    One(0x3F, 0xD8, 2643, kNoAction),
    One(0x3F, 0xD9, 2644, kNoAction),
    One(0x3F, 0xE0, 2645, kRecovery),
    One(0x3F, 0xE1, 2646, kRecovery),
    One(0x3F, 0xE2, 2647, kRecovery),
    One(0x3F, 0xE3, 2648, kRecovery),
    One(0x3F, 0xE4, 2649, kRecovery),
    One(0x3F, 0xE5, 2650, kRecovery),
    One(0x3F, 0xE6, 2651, kRecovery),
    One(0x3F, 0xEB, 1401, 1402),
    One(0x3F, 0xF0, 2652, kRecovery),
    One(0x3F, 0xF1, 2653, kRecovery),
    One(0x3F, 0xF2, 2654, kRecovery),
    One(0x3F, 0xF8, 2655, kNoAction),
    One(0x40, 0x81, 1644, 1645),
    Any(0x40, 676, kReplaceComponent),
    One(0x45, 0x00, 2656, kRecovery),
    One(0x5A, 0x00, 2657, kNoAction),
    One(0x5A, 0x03, 2658, kNoAction),
    Range(0x5B, 0x00, 0x03, 678, kNoAction),
    Range(0x5C, 0x00, 0x02, 679, kNoAction),
    One(0x5D, 0x80, 2659, kPredictedFailure),
    One(0x5D, 0x90, 2660, kPredictedFailure),
    One(0x80, 0x05, 2661, kReplaceComponent),
    One(0x84, 0x00, 2662, kRecovery),
    One(0x87, 0x00, 2663, kReplaceComponent),
    One(0x87, 0x02, 2664, kReplaceComponent),
    One(0x87, 0x04, 2665, kReplaceComponent),
    One(0x87, 0x08, 2666, kReplaceComponent),
    One(0x87, 0x0B, 2667, kReplaceComponent),
    One(0x87, 0x0C, 2668, kReplaceComponent),
    One(0x87, 0x0D, 2669, kReplaceComponent),
    One(0x88, 0x00, 2670, kReplaceComponent),
    One(0x88, 0x0A, 2671, kReplaceComponent),
    One(0x8A, 0x10, 2672, kReplaceComponent),
    One(0x8B, 0x02, 2673, kRecovery),
    One(0x8E, 0x01, 2674, kReplaceComponent),
    One(0x8E, 0x03, 2675, kReplaceComponent),
    One(0x91, 0x00, 2676, 2701),
    One(0x91, 0x01, 2677, 2702),
    One(0x91, 0x03, 2678, 2703),
    One(0x91, 0x04, 2679, 2704),
    One(0x91, 0x09, 2680, 2705),
    One(0x91, 0x36, 2681, 2706),
    One(0x91, 0x50, 1749, 1750),
    One(0x91, 0x53, 2682, 2707),
    One(0x94, 0x01, 2683, 2708),
    One(0x95, 0x02, 2684, 2709),
    One(0x96, 0x00, 2685, 2710),
    One(0x98, 0x01, 2686, 2711),
    One(0xA0, 0x00, 687, 688),
    One(0xA1, 0x00, 2687, 2712),
    One(0xA4, 0x00, 2688, 2713),
    One(0xA6, 0x00, 2689, 2714),
    One(0xA7, 0x00, 2690, 2715),
    One(0xC0, 0x00, 2691, 2716),
    Any(0xE0, 2534, 2535),
};

// Of the two rows a selector decides, the write-error row reads selector1, the other selector2.
constexpr std::uint8_t kWriteErrorAsc = 0x0C;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The ASC and ASCQ of the first four characters of `text`; false when one is no hexadecimal
// digit (the text's end included).
bool DecodeAscAscq(const char* text, std::uint8_t* asc, std::uint8_t* ascq) {
    int digits[4];
    for (int i = 0; i < 4; ++i) {
        digits[i] = HexDigit(text[i]);
        if (digits[i] < 0) return false;  // also stops at the terminator
    }
    *asc = static_cast<std::uint8_t>(digits[0] * 16 + digits[1]);
    *ascq = static_cast<std::uint8_t>(digits[2] * 16 + digits[3]);
    return true;
}

// Selectors are read only as far as their terminator: a null or too short one matches nothing.
bool SecondCharacterIs6(const char* selector) {
    return selector != nullptr && selector[0] != '\0' && selector[1] == '6';
}
bool BeginsWith08(const char* selector) {
    return selector != nullptr && selector[0] == '0' && selector[1] == '8';
}

struct MessagePair {
    int first;
    int second;
};

MessagePair AenMessages(std::uint8_t asc, std::uint8_t ascq, const char* selector1,
                        const char* selector2) {
    for (const AenRow& row : kAenRows) {
        if (row.asc != asc || ascq < row.ascqLow || ascq > row.ascqHigh) continue;
        if (row.otherFirst != 0) {
            const bool chosen = asc == kWriteErrorAsc ? SecondCharacterIs6(selector1)
                                                      : BeginsWith08(selector2);
            if (!chosen) return {row.otherFirst, row.otherSecond};
        }
        return {row.first, row.second};
    }
    return {kAenNoRowFirst, kAenNoRowSecond};
}

// Bit 2 of the code word, which only type 03 reads.
constexpr std::uint32_t kBit2 = 1u << 2;

int FailureMessage(std::uint32_t code) {
    const bool more = (code & kHcrMore) != 0;
    const bool notInstalled = (code & kHcrNotInstalled) != 0;
    switch (HcrTypeOf(code)) {
        case 0x01: return 1875;
        case 0x02: return 2061;
        case 0x04: return 2141;
        case 0x05: return 2135;
        case 0x06: return 2111;
        case 0x07: return 2021;
        case 0x08: return 2101;
        case 0x09: return 1901;
        case 0x0A: return 2091;
        case 0x0B: return notInstalled ? 2351 : more ? 2161 : 2071;
        case 0x0C: return notInstalled ? 2361 : more ? 2171 : 2081;
        case 0x0E: return 2001;
        case 0x0F: return 1961;
        case 0x10: return 1891;
        case 0x11: return 1851;
        case 0x12: return 1861;
        case 0x13: return 1830;
        case 0x14: return 1843;
        case 0x15: return 2051;
        case 0x16: return 1931;
        case 0x17: return 1940;
        case 0x18: return 2031;
        case 0x19: return 1971;
        case 0x1A: return 1911;
        case 0x1B: return 2121;
        case 0x1C: return 2231;
        case 0x1D: return 2041;
        case 0x1F: return 1991;
        case 0x20: return 1951;
        case 0x21: return 2275;
        case 0x22: return 2291;
        case 0x23: return 2311;
        case 0x24: return 2321;
        case 0x25: return 1941;
        case 0x26: return 2371;
        case 0x27: return 2391;
        case 0x28: return 2440;
        case 0x29: return 2462;
        default: return 1821;
    }
}

// The first text of a type with none of its own below: the library's own numbers.
constexpr int kOwnExceptionBase = 2750;
constexpr int kOwnExceptionOther = 2800;

int OwnExceptionMessage(std::uint32_t type) {
    switch (type) {
        case 0x04: case 0x05: case 0x06: case 0x09: case 0x0F: case 0x10: case 0x11:
        case 0x12: case 0x13: case 0x14: case 0x18: case 0x19: case 0x1A: case 0x1B:
        case 0x1C: case 0x1D: case 0x21: case 0x22: case 0x23: case 0x24: case 0x26:
        case 0x28: case 0x29:
            return kOwnExceptionBase + static_cast<int>(type);
        default:
            return kOwnExceptionOther;
    }
}

// Whether the controller a data-path record names works in passive mode; a record naming no
// controller, or one whose controller record cannot be read, does not.
bool NamesPassiveController(const HcrEntry& record) {
    std::uint16_t index;
    if (record.sets.controllers & 1u) index = 0;
    else if (record.sets.controllers & 2u) index = 1;
    else return false;
    // The record's name field need not be terminated.
    const std::string module(record.name, strnlen(record.name, sizeof record.name));
    ComponentRecord controller;
    if (ControllerInfo(&controller, module.c_str(), index, 0) != kOk) return false;
    return controller.parms.controller.mode == kModePassive;
}

MessagePair ExceptionMessages(const HcrEntry& record) {
    const std::uint32_t type = HcrTypeOf(record.code);
    const bool more = (record.code & kHcrMore) != 0;
    switch (type) {
        case 0x01:
            if (more) return {199, kRecovery};
            return {NamesPassiveController(record) ? 198 : 197, kRecovery};
        case 0x02: return {more ? 224 : 223, kRecovery};
        case 0x03: return {more ? 203 : 202, (record.code & kBit2) != 0 ? 204 : kRecovery};
        case 0x07: return {209, kRecovery};
        case 0x08: return {1155, kRecovery};
        case 0x0A: return {1161, kRecovery};
        case 0x0B: return {more ? 1144 : 1145, kRecovery};
        case 0x0C: return {more ? 1146 : 1147, kRecovery};
        case 0x0D: return {1206, kRecovery};
        case 0x15: return {1663, kRecovery};
        case 0x16: return {more ? 203 : 202, kRecovery};
        case 0x17: return {more ? 200 : 201, kRecovery};
        case 0x1F: return {1206, kRecovery};
        default: return {OwnExceptionMessage(type), kRecovery};
    }
}

void CopyMessage(char* text, std::size_t size, int number, const char* placeholder) {
    CopyField(text, size, CatalogText(number, placeholder));
}

}  // namespace

std::span<const AenRow> AenTable() { return kAenRows; }

Status MapAENtoString(const char* selector1, const char* ascText, const char* selector2,
                      char* text1, std::uint16_t size1, char* text2, std::uint16_t size2) {
    if (ascText == nullptr || text1 == nullptr || text2 == nullptr || size1 == 0 || size2 == 0)
        return kFailure;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    if (!DecodeAscAscq(ascText, &asc, &ascq)) return kFailure;
    const MessagePair pair = AenMessages(asc, ascq, selector1, selector2);
    CopyMessage(text1, size1, pair.first, kPlaceholderLine);
    CopyMessage(text2, size2, pair.second, kPlaceholderLine);
    return kOk;
}

void MapFailureToString(std::uint32_t code, char* text, std::size_t size) {
    if (text == nullptr) return;
    const std::size_t used = strnlen(text, size);
    if (used == size) return;  // no terminator: nothing can be appended safely
    CopyMessage(text + used, size - used, FailureMessage(code), kPlaceholderLine);
}

void MapFailureToString(std::uint32_t code, std::string& text) {
    text += CatalogText(FailureMessage(code), kPlaceholderLine);
}

void MapFailureToString(std::uint32_t code, char* text) {
    MapFailureToString(code, text, kFailureTextSize);
}

Status MapHealthChkException(const HcrEntry* record, char* text1, std::uint16_t size1,
                             char* text2, std::uint16_t size2) {
    if (record == nullptr || text1 == nullptr || text2 == nullptr || size1 == 0 || size2 == 0)
        return kFailure;
    const MessagePair pair = ExceptionMessages(*record);
    CopyMessage(text1, size1, pair.first, kPlaceholder);
    CopyMessage(text2, size2, pair.second, kPlaceholder);
    return kOk;
}
