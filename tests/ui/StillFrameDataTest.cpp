// The still-frame container and its items on the null Direct3D 9 backend:
// names, deletion, the update passes and parent loops, hover and mouse
// buttons turned into script events, the timed modes, media and the quad
// batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "app/lua/WorldScript.h"
#include "foundation/TimeCore.h"
#include "input/InputCore.h"
#include "render/QuadBatch.h"
#include "render/TextureTestSupport.h"
#include "script/ScriptTestFixture.h"
#include "ui/StillFrameData.h"
#include "ui/StillFrameTestSupport.h"
#include "ui/lua/UiScripts.h"

namespace {

using still_frame_test::at;

// Most tests give each item its own x, so the text collected in the Lua global "events" shows both
// which handler ran and which item it was handed: onOver on an item at x 3 appends "over 3;". The
// text only grows, so each check repeats the earlier events, and an unwanted extra one shows as
// well.
class StillFrameDataTest : public still_frame_test::StillFrameFixture {
protected:
    void SetUp() override {
        // "note" returns a new function for each word, so the five logging handlers differ only in
        // the word they captured. The delete handlers log nothing; their effect is checked through
        // the item table and the log lines.
        StillFrameFixture::SetUp();
        // Handlers note the event and the item's x.
        ASSERT_TRUE(f.load("events = ''\n"
                           "local function note(what) return function(img) events = events .. what .. ' ' .. "
                           "img.x .. ';' end end\n"
                           "onOver = note('over'); onOut = note('out'); onDown = note('down'); onUp = note('up')\n"
                           "onAct = note('action')\n"
                           "function selfDelete(img) stillframe:delete(img) end\n"
                           "function selfDeleteNamed(img) stillframe:delete('me') end\n"
                           "function deleteLabel(img) stillframe:delete('label') end\n"));
    }
    // A still-frame screen: the still-frame camera mode takes the pointer.
    void pointerAt(float x, float y) {
        // The mode has to be set along with the position: under another mode the same pointer
        // hovers nothing and mouse buttons are not taken.
        gameCore.cameraMode = kCameraModeStillframe;
        input.virtualDevices.pointer.set(x, y);
    }
    bool logged(const char* text) { return f.logged(text); }
};

// Asking for "$auto" twice succeeds because the item gets an invented name, while a fixed name can
// be used once only, whatever its case.
TEST_F(StillFrameDataTest, AutoNamesAreInventedAndNamesCompareWithoutCase) {
    StillFrameScriptDataItem* a = data().create("$auto");
    StillFrameScriptDataItem* b = data().create("$auto");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->name, b->name);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // name is left open.
    EXPECT_EQ(a->name.rfind("$auto0x", 0), 0u);
    EXPECT_NE(data().create("Menu"), nullptr);
    EXPECT_EQ(data().create("menu"), nullptr);
    EXPECT_TRUE(logged("stillframe:create(menu)  -> This name already used"));
    // Two invented names and "Menu"; the refused "menu" left no item behind.
    EXPECT_EQ(data().itemCount(), 3);
}

TEST_F(StillFrameDataTest, ANewItemHasItsDefaults) {
    const StillFrameScriptDataItem* it = data().create("fresh");
    EXPECT_TRUE(it->visible());
    EXPECT_EQ(it->width, 64.0f);
    EXPECT_EQ(it->height, 64.0f);
    // 0.5 in a colour channel draws the texture at full brightness, so a new item shows its
    // picture unchanged and opaque.
    const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(it->color[i], colour[i]);
    EXPECT_EQ(it->layer, 0);
    EXPECT_EQ(it->shadow.dx, 1);
    EXPECT_EQ(it->shadow.dy, 1);
    // The shadow has an offset from the start, but its alpha of 0 keeps it from showing until a
    // script gives it a colour.
    EXPECT_EQ(it->shadow.color[3], 0.0f);
}

