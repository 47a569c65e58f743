// The still frames' text input box: driven from Lua through "unicode_edit",
// fed keys through the input core (a scripted keyboard and mouse) and typed
// characters through the main window, showing its text in an item and in a
// variable of the globals tree.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/ThisMainWindow.h"
#include "input/InputFixture.h"
#include "platform/Window.h"
#include "platform/dinput8/SdlInput.h"
#include "render/RenderCore.h"
#include "render/TextureTestSupport.h"
#include "resources/ResourceTestSupport.h"
#include "script/ScriptTestFixture.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "script/lua/VariableScript.h"
#include "ui/FontTestSupport.h"
#include "ui/StillFrameData.h"
#include "ui/TextLayout.h"
#include "ui/lua/UiScripts.h"
#include "variables/VariableWriter.h"

namespace {

namespace di = platform::dinput8;

constexpr ScriptClassRegistration kClasses[] = {{"StillFrame, Image", registerStillFrameClass},
                                                {"UnicodeEdit", registerUnicodeEditClass},
                                                {"Variable", registerVariableClass}};

// A name field and a label, the player's name in the globals, and a finish
// handler that counts its runs.
const char* const kScreen =
    "field = stillframe:create('name_field')\n"
    "field.width = 600\n"
    "label = stillframe:create('label')\n"
    "player = globals:get('player.name')\n"
    "other = globals:get('player.other')\n"
    "finished = 0\n"
    "function done() finished = finished + 1 end\n"
    "unicode_edit.onFinish = 'done'\n";

class UnicodeInputBoxTest : public texture_test::TextureTest {
protected:
    // The devices: a scripted keyboard and mouse, or the backend given.
    explicit UnicodeInputBoxTest(std::shared_ptr<di::Backend> backend = nullptr) : input(std::move(backend)) {}

    void SetUp() override {
        TextureTest::SetUp();
        ASSERT_TRUE(packages.built());
        if (di::environment().backend == input.scripted) {
            keyboard = input.scripted->addDevice(di::DI8DEVTYPE_KEYBOARD, "Keyboard");
            mouse = input.scripted->addDevice(di::DI8DEVTYPE_MOUSE, "Mouse");
        }
        ASSERT_TRUE(input.input.Initialize());
        input.frame();  // the devices are acquired
        ScriptVariable root("root", ScriptVariable::TypeArray);
        std::string error;
        ASSERT_TRUE(variable_tools::parseVariableText("player.name wstring Ann\nplayer.other wstring Bob\n", root,
                                                      error))
            << error;
        MemoryStream file;
        ASSERT_GT(variable_tools::writeVariableTree(root, file), 0);
        file.setPosition(0);
        ASSERT_GT(variables.globals().readSingleFile(file, "globals", 0), 0);
        script = std::make_unique<testing_support::ScriptFixture>(kClasses, std::size(kClasses));
        // "stillframe" is the render core's, as in the game.
        setStillFrameDataProvider([]() -> StillFrameData* {
            return gameCore.render ? &gameCore.render->stillFrames().data : nullptr;
        });
        ASSERT_TRUE(lua(kScreen));
        // The screen's script gives the field its text size.
        render_->stillFrames().data.find("name_field")->text.size = 1.0f;
    }
    void TearDown() override {
        setStillFrameDataProvider(nullptr);
        script.reset();
        TextureTest::TearDown();
    }

    bool lua(const std::string& chunk) { return script->load(chunk); }
    std::string global(const char* name) { return script->global(name); }
    bool logged(const std::string& text) { return script->logged(text); }
    UnicodeInputBox& box() { return render_->stillFrames().inputBox; }
    ScriptVariable& name() { return *variables.globals().root()->resolvePath("player.name"); }
    // The player's name as scripts read it.
    std::string value(const char* variable = "player") {
        EXPECT_TRUE(lua(std::string("seen = ") + variable + ".value"));
        return global("seen");
    }
    // Runs the queued script events; the finish handler's runs so far.
    int finished() {
        script->context().processEvents();
        return int(script->number("finished"));
    }

