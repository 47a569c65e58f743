// oggwrite DESCRIPTION OUTPUT: writes an Ogg Vorbis file from a sound
// description (see OggWriter.h); "-" reads the description from stdin.
#include "TextWriterMain.h"
#include "sound/OggWriter.h"

namespace {

// Repeats by hand the statements, ranges and defaults that oggwrite::parse and Description hold,
// so a change to either has to be made here too.
const WriterHelp kHelp{"oggwrite", "DESCRIPTION OUTPUT.ogg",
                       "One statement a line (\"#\" starts a comment):\n"
                       "  rate 44100                       samples per second (default 44100)\n"
                       "  channels 2                       1 or 2 (default 2)\n"
                       "  length 0.5                       seconds, above 0 (default 1.0)\n"
                       "  quality 0.4                      encoder quality -0.1..1.0 (default 0.4)\n"
                       "  tone FREQ AMP [FROM TO]          a sine wave, amplitude 0..1\n"
                       "  chord AMP FROM TO FREQ FREQ ...  several sines of one amplitude\n"
                       "  noise AMP [FROM TO]              white noise\n"
                       "  silence FROM TO                  nothing between the two times\n"
                       "  envelope ATTACK RELEASE          linear fade in and out (seconds)\n"
                       "Times are seconds from the start. Details: docs/data.md.\n"};

}  // namespace

// The shared runner gets the conversion as a callback from description text to file bytes. An
// empty result stands for failure, with the reason in error; a successful one can't be empty,
// since write treats empty bytes from the encoder as a failure.
int main(int argc, char** argv) {
    return runTextWriter(argc, argv, kHelp,
                         [](const std::string& text, std::string& error) { return oggwrite::write(text, error); });
}
