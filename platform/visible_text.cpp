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

}  // namespace

std::string VisibleText(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) AppendHex(out, c);
            else out += static_cast<char>(c);
            ++at;
            continue;
        }
        const std::size_t length = CharacterLength(text, at);
        if (length == 0) {
            // A byte of no UTF-8 character: a C1 control in Latin-1 shown, a letter there kept.
            if (c <= 0x9F) AppendHex(out, c);
            else out += static_cast<char>(c);
            ++at;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            AppendHex(out, c);  // U+0080 to U+009F
            AppendHex(out, static_cast<unsigned char>(text[at + 1]));
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace os
