// dlgwrite SOURCE OUTPUT: writes a compiled dialog from its text form (see
// DialogWriter.h); "-" reads the text from stdin.
#include "TextWriterMain.h"
#include "dialog/DialogWriter.h"

namespace {

// The statement grammar here is a hand-kept copy of the one dlgwrite::parse accepts, so a change
// to a keyword, a kind or the object rule has to be made in both. Of the 13 kinds, only camera,
// voice, script and sound may go without an object: "0.5 hide -" is refused.
const WriterHelp kHelp{"dlgwrite", "SOURCE OUTPUT.dlg",
                       "One statement a line (\"#\" first starts a comment):\n"
                       "  dialog NAME                   the dialog's name, before its labels\n"
                       "  label NAME                    a label; its phrases follow\n"
                       "  phrase NAME DELAY             a phrase of the label, its pause in seconds\n"
                       "  skip                          the commands that follow are the phrase's skip program\n"
                       "  DELAY KIND OBJECT [ARGUMENT]  a command: seconds from the phrase start, a kind\n"
                       "                                (camera voice anim face teleport hide show script\n"
                       "                                look sound play stop reset, or its code 1-13), the\n"
                       "                                object (\"-\" for none: anim face teleport hide show\n"
                       "                                look play stop reset need one) and the rest of the line\n"
                       "A label has at least one phrase.\n"
                       "Details: docs/data.md.\n"};

}  // namespace

// The lambda is the only dialog-specific step, turning the whole source text into the compiled
// bytes. An empty string from it means failure, with the reason in error, so a valid dialog must
// never compile to zero bytes.
int main(int argc, char** argv) {
    return runTextWriter(argc, argv, kHelp,
                         [](const std::string& text, std::string& error) { return dlgwrite::write(text, error); });
}
