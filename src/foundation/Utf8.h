// UTF-8 text read letter by letter: the engine keeps names it reads from
// text files whole, and the writers take only well-formed names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The length in bytes (1 to 4) of the well-formed UTF-8 letter that starts
// at text[at]; 0 when none does there (a stray continuation byte, a cut or
// overlong sequence, a surrogate, past U+10FFFF, or at the end).
inline std::size_t utf8LetterLength(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    std::uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char n = static_cast<unsigned char>(text[at + k]);
        if ((n & 0xC0) != 0x80) return 0;
        code = (code << 6) | (n & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}
