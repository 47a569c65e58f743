/*
 * Converts between the text of the engine's formats and numbers, bytes or fixed-size names. The
 * parsers first decide whether the text is acceptable and report a refusal by their result or a
 * marker value. The hexadecimal encoder and decoder share one digit string, so they agree on the
 * alphabet. The name filter goes through its source once, keeping a list of match positions in
 * step with the selected names.
 */
#include "foundation/StringHelper.h"

#include <charconv>
#include <cstring>

#include "foundation/IniText.h"
#include "platform/TextCodec.h"

// Clearing the whole field first supplies the terminator, since at most 127 bytes are copied. The
// text must not point into the same field, as it would be wiped before the copy.
void setNameField(NameField& field, const char* text) {
    std::memset(field.text, 0, sizeof(field.text));
    if (text) std::strncpy(field.text, text, sizeof(field.text) - 1);
}

NameField joinedName(const char* first, const char* second) {
    // Copied by hand rather than formatted: a scene's load joins names for
    // each of its lights.
    NameField joined;
    std::size_t length = 0;
    const auto append = [&](const char* text) {
        if (!text) return;
        // The room left shrinks with each part and spares the last byte, which stays 0. A first
        // part of 126 characters leaves room for the dot and nothing of the second part.
        const std::size_t taken = strnlen(text, sizeof(joined.text) - 1 - length);
        std::memcpy(joined.text + length, text, taken);
        length += taken;
    };
    append(first);
    append(".");
    append(second);
    return joined;
}

// The 0 is overwritten even on failure, because parseFloatText stores its marker before it checks
// anything. A text of "-12345" therefore gives the same result as a refused one.
float parseFloat(const char* text) {
    float value = 0.0f;
    parseFloatText(text, value);
    return value;
}

bool parseFloatText(const char* text, float& out) {
    constexpr float kNotANumber = -12345.0f;
    out = kNotANumber;
    if (!text) return false;
    std::string work(text);
    int commas = 0;
    int points = 0;
    // Commas and points are counted apart, so "1,5.2" passes, becomes "1.5.2" and reads as 1.5.
    // Blanks, "+" and exponents are refused.
    for (char& c : work) {
        if (c >= '0' && c <= '9') {
        } else if (c == '-') {
        } else if (c == ',') {
            ++commas;
            c = '.';
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
        if (commas > 1 || points > 1) return false;
    }
    // Read as far as the text forms a number; no number at all reads as 0.
    double value = 0.0;
    const char* begin = work.data();
    const auto result = std::from_chars(begin, begin + work.size(), value);
    // A number beyond the range of double also ends as 0, and the text still counts as accepted.
    if (result.ec != std::errc()) value = 0.0;
    out = static_cast<float>(value);
    return true;
}

bool parseWholeNumber(std::string_view text, std::int32_t& value) {
    std::int32_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    // The stop position rejects "12a", and the error code rejects 2147483648, one above the
    // largest value.
    if (text.empty() || error != std::errc() || stop != end) return false;
    value = parsed;
    return true;
}

std::string trimSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Text of blanks alone ends here, so the search from the back below is sure to find a
    // character.
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::u16string toWideString(const std::string& text, unsigned codePage) {
    std::u16string out;
    platform::narrowToWide(text, codePage, out);
    return out;
}

std::string toMultiByteString(const std::u16string& text, unsigned codePage) {
    std::string out;
    platform::wideToNarrow(text, codePage, out);
    return out;
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Entries start at 0 and only the 16 digits are filled in, which is why an unknown character
// decodes as 0.
struct HexTable {
    std::uint8_t value[256] = {};
    HexTable() {
        for (int i = 0; i < 16; ++i) value[static_cast<unsigned char>(kHexDigits[i])] = static_cast<std::uint8_t>(i);
    }
};

const HexTable& hexTable() {
    static const HexTable table;
    return table;
}

}  // namespace

// The output needs room for 2 x count characters; the byte 0xAF becomes "AF".
void hexWriteDigits(char* output, std::int32_t count, const std::uint8_t* bytes) {
    for (std::int32_t i = 0; i < count; ++i) {
        output[2 * i] = kHexDigits[bytes[i] >> 4];
        output[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
}

std::string hexEncode(const std::uint8_t* bytes, std::int32_t count) {
    if (count <= 0 || !bytes) return {};
    std::string out(static_cast<std::size_t>(count) * 2, '\0');
    hexWriteDigits(out.data(), count, bytes);
    return out;
}

bool hexDecode(const std::string& text, std::int32_t count, std::uint8_t* output) {
    // Halving the length drops an odd last digit: 5 characters match a count of 2.
    if (count < 0 || text.size() / 2 != static_cast<std::size_t>(count)) return false;
    const HexTable& table = hexTable();
    for (std::int32_t i = 0; i < count; ++i) {
        // Converted to unsigned so that characters above 127 do not become negative table indices.
        const auto high = static_cast<unsigned char>(text[2 * i]);
        const auto low = static_cast<unsigned char>(text[2 * i + 1]);
        // "2F" gives 2 * 16 + 15 = 47.
        output[i] = static_cast<std::uint8_t>(table.value[high] * 16 + table.value[low]);
    }
    return true;
}

namespace {

// Position of text inside the 128-byte name field, or -1.
int matchPosition(const NameField& name, const char* text, std::size_t length) {
    constexpr std::size_t kField = sizeof(NameField::text);
    // The bound keeps the comparison inside the field, so a text of 128 characters or more never
    // matches. An empty text matches at position 0.
    for (std::size_t p = 0; p + length < kField; ++p) {
        if (std::memcmp(name.text + p, text, length) == 0) return static_cast<int>(p);
        if (name.text[p] == '\0') break;
    }
    return -1;
}

}  // namespace

// The two arrays must be different objects, since selected is emptied before source is read.
bool StringHelper::filter(const NameArray& source, NameArray& selected, const char* text, bool exclude,
                          std::int32_t limit) {
    selected.clear();
    if (source.empty()) return false;
    if (!text) text = "";
    const std::size_t length = std::strlen(text);
    std::vector<int> positions;
    bool limitReached = false;
    for (const NameField& name : source) {
        const int found = matchPosition(name, text, length);
        // Stays 0 with exclude, so no later name can displace a kept one and the first names found
        // remain.
        int position = 0;
        if (exclude) {
            if (found >= 0) continue;
        } else {
            if (found < 0) continue;
            position = found;
        }
        if (std::strncmp(name.text, text, sizeof(name.text)) == 0 && length < sizeof(name.text)) continue;
        // Reached only when another fitting name arrives at a full list; exactly limit matches
        // return false.
        if (limit >= 1 && selected.size() >= static_cast<std::size_t>(limit)) {
            limitReached = true;
            for (std::size_t i = 0; i < selected.size(); ++i) {
                // The newcomer replaces the first kept name that matched later in its text. With
                // limit 2 and text "b", "aab" (2) and "ab" (1) are kept, then "bc" (0) takes the
                // place of "aab".
                if (positions[i] > position) {
                    setNameField(selected[i], name.text);
                    positions[i] = position;
                    break;
                }
            }
            continue;
        }
        NameField copy;
        setNameField(copy, name.text);
        selected.push_back(copy);
        positions.push_back(position);
    }
    return limitReached;
}
