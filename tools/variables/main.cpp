// varwrite: builds a variable file from its text description.
//   varwrite <input.txt> <output.ptxt4> [root name]
//   varwrite <input.txt> <output.txt4> --attach <dotted.path> [tree name]
#include <cstdio>
#include <cstring>
#include <string>

#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "script/ScriptVariable.h"
#include "variables/VariableWriter.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "varwrite", kUsage, kFormat)) return 0;
    if (argc < 3) {
        std::fprintf(stderr, "usage: varwrite %s\n", kUsage);
        return 2;
    }
    std::string text;
    if (!readWriterSource("varwrite", argv[1], text)) return 1;
    const bool resource = argc >= 5 && std::strcmp(argv[3], "--attach") == 0;
    const char* rootName = resource ? (argc >= 6 ? argv[5] : "root") : (argc >= 4 ? argv[3] : "root");
    ScriptVariable root(rootName, ScriptVariable::TypeArray);
    std::string error;
    if (!variable_tools::parseVariableText(text, root, error)) {
        std::fprintf(stderr, "varwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    MemoryStream out;
    const int written = resource ? variable_tools::writeVariableResource(argv[4], root, out)
                                 : variable_tools::writeVariableTree(root, out);
    if (written < 0) {
        std::fprintf(stderr, "varwrite: the variables can't be stored\n");
        return 1;
    }
    if (!writer_output::writeAt(argv[2], variable_tools::streamBytes(out), error)) {
        std::fprintf(stderr, "varwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
