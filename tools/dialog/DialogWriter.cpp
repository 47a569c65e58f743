#include "dialog/DialogWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "GameReadBack.h"
#include "WriterNames.h"
#include "WriterNumbers.h"
#include "foundation/DataStream.h"
#include "game/Y3DialogData.h"

namespace dlgwrite {

namespace {

constexpr float kMaxDelay = 3600.0f;

bool fail(std::string& error, int line, const std::string& message) {
    error = "line " + std::to_string(line) + ": " + message;
    return false;
}

// A delay: seconds from 0 to kMaxDelay. A phrase waits out its delays in
// game time: a longer one would hold the dialog, and the quest waiting on
// it, for good.
bool toDelay(const std::string& text, float& value) {
    return writer_numbers::readNumber(text, value) && value >= 0.0f && value <= kMaxDelay;
}

std::string delayProblem(const char* what, const std::string& text) {
    return std::string("a ") + what + " delay is a number of seconds from 0 to " + std::to_string(int(kMaxDelay)) +
           ", not [" + text + "]";
}

bool setName(char* field, const std::string& text) {
    if (text.empty() || text.size() > 127) return false;
    std::memset(field, 0, 128);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// Whether a command of the kind acts on its object: the game runs it on
// none ("Can't teleport zero object").
bool needsObject(std::uint32_t kind) {
    switch (kind) {
    case DialogCommandAnim:
    case DialogCommandFace:
    case DialogCommandTeleport:
    case DialogCommandHide:
    case DialogCommandShow:
    case DialogCommandLook:
    case DialogCommandPlay:
    case DialogCommandStop:
    case DialogCommandReset: return true;
    default: return false;
    }
}

}  // namespace

bool parse(const std::string& text, Y3DialogData& dialog, std::string& name, std::string& error, bool checked) {
    dialog.labels.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool inSkip = false;
    // The line of the last label, while it has no phrase yet.
    int emptyLabel = 0;
    int dialogLine = 0;
    const auto labelWithoutPhrases = [&] {
        return fail(error, emptyLabel,
                    "label [" + std::string(dialog.labels.back().name) +
                        "] has no phrases: the game can't play it (\"Label is EMPTY\"); add a phrase line");
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string first;
        // Blank lines and comments ("#" first; "#end" is a phrase name, not
        // a first word).
        if (!(words >> first) || first[0] == '#') continue;
        // Names and texts are found and shown as UTF-8.
        if (std::string problem = writer_names::utf8Problem(line); !problem.empty())
            return fail(error, number, problem);
        if (first == "dialog") {
            if (!name.empty()) return fail(error, number, "a second [dialog] line");
            if (!dialog.labels.empty()) return fail(error, number, "the [dialog] line comes before the labels");
            if (!(words >> name)) return fail(error, number, "dialog needs a name");
            dialogLine = number;
        } else if (first == "label") {
            std::string labelName;
            if (!(words >> labelName)) return fail(error, number, "label needs a name");
            if (checked && emptyLabel) return labelWithoutPhrases();
            // The game finds a label by its name: a second of one name is
            // never reached.
            for (const DialogLabel& earlier : dialog.labels)
                if (labelName == earlier.name) return fail(error, number, "a second label named [" + labelName + "]");
            DialogLabel& label = dialog.labels.emplace_back();
            if (!setName(label.name, labelName)) return fail(error, number, "label name too long");
            emptyLabel = number;
            inSkip = false;
        } else if (first == "phrase") {
            std::string phraseName;
            std::string delay;
            if (dialog.labels.empty()) return fail(error, number, "phrase outside a label");
            if (!(words >> phraseName >> delay)) return fail(error, number, "phrase needs a name and a delay");
            // A phrase's name is the voice its voice lines play: a second
            // phrase of one name in a label repeats the first one's line.
            for (const DialogPhrase& earlier : dialog.labels.back().phrases)
                if (phraseName == earlier.name)
                    return fail(error, number,
                                "a second phrase named [" + phraseName + "] in label [" +
                                    dialog.labels.back().name + "]");
            DialogPhrase& phrase = dialog.labels.back().phrases.emplace_back();
            if (!setName(phrase.name, phraseName)) return fail(error, number, "phrase name too long");
            if (!toDelay(delay, phrase.delay)) return fail(error, number, delayProblem("phrase", delay));
            emptyLabel = 0;
            inSkip = false;
        } else if (first == "skip") {
            if (dialog.labels.empty() || dialog.labels.back().phrases.empty())
                return fail(error, number, "skip outside a phrase");
            inSkip = true;
        } else {
            DialogCommand command;
            // A command starts with its delay: a word that is no number at
            // all is an unknown statement.
            double anyNumber = 0.0;
            if (!writer_numbers::readNumber(first, anyNumber) && first.find_first_of("0123456789") == std::string::npos)
                return fail(error, number, "unknown statement [" + first + "]");
            if (!toDelay(first, command.delay)) return fail(error, number, delayProblem("command", first));
            if (dialog.labels.empty() || dialog.labels.back().phrases.empty())
                return fail(error, number, "command outside a phrase");
            std::string kind;
            std::string object;
            if (!(words >> kind >> object)) return fail(error, number, "command needs a kind and an object");
            command.kind = dialogCommandKind(kind.c_str());
            if (command.kind == 0) {
                // A code of a named kind (1 to 13); the game runs no other.
                std::uint32_t code = 0;
                if (!writer_numbers::readWhole(kind, code, 1u, 13u)) code = 0;
                if (code == 0 || dialogCommandName(code)[0] == 0)
                    return fail(error, number,
                                "unknown command kind [" + kind +
                                    "]: camera, voice, anim, face, teleport, hide, show, script, look, sound, play, "
                                    "stop, reset or their codes 1 to 13");
                command.kind = code;
            }
            if (object != "-" && !setName(command.object, object))
                return fail(error, number, "object name too long");
            if (checked && object == "-" && needsObject(command.kind))
                return fail(error, number,
                            std::string("a [") + dialogCommandName(command.kind) +
                                "] command needs an object: the game runs it on none (\"-\"); name the object");
            std::string argument;
            std::getline(words, argument);
            const std::size_t start = argument.find_first_not_of(" \t");
            command.argument = start == std::string::npos ? "" : argument.substr(start);
            DialogPhrase& phrase = dialog.labels.back().phrases.back();
            (inSkip ? phrase.skip : phrase.commands).push_back(std::move(command));
        }
        // A word the line does not use is refused, not dropped (a command's
        // argument is the rest of its line).
        if (const std::string extra = writer_numbers::unreadWord(words); !extra.empty())
            return fail(error, number, "[" + extra + "] is no word of a [" + first + "] line");
    }
    if (checked && emptyLabel) return labelWithoutPhrases();
    // A dialog of no label: every Dialog:play finds nothing to play.
    if (checked && dialog.labels.empty())
        return fail(error, std::max(dialogLine, 1),
                    "the dialog [" + name + "] has no label: the game has nothing of it to play; add a label line");
    std::stable_sort(dialog.labels.begin(), dialog.labels.end(),
                     [](const DialogLabel& a, const DialogLabel& b) { return std::strcmp(a.name, b.name) < 0; });
    return true;
}

std::string write(const std::string& text, std::string& error) {
    Y3DialogData dialog("dlgwrite");
    std::string name;
    if (!parse(text, dialog, name, error, true)) return {};
    MemoryStream stream;
    if (dialog.write(stream) < 0) {
        error = "the dialog cannot be written";
        return {};
    }
    std::string bytes(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
    // The game's reader gives back every label and phrase.
    const auto readsBack = [&](const writer_output::File& file) {
        std::string copy = file.bytes;
        MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
        Y3DialogData back("dlgwrite");
        if (back.read(in) != in.size() || back.labels.size() != dialog.labels.size()) return false;
        for (std::size_t i = 0; i < back.labels.size(); ++i)
            if (back.labels[i].phrases.size() != dialog.labels[i].phrases.size()) return false;
        return true;
    };
    if (!gameReadsBack({{name.empty() ? std::string() : name + ".dlg", bytes}}, readsBack, error)) return {};
    return bytes;
}

}  // namespace dlgwrite
