/*
 * Builds a ScriptVariable tree from a line-based text description and serialises it.
 * parseVariableText takes the text one line at a time: it splits off path, type and value, checks
 * them against the tree built so far, creates the node and stores the converted value, stopping at
 * the first line it refuses. Since the tree grows as lines are read, the order of lines matters to
 * the parent and child checks. The two write functions then put the finished tree into a
 * DataStream, bare or behind a length-prefixed path, and streamBytes copies a stream's content out
 * as a string.
 */
#include "variables/VariableWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "WriterNames.h"
#include "WriterNumbers.h"
#include "WriterOutput.h"
#include "foundation/DataStream.h"
#include "foundation/StringHelper.h"
#include "script/ScriptVariable.h"

namespace variable_tools {
namespace {

// The longest text a variable keeps: bytes of a string, UTF-16 units of a
// wstring.
constexpr std::size_t kMaxTextUnits = 0xFFFF;

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string fromUtf8(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            // A sequence cut off by the end of the text falls back to length 1 with code still
            // U+FFFD, so the lead byte is replaced and reading goes on at the next byte.
            if (i + length > text.size()) {
                length = 1;
            } else {
                // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes,
                // 0x0F for three, 0x07 for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
                code = c & (0x7F >> length);
                for (std::size_t k = 1; k < length; ++k) {
                    const unsigned char n = static_cast<unsigned char>(text[i + k]);
                    // Length goes back to 1 so that the byte that broke the sequence is read again
                    // as the start of its own character, not swallowed.
                    if ((n & 0xC0) != 0x80) {
                        code = 0xFFFD;
                        length = 1;
                        break;
                    }
                    code = (code << 6) | (n & 0x3F);
                }
            }
        }
        // Code points past U+FFFF need a surrogate pair, ten bits in each half: U+1F600 becomes
        // 0xF600, then D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

// Tries the type codes from TypeEmpty to TypeArray2D in turn, which relies on their values being
// consecutive. TypeInvalid is skipped so that its name can't be asked for in the text; -1 means no
// match.
int typeCode(const std::string& name) {
    for (int t = ScriptVariable::TypeEmpty; t <= ScriptVariable::TypeArray2D; ++t)
        if (name == ScriptVariable::typeName(t) && t != ScriptVariable::TypeInvalid) return t;
    return -1;
}

bool holdsChildren(const ScriptVariable& node) {
    return node.type() == ScriptVariable::TypeArray || node.type() == ScriptVariable::TypeArray2D;
}

}  // namespace

// On false, root keeps the nodes of the lines already read and perhaps the node of the refused
// line, so the tree is not to be used then.
bool parseVariableText(const std::string& text, ScriptVariable& root, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // The line each path was given on.
    std::map<std::string, int> given;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        // A "#" opens a comment only as the first non-blank character; further along the line it
        // belongs to the path, type or value.
        if (start == std::string::npos || line[start] == '#') continue;
        const std::size_t pathEnd = line.find_first_of(" \t", start);
        const std::string path = line.substr(start, pathEnd == std::string::npos ? std::string::npos : pathEnd - start);
        std::string typeName, value;
        if (pathEnd != std::string::npos) {
            const std::size_t typeStart = line.find_first_not_of(" \t", pathEnd);
            if (typeStart != std::string::npos) {
                const std::size_t typeEnd = line.find_first_of(" \t", typeStart);
                typeName = line.substr(typeStart, typeEnd == std::string::npos ? std::string::npos : typeEnd - typeStart);
                // Just one blank is dropped after the type, so a second one is part of the value:
                // two blanks before x in a string line store " x".
                if (typeEnd != std::string::npos) value = line.substr(typeEnd + 1);
            }
        }
        const int type = typeCode(typeName);
        if (type < 0) {
            error = "line " + std::to_string(number) + ": unknown type [" + typeName + "]";
            return false;
        }
        // Checks the length of each name between dots. A leading, doubled or trailing dot, as in
        // "a..b" or "a.", leaves a name of length 0 and is refused.
        for (std::size_t from = 0;;) {
            const std::size_t dot = path.find('.', from);
            const std::size_t length = (dot == std::string::npos ? path.size() : dot) - from;
            if (length == 0 || length > ScriptVariable::kNameSize - 1) {
                error = "line " + std::to_string(number) + ": bad path [" + path + "]";
                return false;
            }
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        // Paths are found and shown as UTF-8.
        if (std::string bad = writer_names::utf8Problem(path); !bad.empty()) {
            error = where + "the path " + bad;
            return false;
        }
        // emplace leaves an existing entry alone, so the message can quote the earlier line.
        // Parents made implicitly are not entered here: "a.b number 1" may be followed by "a
        // array".
        if (const auto [first, fresh] = given.emplace(path, number); !fresh) {
            error = where + "[" + path + "] is given a second time (first on line " + std::to_string(first->second) +
                    ")";
            return false;
        }
        // The game reads children only under an array.
        for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', dot + 1)) {
            const std::string parent = path.substr(0, dot);
            // Parents are tried from the top down, "a" and then "a.b" for "a.b.c". Once one is
            // missing the deeper ones can't exist either, and createPath makes them below.
            if (!ScriptVariable::test(&root, parent.c_str())) break;
            const ScriptVariable* above = root.resolvePath(parent.c_str());
            if (!holdsChildren(*above)) {
                error = where + "[" + parent + "] is of type " + ScriptVariable::typeName(above->type()) +
                        ": it holds no children";
                return false;
            }
        }
        // The length is tested first, so createPath is not called with a path over the limit.
        if (path.size() > ScriptVariable::kPathBufferSize - 1 || !root.createPath(path.c_str())) {
            error = where + "bad path [" + path + "]";
            return false;
        }
        ScriptVariable* node = root.resolvePath(path.c_str());
        // Covers the opposite order to the parent check above: "a.b number 1" followed by "a
        // string x" would give a value type to a node that already has a child.
        if (node->childCount() > 0 && type != ScriptVariable::TypeArray && type != ScriptVariable::TypeArray2D) {
            error = where + "[" + path + "] has children: a node of type " + typeName + " holds none";
            return false;
        }
        // Must come before the conversions below, since fromUtf8 would quietly turn malformed
        // bytes into U+FFFD instead of reporting them.
        if (const std::size_t bad = writer_output::malformedUtf8(value); bad != std::string::npos) {
            error = where + "the value is not UTF-8 (byte " + std::to_string(bad + 1) + " of the value)";
            return false;
        }
        switch (type) {
            case ScriptVariable::TypeBoolean: {
                // The word, read as every writer reads a word: blanks around it aside.
                const std::string word(writer_numbers::trimBlanks(value));
                const bool yes = word == "true" || word == "1" || word == "yes";
                if (!yes && word != "false" && word != "0" && word != "no") {
                    error = where + "a boolean is true or false (1 or 0, yes or no), not [" + value + "]";
                    return false;
                }
                node->setBool(yes);
                break;
            }
            case ScriptVariable::TypeString: {
                // The game keeps the first 65,535 bytes of a text.
                const std::string stored = toMultiByteString(fromUtf8(value));
                // The limit applies to the converted text, whose byte count can differ from that
                // of the UTF-8 value.
                if (stored.size() > kMaxTextUnits) {
                    error = where + "a string of " + std::to_string(stored.size()) + " bytes: the game keeps " +
                            std::to_string(kMaxTextUnits);
                    return false;
                }
                node->setString(stored.c_str());
                break;
            }
            case ScriptVariable::TypeWString: {
                const std::u16string stored = fromUtf8(value);
                // A character beyond U+FFFF counts as two units here.
                if (stored.size() > kMaxTextUnits) {
                    error = where + "a wstring of " + std::to_string(stored.size()) +
                            " UTF-16 units: the game keeps " + std::to_string(kMaxTextUnits);
                    return false;
                }
                node->setWString(stored);
                break;
            }
            case ScriptVariable::TypeNumber: {
                // The value, read as every writer reads a number: blanks
                // before and after it aside.
                const std::string number(writer_numbers::trimBlanks(value));
                float parsed = 0.0f;
                if (!writer_numbers::readNumber(number, parsed)) {
                    error = where + writer_numbers::floatProblem(number);
                    return false;
                }
                node->setNumber(parsed);
                break;
            }
            default:
                // empty, array and 2d-array take no value: one written is
                // refused, not dropped.
                if (const std::string_view word = writer_numbers::trimBlanks(value); !word.empty()) {
                    error = where + "a node of type " + typeName + " takes no value, not [" + std::string(word) + "]";
                    return false;
                }
                node->freeValue();
                // Also retypes a parent that was first made implicitly as an array, when its own
                // 2d-array line comes after its children.
                node->setType(type);
                break;
        }
    }
    return true;
}

int writeVariableTree(const ScriptVariable& root, DataStream& out) { return root.write(out); }

int writeVariableResource(const std::string& attachPath, const ScriptVariable& tree, DataStream& out) {
    // Refused before anything is written, so out is untouched on this path. The limit also keeps
    // the length within the u16 written next.
    if (attachPath.size() > ScriptVariable::kPathBufferSize - 1) return -1;
    std::int32_t total = 0;
    if (!addField(total, writeU16(out, static_cast<std::uint16_t>(attachPath.size())))) return total;
    // An empty path is just a zero length with the tree right behind it, so the zero-byte write is
    // skipped.
    if (!attachPath.empty() &&
        !addField(total, out.write(attachPath.data(), static_cast<std::int32_t>(attachPath.size()))))
        return total;
    // The result of addField needs no test here, because total is returned either way.
    addField(total, tree.write(out));
    return total;
}

// A short read gives an empty string, which the caller can't tell from an empty stream.
std::string streamBytes(DataStream& stream) {
    const std::int32_t size = stream.size();
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && stream.readAt(0, bytes.data(), size) != size) return {};
    return bytes;
}

}  // namespace variable_tools
