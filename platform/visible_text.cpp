#include "platform/visible_text.h"

#include <cstddef>
#include <cstdio>

namespace os {
namespace {

bool Continues(std::string_view text, std::size_t at, unsigned char low = 0x80,
               unsigned char high = 0xBF) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The length of the UTF-8 character that begins at `at` (2 to 4 bytes, no overlong form, no
// surrogate, nothing past U+10FFFF), or 0 when no whole one begins there.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC2 && lead <= 0xDF) return Continues(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return Continues(text, at + 1, low, high) && Continues(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return Continues(text, at + 1, low, high) && Continues(text, at + 2) &&
                       Continues(text, at + 3)
                   ? 4
                   : 0;
    }
    return 0;
}

void AppendHex(std::string& out, unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
    out += hex;
}

// The character that begins at `at`: its length in bytes, and whether it is a control that is
// shown as \xHH.
struct Piece {
    std::size_t length;
    bool control;
};

Piece PieceAt(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return {1, (c < 0x20 && c != '\t') || c == 0x7F};
    const std::size_t length = CharacterLength(text, at);
    // A byte of no UTF-8 character: a C1 control in Latin-1 shown, a letter there kept.
    if (length == 0) return {1, c <= 0x9F};
    // U+0080 to U+009F
    return {length, c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F};
}

}  // namespace

std::string VisibleText(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const Piece piece = PieceAt(text, at);
        if (piece.control)
            for (std::size_t i = 0; i < piece.length; ++i)
                AppendHex(out, static_cast<unsigned char>(text[at + i]));
        else
            out.append(text.substr(at, piece.length));
        at += piece.length;
    }
    return out;
}

std::size_t FindC1Control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Piece piece = PieceAt(text, at);
        if (piece.control && static_cast<unsigned char>(text[at]) >= 0x80) return at;
        at += piece.length;
    }
    return std::string_view::npos;
}

}  // namespace os