    // One frame of the input core: a device hands on at each frame the
    // event it read at the one before.
    void frame() {
        input.frameAt(clock += 0.05);
    }
    void down(int device, di::DWORD offset) {
        input.scripted->press(device, offset);
        frame();
    }
    void up(int device, di::DWORD offset) {
        input.scripted->release(device, offset);
        frame();
    }
    void key(di::DWORD offset) {
        down(keyboard, offset);
        up(keyboard, offset);
    }
    // Typed characters reach the box through the window procedure.
    void type(const std::u16string& text) {
        for (char16_t c : text) {
            platform::WindowMessage message;
            message.kind = platform::WindowMessageKind::Character;
            message.character = c;
            window.handleMessage(message);
        }
    }
    const InputVirtualButtonValue& action(const char* action) { return input.action(action); }

    resource_tests::ScopedPackages packages{
        {resource_tests::storedFile(".font4", "console", font_test::fontBytes({.cyrillic = true}))}};
    testing_support::InputFixture input;
    VariablesCore variables;
    testing_support::ScopedCoreMember<VariablesCore> installed{gameCore.variables, &variables};
    std::unique_ptr<testing_support::ScriptFixture> script;
    ThisMainWindow window;
    int keyboard = -1, mouse = -1;
    double clock = 1.0;
};

// Each case edits "Ann", works the keys and characters, shows the variable
// while editing, then ends with Return or Esc.
TEST_F(UnicodeInputBoxTest, TheVariableShowsTheCaretWhileEditingThenTheTextKeptOrRestored) {
    enum Kind { Key, Chars };
    struct Input {
        Kind kind;
        di::DWORD offset;
        const char16_t* text;
    };
    const auto k = [](di::DWORD offset) { return Input{Key, offset, nullptr}; };
    const auto c = [](const char16_t* text) { return Input{Chars, 0, text}; };
    struct Case {
        const char* what;
        bool startEmpty;
        std::vector<Input> inputs;
        const char* editing;
        di::DWORD end;
        const char* after;
    };
    const Case cases[] = {
        {"typed at the end, applied", false, {c(u"ie")}, "Annie|", di::DIK_RETURN, "Annie"},
        {"home, a capital, right, delete", false,
         {k(di::DIK_HOME), c(u"J"), k(di::DIK_RIGHT), k(di::DIK_DELETE)}, "JA|n", di::DIK_RETURN, "JAn"},
        {"backspace at the start takes nothing, at the end one", false,
         {k(di::DIK_HOME), k(di::DIK_BACK), k(di::DIK_END), k(di::DIK_BACK)}, "An|", di::DIK_RETURN, "An"},
        {"the arrows stop at both ends; delete at the end takes nothing", false,
         {k(di::DIK_LEFT), k(di::DIK_LEFT), k(di::DIK_LEFT), k(di::DIK_LEFT), c(u"<"), k(di::DIK_RIGHT),
          k(di::DIK_RIGHT), k(di::DIK_RIGHT), k(di::DIK_RIGHT), k(di::DIK_DELETE), c(u">")},
         "<Ann>|", di::DIK_RETURN, "<Ann>"},
        {"edited, then cancelled", false, {k(di::DIK_BACK), c(u"a")}, "Ana|", di::DIK_ESCAPE, "Ann"},
        {"started empty, then cancelled: the text from before", true, {c(u"Zoe")}, "Zoe|", di::DIK_ESCAPE, "Ann"},
        {"started empty, Return alone: an empty text", true, {}, "|", di::DIK_RETURN, ""},
    };
    int runs = 0;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        name().setWString(u"Ann");
        ASSERT_TRUE(lua(std::string("ok = tostring(unicode_edit:edit(field, player, ") +
                        (cs.startEmpty ? "true" : "false") + "))"));
        EXPECT_EQ(global("ok"), "true");
        EXPECT_EQ(value(), cs.startEmpty ? "|" : "Ann|");
        for (const Input& in : cs.inputs) {
            if (in.kind == Key) key(in.offset);
            else type(in.text);
        }
        EXPECT_EQ(value(), cs.editing);
        // The item shows the same text, caret and all, in the box's font.
        StillFrameScriptDataItem* field = render_->stillFrames().data.find("name_field");
        EXPECT_EQ(field->textGlyphs, std::int32_t(std::strlen(cs.editing)));
        EXPECT_STREQ(field->image.source.link.baseName(), "console");
        key(cs.end);
        EXPECT_EQ(value(), cs.after);
        EXPECT_EQ(name().type(), ScriptVariable::TypeWString);
        EXPECT_FALSE(box().enabled);
        EXPECT_EQ(finished(), ++runs);
    }
    EXPECT_TRUE(logged("UnicodeInputBox: Add script event done();"));
    EXPECT_TRUE(logged("Unicode Edit finished"));
    EXPECT_TRUE(logged("Unicode Edit canceled"));
    // A box the player emptied shows no text: no script showed an empty one.
    EXPECT_EQ(render_->stillFrames().data.find("name_field")->textGlyphs, 0);
    EXPECT_FALSE(logged("Try to show EMPTY string"));
    // Esc on an idle box restores nothing and queues nothing.
    ASSERT_TRUE(lua("player.value = 'Applied' unicode_edit:cancel()"));
    EXPECT_EQ(value(), "Applied");
    EXPECT_EQ(finished(), runs);
}

