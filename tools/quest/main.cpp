// questwrite <text> <output.quest>: writes the quests of a text form (see
// QuestWriter.h) as a compiled quest file.
#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "game/QuestData.h"
#include "quest/QuestWriter.h"

namespace {

// Repeats in short the text form described in QuestWriter.h, so a change to the statements or
// limits there belongs here too.
const WriterHelp kHelp{"questwrite", "<text> <output.quest>",
                       "One statement a line (\"#\" first starts a comment):\n"
                       "  quest NAME                    a quest (at most 127 characters)\n"
                       "  event NAME                    an event of the last quest (one of a name)\n"
                       "  object NAME [NAME...]         an object of the last quest (one of a name)\n"
                       "                                and the game objects that share it\n"
                       "  action NAME                   an action of the last object (\"use=open\": mode)\n"
                       "  case NAME                     a case of the last action\n"
                       "  rule                          a new rule (an AND of conditions) of the last case\n"
                       "  if NAME [ARG1 [ARG2 [ARG3]]]  a condition of the last rule\n"
                       "  do NAME [ARG1 [ARG2 [ARG3]]]  a command of the last event or case\n"
                       "A word in double quotes may hold blanks; event, action, case and command\n"
                       "names hold at most 63 characters. Details: docs/data.md.\n"};

}  // namespace

int main(int argc, char** argv) {
    // Each failure returns an empty string with the reason in error. A good result is not empty:
    // even a text without quests gives the four bytes of a zero count.
    return runTextWriter(argc, argv, kHelp, [](const std::string& text, std::string& error) {
        std::vector<quest_tools::Quest> quests;
        std::string bytes;
        if (!quest_tools::parseQuestText(text, quests, error) || !quest_tools::writeQuestBytes(quests, bytes, error))
            return std::string();
        // The game's quest reader takes every quest.
        const auto readsBack = [&](const writer_output::File& file) {
            // The file is const and the stream gets a writable pointer, so it reads a local copy
            // that outlives it.
            std::string copy = file.bytes;
            MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
            std::vector<QuestRecord> read;
            // The reader has to stop exactly at the end and find as many quests as were parsed;
            // the contents of the quests are not compared.
            return readQuestList(in, read, "questwrite") == in.size() && read.size() == quests.size();
        };
        // The callback looks at the bytes alone, so the single entry can go without a name.
        return gameReadsBack({{"", bytes}}, readsBack, error) ? bytes : std::string();
    });
}
