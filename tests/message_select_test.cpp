// message_select's choice of message by F1, F2 and F3, against the recording fake of the kit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_kit.h"
#include "frame.h"
#include "kit.h"
#include "message_window.h"
#include "sjis.h"

namespace {

const std::string f1_text = "はろーわーるど";
// Twelve one-byte characters and 46 two-byte ones make 58 characters in 12 + 92 = 104 bytes, so
// counts of characters and of bytes differ.
const std::string f2_text =
    "HELLO "
    "WORLD!"
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん";

// The text that tick drew on line 0, or "-" when it drew no picture (a black window).
std::string line_0(int tick) {
    bool picture = false;
    std::string text;
    for (const fake::Call &call : fake::tick_calls(tick)) {
        picture |= call.op == "DrawPicture";
        if (call.op == "DrawString" && call.b == 355) {
            text = from_sjis(call.text);
        }
    }
    return picture ? text : "-";
}

}  // namespace

TEST(MessageSelect, MessagesAreTheChosenTextsByteForByte) {
    const std::string expected[] = {f1_text, f2_text, ""};
    const int keys[] = {KEY_F1, KEY_F2, KEY_F3};
    // Each pass starts from a reset and presses one key on tick 1 only, so the buffer read
    // afterwards holds what that key chose.
    for (int i = 0; i < 3; ++i) {
        fake::reset(1);
        fake::hold_key(keys[i], 1, 1);
        run_frame(program);
        EXPECT_EQ(program.message, to_sjis(expected[i]));
    }
    EXPECT_EQ(to_sjis(f1_text).size(), 14u);
    EXPECT_EQ(to_sjis(f2_text).size(), 104u);
}

TEST(MessageSelect, KeysChooseRestartAndBlank) {
    struct Hold {
        // Both ends count: a hold from 2 to 6 still restarts the text on tick 6, and tick 7 is the
        // first to show a second character.
        int key, first, last;
    };
    struct Case {
        const char *what;
        std::vector<Hold> holds;
        int tick;
        std::string shown;  // line 0 at that tick; "-" for a black window
    };
    const std::vector<Case> cases = {
        {"no key since start", {}, 5, "-"},
        {"F1 shows its first character on the same tick", {{KEY_F1, 1, 1}}, 1, "は"},
        {"then one character a tick", {{KEY_F1, 1, 1}}, 3, "はろー"},
        {"a held key restarts on every tick", {{KEY_F1, 2, 6}}, 6, "は"},
        {"typing goes on after release", {{KEY_F1, 2, 6}}, 7, "はろ"},
        {"F1 wins over F2", {{KEY_F1, 1, 1}, {KEY_F2, 1, 1}}, 2, "はろ"},
        {"F2 wins over F3", {{KEY_F2, 1, 1}, {KEY_F3, 1, 1}}, 1, "H"},
        {"F3 blanks the window", {{KEY_F1, 1, 1}, {KEY_F3, 4, 4}}, 4, "-"},
        {"and keeps it blank", {{KEY_F1, 1, 1}, {KEY_F3, 4, 4}}, 9, "-"},
        {"a new choice restarts", {{KEY_F2, 1, 1}, {KEY_F1, 20, 20}}, 20, "は"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset(c.tick);
        for (const Hold &hold : c.holds) {
            fake::hold_key(hold.key, hold.first, hold.last);
        }
        EXPECT_EQ(run_frame(program), 0);
        EXPECT_EQ(line_0(c.tick), c.shown);
    }
}

TEST(MessageSelect, ShorterChoiceLeavesNothingOfTheOlderMessage) {
    fake::reset(50);
    fake::hold_key(KEY_F2, 1, 1);
    fake::hold_key(KEY_F1, 41, 41);
    run_frame(program);
    const std::string f1 = to_sjis(f1_text);
    // The explicit length takes in the bytes after the first null, where a plain string comparison
    // would miss leftovers of the 104-byte message.
    const std::string buffer(program.message, MESSAGE_CAPACITY);
    EXPECT_EQ(buffer, f1 + std::string(MESSAGE_CAPACITY - f1.size(), '\0'));
    int lines = 0;
    for (const fake::Call &call : fake::tick_calls(50)) {
        lines += call.op == "DrawString";
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(line_0(50), f1_text);
}