TEST_F(UnicodeInputBoxTest, ASecondEditKeepsTheFirstAndBadArgumentsAreRefused) {
    ASSERT_TRUE(lua("first = tostring(unicode_edit:edit(field, player, false))\n"
                    "second = tostring(unicode_edit:edit(label, other, true))\n"));
    EXPECT_EQ(global("first"), "true");
    EXPECT_EQ(global("second"), "true");
    type(u"e");
    EXPECT_EQ(value(), "Anne|");
    EXPECT_EQ(value("other"), "Bob");
    EXPECT_STREQ(box().targetName(), "name_field");
    key(di::DIK_RETURN);
    ASSERT_TRUE(lua("noVariable = tostring(unicode_edit:edit(field, nil, false))\n"
                    "noItem = tostring(unicode_edit:edit(nil, other, false))\n"
                    "notAnItem = tostring(unicode_edit:edit(player, other, false))\n"));
    EXPECT_EQ(global("noVariable"), "false");
    EXPECT_EQ(global("noItem"), "false");
    EXPECT_EQ(global("notAnItem"), "false");
    EXPECT_TRUE(logged("Unicode Input box receive a NULL ptr to destination variable."));
    EXPECT_TRUE(logged("Unicode Input box receive a NULL ptr to stillframe."));
    EXPECT_FALSE(box().enabled);
    EXPECT_EQ(value("other"), "Bob");
    // The properties as scripts see them; max_length -1 became 1023 at the
    // first refresh.
    ASSERT_TRUE(lua("props = unicode_edit:classof() .. ' ' .. unicode_edit.onFinish .. ' ' .. unicode_edit.font .. "
                    "' ' .. unicode_edit.max_length .. ' ' .. tostring(unicode_edit.enabled)"));
    EXPECT_EQ(global("props"), "UnicodeEdit done console 1023 false");
    // Without the render core there is no box: cancel says so, the rest
    // raise a script error.
    testing_support::ScopedCoreMember<RenderCore> noRender{gameCore.render, nullptr};
    ASSERT_TRUE(lua("unicode_edit:cancel() applied = tostring(pcall(function() unicode_edit:apply() end))"));
    EXPECT_TRUE(logged("Can't cancelEdit: initialize input box first"));
    EXPECT_EQ(global("applied"), "false");
}

