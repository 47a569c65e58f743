// scriptapi <notes> <page.md>          writes the script reference
// scriptapi --check <notes> <page.md>  exit 1 when the page is not what the
//                                      bindings and notes give today
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "WriterOutput.h"
#include "scriptapi/ScriptApi.h"

namespace {

// The file's text; false, with the reason said, for a folder or a file
// that can't be read.
bool readText(const char* what, const char* path, std::string& text) {
    std::string error;
    if (writer_output::readSource(path, text, error)) return true;
    std::fprintf(stderr, "scriptapi: the %s: %s\n", what, error.c_str());
    return false;
}

// getline drops the line ends, so a missing newline at the end of a text changes nothing in this
// list, though main's comparison of the whole texts still sees it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of one text that the other lacks, at most a screenful.
void printMissing(const char* heading, const std::string& from, const std::string& in) {
    // Lines are compared as a set, without place or count: a line that only moved is not listed,
    // and when no line is missing the heading is not printed either.
    const std::vector<std::string> have = linesOf(in);
    const std::set<std::string> present(have.begin(), have.end());
    int shown = 0;
    for (const std::string& line : linesOf(from)) {
        if (present.count(line)) continue;
        if (shown == 0) std::fprintf(stderr, "%s\n", heading);
        if (++shown > 20) {
            std::fprintf(stderr, "  ...\n");
            break;
        }
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "scriptapi", "[--check] <notes> <page.md>",
                                  "Writes the script reference page from the script bindings and the notes\n"
                                  "file (tools/scriptapi/ScriptApiNotes.txt); --check exits 1 when the page\n"
                                  "is not what they give today.\n"))
        return 0;
    const bool check = argc == 4 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 3 && !check) {
        std::fprintf(stderr, "usage: scriptapi [--check] <notes> <page.md>\n");
        return 2;
    }
    // With --check both paths sit one place further right.
    const char* notesPath = argv[check ? 2 : 1];
    const char* pagePath = argv[check ? 3 : 2];
    std::string notes;
    if (!readText("notes", notesPath, notes)) return 1;
    std::string page;
    std::vector<std::string> errors;
    // A false result still leaves a page as far as it goes; --check compares it all the same, so
    // the differences are listed along with the errors.
    const bool complete = script_api::writeReference(notes, page, errors);
    for (const std::string& error : errors) std::fprintf(stderr, "scriptapi: %s\n", error.c_str());
    if (check) {
        std::string committed;
        if (!readText("page", pagePath, committed)) return 1;
        // The texts must match byte for byte, order and line ends included; the two lists below
        // only help to find the difference and don't decide the exit code.
        if (committed != page) {
            printMissing("Missing from the page (bound names and notes as the bindings give them today):", page,
                         committed);
            printMissing("On the page but no longer bound or noted so:", committed, page);
            std::fprintf(stderr,
                         "scriptapi: [%s] is not what the script bindings give; regenerate it with "
                         "`ninja -C <build folder> script_api_doc` and commit it\n",
                         pagePath);
            return 1;
        }
        // A page that matches still fails when the notes have errors, because it was built from
        // incomplete notes.
        return complete ? 0 : 1;
    }
    // Leaving before writeAt keeps the page file as it was when the notes have errors.
    if (!complete) return 1;
    std::string error;
    if (!writer_output::writeAt(pagePath, page, error)) {
        std::fprintf(stderr, "scriptapi: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