// All four items cover (50, 50), so the choice rests on layer, order of creation and handlers
// alone. "later" beats "first" on the same layer because it was created after it, and both beat
// "low" on layer 0.
TEST_F(StillFrameDataTest, TheHoverGoesToTheTopReactiveItemAndDeletingItSendsNoMouseOut) {
    StillFrameScriptDataItem* low = item("low", 1, 0, 100, 100, 0);
    StillFrameScriptDataItem* first = item("first", 2, 0, 100, 100, 1);
    StillFrameScriptDataItem* later = item("later", 3, 0, 100, 100, 1);
    StillFrameScriptDataItem* mute = item("mute", 4, 0, 100, 100, 9);  // only "onAction": never hovers
    for (StillFrameScriptDataItem* it : {low, first, later}) {
        ASSERT_TRUE(StillFrameData::setEvent(EventMouseOver, "onOver", it));
        ASSERT_TRUE(StillFrameData::setEvent(EventMouseOut, "onOut", it));
    }
    ASSERT_TRUE(StillFrameData::setEvent(EventAction, "onAct", mute));
    pointerAt(50, 50);
    data().update(at(0.0));
    // "mute" lies on the highest layer but is passed over, so an item without mouse handlers does
    // not block the ones below it.
    EXPECT_EQ(data().hovered(), later);
    EXPECT_EQ(events(), "over 3;");
    data().update(at(0.1));
    EXPECT_EQ(events(), "over 3;");  // unchanged: nothing sent
    // Deleting the hovered item clears the hover at once, so no pointer to the deleted item stays
    // behind; the next item is found only by the following update.
    data().deleteObject(later);
    EXPECT_EQ(data().hovered(), nullptr);
    EXPECT_EQ(events(), "over 3;");
    data().update(at(0.2));
    EXPECT_EQ(data().hovered(), first);
    EXPECT_EQ(events(), "over 3;over 2;");
    // Outside every item: the old one hears it leave.
    pointerAt(500, 500);
    data().update(at(0.3));
    EXPECT_EQ(data().hovered(), nullptr);
    EXPECT_EQ(events(), "over 3;over 2;out 2;");
    // Without a still-frame camera mode the pointer belongs to the game.
    gameCore.cameraMode = 1;
    input.virtualDevices.pointer.set(50, 50);
    // (50, 50) lies on "first", which would be hovered again if the camera mode were not checked.
    data().update(at(0.4));
    EXPECT_EQ(data().hovered(), nullptr);
}

// A press goes to the item under the pointer, a release also to an item being dragged, wherever
// the pointer is by then. onKey returns true when a handler took the button.
TEST_F(StillFrameDataTest, MouseButtonsReachTheHoveredAndTheDraggedItems) {
    StillFrameScriptDataItem* button = item("button", 7, 0, 100, 100);
    // At y 600 and 10 units high this item is far from the pointer, so the "up 8" below can reach
    // it only through its drag flag.
    StillFrameScriptDataItem* dragged = item("dragged", 8, 600, 10, 10);
    ASSERT_TRUE(StillFrameData::setEvent(EventMouseDown, "onDown", button));
    ASSERT_TRUE(StillFrameData::setEvent(EventMouseUp, "onUp", dragged));
    // Bit 0x2 of the link flags marks the item as being dragged.
    dragged->link.flags |= 0x2;
    pointerAt(50, 50);
    EXPECT_TRUE(data().onKey(6, true));
    EXPECT_TRUE(data().onKey(6, false));
    EXPECT_FALSE(data().onKey(7, true));  // no "onMouse1Down" handler anywhere
    EXPECT_FALSE(data().onKey(20, true));
    // The button has no handler for the release and the dragged item none for the press, so each
    // call adds a single entry.
    EXPECT_EQ(events(), "down 7;up 8;");
    // The input core's device buttons reach the still frames first.
    input.virtualDevices.virtualButton.onDeviceButton(6, true, at(0.0));
    EXPECT_EQ(events(), "down 7;up 8;down 7;");
    gameCore.cameraMode = 1;
    EXPECT_FALSE(data().onKey(6, true));
}