// The box holds its variable weakly: one destroyed while editing is no
// longer written, and apply ends the edit without it.
TEST_F(UnicodeInputBoxTest, AVariableDestroyedWhileEditingIsNotWritten) {
    ASSERT_TRUE(lua("unicode_edit:edit(field, other, false)"));
    variables.globals().root()->resolvePath("player")->resizeChildren(1);  // "other" goes
    type(u"by");
    EXPECT_TRUE(logged("Stillframe [name_field] can't be set by NULL text ptr"));
    key(di::DIK_RETURN);
    EXPECT_TRUE(logged("Unicode Input Box pointed to NULL variable"));
    EXPECT_FALSE(box().enabled);
    EXPECT_EQ(finished(), 1);
    EXPECT_EQ(value(), "Ann");
}

TEST_F(UnicodeInputBoxTest, MaxLengthStopsTypingAndAFullTextTakesNoMore) {
    ASSERT_TRUE(lua("unicode_edit.max_length = 10 unicode_edit:edit(field, player, true)"));
    type(u"123456789012");
    EXPECT_EQ(value(), "123456789|");
    // A full text refuses characters wherever the caret stands: its last
    // character is not pushed out.
    key(di::DIK_ESCAPE);
    name().setWString(u"abcdefghij");
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, false)"));
    EXPECT_EQ(value(), "abcdefghij|");
    key(di::DIK_HOME);
    type(u"X");
    EXPECT_EQ(value(), "|abcdefghij");
    key(di::DIK_DELETE);
    type(u"X");
    EXPECT_EQ(value(), "X|bcdefghij");
    // A smaller limit set while editing cuts the text at the next refresh.
    ASSERT_TRUE(lua("unicode_edit.max_length = 4"));
    key(di::DIK_END);
    EXPECT_EQ(value(), "Xbcd|");
    ASSERT_TRUE(lua("unicode_edit.max_length = -5"));
    type(u"e");
    EXPECT_EQ(value(), "Xbcde|");
    key(di::DIK_RETURN);
    EXPECT_EQ(value(), "Xbcde");
}

// A text wider than its field keeps to one line while it is typed: the
// field shows the part round the caret, the variable the whole text. Once
// the edit ends the field lays the whole text out again.
TEST_F(UnicodeInputBoxTest, ATextWiderThanItsFieldShowsThePartRoundTheCaretOnOneLine) {
    StillFrameScriptDataItem* field = render_->stillFrames().data.find("name_field");
    field->text.size = 40.0f;
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, true)"));
    ASSERT_EQ(field->textGlyphs, 1);
    const TextQuad caret = field->text.quads.front();
    const float oneLine = field->height;
    const auto isCaret = [&](const TextQuad& quad) {
        return std::equal(std::begin(quad.texCoords), std::end(quad.texCoords), std::begin(caret.texCoords));
    };
    type(std::u16string(60, u'x') + u" " + std::u16string(20, u'y'));
    EXPECT_EQ(value(), std::string(60, 'x') + " " + std::string(20, 'y') + "|");
    EXPECT_GT(field->textGlyphs, 1);
    EXPECT_LT(field->textGlyphs, 60);
    EXPECT_FLOAT_EQ(field->height, oneLine);
    EXPECT_TRUE(isCaret(field->text.quads.back()));
    EXPECT_FALSE(isCaret(field->text.quads.front()));
    // At the start the caret comes first, the text after it cut at the
    // field's end.
    key(di::DIK_HOME);
    EXPECT_LT(field->textGlyphs, 60);
    EXPECT_FLOAT_EQ(field->height, oneLine);
    EXPECT_TRUE(isCaret(field->text.quads.front()));
    key(di::DIK_RETURN);
    EXPECT_EQ(field->textGlyphs, 80);  // the space draws nothing
    EXPECT_GT(field->height, oneLine);
}

