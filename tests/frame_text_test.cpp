// The frame's steps and the line cutter, run against the recording fake of the kit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fake_kit.h"
#include "fixed_message.h"
#include "frame.h"
#include "internal.h"
#include "kit.h"
#include "line_cutter.h"

namespace {

// The description below is constant, so its tick_work calls through this variable and a test can
// put in its own work. Some tests store lambdas that refer to their local variables, so a test
// that reaches a tick must set this first.
std::function<void()> test_tick = [] {};

// The picture is loaded at start-up, but the tick work draws only what test_tick asks for, so no
// DrawPicture turns up in the expected calls.
const program_description test_program = {
    .message = "",
    .text_x = 55,
    .text_rgb = {1, 2, 3},
    .loads_box_picture = true,
    .clears_each_tick = true,
    .tick_work = [] { test_tick(); },
};

// はろーhelloわーるど
const char short_message[] =
    "\x82\xcd\x82\xeb\x81\x5b"
    "hello"
    "\x82\xed\x81\x5b\x82\xe9\x82\xc7";

}  // namespace

// The line cutter and the kit's font each have the lead-byte rule, as neither may borrow the
// other's: both against one table of every byte, a row for each high nibble ('L' leads).
TEST(LeadByte, TheLineCutterAndTheKitAgreeWithTheTable) {
    // Sixteen rows of sixteen marks, plus the terminator that makes 17. Byte 0x81 is row 8, column
    // 1, an 'L'; 0xFC is row 15, column 12, the last 'L'.
    const char table[16][17] = {
        "................", "................", "................", "................",  // 0x00-
        "................", "................", "................", "................",  // 0x40-
        ".LLLLLLLLLLLLLLL", "LLLLLLLLLLLLLLLL", "................", "................",  // 0x80-
        "................", "................", "LLLLLLLLLLLLLLLL", "LLLLLLLLLLLLL...",  // 0xC0-
    };
    // An int, since an unsigned char would wrap from 255 to 0 and the loop would never end.
    for (int byte = 0; byte < 256; ++byte) {
        const bool lead = table[byte / 16][byte % 16] == 'L';
        EXPECT_EQ(is_sjis_lead_byte(static_cast<unsigned char>(byte)), lead) << std::hex << byte;
        EXPECT_EQ(kit::is_shift_jis_lead_byte(static_cast<unsigned>(byte)), lead)
            << std::hex << byte;
    }
}

