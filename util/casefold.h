// Unicode simple case folding, for the names that a client may write in any
// case, in any script: quilld's command names, which the dispatcher matches so
// that "ſaveDNA" (a long s) or "SAVEDNA" reaches SaveDNA.
//
// Simple folding maps one code point to one code point (the C and S mappings
// of Unicode's case folding, version 15.0): "ß" does not become "ss", and the
// Turkic dotted and dotless i keep their own forms. Pure functions: any thread.
#pragma once

#include <string_view>

namespace util {

// The simple case fold of c; c itself when it has none.
char32_t SimpleFold(char32_t c);

// True when the two UTF-8 texts have the same code points after simple case
// folding. A byte that is not part of valid UTF-8 matches only the same byte.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace util
