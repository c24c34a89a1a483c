// Error numbers by name, as the stand-in writes them in armed faults and armed driver answers
// ("ENXIO", or a plain number).
#pragma once

#include <optional>
#include <string>

namespace standin {

// An errno value given by name ("ENXIO") or number; nullopt for anything else. ErrnoName gives
// the name back (the number when the value has none here).
std::optional<int> ErrnoByName(const std::string& text);
std::string ErrnoName(int value);

}  // namespace standin
