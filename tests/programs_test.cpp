// The four programs against the recording fake of the kit, each from a fresh start: what they
// set up, what their first ticks draw, and message_select's choice of message by F1, F2 and F3.
#include "programs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_kit.h"
#include "kit.h"
#include "message_window.h"
#include "sjis.h"

namespace {

// The first 17 characters take 24 bytes and the 46 kana after them take 92, which gives 63
// characters in 116 bytes.
const std::string fixed_text =
    "はろーhelloわーるどWorldあいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも"
    "や"
    "ゆよらりるれろわをん";
const std::string f1_text = "はろーわーるど";
const std::string f2_text =
    "HELLO "
    "WORLD!"
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん";

// What a tick drew, in order: "picture x,y" and "text x,y colour 'text'".
std::vector<std::string> drawn(const fake::Run &run, int tick) {
    std::vector<std::string> result;
    for (const fake::Call &call : fake::tick_calls(run.calls, tick)) {
        const std::string place = std::to_string(call.x) + "," + std::to_string(call.y);
        // Calls of other kinds, such as ClearDrawTarget, add nothing, so the expected lists name
        // only pictures and texts.
        if (call.op == "DrawPicture") {
            result.push_back("picture " + place);
        } else if (call.op == "DrawString") {
            // The colour goes in as a decimal number, so white reads 16777215. The helper text()
            // builds the same string for the expected side, and a change of format has to be made
            // in both.
            result.push_back("text " + place + " " + std::to_string(call.colour) + " '" +
                             from_sjis(call.text) + "'");
        }
    }
    return result;
}

const int black = 0x000000;
const int white = 0xffffff;

std::string text(int x, int y, int colour, const std::string &shown) {
    return "text " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(colour) +
           " '" + shown + "'";
}

// The text a tick drew on line 0 of the box, or "-" when it drew no picture (a black window).
std::string line_0(const fake::Run &run, int tick) {
    bool picture = false;
    std::string shown;
    for (const fake::Call &call : fake::tick_calls(run.calls, tick)) {
        picture |= call.op == "DrawPicture";
        if (call.op == "DrawString" && call.y == 355) {
            shown = from_sjis(call.text);
        }
    }
    return picture ? shown : "-";
}

}  // namespace

TEST(Programs, SetUpAndFirstTicks) {
    struct Case {
        const char *name;
        // A reference, so the run uses the program object itself and the table holds no copy of
        // it.
        const program_description &program;
        std::string message;  // the fixed message, "" for message_select's buffer
        std::size_t bytes;
        std::vector<fake::KeyHold> keys;
        bool loads_picture, clears;
        std::vector<std::string> tick_1, tick_31;
        std::string counters_after_31;  // the program-wide reveal_count and line_count
    };
    const std::string lines_0 = "はろーhelloわーるどWorldあいうえおかきくけこさしす";
    const Case cases[] = {
        {"message_select",
         message_select,
         "",
         0,
         {{KEY_F1, 1, 1}},
         true,
         true,
         {"picture 40,340", text(55, 355, black, "は")},
         {"picture 40,340", text(55, 355, black, f1_text)},
         "7 0"},
        {"message_window",
         message_window,
         fixed_text,
         116,
         {},
         true,
         true,
         {"picture 40,340", text(55, 355, black, "は")},
         {"picture 40,340", text(55, 355, black, lines_0), text(55, 375, black, "せ")},
         "31 1"},
        {"message_lines",
         message_lines,
         fixed_text,
         116,
         {},
         false,
         true,
         {text(50, 100, white, "は")},
         {text(50, 100, white, lines_0), text(50, 120, white, "せ")},
         "31 1"},
        {"message_prefix",
         message_prefix,
         "はろーhelloわーるど",
         19,
         {},
         false,
         false,
         {text(50, 100, white, "はろーhe")},
         {text(50, 100, white, "はろーhe")},
         "0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // message_select has no fixed text to check, since a key chooses its message during the
        // run, so its empty entry skips both checks.
        if (!c.message.empty()) {
            EXPECT_EQ(from_sjis(c.program.message), c.message);
            EXPECT_EQ(std::strlen(c.program.message), c.bytes);
        }
        const fake::Run run = fake::run_fresh(c.program, 31, c.keys, [] {
            return std::to_string(reveal_count) + " " + std::to_string(line_count);
        });
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.report, c.counters_after_31);
        int loads = 0, clears = 0;
        for (const fake::Call &call : run.calls) {
            // Both counts cover the whole run: the picture may be loaded only once, while the
            // clears must add up to one for each of the 31 ticks.
            loads += call.op == "LoadPicture" && call.text == "./Pic/boxd3.jpg";
            clears += call.op == "ClearDrawTarget";
        }
        EXPECT_EQ(loads, c.loads_picture ? 1 : 0);
        EXPECT_EQ(clears, c.clears ? 31 : 0);
        std::vector<std::string> tick_1 = drawn(run, 1), tick_31 = drawn(run, 31);
        // The clear comes first in a tick; leave it out of what is compared.
        EXPECT_EQ(tick_1, c.tick_1);
        EXPECT_EQ(tick_31, c.tick_31);
    }
}