// A long paste shows the widest part round the caret that fits the field:
// the letters before the caret when it ends the text or stands inside it,
// those after it when it starts the text.
TEST_F(UnicodeInputBoxTest, ALongTextShowsTheWidestPartRoundTheCaretThatFits) {
    StillFrameScriptDataItem* field = render_->stillFrames().data.find("name_field");
    field->text.size = 4.0f;
    ASSERT_TRUE(lua("player.value = string.rep('x', 1000) unicode_edit:edit(field, player, false)"));
    // The most letters beside the caret that fit, as the field lays them out.
    const auto most = [&](bool caretFirst) {
        std::size_t letters = 0;
        for (;; ++letters) {
            const std::u16string x(letters + 1, u'x');
            const std::u16string piece = caretFirst ? u"|" + x : x + u"|";
            TextRecord alone = field->text.record;
            alone.wrapWidth = 0;
            std::vector<TextQuad> quads;
            float height = 0.0f;
            if (!TextLayout::layoutWide(alone, quads, piece.c_str(), height) ||
                alone.textWidth > float(field->text.record.wrapWidth))
                return letters;
        }
    };
    const std::size_t before = most(false), after = most(true);
    ASSERT_GT(before, 5u);
    ASSERT_LT(before, 100u);
    const TextQuad caret = field->text.quads.back();
    EXPECT_EQ(field->textGlyphs, std::int32_t(before + 1));
    key(di::DIK_HOME);
    EXPECT_EQ(field->textGlyphs, std::int32_t(after + 1));
    EXPECT_TRUE(std::equal(std::begin(caret.texCoords), std::end(caret.texCoords),
                           std::begin(field->text.quads.front().texCoords)));
    for (int i = 0; i < 500; ++i) key(di::DIK_RIGHT);
    EXPECT_EQ(field->textGlyphs, std::int32_t(before + 1));
    EXPECT_EQ(name().toWString(), std::u16string(500, u'x') + u"|" + std::u16string(500, u'x'));
}

TEST_F(UnicodeInputBoxTest, ValidationKeepsEditingUntilTheScriptAcceptsTheText) {
    ASSERT_TRUE(lua("function check(text) checked = text return text ~= 'bad' end\n"
                    "function broken(text) error('no') end\n"
                    "unicode_edit.onValidateText = 'check'\n"
                    "unicode_edit:edit(field, player, true)\n"));
    type(u"bad");
    key(di::DIK_RETURN);
    EXPECT_EQ(global("checked"), "bad");
    EXPECT_TRUE(logged("Script validation failed for current Unicode Edit text value"));
    EXPECT_TRUE(box().enabled);
    EXPECT_EQ(value(), "bad|");
    EXPECT_EQ(finished(), 0);
    // A function that fails, or none at all, does not accept either.
    for (const char* function : {"broken", "missing"}) {
        ASSERT_TRUE(lua(std::string("unicode_edit.onValidateText = '") + function + "' unicode_edit:apply()"));
        EXPECT_TRUE(box().enabled) << function;
    }
    ASSERT_TRUE(lua("unicode_edit.onValidateText = 'check'"));
    key(di::DIK_BACK);
    key(di::DIK_BACK);
    type(u"ee");
    key(di::DIK_RETURN);
    EXPECT_EQ(global("checked"), "bee");
    EXPECT_FALSE(box().enabled);
    EXPECT_EQ(value(), "bee");
    EXPECT_EQ(finished(), 1);
}

// The item deleted under the box: apply keeps editing (the script ends it);
// Esc ends it all the same and gives the keyboard back.
TEST_F(UnicodeInputBoxTest, WithItsItemDeletedApplyKeepsEditingAndEscEndsIt) {
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, false) stillframe:delete(field)"));
    type(u"a");
    EXPECT_EQ(value(), "Anna|");
    EXPECT_TRUE(logged("Unicode Input Box pointed to deleted sf [name_field]. Exit from input box before releasing"));
    ASSERT_TRUE(lua("unicode_edit:edit(label, player, false) unicode_edit:apply()"));
    EXPECT_TRUE(box().enabled);
    EXPECT_STREQ(box().targetName(), "");
    EXPECT_EQ(value(), "Anna|");
    EXPECT_EQ(finished(), 0);
    key(di::DIK_RETURN);
    EXPECT_TRUE(logged("Unicode Input Box pointed to deleted sf []. Exit from UnicodeInputBox before releasing"));
    EXPECT_TRUE(box().enabled);
    key(di::DIK_ESCAPE);
    EXPECT_TRUE(logged("Input Box pointed to deleted sf []. Exit from input box before releasing"));
    EXPECT_FALSE(box().enabled);
    EXPECT_EQ(value(), "Ann");
    EXPECT_EQ(finished(), 1);
    // The keyboard is the game's again.
    down(keyboard, di::DIK_W);
    EXPECT_EQ(action("forward").down, 1);
}