// The item is protected by a flag held while its handler runs. Both ways of deleting are tried, by
// object and by name, and each has its own log message.
TEST_F(StillFrameDataTest, AnItemCannotBeDeletedFromItsOwnHandler) {
    struct Case {
        const char* handler;
        const char* message;
    };
    const Case cases[] = {
        {"selfDelete", "**DELETING IGNORED** Image [me] cannot delete self inside event handler."},
        {"selfDeleteNamed", "**DELETING IGNORED** Image cannot delete self [me] inside event handler."},
    };
    for (const Case& c : cases) {
        StillFrameScriptDataItem* me = item("me", 0, 0, 100, 100);
        ASSERT_TRUE(StillFrameData::setEvent(EventMouseDown, c.handler, me));
        pointerAt(50, 50);
        // The press still counts as handled although the deletion inside the handler was refused.
        EXPECT_TRUE(data().onKey(6, true)) << c.handler;
        EXPECT_TRUE(logged(c.message)) << c.handler;
        ASSERT_EQ(data().find("me"), me) << c.handler;
        // The flag must be cleared once the handler returns; left set, it would block the ordinary
        // deletion that follows.
        EXPECT_EQ(me->flags & ItemInHandler, 0u);
        // This also frees the name "me", which the next case needs, as creating a name already in
        // use is refused.
        data().deleteObject(me);
        EXPECT_EQ(data().find("me"), nullptr);
    }
}

// A real loop must be cut while a long but finite chain stays whole, both within a single update.
TEST_F(StillFrameDataTest, ParentLoopsBreakAndDeepChainsResolveInOneFrame) {
    // A chain of 15, each item's parent later in the table.
    std::vector<StillFrameScriptDataItem*> chain;
    for (int i = 0; i < 15; ++i) chain.push_back(data().create(("c" + std::to_string(i)).c_str()));
    // c0 hangs on c1, c1 on c2 and so on up to c14, which has no parent. A plain walk in table
    // order would meet every child before its parent, the worst case for resolving them.
    for (int i = 0; i + 1 < 15; ++i) {
        chain[i]->link.flags = 1;
        chain[i]->link.parent = chain[i + 1];
    }
    StillFrameScriptDataItem* a = data().create("a");
    StillFrameScriptDataItem* b = data().create("b");
    // Bit 0x1 marks an item as attached to its parent, so the flag and the parent pointer are set
    // together.
    a->link.flags = b->link.flags = 1;
    a->link.parent = b;
    b->link.parent = a;
    data().update(at(0.0, 0.02));
    // Both links of the loop are cut, not just one, and each item is logged once.
    EXPECT_EQ(a->link.parent, nullptr);
    EXPECT_EQ(b->link.parent, nullptr);
    EXPECT_EQ(linesWith("Found SF loop: break sf [a]"), 1);
    EXPECT_EQ(linesWith("Found SF loop: break sf [b]"), 1);
    // The search text stops after "c", so it would match a break at any item of the chain.
    EXPECT_EQ(linesWith("Found SF loop: break sf [c"), 0);
    for (int i = 0; i + 1 < 15; ++i) EXPECT_EQ(chain[i]->link.parent, chain[i + 1]) << i;
    for (const StillFrameScriptDataItem* it : chain) EXPECT_NE(it->flags & ItemUpdated, 0u);
}

// A label that has text and a parent acts as part of that parent: its event runs the parent's
// handler, with the parent as the argument.
TEST_F(StillFrameDataTest, EventsOfATextLabelRunItsParentsHandler) {
    StillFrameScriptDataItem* parent = item("parent", 11, 0, 10, 10);
    StillFrameScriptDataItem* label = item("parent_text", 12, 0, 10, 10);
    ASSERT_TRUE(StillFrameData::setEvent(EventAction, "onAct", parent));
    // The label's action is given the "out" handler on purpose, so the log tells its own handler
    // from the parent's.
    ASSERT_TRUE(StillFrameData::setEvent(EventAction, "onOut", label));
    label->link.flags = 1;
    label->link.parent = parent;
    label->textGlyphs = 4;
    EXPECT_EQ(data().findTextItem(*parent), label);
    data().sendEvent(label, EventAction);
    // The 11 is the parent's x; had the label been passed on, the entry would read "action 12;".
    EXPECT_EQ(events(), "action 11;");
    label->textGlyphs = 0;  // no text: its own handler
    data().sendEvent(label, EventAction);
    EXPECT_EQ(events(), "action 11;out 12;");
}