TEST(MessageSelect, MessagesAreTheChosenTextsByteForByte) {
    struct Case {
        int key;
        std::string text;
        // Also the tick on which the text is first complete, as one character appears a tick.
        int characters;
        std::size_t bytes;
    };
    const Case cases[] = {
        {KEY_F1, f1_text, 7, 14},
        {KEY_F2, f2_text, 58, 104},
        {KEY_F3, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // The key on tick 1 shows the first character; one more a tick then, until all show.
        const fake::Run run = fake::run_fresh(message_select, 80, {{c.key, 1, 1}});
        // Joins the raw bytes of a tick's lines in drawing order, so the 30 and 28 characters that
        // F2's text puts on two lines compare as one string.
        const auto typed = [&run](int tick) {
            std::string text;
            for (const fake::Call &call : fake::tick_calls(run.calls, tick)) {
                text += call.op == "DrawString" ? call.text : "";
            }
            return text;
        };
        EXPECT_EQ(typed(80), to_sjis(c.text));
        EXPECT_EQ(typed(80).size(), c.bytes);
        // The text must be complete on the tick of its last character and not one tick earlier: F1
        // shows 14 bytes on tick 7 and 12 on tick 6. The blank choice is left out because nothing
        // can be shorter than its 0 bytes.
        if (c.characters > 0) {
            EXPECT_EQ(typed(c.characters), typed(80));
            EXPECT_LT(typed(c.characters - 1).size(), c.bytes);
        }
    }
}

TEST(MessageSelect, KeysChooseRestartAndBlank) {
    struct Case {
        const char *what;
        // Each hold is a key with its first and last tick, both included. Holding F1 from 2 to 6
        // therefore still shows one character on tick 6 and two on tick 7.
        std::vector<fake::KeyHold> holds;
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
        // The run is exactly as long as the tick under test, so the drawing that is compared is
        // that of its last tick.
        const fake::Run run = fake::run_fresh(message_select, c.tick, c.holds);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(line_0(run, c.tick), c.shown);
    }
}

TEST(MessageSelect, ShorterChoiceLeavesNothingOfTheOlderMessage) {
    // F2's 58 characters fill line 0 and 28 of line 1; F1's 7 replace them.
    const fake::Run run =
        fake::run_fresh(message_select, 50, {{KEY_F2, 1, 1}, {KEY_F1, 41, 41}},
                        [] { return std::string(message_select.message, MESSAGE_CAPACITY); });
    const std::string f1 = to_sjis(f1_text);
    // Comparing the full capacity, and not just the bytes up to the first null, shows that nothing
    // but zeros follows the shorter text.
    EXPECT_EQ(run.report, f1 + std::string(MESSAGE_CAPACITY - f1.size(), '\0'));
    int lines = 0;
    for (const fake::Call &call : fake::tick_calls(run.calls, 50)) {
        lines += call.op == "DrawString";
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(line_0(run, 50), f1_text);
}