TEST_F(UnicodeInputBoxTest, WhileEditingEveryButtonButTheMouseStopsAtTheBox) {
    struct Button {
        const char* action;
        int device;
        di::DWORD offset;
        bool reachesTheGameWhileEditing;
    };
    const Button buttons[] = {
        {"forward", keyboard, di::DIK_W, false},
        {"mainmenu", keyboard, di::DIK_ESCAPE, false},  // cancels the edit instead
        {"left", keyboard, di::DIK_LEFT, false},
        {"special0", mouse, di::DIMOFS_BUTTON0, true},
        {"special1", mouse, di::DIMOFS_BUTTON0 + 1, true},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.action);
        ASSERT_TRUE(lua("unicode_edit:edit(field, player, false)"));
        down(b.device, b.offset);
        EXPECT_EQ(action(b.action).down, b.reachesTheGameWhileEditing ? 1 : 0);
        up(b.device, b.offset);
        // Idle, the box lets everything through.
        ASSERT_TRUE(lua("unicode_edit.enabled = false"));
        down(b.device, b.offset);
        EXPECT_EQ(action(b.action).down, 1);
        up(b.device, b.offset);
    }
}

// The box takes every key while it edits, but not the way out: Alt+F4
// runs the game's exit function once a press, and the edit goes on with
// its text untouched (the script decides whether to end it). F4 alone is
// the box's.
TEST_F(UnicodeInputBoxTest, AltF4LeavesWhileEditingAndF4AloneIsTheBoxs) {
    ASSERT_TRUE(lua("exits = 0\nfunction system_event_exit_alt_f4() exits = exits + 1 end"));
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, false)"));
    type(u"ie");
    for (const di::DWORD alt : {di::DWORD(di::DIK_LMENU), di::DWORD(di::DIK_RMENU)}) {
        down(keyboard, alt);
        key(di::DIK_F4);
        up(keyboard, alt);
    }
    EXPECT_EQ(script->number("exits"), 2.0);
    EXPECT_TRUE(box().enabled);
    EXPECT_EQ(value(), "Annie|");
    down(keyboard, di::DIK_F4);
    EXPECT_EQ(action("f4").down, 0);
    up(keyboard, di::DIK_F4);
    EXPECT_EQ(script->number("exits"), 2.0);
    key(di::DIK_RETURN);
    EXPECT_EQ(value(), "Annie");
}

TEST_F(UnicodeInputBoxTest, OnlyAnEditingBoxTakesCharactersAndNoneBelowASpace) {
    const struct {
        char16_t character;
        bool taken;
    } cases[] = {{u' ', true}, {u'a', true}, {u'\t', false}, {u'\r', false}, {char16_t(0x1F), false},
                 {char16_t(0xD83D), false}, {u'\u0416', true}};
    EXPECT_FALSE(window.translateCharacter(u'a'));  // idle
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, true)"));
    for (const auto& c : cases) EXPECT_EQ(window.translateCharacter(c.character), c.taken) << int(c.character);
    EXPECT_EQ(name().toWString(), u" a\u0416|");
}

