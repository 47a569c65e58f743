// What a save writes, the load takes back: each field the writer writes and
// a reader bounds is held to the reader's limit at the save, and a save the
// load would refuse is not written, the slot keeping its previous save.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/SaveFileFixture.h"
#include "app/SaveGame.h"
#include "app/SaveSlot.h"
#include "control/PhysicsTestBackend.h"
#include "foundation/DataStream.h"
#include "input/InputVirtualButton.h"

using testing_support::readFile;
using testing_support::SaveFileFixture;

namespace {

const char kLoadIntro[] = "game:load('intro')";

}  // namespace

// Each field at the reader's limit is written and read back whole; one unit
// past it the writer refuses it (a negative result and a log line) rather
// than write what its reader would refuse.
TEST(SaveBounds, EachFieldTheReaderBoundsIsHeldToThatBoundByItsWriter) {
    SaveFileFixture s;
    SaveGame& game = *s.f.game;
    struct Field {
        const char* what;
        std::size_t limit;
        const char* refusal;
        // Writes the field of that length, reads it back and answers
        // whether it came back whole; written is the writer's result.
        std::function<bool(std::size_t length, std::int32_t& written)> roundTrip;
    };
    const Field fields[] = {
        {"the footer's display name (UTF-16 units)", kSaveNameMaximum,
         "Can't write save game footer: localized name of 512 UTF-16 units, at most 511",
         [](std::size_t length, std::int32_t& written) {
             // The image's magic and game time before the footer, as a file has them.
             MemoryStream file;
             writeU32(file, kSaveFileMagic);
             writeF64(file, 0.0);
             SaveHeader header;
             header.imageSize = 0;
             header.displayName.assign(length, u'n');
             written = SaveGame::writeFooter(file, header);
             SaveHeader back;
             return written > 0 && SaveGame::readFooter(file, back) && back.displayName == header.displayName;
         }},
        {"the save game block's texts (bytes)", 2047, "Can't write save game text of 2048 bytes: at most 2047",
         [&game](std::size_t length, std::int32_t& written) {
             const std::string scene(length, 's'), handler(length, 'f');
             const std::string keptScene = game.scene, keptHandler = game.onFinishProgress;
             game.scene = scene;
             game.onFinishProgress = handler;
             MemoryStream block;
             written = game.write(block);
             game.scene.clear();
             game.onFinishProgress.clear();
             block.setPosition(0);
             const bool back = written > 0 && game.read(block) == written && game.scene == scene &&
                               game.onFinishProgress == handler;
             game.scene = keptScene;
             game.onFinishProgress = keptHandler;
             return back;
         }},
        {"the input's event names (bytes)", kInputEventNameLimit, "Input event name of 2048 bytes is too long to save",
         [&s](std::size_t length, std::int32_t& written) {
             InputVirtualButton& buttons = s.input.virtualDevices.virtualButton;
             const std::string kept = buttons.eventNames[0];
             buttons.eventNames[0].assign(length, 'e');
             MemoryStream block;
             written = buttons.write(block);
             const std::string name = buttons.eventNames[0];
             buttons.eventNames[0].clear();
             block.setPosition(0);
             const bool back = written > 0 && buttons.read(block) == written && buttons.eventNames[0] == name;
             buttons.eventNames[0] = kept;
             return back;
         }},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.what);
        std::int32_t written = 0;
        EXPECT_TRUE(field.roundTrip(field.limit, written)) << written;
        EXPECT_FALSE(field.roundTrip(field.limit + 1, written));
        EXPECT_LT(written, 0);
        EXPECT_TRUE(s.f.logged(field.refusal)) << field.refusal;
    }
}

// game:save(slot, title) with a title the slot list's reader refuses (it
// holds at most 511 UTF-16 units), or game data the restore's check
// refuses, answers false with a line saying why, and the slot keeps the
// save it had: it lists and restores as before. A title at the limit saves.
TEST(SaveBounds, ASaveTheLoadWouldRefuseIsNotWrittenAndTheSlotKeepsItsSave) {
    struct SwitchedBackend : testing_support::TestBackend {
        bool simulates = true;
        bool open() override { return simulates; }
    } physics;
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted(kLoadIntro));
    ASSERT_TRUE(s.runPosted("globals:get('system.title').value = 'Harbour at dawn'\n"
                            "saved = game:save('slot1', globals:get('system.title'))"));
    ASSERT_EQ(s.text("saved"), "true");
    struct Case {
        const char* what;
        std::function<void()> prepare;  // called again after the save, gives back what it changed
        std::size_t titleLetters;
        const char* line;  // the refusal's line; null: written
    };
    std::string keptHandler(2048, 'p');
    std::string shown = "Harbour at dawn";  // the slot's title in the list
    const Case cases[] = {
        {"a title of 600 letters", nullptr, 600, "at most 511"},
        {"a title of 512 letters", nullptr, 512, "at most 511"},
        {"a progress handler past the block's text buffer", [&] { keptHandler.swap(s.f.game->onProgress); }, 20,
         "Can't write save game text of 2048 bytes"},
        // Game data the writer takes whole and the restore's check refuses:
        // the scene's physics world while the backend can make no simulation
        // (only one that can brings a physics scene back). Only the save's
        // read-back of the file it built finds it.
        {"a physics scene while the backend can make no simulation", [&] { physics.simulates = !physics.simulates; },
         20, "Can't save game [slot1]: the game data would not load back"},
        {"a title of 511 letters", nullptr, 511, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = readFile(s.userSave("slot1"));
        ASSERT_FALSE(before.empty());
        if (c.prepare) c.prepare();
        ASSERT_TRUE(s.runPosted("globals:get('system.title').value = string.rep('t', " +
                                std::to_string(c.titleLetters) +
                                ")\nsaved = game:save('slot1', globals:get('system.title'))"));
        if (c.prepare) c.prepare();
        const std::string after = readFile(s.userSave("slot1"));
        if (c.line) {
            EXPECT_EQ(s.text("saved"), "false");
            EXPECT_TRUE(s.f.logged(c.line)) << c.line;
            EXPECT_TRUE(after == before) << "the slot changed";
        } else {
            EXPECT_EQ(s.text("saved"), "true");
            EXPECT_TRUE(after != before) << "the slot was not written";
            shown.assign(c.titleLetters, 't');
        }
        // The Load page's road: the slot is listed under its title and
        // restores.
        ASSERT_TRUE(s.runPosted("game:dir_build()\n"
                                "listed = game:dir_count()\n"
                                "local v = globals:get('system.title')\n"
                                "game:dir_id(0, v)\n"
                                "title = v.value\n"
                                "game:restore('slot1')\n"
                                "restored = game:state()"));
        EXPECT_EQ(s.text("listed"), "1");
        EXPECT_EQ(s.text("title"), shown);
        EXPECT_EQ(s.text("restored"), "true");
    }
    EXPECT_FALSE(s.f.logged("Ignore broken save file"));
}