// Here the running handler belongs to the parent, but the item in the middle of its update is the
// label, so the label has to be protected as well. Deleting it there would remove the item its own
// update is working on.
TEST_F(StillFrameDataTest, AnItemIsNotDeletedWhileItsUpdateSendsItsEvents) {
    // The label's finished fade reaches its parent, whose handler deletes
    // the label.
    StillFrameScriptDataItem* parent = item("parent", 11, 0, 10, 10);
    StillFrameScriptDataItem* label = item("label", 12, 0, 10, 10);
    ASSERT_TRUE(StillFrameData::setEvent(EventAction, "deleteLabel", parent));
    label->link.flags = 1;
    label->link.parent = parent;
    label->textGlyphs = 4;
    // With a duration of 0 the fade ends in its first update, which sends the action event from
    // inside that update.
    label->animation.start(ModeShow, 0.0f);
    data().update(at(1.0));
    EXPECT_EQ(data().find("label"), label);
    EXPECT_TRUE(logged("**DELETING IGNORED** Image cannot delete self [label] inside event handler."));
    EXPECT_EQ(label->flags & ItemInHandler, 0u);
    data().deleteNamed("label");  // afterwards it goes
    EXPECT_EQ(data().find("label"), nullptr);
}

TEST_F(StillFrameDataTest, AHandlerIsSetOnceAndIndicesOutsideTheTablesAreRefused) {
    StillFrameScriptDataItem* it = item("once", 13, 0, 10, 10);
    EXPECT_TRUE(StillFrameData::setEvent(EventAction, "onAct", it));
    // The first handler stays in place: the event sent below logs "action", not "out".
    EXPECT_FALSE(StillFrameData::setEvent(EventAction, "onOut", it));
    EXPECT_TRUE(logged("Can't set event StillFrameScriptDataItem::[once].onAction = [onOut]: Already assigned to "
                       "[onAct]"));
    // The release event is still free here, so it is the empty function name that is refused.
    EXPECT_FALSE(StillFrameData::setEvent(EventMouseUp, "", it));
    data().sendEvent(it, EventAction);
    EXPECT_EQ(events(), "action 13;");
    // Each entry point that takes an index is tried with one too high and one negative; none may
    // run a handler or read outside its table.
    for (std::int32_t bad : {24, -1}) {
        EXPECT_FALSE(StillFrameData::setEvent(bad, "onAct", it)) << bad;
        data().sendEvent(it, bad);
        EXPECT_FALSE(StillFrameData::call_event(it->handlers, bad, it)) << bad;
        // The effects have a smaller table of their own, so the high case uses ModeCount, the
        // first index past its end; it is the 12 in the log line checked below.
        EXPECT_FALSE(it->animation.start(bad == 24 ? ModeCount : bad, 1.0f)) << bad;
    }
    EXPECT_EQ(events(), "action 13;");
    EXPECT_TRUE(logged("setEvent: invalid event index 24 for sf [once]"));
    EXPECT_TRUE(logged("Invalid effect 12 for sf [once]"));
    // Without a script engine nothing is called.
    {
        // The engine is taken away for this block only; the item still holds a valid handler name,
        // so the missing engine alone makes the call fail.
        testing_support::ScopedCoreMember<ScriptEngine> none(gameCore.script, nullptr);
        EXPECT_FALSE(StillFrameData::call_event(it->handlers, EventAction, it));
    }
    EXPECT_EQ(events(), "action 13;");
}

