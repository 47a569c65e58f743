/*
 * Turns the text form of quests into a tree of Quest values, and such a tree into the compiled
 * bytes. The parser goes line by line: it splits a line into words, finds the innermost open
 * quest, object, action and case, and adds to them or stops with the line number. The byte writer
 * then walks the tree depth first, putting a count before each list and appending to one output
 * string through put32 and Writer. Both halves check name and argument lengths, because a tree can
 * also be built without the parser. Both return false with a message in error when they refuse
 * something.
 */
#include "quest/QuestWriter.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "WriterNames.h"

namespace quest_tools {

namespace {

// Splits a line into words; quoted words keep their blanks.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        // A quote opens a quoted word only at the start of a word; inside a bare word it is an
        // ordinary character. Text right after the closing quote starts a new word, so "a"b gives
        // the two words a and b.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character as it stands, which lets a quoted word hold
                // a quote or a backslash. As the last character of the line it is kept, and the
                // word then fails as unclosed.
                if (c == '\\' && i < line.size()) {
                    word += line[i++];
                    continue;
                }
                word += c;
            }
            // The comma expression sets the message and yields false, so one statement does both.
            if (!closed) return error = "unclosed quote", false;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        }
        // An empty pair of quotes arrives here as an empty word and is kept, so a command can
        // leave out its first argument and still give the second.
        words.push_back(word);
    }
    return true;
}

// words[0] is the statement itself, so two to five words mean a name and up to three arguments.
// Arguments left out become empty strings and compile to the same bytes as a written "".
bool commandOf(const std::vector<std::string>& words, Command& out, std::string& error) {
    if (words.size() < 2 || words.size() > 5) return error = "a command takes a name and up to three arguments", false;
    out = Command{words[1], words.size() > 2 ? words[2] : "", words.size() > 3 ? words[3] : "",
                  words.size() > 4 ? words[4] : ""};
    return true;
}

// Stores the value low byte first whatever the host's byte order: 258 becomes 02 01 00 00. The
// unsigned copy keeps the shifts free of sign bits.
void put32(std::string& out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends records to a string owned by the caller and reports through the caller's error string,
// so both must outlive it. A method that returns false may leave a half-written record behind.
class Writer {
public:
    Writer(std::string& out, std::string& error) : out_(out), error_(error) {}

    // One length byte, then the text without a terminator: "use" becomes 03 and three letters. The
    // limits passed in, 63 and 127, fit that byte; a limit above 255 would break the format.
    bool name(const std::string& text, std::size_t limit, const char* what) {
        if (text.size() > limit) return fail(std::string(what) + " [" + text + "] is longer than " + std::to_string(limit));
        out_ += static_cast<char>(text.size());
        out_ += text;
        return true;
    }
    // Arguments have a two-byte length, low byte first, so 300 bytes are announced as 2C 01. The
    // check keeps the length from wrapping.
    bool argument(const std::string& text) {
        if (text.size() > 0xFFFF) return fail("an argument is longer than 65535 bytes");
        out_ += static_cast<char>(text.size() & 0xFF);
        out_ += static_cast<char>(text.size() >> 8);
        out_ += text;
        return true;
    }
    bool command(const Command& c) {
        return name(c.name, 63, "command") && argument(c.arg1) && argument(c.arg2) && argument(c.arg3);
    }
    // Serves the commands of events and cases and also the conditions of a rule, which share the
    // same record.
    bool commands(const std::vector<Command>& list) {
        put32(out_, static_cast<std::int32_t>(list.size()));
        for (const Command& c : list)
            if (!command(c)) return false;
        return true;
    }
    bool object(const Object& o, bool sortNames) {
        // The object is const, so its names are sorted in a copy. Actions are sorted as pointers,
        // which avoids copying their cases.
        std::vector<std::string> names = o.names;
        std::vector<const Action*> actions;
        for (const Action& a : o.actions) actions.push_back(&a);
        if (sortNames) {
            std::sort(names.begin(), names.end());
            // Stable, so actions of equal name in a hand-built tree keep their given order. The
            // string comparison goes by unsigned bytes.
            std::stable_sort(actions.begin(), actions.end(),
                             [](const Action* a, const Action* b) { return a->name < b->name; });
        }
        put32(out_, static_cast<std::int32_t>(names.size()));
        for (const std::string& n : names) {
            if (n.size() > 127) return fail("object name [" + n + "] is longer than 127");
            // Object names have no length byte. They fill a fixed 128-byte field padded with
            // zeros, and the limit of 127 leaves at least one zero at the end.
            std::string field(128, '\0');
            field.replace(0, n.size(), n);
            out_ += field;
        }
        put32(out_, static_cast<std::int32_t>(actions.size()));
        for (const Action* a : actions) {
            if (!name(a->name, 63, "action")) return false;
            put32(out_, static_cast<std::int32_t>(a->cases.size()));
            for (const Case& c : a->cases) {
                if (!name(c.name, 63, "case")) return false;
                put32(out_, static_cast<std::int32_t>(c.rules.size()));
                // The rules come before the case's own commands, each rule as a counted list of
                // its conditions.
                for (const auto& rule : c.rules)
                    if (!commands(rule)) return false;
                if (!commands(c.commands)) return false;
            }
        }
        return true;
    }

private:
    bool fail(const std::string& message) {
        error_ = message;
        return false;
    }
    std::string& out_;
    std::string& error_;
};

}  // namespace

