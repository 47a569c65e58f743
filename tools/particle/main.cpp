// particlewrite <description> <output.effect>: writes the particle effect of
// a description (see ParticleWriter.h).
#include "TextWriterMain.h"
#include "particle/ParticleWriter.h"

namespace {

// The usage text is handed to runTextWriter together with the arguments. Its adjacent literals
// join into one string, so each printed line carries its own \n, and a statement added to the
// format has to be added here by hand.
const WriterHelp kHelp{"particlewrite", "<description> <output.effect>",
                       "Description lines (\"#\" starts a comment). Lines before the first \"layer\"\n"
                       "set the effect, those after it the current layer; a <table> is one value or two\n"
                       "(a ramp over time 0 to 1).\n"
                       "Effect: name sound kind flags limit replace killbox worldspace timescale\n"
                       "        renderkey detail scale\n"
                       "Layer:  layer <name>, then period loop rate curves box sphere offset spread\n"
                       "        velocity speed lifetime sizescale rotationscale size rotation color\n"
                       "        stretch drag gravity frames framemode angle mirror blend texture\n"
                       "        material tint cameraoffset parameters\n"
                       "At least one line. Details: docs/data.md.\n"};

}  // namespace

// The program supplies only its help text and the conversion from description text to effect
// bytes; the lambda passes error through by reference, and the exit code is whatever runTextWriter
// returns.
int main(int argc, char** argv) {
    return runTextWriter(argc, argv, kHelp, [](const std::string& text, std::string& error) {
        return particle_tools::effectFileBytes(text, error);
    });
}
