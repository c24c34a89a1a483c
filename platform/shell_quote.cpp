#include "platform/shell_quote.h"

namespace os {

std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing is special inside single quotes but the quote itself: end the quoted part,
        // give the quote escaped, and start a new quoted part.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    return quoted;
}

}  // namespace os
