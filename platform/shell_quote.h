// Quoting for the shell: the one way the platform layer, the library and the stand-in put a text
// into a command line that /bin/sh reads.
#pragma once

#include <string>
#include <string_view>

namespace os {

// The text as one word of a shell command, whatever it holds (blanks, quotes, "$", newlines, a
// leading "-"): in single quotes, each single quote written as '\''. The shell reads the word back
// as the text itself; an empty text gives '' (an empty word, not none).
std::string ShellQuote(std::string_view text);

}  // namespace os