// The duration is the time of a full fade from 0 to 1, and the clock starts at the first update
// after start(). From alpha 0.5 with a duration of 2 the rest takes one second: 0.75 at 10.5 and
// 1.0 at 11.0.
TEST_F(StillFrameDataTest, ShowAndHideFadeFromWhereTheyAreAndEndWithOneAction) {
    StillFrameScriptDataItem* it = item("fade", 14, 0, 10, 10);
    ASSERT_TRUE(StillFrameData::setEvent(EventAction, "onAct", it));
    it->color[3] = 0.5f;
    it->animation.start(ModeShow, 2.0f);
    data().update(at(10.0));
    EXPECT_FLOAT_EQ(it->color[3], 0.5f);
    data().update(at(10.5));
    EXPECT_FLOAT_EQ(it->color[3], 0.75f);
    data().update(at(11.0));
    EXPECT_FLOAT_EQ(it->color[3], 1.0f);
    EXPECT_EQ(events(), "action 14;");
    // A further update after the end must not send the action again, as the finished mode has
    // removed its bit.
    data().update(at(12.0));
    EXPECT_EQ(events(), "action 14;");
    EXPECT_EQ(it->animation.modes, 0u);

    // "Hide" clears a running "Show" and the reverse.
    it->animation.start(ModeShow, 1.0f);
    it->animation.start(ModeHide, 1.0f);
    // The running modes are bits of one mask, so comparing the whole mask also proves that the
    // opposite fade is gone.
    EXPECT_EQ(it->animation.modes, 1u << ModeHide);
    it->animation.start(ModeShow, 1.0f);
    EXPECT_EQ(it->animation.modes, 1u << ModeShow);
    it->animation.start(ModeHide, 1.0f);
    // The first of these updates only sets the starting time; the second, one second later,
    // completes the fade.
    data().update(at(20.0));
    data().update(at(21.0));
    EXPECT_FALSE(it->visible());
    EXPECT_EQ(it->color[3], 0.0f);
    // One new action for the three starts above: a fade replaced before it ended sends none.
    EXPECT_EQ(events(), "action 14;action 14;");
    // A duration of 0 completes at its first update.
    it->animation.start(ModeShow, 0.0f);
    data().update(at(21.0));
    EXPECT_EQ(it->color[3], 1.0f);
    EXPECT_EQ(events(), "action 14;action 14;action 14;");
}

// At 10 frames a second a strip of 4 repeats every 0.4 seconds, counted from the first update at
// 5.0. At 5.25 that is 2.5 frames, so frame 2; at 5.4 it is 4, which wraps to 0; at 5.55 it is
// 5.5, which gives frame 1.
TEST_F(StillFrameDataTest, AnimateStepsThroughTheFrameStrip) {
    StillFrameScriptDataItem* it = item("strip", 0, 0, 10, 10);
    it->image.speed = 10;
    it->image.frameCount = 4;
    // The duration is long enough that the mode is still running at the last case, 300 million
    // seconds on. The frame count there, 3000000002, no longer fits a signed 32-bit integer, yet
    // must still give frame 2.
    it->animation.start(ModeAnimate, 1e10f);
    const struct {
        double time;
        std::int32_t frame;
    } cases[] = {{5.0, 0}, {5.25, 2}, {5.399, 3}, {5.4, 0}, {5.55, 1}, {300000005.25, 2}};
    for (const auto& c : cases) {
        data().update(at(c.time));
        EXPECT_EQ(it->image.frame, c.frame) << c.time;
    }
}

// Speeds are in texture widths or heights per second. After the first second top would be -0.5 and
// comes back as 0.5; in the last case left goes from 1.0 to 1.25 and wraps to 0.25, while top goes
// from 0 to -0.25 and wraps to 0.75.
TEST_F(StillFrameDataTest, AScrollingTextureWindowWrapsInsteadOfLeavingTheTexture) {
    env().files["stone.dds"] = texture_tools::writeDds(texture_tools::countingDds(D3DFMT_A8R8G8B8, 8, 8, 1));
    library().allocated = true;
    attachStateCache();
    StillFrameScriptDataItem* it = item("scrolled", 0, 0, 10, 10);
    ASSERT_TRUE(it->image.setSource(*it, "stone", 0));
    it->image.scrollSpeed[0] = 0.5f;   // left, to the right
    it->image.scrollSpeed[1] = -0.5f;  // top, upwards
    // The window stays within one texture's width of its place: a left of
    // 1 (the same texels as 0) is kept, one beyond the width comes back.
    const struct {
        double seconds;
        float left, top;
    } cases[] = {{1.0, 0.5f, 0.5f}, {1.0, 1.0f, 0.0f}, {2.0, 1.0f, 0.0f}, {0.5, 0.25f, 0.75f}};
    double now = 0.0;
    // Rendering draws the item, so it needs an open scene, and the state cache attached above.
    ASSERT_EQ(device->BeginScene(), S_OK);
    for (const auto& c : cases) {
        now += c.seconds;
        data().update(at(now, c.seconds));
        data().render(0);
        EXPECT_FLOAT_EQ(it->image.left, c.left) << now;
        EXPECT_FLOAT_EQ(it->image.top, c.top) << now;
        // The time gathered by the update is used up by the render, so no step moves the window
        // twice.
        EXPECT_EQ(it->image.time, 0.0) << now;
    }
    device->EndScene();
}

