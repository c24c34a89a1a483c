// Text shown on standard error as it is, but for what a terminal would take as a command: the one
// way the stand-in's tool and its stop messages quote a word that came from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// The text with every control character but tab shown as \xHH, so that the line it goes into
// stays one line and puts the terminal in no other state: the C0 controls and DEL, a C1 control
// in UTF-8 (U+0080 to U+009F, each of its two bytes: "\xC2\x9B"), and a lone byte 0x80 to 0x9F
// that is no part of a UTF-8 character (a terminal in a Latin-1 locale takes it as a C1 control).
// Every other byte stays as it is, so a word in UTF-8 ("é") reads as it was written.
std::string VisibleText(std::string_view text);
// Where the first C1 control that VisibleText shows begins in the text (a U+0080 to U+009F in
// UTF-8, or a lone byte 0x80 to 0x9F); npos when there is none. A reader of text that refuses the
// C0 controls refuses these with it: a terminal takes U+009B as it takes ESC [.
std::size_t FindC1Control(std::string_view text);

}  // namespace os
