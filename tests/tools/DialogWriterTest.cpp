// The dialog writer's text form: what it refuses, by line, and the order it
// gives the labels.
#include <gtest/gtest.h>

#include <string>

#include "dialog/DialogWriter.h"
#include "game/Y3DialogData.h"
#include "support/TestSupport.h"

namespace {

TEST(DialogWriter, BadStatementsAreRefusedWithTheirLine) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"phrase p 1\n", "line 1: phrase outside a label"},
        {"label a\n0 voice -\n", "line 2: command outside a phrase"},
        {"label a\nphrase p x\n", "line 2: a phrase delay is a number of seconds from 0 to 3600, not [x]"},
        {"label a\nphrase p 1\n0 shout -\n",
         "line 3: unknown command kind [shout]: camera, voice, anim, face, teleport, hide, show, script, look, sound, "
         "play, stop, reset or their codes 1 to 13"},
        {"label a\nphrase p 1\n0 voice\n", "line 3: command needs a kind and an object"},
        {"label a\nskip\n", "line 2: skip outside a phrase"},
        {"# a comment\nlabel a\nbogus\n", "line 3: unknown statement [bogus]"},
        {"label " + std::string(128, 'n') + "\n", "line 1: label name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(dlgwrite::write(c.text, error), "");
        EXPECT_EQ(error, c.error);
    }
}

// The labels arrive as b, B, a and must come out as B, a, b: upper-case 'B' is 0x42, below 'a'
// (0x61) and 'b' (0x62).
TEST(DialogWriter, LabelsTakeByteOrderAndCommandsTheirKinds) {
    // Declared before the dialog, so that the installed record outlives it.
    testing_support::ScopedGameCore core;
    Y3DialogData dialog("d");
    std::string name;
    std::string error;
    ASSERT_TRUE(dlgwrite::parse("dialog keeper\nlabel b\nphrase #end 0\n 0 13 - x y\nlabel B\nlabel a\n", dialog,
                                name, error))
        << error;
    EXPECT_EQ(name, "keeper");
    ASSERT_EQ(dialog.labels.size(), 3u);
    EXPECT_STREQ(dialog.labels[0].name, "B");
    EXPECT_STREQ(dialog.labels[1].name, "a");
    EXPECT_STREQ(dialog.labels[2].name, "b");
    // The phrase moved along with its label when the labels were sorted. A '#' that starts a name,
    // as in "#end", does not open a comment.
    ASSERT_EQ(dialog.labels[2].phrases.size(), 1u);
    EXPECT_STREQ(dialog.labels[2].phrases[0].name, "#end");
    ASSERT_EQ(dialog.labels[2].phrases[0].commands.size(), 1u);
    // Kinds may be given by code: 13 is the last in the list, "reset". The "-" takes the object's
    // place and the rest of the line, its space kept, is the argument.
    EXPECT_EQ(dialog.labels[2].phrases[0].commands[0].kind, 13u);
    EXPECT_EQ(dialog.labels[2].phrases[0].commands[0].argument, "x y");
}

}  // namespace