// Names are matched without case, and the stored number is the place in the list the log prints:
// none 0, bw 1, sepia 2. An unknown name leaves the effect as it was.
TEST_F(StillFrameDataTest, PostEffectsByName) {
    StillFrameScriptDataItem* it = item("effect", 0, 0, 10, 10);
    EXPECT_TRUE(it->animation.setPostProces("SEPIA"));
    EXPECT_EQ(it->animation.postEffect, 2);
    EXPECT_FALSE(it->animation.setPostProces("gold"));
    EXPECT_EQ(it->animation.postEffect, 2);
    EXPECT_TRUE(logged("Invalid post-effect name for sf [effect]. POssible values: [none] [bw] [sepia]"));
}

// A point is inside when its distances from the centre along x and y add up to at most 70.7. (150,
// 85) is 65 away and hits; (105, 105) adds up to 90 and misses, although the unturned square holds
// it.
TEST_F(StillFrameDataTest, ATurnedItemIsHitInsideItsTurnedOutlineOnly) {
    StillFrameScriptDataItem* it = item("turned", 100, 100, 100, 100);
    it->angle = 45.0f;
    // The square turned about its centre (150, 150) is a diamond reaching
    // 70.7 pixels from it.
    const struct {
        float x, y;
        bool hit;
    } cases[] = {{150, 150, true}, {150, 85, true}, {215, 150, true}, {105, 105, false},
                 {195, 195, false}, {150, 75, false}, {225, 150, false}};
    for (const auto& c : cases) EXPECT_EQ(it->hitTest(c.x, c.y), c.hit) << c.x << ", " << c.y;
    it->width = 0.0f;
    EXPECT_FALSE(it->hitTest(150, 150));
}

TEST_F(StillFrameDataTest, MediaOfAnImage) {
    env().files["stone.dds"] = texture_tools::writeDds(texture_tools::countingDds(D3DFMT_A8R8G8B8, 8, 8, 1));
    env().files["moss.dds"] = texture_tools::writeDds(texture_tools::countingDds(D3DFMT_A8R8G8B8, 8, 8, 1));
    library().allocated = true;
    StillFrameScriptDataItem* it = item("media", 0, 0, 10, 10);
    ASSERT_TRUE(it->image.setSource(*it, "Stone", 0));
    DXTextureHandler* stone = it->image.source.link.handler();
    ASSERT_NE(stone, nullptr);
    // A refused name leaves the current texture in place.
    EXPECT_FALSE(it->image.setSource(*it, "", 0));
    EXPECT_TRUE(logged("Can't set empty texture name for stillframe [media]"));
    EXPECT_EQ(it->image.source.link.handler(), stone);
    // Setting the same source again must not take another reference, or the texture would outlive
    // its users. The names differ in case only and count as the same.
    const std::int32_t references = stone->refCount;
    EXPECT_TRUE(it->image.setSource(*it, "stone", 0));  // nothing reloaded
    EXPECT_EQ(it->image.source.link.handler(), stone);
    EXPECT_EQ(stone->refCount, references);
    EXPECT_TRUE(it->image.setSource(*it, "moss", 0));
    EXPECT_NE(it->image.source.link.handler(), stone);
    EXPECT_FALSE(it->image.setSource(*it, "nothing", 0));
    EXPECT_TRUE(logged("Can't allocate texture [nothing](0) for stillframe [media]"));

    // No decoder is linked: a video has ended at its first update.
    StillFrameScriptDataItem* video = item("video", 21, 0, 10, 10);
    ASSERT_TRUE(StillFrameData::setEvent(EventAction, "onAct", video));
    // The flag is set before the source, so that "intro" is taken as a video and not as a texture.
    video->image.source.flags |= SourceVideo;
    video->image.setSource(*video, "intro", 0);
    data().update(at(1.0, 0.02));
    // The second update shows that the end is reported once, not at each update after it.
    data().update(at(1.02, 0.02));
    EXPECT_EQ(events(), "action 21;");
}