// 1,023 characters fill the buffers; typing, caret moves and deletions at
// both ends stay inside them (the sanitizers watch each buffer's end).
TEST_F(UnicodeInputBoxTest, AFullBufferTakesNoMoreAndItsEndsAreSafe) {
    ASSERT_TRUE(lua("player.value = string.rep('x', 2000) unicode_edit:edit(field, player, false)"));
    EXPECT_EQ(box().text().size(), 1023u);
    EXPECT_EQ(name().toWString().size(), 1024u);  // the caret after 1,023 characters
    type(u"yy");
    key(di::DIK_HOME);
    type(u"y");
    key(di::DIK_LEFT);
    key(di::DIK_BACK);
    key(di::DIK_END);
    key(di::DIK_RIGHT);
    key(di::DIK_DELETE);
    EXPECT_EQ(box().text(), std::u16string(1023, u'x'));
    // At the end typing stops one short of the limit; inside the text it
    // fills the last place.
    key(di::DIK_BACK);
    type(u"yz");
    EXPECT_EQ(box().text(), std::u16string(1022, u'x'));
    key(di::DIK_HOME);
    type(u"yz");
    key(di::DIK_END);
    const std::u16string full = u"y" + std::u16string(1022, u'x');
    EXPECT_EQ(name().toWString(), full + u"|");
    key(di::DIK_RETURN);
    EXPECT_EQ(name().toWString(), full);
    // Cancel brings the text back whole.
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, true) unicode_edit:cancel()"));
    EXPECT_EQ(name().toWString(), full);
}

// Text input from the host window: each character of the 16-bit plane is
// one char16_t for the box; one beyond it is typed as U+FFFD (a box).
TEST_F(UnicodeInputBoxTest, UnicodeTextInputOfTheWindowArrivesOneCharacterEach) {
    window.window = platform::createWindow();
    if (window.window->backend() != platform::WindowBackend::Sdl) GTEST_SKIP() << "SDL's video does not start here";
    ASSERT_TRUE(window.window->create("text", 0, 0, 64, 64, false));
    platform::WindowMessage message;
    while (window.window->poll(message)) {
    }
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, true)"));
    for (const char* text : {"\xC3\xA9", "\xD0\x96", "\xF0\x9F\x98\x80", "a"}) {  // é, Ж, an emoji, a
        SDL_Event event = {};
        event.type = SDL_TEXTINPUT;
        std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    while (window.window->poll(message)) window.handleMessage(message);
    EXPECT_EQ(box().text(), u"\u00E9\u0416\uFFFDa");
    EXPECT_EQ(name().toWString(), u"\u00E9\u0416\uFFFDa|");
    window.window->destroy();
}

// The game's window with its SDL keyboard and mouse: clicks, keys and
// typed text come through the one SDL event queue and run as the game's
// frames run them (the window's messages, the input, the posted script
// events).
class UnicodeInputBoxWindowTest : public UnicodeInputBoxTest {
protected:
    UnicodeInputBoxWindowTest() : UnicodeInputBoxTest(di::createSdlInput()) {}
    void SetUp() override {
        window.window = platform::createWindow();
        if (window.window->backend() != platform::WindowBackend::Sdl ||
            !window.window->create("text", 0, 0, 64, 64, false))
            GTEST_SKIP() << "SDL's video does not start here";
        UnicodeInputBoxTest::SetUp();
        // A still-frame screen: the pointer is the cursor and clicks go to
        // the items.
        gameCore.setCameraMode(6, CurrentTime{});
        gameFrame();
    }
    void TearDown() override {
        input.input.release();
        if (window.window) window.window->destroy();
        UnicodeInputBoxTest::TearDown();
    }
    void gameFrame() {
        platform::WindowMessage message;
        while (window.window->poll(message)) window.handleMessage(message);
        CurrentTime sample;
        sample.real.time = (clock += 0.05);
        input.input.update(sample);
        script->context().processEvents();
    }
    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
    static void mouseButton(bool down) {
        SDL_Event event = {};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        push(event);
    }
    static void keyStroke(SDL_Scancode code, const char* text) {
        SDL_Event event = {};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = code;
        push(event);
        if (text) {
            SDL_Event typed = {};
            typed.type = SDL_TEXTINPUT;
            std::strncpy(typed.text.text, text, sizeof(typed.text.text) - 1);
            push(typed);
        }
        event.type = SDL_KEYUP;
        push(event);
    }
};

