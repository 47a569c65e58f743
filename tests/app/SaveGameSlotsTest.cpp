// Save slots and the rest of the script class "Game": the slot list from
// both save folders, its order and what it skips, the getters by index, the
// thumbnails, deleting, and the settings and tools variables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "app/SaveFileFixture.h"
#include "app/StoredScenes.h"
#include "foundation/IniFile.h"

using testing_support::SaveFileFixture;
using testing_support::writeFile;

namespace {

namespace fs = std::filesystem;

// Sets a file's modification time some seconds into the past.
void age(const std::string& path, int seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

}  // namespace

TEST(SaveGameSlots, TheListHoldsValidFilesOfBothFoldersOldestFirst) {
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    ASSERT_TRUE(s.runPosted("game:save('alpha')\ngame:save('beta')"));
    age(s.userSave("alpha"), 100);
    age(s.userSave("beta"), 200);
    // A broken file, a file no slot name leads to, a folder named like a
    // save, and the same slot (in capitals) in the data folder's save folder.
    ASSERT_TRUE(writeFile(s.userSaveFolder() + "/broken.jpg", std::string(500, 'x')));
    ASSERT_TRUE(writeFile(s.userSaveFolder() + "/.jpg", std::string(500, 'x')));
    fs::create_directories(s.userSaveFolder() + "/folder.jpg");
    fs::create_directories(s.dataSaveFolder());
    fs::copy_file(s.userSave("alpha"), s.dataSaveFolder() + "/ALPHA.JPG");
    fs::copy_file(s.userSave("alpha"), s.dataSaveFolder() + "/Gamma.jpg");
    age(s.dataSaveFolder() + "/Gamma.jpg", 50);

    ASSERT_TRUE(s.runPosted("built = game:dir_build()\n"
                            "count = game:dir_count()\n"
                            "names = ''\n"
                            "for i = 0, count - 1 do names = names .. game:dir_name(i) .. ' ' end\n"
                            "low = game:dir_name(-1)\n"
                            "high = game:dir_name(count)\n"
                            "unread = game:dir_unread()"));
    EXPECT_EQ(s.text("built"), "true");
    EXPECT_EQ(s.text("count"), "3");
    // The two files that could not be read are counted for the scripts to
    // tell; the folder and the duplicate are not.
    EXPECT_EQ(s.text("unread"), "2");
    EXPECT_EQ(s.text("names"), "beta alpha gamma ");
    EXPECT_EQ(s.text("low"), "INVALID INDEX");
    EXPECT_EQ(s.text("high"), "INVALID INDEX");
    EXPECT_TRUE(s.f.logged("Ignore broken save file ["));
    EXPECT_TRUE(s.f.logged("broken.jpg]"));
    EXPECT_TRUE(s.f.logged("Can't get save directory name: Invalid index in directory [0..3]"));
    // The duplicate comes from the user's folder.
    ASSERT_EQ(s.f.game->slots.size(), 3u);
    EXPECT_NE(s.f.game->slots[1].path.find(s.paths.get(PathUserSaveFolder)), std::string::npos);
    EXPECT_NE(s.f.game->slots[2].path.find(s.paths.get(PathDataSaveFolder)), std::string::npos);
}

// A save file left out of the list is named once, however often the list
// is read, and again once it has been written anew.
TEST(SaveGameSlots, AFileLeftOutIsNamedOnceUntilItChanges) {
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    const std::string broken = s.userSaveFolder() + "/broken.jpg";
    ASSERT_TRUE(writeFile(broken, std::string(500, 'x')));
    ASSERT_TRUE(writeFile(s.userSaveFolder() + "/.jpg", std::string(500, 'x')));
    const auto lines = [&](const std::string& start) {
        int n = 0;
        for (const LogRecord& record : s.f.lua.log().records()) n += record.text.rfind(start, 0) == 0;
        return n;
    };
    for (int read = 0; read < 3; ++read) {
        ASSERT_TRUE(s.runPosted("game:dir_build()\nunread = game:dir_unread()"));
        EXPECT_EQ(s.text("unread"), "2");
    }
    for (const char* line : {"Ignore broken save file [", "Ignore save file ["}) EXPECT_EQ(lines(line), 1) << line;
    // Written anew (an hour older), the broken file is named again.
    ASSERT_TRUE(writeFile(broken, std::string(600, 'y')));
    age(broken, 3600);
    ASSERT_TRUE(s.runPosted("game:dir_build()\ngame:dir_build()"));
    EXPECT_EQ(lines("Ignore broken save file ["), 2);
    EXPECT_EQ(lines("Ignore save file ["), 1);
}

// A save's title given as a script's text, through a plain text variable
// as the demo's menu gives it, keeps every letter: a script's own UTF-8
// text as well as a text in the scripts' code page.
TEST(SaveGameSlots, ATitleFromAScriptsTextKeepsItsLetters) {
    SaveFileFixture s("demo.scratch string -\ndemo.title wstring -\n");
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    const struct {
        const char* lua;  // the text as a Lua string
        std::u16string title;
    } cases[] = {
        {"café €", u"café €"},
        {"Harbour at dawn", u"Harbour at dawn"},
        // "Привет" in the scripts' code page.
        {"\\207\\240\\232\\226\\229\\242", u"Привет"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lua);
        ASSERT_TRUE(s.runPosted(std::string("local scratch = globals:get('demo.scratch')\n"
                                            "local title = globals:get('demo.title')\n"
                                            "scratch.value = '") +
                                k.lua +
                                "'\n"
                                "scratch:copy(title)\n"
                                "saved = game:save('titled', title)\n"
                                "game:dir_build()"));
        ASSERT_EQ(s.text("saved"), "true");
        ASSERT_EQ(s.f.game->slots.size(), 1u);
        EXPECT_TRUE(s.f.game->slots[0].header.displayName == k.title);
    }
}

// A title given as a script's own text titles the slot as a text variable
// would; any other value than a Variable or a text is refused with a line
// that says where, and nothing is written.
TEST(SaveGameSlots, ASaveTakesItsTitleAsATextOrRefusesIt) {
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    const struct {
        const char* title;      // the Lua expression given as the title
        std::u16string listed;  // the listed title; empty: refused
        const char* said;       // the refusal's line
    } cases[] = {
        {"'Harbour at dawn'", u"Harbour at dawn", nullptr},
        {"'café €'", u"café €", nullptr},
        {"12", u"", "Can't save game [titled]: its title is a number, not a Variable or a text"},
        {"true", u"", "Can't save game [titled]: its title is a boolean, not a Variable or a text"},
        {"{}", u"", "Can't save game [titled]: its title is a table, not a Variable or a text"},
        {"nil", u"", "Can't save game [titled]: its title is a nil, not a Variable or a text"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.title);
        std::filesystem::remove(s.userSave("titled"));
        ASSERT_TRUE(s.runPosted(std::string("saved = game:save('titled', ") + k.title + ")\ngame:dir_build()"));
        if (k.said) {
            EXPECT_EQ(s.text("saved"), "false");
            EXPECT_TRUE(s.f.logged(k.said)) << k.said;
            EXPECT_TRUE(s.f.game->slots.empty());
            continue;
        }
        ASSERT_EQ(s.text("saved"), "true");
        ASSERT_EQ(s.f.game->slots.size(), 1u);
        EXPECT_TRUE(s.f.game->slots[0].header.displayName == k.listed);
    }
}

TEST(SaveGameSlots, GettersSetVariablesAndCheckTheirArguments) {
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    ASSERT_TRUE(s.runPosted("globals:get('system.title').value = 'Harbour at dawn'\n"
                            "game:save('named', globals:get('system.title'))\n"
                            "game:save('plain')\n"
                            "game:dir_build()\n"
                            "local v = globals:get('system.title')\n"
                            "ids = ''\n"
                            "for i = 0, game:dir_count() - 1 do game:dir_id(i, v) ids = ids .. v.value .. '|' end\n"
                            "dated = game:dir_date(0, v)\n"
                            "date = v.value\n"
                            "timed = game:dir_time(0, v)\n"
                            "time = v.value\n"
                            "bad_id = game:dir_id(5, v)\n"
                            "no_var = game:dir_date(0, 'text')\n"
                            "bad_time = game:dir_time(-1, v)\n"
                            "game:dir_time(0, globals:get('system.volume'))"));
    const std::string ids = s.text("ids");
    EXPECT_NE(ids.find("Harbour at dawn|"), std::string::npos) << ids;
    EXPECT_NE(ids.find("plain|"), std::string::npos) << ids;
    EXPECT_EQ(s.text("dated"), "true");
    EXPECT_EQ(s.text("timed"), "true");
    EXPECT_NE(s.text("date").find(" 20"), std::string::npos);  // "<day> <d> <month> <year>"
    EXPECT_EQ(s.text("time").size(), 5u);                      // "hh:mm"
    EXPECT_EQ(s.global("system.title")->type(), ScriptVariable::TypeWString);
    EXPECT_EQ(s.text("bad_id"), "false");
    EXPECT_EQ(s.text("no_var"), "false");
    EXPECT_EQ(s.text("bad_time"), "false");
    EXPECT_TRUE(s.f.logged("Can't set save directory ID: Invalid index in directory [0..2]"));
    EXPECT_TRUE(s.f.logged("Can't get directory data: Variable NULL ptr"));
    EXPECT_TRUE(s.f.logged("Can't set save directory time: Invalid index in directory [0..2]"));
    // A value set for the script is saved with the game like its own changes.
    EXPECT_TRUE(s.global("system.volume")->changed());
}

TEST(SaveGameSlots, ASmallSaveIsListedAndRestored) {
    SaveFileFixture s;
    IniCategory& section = s.f.settings.getCategory("game");
    section.getVariable("screenshot_width").setString("4");
    section.getVariable("screenshot_height").setString("4");
    s.f.game->readSettings();
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    ASSERT_TRUE(s.runPosted("saved = game:save('tiny')\ngame:dir_build()\nlisted = game:dir_count()"));
    EXPECT_EQ(s.text("saved"), "true");
    ASSERT_LT(std::filesystem::file_size(s.userSave("tiny")), 1024u);
    EXPECT_EQ(s.text("listed"), "1");
    ASSERT_TRUE(s.runPosted("game:restore('tiny')\nrestored = game:state()"));
    EXPECT_EQ(s.text("restored"), "true");
}

TEST(SaveGameSlots, ThumbnailsLoadIntoTheFourTextures) {
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    ASSERT_TRUE(s.runPosted("game:save('slot1')\n"
                            "game:dir_build()\n"
                            "mapped = game:dir_map(0, 3)\n"
                            "bad_slot = game:dir_map(0, 4)\n"
                            "bad_index = game:dir_map(1, 0)"));
    EXPECT_EQ(s.text("mapped"), "true");
    ASSERT_NE(s.render.textures.findOrCreate("procsavescreenshot3", 6, true), nullptr);
    EXPECT_EQ(s.render.textures.findOrCreate("procsavescreenshot3", 6, true)->image().width, 320u);
    EXPECT_EQ(s.f.game->slots[0].header.image.pixels(), nullptr);  // freed after the upload
    EXPECT_EQ(s.text("bad_slot"), "false");
    EXPECT_TRUE(s.f.logged("Can't map save directory texture: Invalid slot index [0..3]"));
    EXPECT_EQ(s.text("bad_index"), "false");
    EXPECT_TRUE(s.f.logged("Can't map save directory texture: Invalid index in directory [0..1]"));

    // A file cut after the list was built cannot be shown.
    fs::resize_file(s.userSave("slot1"), 800);
    ASSERT_TRUE(s.runPosted("cut = game:dir_map(0, 0)"));
    EXPECT_EQ(s.text("cut"), "false");
    EXPECT_TRUE(s.f.logged("Can't read save file header ["));
}

TEST(SaveGameSlots, DeleteRemovesTheFileAndRebuildsTheList) {
    SaveFileFixture s;
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    ASSERT_TRUE(s.runPosted("game:save('slot1')\ngame:save('slot2')\n"
                            "missing = game:delete('nosuch')\n"
                            "deleted = game:delete('slot1')\n"
                            "count = game:dir_count()\n"
                            "first = game:dir_name(0)"));
    EXPECT_EQ(s.text("missing"), "false");
    EXPECT_TRUE(s.f.logged("Can't find save file ["));
    EXPECT_TRUE(s.f.logged("nosuch.jpg]"));
    EXPECT_EQ(s.text("deleted"), "true");
    EXPECT_FALSE(fs::exists(s.userSave("slot1")));
    EXPECT_EQ(s.text("count"), "1");
    EXPECT_EQ(s.text("first"), "slot2");
}

namespace {

// A Lua string literal of any bytes.
std::string luaString(const std::string& text) {
    std::string literal = "\"";
    for (const unsigned char c : text) {
        if (c < 32 || c > 126 || c == '"' || c == '\\')
            literal += "\\" + std::to_string(c / 100) + std::to_string(c / 10 % 10) + std::to_string(c % 10);
        else
            literal += static_cast<char>(c);
    }
    return literal + "\"";
}

std::string lowerCased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Each name a save takes is a file of its own: the slot list gives it back
// under that name (lower-cased), with the name as its display name, and a
// restore by either name brings back that save's game. A name that cannot
// be such a file is refused with its reason, and no slot changes.
TEST(SaveGameSlots, EveryNameTheSaveTakesIsASlotOfItsOwn) {
    SaveFileFixture s("test.mark string none\ntest.shown string none\n");
    ASSERT_TRUE(s.runPosted("game:load('intro')"));
    const std::string longest(123, 'n');
    const struct {
        std::string name;
        const char* refused;  // the reason logged, or null when it saves
    } cases[] = {
        {"Chapter 1.1", nullptr},
        {"Chapter 1.2", nullptr},
        {"v1.0.final", nullptr},
        {"end.", nullptr},
        {"a..b", nullptr},
        {"...", nullptr},
        {".hidden", nullptr},
        {".dockerenv", nullptr},  // files at the root of the file system
        {"swapfile", nullptr},
        {"two  spaces", nullptr},
        {" edges ", nullptr},
        {"\xD1\xEE\xF5\xF0\xE0\xED\xE5\xED\xE8\xE5 2", nullptr},  // in the narrow code page
        {"\xC3\x9C" "ber.alles", nullptr},                           // UTF-8 bytes
        {longest, nullptr},
        {longest + "4", "a save name is at most 123 bytes long"},
        {longest + ".1", "a save name is at most 123 bytes long"},  // once cut to the 123's slot
        {std::string(200, 'z'), "a save name is at most 123 bytes long"},
        {"say \"hi\"", "a save name holds no '\"'"},
    };
    std::map<std::string, std::string> markOfSlot;  // listed name -> the mark saved in it
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string mark = "mark " + std::to_string(i);
        ASSERT_TRUE(s.runPosted("globals:get('test.mark').value = '" + mark + "'\nsaved = game:save(" +
                                luaString(c.name) + ")"));
        if (c.refused) {
            EXPECT_EQ(s.text("saved"), "false");
            EXPECT_TRUE(s.f.logged("Can't save game [" + c.name + "]: " + c.refused));
        } else {
            EXPECT_EQ(s.text("saved"), "true");
            markOfSlot[lowerCased(c.name)] = mark;
        }
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(s.userSaveFolder())) files += entry.is_regular_file();
    EXPECT_EQ(files, markOfSlot.size());