// A script imports a loose PNG or JPEG picture and shows it in an image:
// the picture is decoded as the packages' pictures are, and the texture
// holds its colour.
TEST_F(StillFrameDataTest, AnImportedPngOrJpegPictureShowsInAnImage) {
    // The script below calls the global "world", which has to be registered before the script is
    // loaded.
    registerWorldAndTime(f.state, f.engine);
    library().allocated = true;
    env().setup.details = VideoDetailsMinimum;  // the managed pool: texels can be locked
    testing_support::TempDir dir;
    const struct Case {
        const char* file;
        int format;
    } cases[] = {{"Harbour_Sign.png", ImageFormatPng}, {"notice_board.jpg", ImageFormatJpeg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TgaImage picture = solid(8, 8, 200, 40, 10);
        const std::vector<std::uint8_t> bytes = encode(picture, c.format);
        const std::string path = dir.file(c.file);
        // The stream is a temporary, closed at the end of this statement, so the whole picture is
        // on disk before the script imports it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        // Both extensions are four characters long with their dot, so cutting four leaves the base
        // name. The item and its texture then share one key, by which the item is found again
        // below.
        const std::string name = textureKey(std::string(c.file).substr(0, std::strlen(c.file) - 4).c_str());
        ASSERT_TRUE(f.load("imported = tostring(world:importExternalTexture('" + path + "'))\n" +
                           "shown = tostring(stillframe:create('" + name + "'):set('" + name + "'))"));
        EXPECT_EQ(f.global("imported"), "true");
        EXPECT_EQ(f.global("shown"), "true");
        StillFrameScriptDataItem* it = data().find(name.c_str());
        ASSERT_NE(it, nullptr);
        DXTextureHandler* handler = it->image.source.link.handler();
        ASSERT_NE(handler, nullptr);
        ASSERT_NE(handler->texture, nullptr);
        const std::uint32_t value = texel(handler->texture, 3, 3);
        // The tolerance of 4 leaves room for JPEG, which does not keep colours exactly. The shifts
        // take red, green and blue from a texel stored as ARGB.
        EXPECT_TRUE(texture_test::near({int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF)},
                                       {200, 40, 10}, 4));
    }
    EXPECT_FALSE(logged("neither a DDS nor a TGA image"));
}

// The item loses its texture but keeps the name, and that name is what the texture is loaded from
// when the device data comes back.
TEST_F(StillFrameDataTest, DeviceLossReleasesAndRestoresTheItemsTextures) {
    env().files["stone.dds"] = texture_tools::writeDds(texture_tools::countingDds(D3DFMT_A8R8G8B8, 8, 8, 1));
    library().allocated = true;
    StillFrameScriptDataItem* it = item("stone", 0, 0, 10, 10);
    ASSERT_TRUE(it->image.setSource(*it, "stone", 0));
    // Created here so that the release has a buffer to free; otherwise the check that none is
    // ready would prove nothing.
    ASSERT_TRUE(data().createVertexBuffer(device));
    render_->releaseDeviceData();
    EXPECT_EQ(it->image.source.link.handler(), nullptr);
    EXPECT_FALSE(data().vertexBufferReady());
    EXPECT_TRUE(render_->allocateDeviceData(0));
    ASSERT_NE(it->image.source.link.handler(), nullptr);
    EXPECT_STREQ(it->image.source.link.baseName(), "stone");
}