TEST(LineCutter, CutsWholeCharacters) {
    struct Case {
        const char *message;
        int first_char, char_count;
        int bytes;  // -1: no character at the line's start
        const char *line;
    };
    // Positions and counts are in characters, results in bytes. Five characters of short_message
    // are three of two bytes and two of one, so 8 bytes. A result of 0 is an empty line at a valid
    // start, unlike -1, where the message has already ended.
    const Case cases[] = {
        {short_message, 0, 5, 8,
         "\x82\xcd\x82\xeb\x81\x5b"
         "he"},
        {FIXED_MESSAGE, 30, 30, 60,
         "\x82\xb9\x82\xbb\x82\xbd\x82\xbf\x82\xc2\x82\xc4\x82\xc6\x82\xc8\x82\xc9\x82\xca"
         "\x82\xcb\x82\xcc\x82\xcd\x82\xd0\x82\xd3\x82\xd6\x82\xd9\x82\xdc\x82\xdd\x82\xde"
         "\x82\xdf\x82\xe0\x82\xe2\x82\xe4\x82\xe6\x82\xe7\x82\xe8\x82\xe9\x82\xea\x82\xeb"},
        {FIXED_MESSAGE, 60, 3, 6, "\x82\xed\x82\xf0\x82\xf1"},
        {FIXED_MESSAGE, 60, 30, 6, "\x82\xed\x82\xf0\x82\xf1"},
        {FIXED_MESSAGE, 60, 2, 4, "\x82\xed\x82\xf0"},
        {FIXED_MESSAGE, 90, 30, -1, nullptr},
        {FIXED_MESSAGE, 63, 30, -1, nullptr},
        {FIXED_MESSAGE, 0, 0, 0, ""},
        {"", 0, 30, -1, nullptr},
        {"abc", 3, 1, -1, nullptr},
        // Half-width katakana and the bytes around the lead ranges are single-byte.
        {"\x80\xa0\xb1\xdf\xfd\xff", 0, 30, 6, "\x80\xa0\xb1\xdf\xfd\xff"},
        // No more than a line, whatever is asked.
        {FIXED_MESSAGE, 0, 99, 50, nullptr},
        // A lead byte with no trail byte ends the message; nothing past the terminator is read.
        {"ab\x82", 0, 30, 2, "ab"},
        {"ab\x82", 2, 30, 0, ""},
        {"ab\x82", 3, 30, -1, nullptr},
        {"\xe0", 0, 30, 0, ""},
    };
    for (const Case &c : cases) {
        char out[LINE_SCRATCH_BYTES];
        // Filled with a visible mark so that a missing terminator shows up as trailing '#'
        // characters, instead of being hidden by a zero that happened to be there.
        std::memset(out, '#', sizeof out);
        const int bytes = cut_message_line(c.message, c.first_char, c.char_count, out);
        SCOPED_TRACE(testing::Message()
                     << "first " << c.first_char << " count " << c.char_count << " of a message of "
                     << std::strlen(c.message) << " bytes");
        EXPECT_EQ(bytes, c.bytes);
        // Null where there is no line to compare, or where only the length is checked, as in the
        // case asking for 99 characters.
        if (c.line != nullptr) {
            EXPECT_STREQ(out, c.line);
        }
        // The returned length leaves out the terminator, and the line must be terminated exactly
        // there.
        if (bytes >= 0) {
            EXPECT_EQ(std::strlen(out), static_cast<size_t>(bytes));
        }
    }
}

TEST(LineCutter, CountsCharacters) {
    // Agrees with the cases above, where position 63 of this message is the first with no
    // character.
    EXPECT_EQ(count_sjis_chars(FIXED_MESSAGE), 63);
    EXPECT_EQ(count_sjis_chars(short_message), 12);
    EXPECT_EQ(count_sjis_chars(""), 0);
    // A lone lead byte is not counted, although the cutter accepts a line starting on it and
    // returns 0 bytes.
    EXPECT_EQ(count_sjis_chars("a\x82"), 1);
}

TEST(LineCutter, DrawsAtTheProgramsPlaceInItsColour) {
    fake::reset(0);
    // run_frame takes no part here, so the test sets the shared state that draw_message_line
    // reads.
    message = short_message;
    text_x = 55;
    text_colour = 0x123456;
    draw_message_line(0, 5, 100);
    draw_message_line(12, 5, 120);  // past the end: nothing
    // Fatal on failure, because the next line indexes the log.
    ASSERT_EQ(fake::calls.size(), 1u);
    const fake::Call &call = fake::calls[0];
    EXPECT_EQ(call.op, "DrawString");
    EXPECT_EQ(call.x, 55);
    EXPECT_EQ(call.y, 100);
    EXPECT_EQ(call.colour, 0x123456);
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.text,
              "\x82\xcd\x82\xeb\x81\x5b"
              "he");
    // Still the first line: the call past the end left the scratch buffer as it was.
    EXPECT_STREQ(line_scratch,
                 "\x82\xcd\x82\xeb\x81\x5b"
                 "he");
}

