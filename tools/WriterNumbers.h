// How every writer reads a number from its source: the whole word or
// nothing, in decimal. "1.5junk", "1 e3", "1e39" (past a float), "nan",
// "inf" and "0x10" are no numbers, and a whole number is written as one
// ("7" or "7.0", not "7.5" or "1e3"). A leading "+" is taken; the blanks
// around a number only part it from its neighbours. A word of bits (a colour, a
// flags word, a mask) may also be written in hexadecimal: readBits.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace writer_numbers {

namespace detail {

template <class T>
bool parseWhole(std::string_view word, T& value) {
    if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    return !word.empty() && error == std::errc() && stop == end;
}

}  // namespace detail

// A finite number that T (float or double) holds.
template <class T>
bool readNumber(std::string_view word, T& value) {
    T parsed{};
    if (!detail::parseWhole(word, parsed) || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// A whole number of T from low to high; written with a decimal point, its
// fraction is all zeros ("30.0", "30.").
template <class T>
bool readWhole(std::string_view word, T& value, T low = std::numeric_limits<T>::lowest(),
               T high = std::numeric_limits<T>::max()) {
    if (const std::size_t point = word.find('.');
        point != std::string_view::npos && word.find_first_not_of('0', point + 1) == std::string_view::npos)
        word = word.substr(0, point);
    T parsed{};
    if (!detail::parseWhole(word, parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// A word of bits: a whole number from 0 to 4294967295 in decimal, or in
// hexadecimal after "0x" or "0X" (one to eight digits).
inline bool readBits(std::string_view word, std::uint32_t& value) {
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        const std::string_view digits = word.substr(2);
        std::uint32_t parsed = 0;
        const char* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, parsed, 16);
        if (digits.size() > 8 || error != std::errc() || stop != end) return false;
        value = parsed;
        return true;
    }
    return readWhole(word, value);
}

// The text without the blanks (spaces, tabs, a carriage return) before and
// after it: a value that is the rest of a line is read as its words are.
inline std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The next word of a line read as readNumber or readWhole does; false when
// the line has no more words or the word is no such number.
template <class T>
bool nextNumber(std::istream& words, T& value) {
    std::string word;
    return static_cast<bool>(words >> word) && readNumber(word, value);
}
template <class T>
bool nextWhole(std::istream& words, T& value, T low = std::numeric_limits<T>::lowest(),
               T high = std::numeric_limits<T>::max()) {
    std::string word;
    return static_cast<bool>(words >> word) && readWhole(word, value, low, high);
}

// Why a word is no number a float holds ("[w] is not a number", or "[w] is
// not a finite number a float holds" for one past a float, "nan" or "inf").
inline std::string floatProblem(std::string_view word) {
    std::string_view digits = word;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    double value = 0.0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    const bool reads = !digits.empty() && stop == end && (error == std::errc() || error == std::errc::result_out_of_range);
    return "[" + std::string(word) + "] is not " + (reads ? "a finite number a float holds" : "a number");
}

// A number read from a line's words in a chain of reads as the readers
// above read it: `words >> name >> whole(count) >> number(speed)`. A word
// that is no such number fails the stream, as a missing word does; what
// went wrong is not said (a caller that names it reads the word itself).
template <class T>
struct WordReader {
    T& value;
    bool (*read)(std::string_view, T&);
    friend std::istream& operator>>(std::istream& words, WordReader reader) {
        std::string word;
        if (words >> word && !reader.read(word, reader.value)) words.setstate(std::ios::failbit);
        return words;
    }
};
template <class T>
WordReader<T> number(T& value) {
    return {value, [](std::string_view word, T& out) { return readNumber(word, out); }};
}
template <class T>
WordReader<T> whole(T& value) {
    return {value, [](std::string_view word, T& out) { return readWhole(word, out); }};
}
inline WordReader<std::uint32_t> bits(std::uint32_t& value) { return {value, readBits}; }

// True when the line's words are all read.
inline bool atEnd(std::istream& words) {
    std::string word;
    return !(words >> word);
}

// The first word of the line not read, empty when all are: a word the
// statement does not use is refused, never dropped.
inline std::string unreadWord(std::istream& words) {
    std::string word;
    words.clear(words.rdstate() & ~std::ios::failbit);
    return words >> word ? word : std::string();
}

}  // namespace writer_numbers