TEST_F(StillFrameDataTest, TheConsoleCatchesUpWithTheLogAfterAnUpdate) {
    const StillFrameConsole& console = render_->stillFrames().console;
    f.log().info("a line");
    data().create("one");
    data().update(at(0.0));
    // The update catches up with everything logged so far, including lines written while the item
    // was created.
    EXPECT_EQ(console.shownLines, std::int64_t(f.log().recordCount()));
    // Guards against both counts being 0, which would satisfy the comparison above without showing
    // anything.
    EXPECT_GT(console.shownLines, 0);
}

TEST_F(StillFrameDataTest, AnAlphaTestedItemIsNotHitOverATransparentTexel) {
    // leaf: opaque on its left half only.
    TgaImage colour = solid(8, 8, 30, 180, 60);
    env().files["leaf.jpg"] = encode(colour, ImageFormatJpeg);
    TgaImage mask;
    ASSERT_TRUE(mask.create(true, 8, 8));
    mask.fillRgb(255, 255, 255);
    // The mask's transparent texels are black as well.
    for (std::uint32_t i = 0; i < 64; ++i)
        if (i % 8 >= 4) std::fill_n(mask.pixels() + i * 4, 4, std::uint8_t(0));
    // The picture and its mask share the base name "leaf", and the texture of that name takes its
    // colour from one and its alpha from the other.
    env().files["leaf.png"] = encode(mask, ImageFormatPng);
    library().allocated = true;
    // 80 units over 8 texels make 10 units a texel: x 20 falls on column 2, which is opaque, and x
    // 60 on column 6, which is transparent.
    StillFrameScriptDataItem* it = item("leaf", 0, 0, 80, 80);
    ASSERT_TRUE(it->image.setSource(*it, "leaf", 0));
    EXPECT_TRUE(it->hitTest(60, 40));  // no alpha test: the rectangle counts
    it->flags |= ItemAlphaTest;
    EXPECT_TRUE(it->hitTest(20, 40));
    EXPECT_FALSE(it->hitTest(60, 40));
}

// A quad with key 0 may join any earlier batch of the same state, even behind newer batches; a
// quad with another key may look only at the last one, so its place in the drawing order is kept.
TEST_F(StillFrameDataTest, QuadsShareBatchesByStateAndKey) {
    TextureLink one, two;
    auto quad = [&](TextureLink* texture, std::int32_t key) {
        StillFrameQuad q;
        q.state.textures[0] = texture;
        q.key = key;
        return q;
    };
    // Without handlers both links draw untextured, so the mode tells states apart.
    StillFrameQuad other = quad(&two, 0);
    other.state.mode = 1;
    StillFrameData& d = data();
    ASSERT_TRUE(d.queueQuad(quad(&one, 0)));
    ASSERT_TRUE(d.queueQuad(quad(&one, 0)));
    EXPECT_EQ(d.batchCount(), 1u);
    ASSERT_TRUE(d.queueQuad(other));
    EXPECT_EQ(d.batchCount(), 2u);
    // Another key merges only into the last batch.
    ASSERT_TRUE(d.queueQuad(quad(&one, 5)));
    EXPECT_EQ(d.batchCount(), 3u);
    StillFrameQuad last = other;
    last.key = 7;
    ASSERT_TRUE(d.queueQuad(last));
    EXPECT_EQ(d.batchCount(), 4u);
    ASSERT_TRUE(d.queueQuad(other));  // key 0 joins the second batch
    // Index 1 is the batch opened by the first "other" quad; the batches with keys 5 and 7 behind
    // it do not prevent the merge.
    EXPECT_EQ(d.batches()[1].size(), 2u);
    d.lockBatches();
    // Once locked, the batches take no more quads until they have been drawn.
    EXPECT_FALSE(d.queueQuad(quad(&one, 0)));
    attachStateCache();
    ASSERT_EQ(device->BeginScene(), S_OK);
    d.drawBatches(render_->quadBatch);
    device->EndScene();
    // Drawing empties the list and also lifts the lock, as the next quad is accepted again.
    EXPECT_EQ(d.batchCount(), 0u);
    EXPECT_TRUE(d.queueQuad(quad(&one, 0)));
}

}  // namespace