TEST(Frame, StartsLoopsAndShutsDownInOrder) {
    fake::reset(2);
    test_tick = [] { DrawString(1, 2, "tick", text_colour, 0); };
    EXPECT_EQ(run_frame(test_program), 0);
    std::vector<std::string> ops;
    for (const fake::Call &call : fake::calls) {
        ops.push_back(call.op);
    }
    // Start-up, two ticks, and the end the third ProcessMessage finds.
    std::vector<std::string> expected = {"ChangeWindowMode", "RequestScreenMode", "StartKit",
                                         "SelectDrawTarget", "ColourValue",       "LoadPicture"};
    // Escape is asked about before anything is cleared or drawn, and the sleep comes before the
    // finished picture is shown.
    const std::vector<std::string> tick = {"ProcessMessage", "KeyState", "ClearDrawTarget",
                                           "DrawString",     "Sleep",    "PresentBackBuffer"};
    for (int n = 0; n < 2; ++n) {
        expected.insert(expected.end(), tick.begin(), tick.end());
    }
    // The refusing ProcessMessage is followed directly by the shutdown, with no key query in
    // between.
    expected.insert(expected.end(), {"ProcessMessage", "EndKit"});
    EXPECT_EQ(ops, expected);
    // The indexes below rest on the order just checked: 0 to 5 are start-up and 6 to 11 the first
    // tick, so 7 is its KeyState, 9 its DrawString and 10 its Sleep.
    const auto &calls = fake::calls;
    EXPECT_EQ(calls[0].value, 1);
    const fake::Call &mode = calls[1];
    EXPECT_EQ((std::vector<int>{mode.width, mode.height, mode.colour_bits, mode.refresh_rate}),
              (std::vector<int>{640, 480, 16, 60}));
    EXPECT_EQ(calls[3].value, KIT_SCREEN_BACK);
    const fake::Call &colour = calls[4];
    EXPECT_EQ((std::vector<int>{colour.red, colour.green, colour.blue}),
              (std::vector<int>{1, 2, 3}));
    const fake::Call &load = calls[5];
    EXPECT_EQ(load.text, "./Pic/boxd3.jpg");
    EXPECT_EQ(load.value, 0);
    // The handle that the fake's LoadPicture returns after a reset.
    EXPECT_EQ(box_picture, 7);
    EXPECT_EQ(calls[7].key_code, KEY_ESCAPE);
    const fake::Call &text = calls[9];
    EXPECT_EQ(text.colour, 0x010203);  // drawn in text_colour
    EXPECT_EQ(calls[10].milliseconds, TICK_MS);
}

TEST(Frame, StartUpFailureExitsWithoutLoopOrShutDown) {
    // Five ticks are allowed, so a loop entered in spite of the failure would show in the log.
    fake::reset(5);
    fake::start_result = -1;
    EXPECT_EQ(run_frame(test_program), -1);
    // ChangeWindowMode, RequestScreenMode and the failing StartKit; EndKit must not follow a start
    // that failed.
    ASSERT_EQ(fake::calls.size(), 3u);
    EXPECT_EQ(fake::calls.back().op, "StartKit");
}

TEST(Frame, EscapeEndsTheLoopBeforeTheTickDraws) {
    struct Case {
        int escape_from;
        int ticks_drawn;
    };
    // Escape down from tick 4 leaves ticks 1 to 3 to draw; down from tick 1, none is drawn. The
    // script allows ten ticks, so it is the key that ends the run.
    for (const Case c : {Case{1, 0}, Case{4, 3}}) {
        fake::reset(10);
        fake::hold_key(KEY_ESCAPE, c.escape_from, 10);
        int ticks_run = 0;
        test_tick = [&] { ++ticks_run; };
        EXPECT_EQ(run_frame(test_program), 0);
        EXPECT_EQ(ticks_run, c.ticks_drawn);
        // The tick that sees Escape logs ProcessMessage, KeyState and EndKit. tick_calls leaves
        // out the first two, so a lone EndKit proves that nothing was cleared, drawn or shown.
        EXPECT_TRUE(fake::tick_calls(c.escape_from).size() == 1 &&
                    fake::tick_calls(c.escape_from)[0].op == "EndKit");
    }
}

TEST(Frame, WindowClosedEndsAtThatProcessMessage) {
    fake::reset(3);
    int ticks_run = 0;
    test_tick = [&] { ++ticks_run; };
    EXPECT_EQ(run_frame(test_program), 0);
    // The fourth ProcessMessage returns -1, so the work runs for the three allowed ticks only.
    EXPECT_EQ(ticks_run, 3);
    EXPECT_EQ(fake::calls.back().op, "EndKit");
    // Next to last in the log, so nothing was drawn or presented between the refusal and EndKit.
    EXPECT_EQ(fake::calls[fake::calls.size() - 2].op, "ProcessMessage");
}
