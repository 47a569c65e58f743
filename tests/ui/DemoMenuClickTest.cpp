// The demo's menu (demo/scripts/menu.lua) decides which release of the left
// button clicks one of its buttons: only the release over the button its
// press was made on, that press not let go since. The presses and releases
// come the engine's road: the input's device button, the still frames'
// hover and their "onMouseDown" and "onMouseUp" handlers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "script/lua/ColorScript.h"
#include "ui/StillFrameTestSupport.h"

namespace {

using still_frame_test::at;

std::string menuScript() {
    std::ifstream in(DEMO_SCRIPTS "/menu.lua", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoMenuClick : public still_frame_test::StillFrameFixture {
protected:
    void SetUp() override {
        StillFrameFixture::SetUp();
        // The labels' colours.
        registerColorClass(f.state, f.engine);
        // What the menu's handlers reach beyond its own file: the demo's
        // state, the log, the click's sound, the posted button's work (its
        // name noted), the input box and the global variables (none: a page
        // of no table is the backdrop alone).
        ASSERT_TRUE(f.load("demo = {}\n"
                           "function msg(...) end\n"
                           "function demo_click() end\n"
                           "runs = ''\n"
                           "function sendEvent(name, arg) runs = runs .. arg .. ';' end\n"
                           "unicode_edit = {enabled = false}\n"
                           "function demo_global(path) return nil end\n"));
        const std::string script = menuScript();
        ASSERT_FALSE(script.empty()) << "no " DEMO_SCRIPTS "/menu.lua";
        ASSERT_TRUE(f.load(script, "package\\menu.lua"));
    }
    // A page with two buttons, A above B (each 264 x 56 at x 380).
    void buildPage() {
        ASSERT_TRUE(f.load("demo_menu_page('test')\n"
                           "demo_menu_button('mm_a', 380, 230, 'A')\n"
                           "demo_menu_button('mm_b', 380, 320, 'B')\n"
                           "runs = ''\n"))
            << logText();
    }
    std::string logText() {
        std::string text;
        for (const LogRecord& record : f.log().records()) text += record.text + "\n";
        return text;
    }
};

TEST_F(DemoMenuClick, AReleaseClicksOnlyTheButtonItsPressWasMadeOnAndNotLetGoSince) {
    struct Point {
        float x, y;
    };
    const Point a{512, 258}, b{512, 348}, beside{100, 700};
    struct Step {
        Point at;
        bool pressed;
        bool inPlay = false;  // the camera mode of play: the still frames leave the pointer to the game
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* clicks;
    } cases[] = {
        {"pressed and let go on a button", {{a, true}, {a, false}}, "mm_a;"},
        {"let go beside it, then pressed beside and let go on it",
         {{a, true}, {beside, false}, {beside, true}, {a, false}},
         ""},
        {"let go on another button, then pressed beside and let go on that one",
         {{a, true}, {b, false}, {beside, true}, {b, false}},
         ""},
        {"pressed beside and let go on a button", {{beside, true}, {a, false}}, ""},
        {"pressed in play and let go on the menu's button", {{a, true, true}, {a, false}}, ""},
        {"let go beside it, then a click of the other", {{a, true}, {beside, false}, {b, true}, {b, false}}, "mm_b;"},
    };
    double time = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildPage();
        for (const Step& step : c.steps) {
            gameCore.cameraMode = step.inPlay ? 1 : kCameraModeStillframe;
            input.virtualDevices.pointer.set(step.at.x, step.at.y);
            time += 0.1;
            input.virtualDevices.virtualButton.onDeviceButton(6, step.pressed, at(time));
        }
        EXPECT_EQ(f.global("runs"), c.clicks);
    }
}

}  // namespace
