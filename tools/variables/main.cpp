// varwrite: builds a variable file from its text description.
//   varwrite <input.txt> <output.ptxt4> [root name]
//   varwrite <input.txt> <output.txt4> --attach <dotted.path> [tree name]
#include <cstdio>
#include <cstring>
#include <string>

#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "script/ScriptVariable.h"
#include "variables/VariableWriter.h"

namespace {

// The second form spells out the program name because the usage message puts it in front of the
// first line only.
const char kUsage[] =
    "<input.txt> <output.ptxt4> [root name]\n"
    "       varwrite <input.txt> <output.txt4> --attach <dotted.path> [tree name]";
const char kFormat[] =
    "One node a line (\"#\" first starts a comment):\n"
    "  <dotted.path> <type> [value]\n"
    "type: empty, boolean (true or false), string, wstring, number (a finite\n"
    "number), array, 2d-array; the value is the rest of the line after one blank,\n"
    "in UTF-8. Missing parents are made as arrays. A path given twice and a child\n"
    "under a node that is not an array are refused. Details: docs/data.md.\n";

// Why a root or tree name can't name the top node (it is empty, longer
// than a node name, or holds a dot, a blank or a control character);
// empty when it can.
std::string rootNameProblem(const std::string& name) {
    if (name.empty() || name.size() > ScriptVariable::kNameSize - 1)
        return "a root name holds 1 to " + std::to_string(ScriptVariable::kNameSize - 1) + " bytes";
    // The cast matters where char is signed: bytes of 0x80 and up would be negative there, and
    // every non-ASCII name would count as holding a control character.
    for (const char c : name)
        if (c == '.' || c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a root name is one node name: no dot, blank or control character in [" + name + "]";
    if (writer_output::malformedUtf8(name) != std::string::npos) return "the root name is not UTF-8";
    return {};
}

// The game reads the tree back whole, as many nodes as were written.
bool gameReadsTree(const std::string& bytes, std::size_t skip, const ScriptVariable& written) {
    // skip drops the bytes in front of the tree record. The copy must outlive the stream reading
    // from it, and it is also what the rewritten bytes are compared with.
    std::string copy = bytes.substr(skip);
    MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
    ScriptVariable back("", ScriptVariable::TypeArray);
    MemoryStream again;
    // The order counts: back is filled by read before it is written out again. The read must use
    // up the whole input, the rewrite must give the same bytes, and the top node must have as many
    // direct children as the tree that was parsed.
    return back.read(in, false) == in.size() && back.write(again) == static_cast<std::int32_t>(copy.size()) &&
           variable_tools::streamBytes(again) == copy && written.childCount() == back.childCount();
}

}  // namespace

// Exit codes are 2 for a wrong command line or root name, 1 for a failure in reading, parsing,
// reading back or writing, and 0 otherwise. The output path is written last, after the read-back
// has succeeded.
int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "varwrite", kUsage, kFormat)) return 0;
    const bool resource = argc >= 4 && std::strcmp(argv[3], "--attach") == 0;
    // The resource form takes 5 or 6 arguments, counting the program name, and the plain form 3 or
    // 4. "--attach" without a path therefore ends in the usage message and is not taken as a root
    // name.
    if (argc < 3 || (resource ? argc < 5 || argc > 6 : argc > 4)) {
        std::fprintf(stderr, "usage: varwrite %s\n", kUsage);
        return 2;
    }
    const char* rootName = resource ? (argc >= 6 ? argv[5] : "root") : (argc >= 4 ? argv[3] : "root");
    if (const std::string problem = rootNameProblem(rootName); !problem.empty()) {
        std::fprintf(stderr, "varwrite: %s\n", problem.c_str());
        return 2;
    }
    std::string text;
    if (!readWriterSource("varwrite", argv[1], text)) return 1;
    // The top node is an array so that it can hold the nodes of the text.
    ScriptVariable root(rootName, ScriptVariable::TypeArray);
    std::string error;
    if (!variable_tools::parseVariableText(text, root, error)) {
        std::fprintf(stderr, "varwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    MemoryStream out;
    const int written = resource ? variable_tools::writeVariableResource(argv[4], root, out)
                                 : variable_tools::writeVariableTree(root, out);
    const std::string bytes = written < 0 ? std::string() : variable_tools::streamBytes(out);
    // The resource form starts with a two-byte length and the path: "ui.main" has 7 bytes, so the
    // tree begins at byte 9.
    const std::size_t skip = resource ? 2 + std::strlen(argv[4]) : 0;
    if (!gameReadsBack({{"", bytes}},
                       [&](const writer_output::File& file) { return gameReadsTree(file.bytes, skip, root); },
                       error)) {
        std::fprintf(stderr, "varwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!writer_output::writeAt(argv[2], bytes, error)) {
        std::fprintf(stderr, "varwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
