// questwrite <text> <output.quest>: writes the quests of a text form (see
// QuestWriter.h) as a compiled quest file.
#include "TextWriterMain.h"
#include "quest/QuestWriter.h"

int main(int argc, char** argv) {
    return runTextWriter(argc, argv, "questwrite", "<text> <output.quest>",
                         [](const std::string& text, std::string& error) {
                             std::vector<quest_tools::Quest> quests;
                             std::string bytes;
                             if (!quest_tools::parseQuestText(text, quests, error) ||
                                 !quest_tools::writeQuestBytes(quests, bytes, error))
                                 return std::string();
                             return bytes;
                         });
}