// A click on the name opens its field (the button's work posted, as a menu
// does) and the player types at once: everything within one slow frame.
// The characters wait for the click's work, then come in order.
TEST_F(UnicodeInputBoxWindowTest, KeysTypedRightAfterTheClickThatOpensTheFieldAllCount) {
    ASSERT_TRUE(lua("button = stillframe:create('name_button')\n"
                    "button.width = 1024 button.height = 768\n"
                    "function on_name_click() sendEvent('open_name') end\n"
                    "function open_name() opened = tostring(unicode_edit:edit(field, player, false)) end\n"
                    "button:setEvent(3, 'on_name_click')\n"));
    mouseButton(true);
    mouseButton(false);
    keyStroke(SDL_SCANCODE_A, "a");
    keyStroke(SDL_SCANCODE_N, "n");
    keyStroke(SDL_SCANCODE_N, "n");
    keyStroke(SDL_SCANCODE_BACKSPACE, nullptr);
    keyStroke(SDL_SCANCODE_E, "e");
    keyStroke(SDL_SCANCODE_RETURN, nullptr);
    // Frames until the edit's end has run (Return's finish handler).
    for (int frame = 0; frame < 100 && script->number("finished") == 0; ++frame) gameFrame();
    EXPECT_EQ(global("opened"), "true");
    EXPECT_FALSE(box().enabled);
    EXPECT_EQ(value(), "Annane");
    EXPECT_EQ(finished(), 1);
}

// A player typing faster than slow frames run: the click that opens the
// field, then sixty letters, four to a frame, and Return. Each letter is two
// key events (down and up) that the open field only takes, so the letters
// keep up with the typing and Return ends the edit a frame or two after it.
TEST_F(UnicodeInputBoxWindowTest, ABurstOfTypingReachesTheFieldWithinAFrameOrTwoOfItsEnd) {
    ASSERT_TRUE(lua("button = stillframe:create('name_button')\n"
                    "button.width = 1024 button.height = 768\n"
                    "function on_name_click() sendEvent('open_name') end\n"
                    "function open_name() unicode_edit:edit(field, player, true) end\n"
                    "button:setEvent(3, 'on_name_click')\n"));
    mouseButton(true);
    mouseButton(false);
    std::string typed;
    for (int letter = 0; letter < 60; ++letter) {
        const int n = letter * 7 % 26;
        const char text[2] = {char('a' + n), 0};
        keyStroke(SDL_Scancode(SDL_SCANCODE_A + n), text);
        typed += text;
        if (letter % 4 == 3) gameFrame();
    }
    keyStroke(SDL_SCANCODE_RETURN, nullptr);
    int frames = 0;
    while (frames < 200 && script->number("finished") == 0) {
        gameFrame();
        ++frames;
    }
    EXPECT_EQ(value(), typed);
    EXPECT_EQ(finished(), 1);
    EXPECT_LE(frames, 3);
}

// Letters typed while no field is open and not handed on yet go with the
// flush of a save: they never reach a field opened after it.
TEST_F(UnicodeInputBoxWindowTest, TheFlushOfASaveDropsTheLettersTypedBeforeIt) {
    keyStroke(SDL_SCANCODE_A, "a");
    keyStroke(SDL_SCANCODE_B, "b");
    gameFrame();
    // What writing a save does to the input (after its flush the view starts
    // over and the buttons are released).
    CurrentTime sample;
    sample.real.time = (clock += 0.05);
    input.input.reset(sample);
    ASSERT_TRUE(lua("unicode_edit:edit(field, player, false)"));
    for (int frame = 0; frame < 4; ++frame) gameFrame();
    EXPECT_EQ(value(), "Ann|");
}

}  // namespace