bool parseQuestText(const std::string& text, std::vector<Quest>& quests, std::string& error) {
    quests.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Where "do" goes: the last event or the last case.
    std::vector<Command>* commands = nullptr;
    // Reads number when it is called, so the message names the line being parsed.
    auto fail = [&](const std::string& message) {
        error = "line " + std::to_string(number) + ": " + message;
        return false;
    };
    // The limits of the stored names and arguments, said at their line.
    const auto lengthProblem = [](const std::string& text, std::size_t limit, const char* what) {
        return text.size() > limit
                   ? std::string(what) + " [" + text + "] is longer than " + std::to_string(limit) + " bytes"
                   : std::string();
    };
    // Returns an empty string when the command fits. The limits match those in Writer, but here
    // the message can name the line.
    const auto commandProblem = [&](const Command& c) {
        for (const std::string* argument : {&c.arg1, &c.arg2, &c.arg3})
            if (argument->size() > 0xFFFF) return std::string("an argument is longer than 65535 bytes");
        return lengthProblem(c.name, 63, "command");
    };
    std::vector<std::string> words;
    while (std::getline(lines, line)) {
        ++number;
        std::string problem;
        if (!splitWords(line, words, problem)) return fail(problem);
        if (words.empty() || words[0][0] == '#') continue;
        // Names are found and shown as UTF-8.
        if (std::string bad = writer_names::utf8Problem(line); !bad.empty()) return fail(bad);
        const std::string& word = words[0];
        // These pointers are looked up afresh for each line, because a push_back can move the
        // elements they point to. Each is null when its parent is null or has no entry yet. An
        // event does not close the last object, so a later rule or if still reaches its last case.
        Quest* quest = quests.empty() ? nullptr : &quests.back();
        Object* object = quest && !quest->objects.empty() ? &quest->objects.back() : nullptr;
        Action* action = object && !object->actions.empty() ? &object->actions.back() : nullptr;
        Case* current = action && !action->cases.empty() ? &action->cases.back() : nullptr;
        if (word == "quest") {
            if (words.size() != 2) return fail("quest takes one name");
            // The game keeps the first of two quests of one name.
            for (const Quest& earlier : quests)
                if (earlier.name == words[1]) return fail("a second quest named [" + words[1] + "]");
            if (problem = lengthProblem(words[1], 127, "quest"); !problem.empty()) return fail(problem);
            quests.push_back(Quest{words[1], {}, {}});
            // Unlike the pointers above, commands lives on from line to line. Each statement that
            // grows a list holding its target must reset or repoint it, or it would dangle.
            commands = nullptr;
        } else if (word == "event") {
            if (!quest || words.size() != 2) return fail("event takes one name, inside a quest");
            // The game runs the first event of a name only.
            for (const Event& earlier : quest->events)
                if (earlier.name == words[1])
                    return fail("a second event named [" + words[1] + "] in quest [" + quest->name + "]");
            if (problem = lengthProblem(words[1], 63, "event"); !problem.empty()) return fail(problem);
            quest->events.push_back(Event{words[1], {}});
            commands = &quest->events.back().commands;
        } else if (word == "object") {
            if (!quest || words.size() < 2) return fail("object takes names, inside a quest");
            // The game finds an object by each of its names: the first
            // object of a name is the only one it reaches.
            for (std::size_t i = 1; i < words.size(); ++i) {
                // Looks for the name among the earlier words of this line: for "object a b a" the
                // third name is compared with a and b and is refused. The loop below covers the
                // earlier objects of this quest, so another quest may reuse the name.
                bool taken = std::find(words.begin() + 1, words.begin() + std::ptrdiff_t(i), words[i]) !=
                             words.begin() + std::ptrdiff_t(i);
                for (const Object& earlier : quest->objects)
                    taken =
                        taken || std::find(earlier.names.begin(), earlier.names.end(), words[i]) != earlier.names.end();
                if (taken) return fail("a second object named [" + words[i] + "] in quest [" + quest->name + "]");
                if (problem = lengthProblem(words[i], 127, "object name"); !problem.empty()) return fail(problem);
            }
            quest->objects.push_back(Object{{words.begin() + 1, words.end()}, {}});
            commands = nullptr;
        } else if (word == "action") {
            if (!object || words.size() != 2) return fail("action takes one name, inside an object");
            if (problem = lengthProblem(words[1], 63, "action"); !problem.empty()) return fail(problem);
            // The game finds an object's action by its name: it keeps one.
            for (const Action& earlier : object->actions)
                if (earlier.name == words[1])
                    return fail("a second action named [" + words[1] + "] in object [" + object->names.front() + "]");
            object->actions.push_back(Action{words[1], {}});
            commands = nullptr;
        } else if (word == "case") {
            if (!action || words.size() != 2) return fail("case takes one name, inside an action");
            if (problem = lengthProblem(words[1], 63, "case"); !problem.empty()) return fail(problem);
            for (const Case& earlier : action->cases)
                if (earlier.name == words[1])
                    return fail("a second case named [" + words[1] + "] in action [" + action->name + "]");
            action->cases.push_back(Case{words[1], {}, {}});
            commands = &action->cases.back().commands;
        } else if (word == "rule") {
            if (!current || words.size() != 1) return fail("rule takes nothing, inside a case");
            // Opens an empty rule, and the if lines that follow fill it.
            current->rules.emplace_back();
        } else if (word == "if") {
            if (!current || current->rules.empty()) return fail("if belongs to a rule");
            Command c;
            if (!commandOf(words, c, problem)) return fail(problem);
            if (problem = commandProblem(c); !problem.empty()) return fail(problem);
            current->rules.back().push_back(c);
        } else if (word == "do") {
            if (!commands) return fail("do belongs to an event or a case");
            Command c;
            if (!commandOf(words, c, problem)) return fail(problem);
            if (problem = commandProblem(c); !problem.empty()) return fail(problem);
            commands->push_back(c);
        } else {
            return fail("unknown statement [" + word + "]");
        }
    }
    return true;
}

// Clears out first, then fills it as it goes, so the bytes are complete only when the result is
// true. Lengths are checked again here, but repeated names and UTF-8 are left to the parser.
bool writeQuestBytes(const std::vector<Quest>& quests, std::string& out, std::string& error, bool sortNames) {
    out.clear();
    Writer w(out, error);
    // put32 writes to the same string that w holds, so these counts and the records of w follow
    // one another in call order.
    put32(out, static_cast<std::int32_t>(quests.size()));
    for (const Quest& q : quests) {
        if (!w.name(q.name, 127, "quest")) return false;
        put32(out, static_cast<std::int32_t>(q.events.size()));
        for (const Event& e : q.events)
            if (!w.name(e.name, 63, "event") || !w.commands(e.commands)) return false;
        put32(out, static_cast<std::int32_t>(q.objects.size()));
        for (const Object& o : q.objects)
            if (!w.object(o, sortNames)) return false;
    }
    return true;
}

}  // namespace quest_tools