    ASSERT_TRUE(s.runPosted("game:dir_build()\n"
                            "count = game:dir_count()\n"
                            "local shown = globals:get('test.shown')\n"
                            "listed = {}\n"
                            "for i = 0, count - 1 do\n"
                            "  game:dir_id(i, shown)\n"
                            "  listed[i + 1] = {name = game:dir_name(i), shown = shown.value}\n"
                            "end"));
    ASSERT_EQ(s.text("count"), std::to_string(markOfSlot.size()));
    std::map<std::string, std::string> shownOfSlot;
    for (std::size_t i = 1; i <= markOfSlot.size(); ++i) {
        const std::string entry = "listed[" + std::to_string(i) + "]";
        ASSERT_TRUE(s.f.lua.load("slot_name = " + entry + ".name\nslot_shown = " + entry + ".shown"));
        shownOfSlot[s.text("slot_name")] = s.text("slot_shown");
    }
    for (const auto& c : cases) {
        if (c.refused) continue;
        SCOPED_TRACE(c.name);
        const std::string slot = lowerCased(c.name);
        ASSERT_EQ(shownOfSlot.count(slot), 1u);
        EXPECT_EQ(shownOfSlot[slot], c.name);
        for (const std::string& asked : {c.name, slot}) {
            ASSERT_TRUE(s.runPosted("game:restore(" + luaString(asked) +
                                    ")\nrestored = game:state()\nmark = globals:get('test.mark').value"));
            EXPECT_EQ(s.text("restored"), "true") << asked;
            EXPECT_EQ(s.text("mark"), markOfSlot[slot]) << asked;
        }
    }
}

// A slot name with an extension ("quick.sav") named the file with that
// extension replaced ("quick.jpg") before slot names kept their dots: the
// restore reads that older file where the slot's own file is missing.
TEST(SaveGameSlots, ASlotNameWithAnExtensionReadsTheOlderFileWhereItsOwnIsMissing) {
    testing_support::FixturePackage package;
    package.files = testing_support::storedScene("harbour", [](std::string record) { return record; });
    testing_support::StoredScenes stored(package);
    ASSERT_TRUE(stored.built);
    SaveFileFixture s("test.mark string none\n");
    ASSERT_TRUE(s.runPosted("game:load('harbour')"));
    // The older file, as the earlier game wrote it for "quick.sav".
    ASSERT_TRUE(s.runPosted("globals:get('test.mark').value = 'older'\ngame:save('quick')"));
    const struct {
        const char* what;
        std::string before;  // run first
        const char* asked;
        const char* mark;  // null: nothing comes up
    } cases[] = {
        {"the own file is missing", "", "quick.sav", "older"},
        {"the own file is there",
         "globals:get('test.mark').value = 'newer'\ngame:save('quick.sav')", "quick.sav", "newer"},
        {"neither is there", "", "other.sav", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.before.empty()) {
            ASSERT_TRUE(s.runPosted(c.before));
        }
        ASSERT_TRUE(s.runPosted("globals:get('test.mark').value = 'running'\ngame:restore('" + std::string(c.asked) +
                                "')\nrestored = game:state()\nmark = globals:get('test.mark').value"));
        EXPECT_EQ(s.text("restored"), c.mark ? "true" : "false");
        EXPECT_EQ(s.text("mark"), c.mark ? c.mark : "running");
    }
    EXPECT_TRUE(s.f.logged("Load game [quick.sav]: no file ["));
    EXPECT_TRUE(s.f.logged("Fail to open save file ["));
}

// A name kept in setup.ini from a text variable keeps every letter, those
// the scripts' code page lacks too (UTF-8 behind the byte-order mark in the
// file), and comes back whole into a variable; a text from a script is kept
// as it is given and comes back from the scripts' code page.
TEST(GameScript, ATextVariableKeepsEveryLetterInTheSettings) {
    SaveFileFixture s("test.name wstring -\ntest.back wstring kept\n");
    const std::u16string name = u"Zo\u00EB \u00DF \u65E5\u672C";
    s.global("test.name")->setWString(name);
    ASSERT_TRUE(s.f.lua.load("written = game:set_ini_var('player_name', globals:get('test.name'))\n"
                             "plain = game:set_ini_var('nickname', '\\198ora')\n"
                             "missing = game:get_ini_var('nothing', 'none', globals:get('test.back'))"));
    EXPECT_EQ(s.text("written"), "true");
    EXPECT_EQ(s.text("plain"), "true");
    EXPECT_EQ(s.text("missing"), "none");
    EXPECT_EQ(s.global("test.back")->toWString(), u"kept");  // a key without a value leaves it
    const std::string file = testing_support::readFile(platform::hostPath(s.paths.get(PathSetupIni)));
    EXPECT_NE(file.find("Zo\xC3\xAB \xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos) << file;
    // The next start reads the file again.
    s.f.settings.clear();
    ASSERT_GT(readIniFile(s.f.settings, s.paths.get(PathSetupIni), false), 0);
    ASSERT_TRUE(s.f.lua.load("game:get_ini_var('player_name', '', globals:get('test.back'))\n"
                             "game:get_ini_var('nickname', '', globals:get('test.name'))"));
    EXPECT_EQ(s.global("test.back")->toWString(), name);
    EXPECT_EQ(s.global("test.name")->toWString(), u"\u0416ora");

    // A Variable whose every letter the code page has is kept in it, as any
    // setup.ini holds its texts.
    ASSERT_TRUE(s.f.lua.load("game:set_ini_var('player_name', globals:get('test.name'))"));
    EXPECT_NE(testing_support::readFile(platform::hostPath(s.paths.get(PathSetupIni))).find("player_name = \xC6ora\r\n"),
              std::string::npos);
    // One rule reads every stored value: the scripts' code page, and UTF-8
    // only behind the byte-order mark; a code-page text whose bytes happen
    // to be UTF-8 as well stays the code page's.
    const struct {
        const char* stored;
        std::u16string letters;
        const char* text;  // what get_ini_var answers
    } values[] = {
        {"\xD0\xB8", u"\u0420\u0451", "\xD0\xB8"},  // also the UTF-8 of U+0438
        {"\xC3\xA9t\xC3\xA9", u"\u0413\u00A9t\u0413\u00A9", "\xC3\xA9t\xC3\xA9"},
        {"\xEF\xBB\xBF\xD0\xB8", u"\u0438", "\xE8"},
        {"\xEF\xBB\xBF\xE6\x97\xA5", u"\u65E5", "?"},
        {"\xC6ora", u"\u0416ora", "\xC6ora"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.stored);
        s.f.settings.getCategory("script").getVariable("stored").setString(v.stored);
        ASSERT_TRUE(s.f.lua.load("text = game:get_ini_var('stored', '', globals:get('test.back'))"));
        EXPECT_EQ(s.global("test.back")->toWString(), v.letters);
        EXPECT_EQ(s.f.lua.global("text"), v.text);
    }
}

// A value that is no Variable, text or number is refused with the script's
// position; the key keeps its value in the settings and in setup.ini. A
// number is kept as its text.
TEST(GameScript, SetIniVarRefusesOtherValuesWithTheScriptsPosition) {
    SaveFileFixture s;
    ASSERT_TRUE(s.f.lua.load("game:set_ini_var('nickname', 'kept')"));
    const struct {
        const char* value;
        const char* answer;
        const char* kept;     // the key's value afterwards
        const char* refusal;  // null: no refusal logged
    } cases[] = {
        {"true", "false", "kept", "package\\test.lua:2: Can't set ini variable [nickname]: a boolean is not a Variable"},
        {"false", "false", "kept", "package\\test.lua:2: Can't set ini variable [nickname]: a boolean is not"},
        {"{ 'x' }", "false", "kept", "package\\test.lua:2: Can't set ini variable [nickname]: a table is not"},
        {"nil", "false", "kept", "package\\test.lua:2: Can't set ini variable [nickname]: a nil is not"},
        {"print", "false", "kept", "package\\test.lua:2: Can't set ini variable [nickname]: a function is not"},
        {"2.5", "true", "2.5", nullptr},
        {"'again'", "true", "again", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(s.f.lua.load(std::string("\nanswer = game:set_ini_var('nickname', ") + c.value + ")"));
        EXPECT_EQ(s.text("answer"), c.answer);
        if (c.refusal) {
            EXPECT_TRUE(s.f.logged(c.refusal));
        }
        std::string held;
        s.f.settings.getCategory("script").getVariable("nickname").getString(held, "");
        EXPECT_EQ(held, c.kept);
        const std::string file = testing_support::readFile(platform::hostPath(s.paths.get(PathSetupIni)));
        EXPECT_NE(file.find(std::string("nickname = ") + c.kept), std::string::npos) << file;
    }
}

// The setup file is written when what it would hold changes: a value set
// again, or the options applied as they stand, write nothing more. A write
// that failed, or a file gone since, is written again.
TEST(GameScript, TheSetupFileIsWrittenOnlyWhenItWouldChange) {
    SaveFileFixture s;
    const auto writes = [] {
        std::size_t n = 0;
        for (const LogRecord& record : gameCore.log->records())
            n += record.text.find("Write INI file to [") != std::string::npos;
        return n;
    };
    const std::string file = platform::hostPath(s.paths.get(PathSetupIni));
    ASSERT_TRUE(s.f.lua.load("answer = game:set_ini_var('nickname', 'kept')"));
    EXPECT_EQ(s.text("answer"), "true");
    const std::size_t first = writes();
    ASSERT_TRUE(s.f.lua.load("answer = game:set_ini_var('nickname', 'kept')"));
    EXPECT_EQ(s.text("answer"), "true");
    s.f.settings.savePending = true;  // as a setup's apply leaves it
    s.f.settings.sync();
    EXPECT_EQ(writes(), first);
    IniFile::beforeReplaceForTesting = [] { return false; };
    ASSERT_TRUE(s.f.lua.load("answer = game:set_ini_var('nickname', 'other')"));
    IniFile::beforeReplaceForTesting = nullptr;
    EXPECT_EQ(s.text("answer"), "false");
    ASSERT_TRUE(s.f.lua.load("answer = game:set_ini_var('nickname', 'other')"));
    EXPECT_EQ(s.text("answer"), "true");
    EXPECT_NE(testing_support::readFile(file).find("nickname = other"), std::string::npos);
    EXPECT_TRUE(gameCore.log->contains("setup.ini]: [script]"));  // the write names what it changes
    fs::remove(file);
    ASSERT_TRUE(s.f.lua.load("answer = game:set_ini_var('nickname', 'other')"));
    EXPECT_EQ(s.text("answer"), "true");
    EXPECT_NE(testing_support::readFile(file).find("nickname = other"), std::string::npos);
    EXPECT_TRUE(gameCore.log->contains("setup.ini]: a new file"));
}

TEST(GameScript, SettingsAndToolsVariables) {
    SaveFileFixture s;
    ASSERT_TRUE(s.f.lua.load("kind = game:classof()\n"
                             "static_kind = Game.classof()\n"
                             "name = game.name\n"
                             "quest = tostring(game:first_quest())\n"
                             "ini = game:get_ini_var('difficulty', 'normal')\n"
                             "missing = game:read_tools_var('export', 'folder', 'none')\n"
                             "written = game:write_tools_var('export', 'folder', 'out')\n"
                             "back = game:read_tools_var('export', 'folder', 'none')\n"
                             "other = game:read_tools_var('export', 'other', 'fallback')\n"
                             "refreshed = game:refresh(1)"));
    EXPECT_EQ(s.text("kind"), "Game");
    EXPECT_EQ(s.text("static_kind"), "Game");
    EXPECT_EQ(s.text("name"), "y3");
    EXPECT_EQ(s.text("quest"), "nil");
    EXPECT_EQ(s.text("ini"), "normal");
    EXPECT_NE(s.f.settings.findCategory("script")->findVariable("difficulty"), nullptr);
    EXPECT_EQ(s.text("missing"), "none");
    EXPECT_TRUE(s.f.logged("Can't read tools variable: [tools.ini] NOT exist"));
    EXPECT_EQ(s.text("written"), "true");
    EXPECT_EQ(s.text("back"), "out");
    EXPECT_EQ(s.text("other"), "fallback");
    EXPECT_EQ(s.text("refreshed"), "true");

    IniCategory& section = s.f.settings.getCategory("game");
    section.getVariable("start_quest").setString("q_first");
    section.getVariable("screenshot_width").setString("64px");
    section.getVariable("screenshot_height").setString("wide");
    s.f.game->readSettings();
    ASSERT_TRUE(s.f.lua.load("quest = game:first_quest()\nshot = game:buildScreenShot()"));
    EXPECT_EQ(s.text("quest"), "q_first");
    EXPECT_EQ(s.f.game->screenshotWidth, 64);
    EXPECT_EQ(s.f.game->screenshotHeight, 0);
    // A screenshot of no height cannot be made.
    EXPECT_EQ(s.text("shot"), "false");
}
