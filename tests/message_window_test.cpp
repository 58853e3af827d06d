// The typewriter's rules on made-up messages, against the recording fake of the kit.
#include "message_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_kit.h"
#include "frame.h"
#include "sjis.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;  // (y, text) of each DrawString

struct Tick {
    bool picture_drawn = false;
    Lines lines;
};

// Kept at file scope because message points into its buffer, which must stay alive after type_out
// returns. Assigning to it can move the buffer, so type_out sets message again right after.
std::string typed;  // the message being typed

// Runs `ticks` ticks of draw_message_window on a fresh message; returns what the last one drew.
Tick type_out(const std::string &text, int ticks) {
    typed = text;
    message = typed.c_str();
    text_x = 55;
    reveal_count = 0;
    line_count = 0;
    Tick last;
    for (int tick = 1; tick <= ticks; ++tick) {
        // Clearing the recording before each tick leaves fake::calls with the last tick alone,
        // which some tests read directly after type_out.
        fake::reset(0);
        draw_message_window();
        last = {};
        for (const fake::Call &call : fake::calls) {
            if (call.op == "DrawPicture") {
                // Assigned and not or-ed, so the last DrawPicture decides: one at another place or
                // with another value turns the flag off.
                last.picture_drawn = call.x == BOX_X && call.y == BOX_Y && call.value == 0;
            } else if (call.op == "DrawString") {
                EXPECT_EQ(call.x, 55);
                last.lines.emplace_back(call.y, call.text);
            }
        }
    }
    return last;
}

std::string repeat(const std::string &piece, int times) {
    std::string text;
    while (times-- > 0) {
        text += piece;
    }
    return text;
}

}  // namespace

TEST(MessageWindow, FirstTickShowsOneWholeDoubleByteCharacter) {
    const Tick tick = type_out(to_sjis("あいう"), 1);
    EXPECT_TRUE(tick.picture_drawn);
    EXPECT_EQ(tick.lines, (Lines{{355, to_sjis("あ")}}));
}

TEST(MessageWindow, FullLineStartsTheNextOnlyWhenMoreFollows) {
    // Thirty characters in 45 bytes, as half of them take two bytes. A line limit counted in bytes
    // would break somewhere else.
    const std::string thirty = repeat(to_sjis("あ") + "b", 15);
    const std::string thirty_one = thirty + to_sjis("ん");
    struct Case {
        std::string message;
        int ticks;
        Lines lines;
        int reveal, line;
    };
    const Case cases[] = {
        // Exactly 30 characters stay on one line for good.
        {thirty, 30, {{355, thirty}}, 30, 0},
        {thirty, 45, {{355, thirty}}, 30, 0},
        // The 30th character of a longer message opens line 1 empty; the next tick fills it.
        {thirty_one, 30, {{355, thirty}, {375, ""}}, 30, 1},
        {thirty_one, 31, {{355, thirty}, {375, to_sjis("ん")}}, 31, 1},
        {thirty_one, 99, {{355, thirty}, {375, to_sjis("ん")}}, 31, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.message.size() << " bytes, tick " << c.ticks);
        EXPECT_EQ(type_out(c.message, c.ticks).lines, c.lines);
        EXPECT_EQ(reveal_count, c.reveal);
        EXPECT_EQ(line_count, c.line);
    }
}

// Six full lines and one more character make 6 * 30 + 1 = 181. At tick 150 line_count is already 5
// because more text follows. Later ticks raise reveal_count without drawing a sixth line, and it
// stops at 181 even after 200 ticks.
TEST(MessageWindow, MoreThanFiveLinesStopsDrawingWhileTheCountersGoOn) {
    std::string message;
    for (char letter = 'a'; letter <= 'f'; ++letter) {
        message += std::string(30, letter);  // line k is all one letter
    }
    message += "g";  // 181 characters
    Lines five_full;
    for (int line = 0; line < 5; ++line) {
        five_full.emplace_back(355 + 20 * line, std::string(30, static_cast<char>('a' + line)));
    }
    EXPECT_EQ(type_out(message, 150).lines, five_full);
    EXPECT_EQ(line_count, 5);
    EXPECT_EQ(type_out(message, 175).lines, five_full);
    EXPECT_EQ(reveal_count, 175);
    EXPECT_EQ(type_out(message, 200).lines, five_full);
    EXPECT_EQ(reveal_count, 181);
    EXPECT_EQ(line_count, 6);
}

TEST(MessageWindow, EmptyMessageDrawsNothing) {
    const Tick tick = type_out("", 5);
    EXPECT_FALSE(tick.picture_drawn);
    // An empty message leaves out the box as well as the text, so the last tick records no call at
    // all.
    EXPECT_TRUE(fake::calls.empty());
    EXPECT_EQ(reveal_count, 0);
}

TEST(MessageWindow, FailedPictureLoadStillTypes) {
    box_picture = -1;
    const Tick tick = type_out("abc", 2);
    // Put back before the first assertion, since a failing ASSERT leaves the test at once and
    // would hand -1 to the tests that run after it.
    box_picture = 7;
    ASSERT_FALSE(fake::calls.empty());
    EXPECT_EQ(fake::calls[0].op, "DrawPicture");
    EXPECT_EQ(fake::calls[0].handle, -1);
    EXPECT_EQ(tick.lines, (Lines{{355, "ab"}}));
}
