// The programs run headless: each saved frame against the kit's own drawing of what the window
// should show at that tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless.h"

namespace {

// These two lines hold 30 characters each and one character is typed per tick, so tick 30
// completes the first, tick 31 starts the second and tick 60 completes it.
const std::string line_0 = "はろーhelloわーるどWorldあいうえおかきくけこさしす";
const std::string line_1 = "せそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろ";
const std::string prefix = "はろーhe";

struct Layout {
    bool box;  // the picture at (40, 340) under the text
    int x, first_y;
    int grey;  // text colour: 0 black, 255 white
};
constexpr Layout in_the_box = {true, 55, 355, 0};
// The place and colour of in_the_box without its picture. Black text cannot be seen on this
// background, so the layout stands for an empty window.
constexpr Layout black_window = {false, 55, 355, 0};
constexpr Layout top_left = {false, 50, 100, 255};

// Without the box the picture path is empty. An empty list of lines gives the same screen before
// any text, which the tests use as a reference.
kit::Canvas expected(const Layout &layout, const std::vector<std::string> &lines) {
    return expected_screen(layout.box ? BOX_PICTURE : "", layout.x, layout.first_y, layout.grey,
                           lines);
}

// When saved is false, lines is not looked at: the check is then that no frame exists.
struct Shown {
    int tick;
    std::vector<std::string> lines;
    bool saved = true;  // false: the run ended before this tick presented
};

// The fixed message's ticks, the same for both programs that type it.
const std::vector<Shown> fixed_message_ticks = {
    {1, {"は"}},
    {30, {line_0}},
    {31, {line_0, "せ"}},
    {60, {line_0, line_1}},
    {61, {line_0, line_1, "わ"}},
    {63, {line_0, line_1, "わをん"}},
    {100, {line_0, line_1, "わをん"}},
};

}  // namespace

TEST(HeadlessTyping, EachProgramShowsWhatItTypesTickByTick) {
    struct Case {
        const char *what;
        const char *program;
        Layout layout;
        // This only puts the file in place; layout.box says whether the window should show it. The
        // two differ for message_select before a key or after F3, where the file is there but the
        // window stays black.
        bool picture;  // Pic/boxd3.jpg in the working directory
        HeadlessRun run;
        std::vector<Shown> shown;
    };
    // Key scripts read key@tick, with 59, 60 and 61 for F1, F2 and F3. After 60@1, tick 40 shows
    // the 30 characters of the first line and ten of the second. After 60@1,59@41, F1's message
    // has had ten ticks by tick 50 but needs only seven, so it stands complete.
    const Case cases[] = {
        {"message_window types into the box",
         MESSAGE_WINDOW,
         in_the_box,
         true,
         {"", "1,30,31,60,61,63,100", 100, 24},
         fixed_message_ticks},
        {"message_lines types white at the top left without a picture",
         MESSAGE_LINES,
         top_left,
         false,
         {"", "1,30,31,60,61,63,100", 100, 24},
         fixed_message_ticks},
        {"message_prefix shows the five-character cut on every tick",
         MESSAGE_PREFIX,
         top_left,
         false,
         {"", "1,50", 50, 24},
         {{1, {prefix}}, {50, {prefix}}}},
        // White and black survive 5-6-5 packing exactly.
        {"message_prefix on a 16-bit screen",
         MESSAGE_PREFIX,
         top_left,
         false,
         {"", "3", 3, 16},
         {{3, {prefix}}}},
        {"message_prefix: Escape ends the run before its tick draws",
         MESSAGE_PREFIX,
         top_left,
         false,
         {"1@3", "all", 10, 24},
         {{2, {prefix}}, {3, {}, false}}},
        {"message_select: black until a key",
         MESSAGE_SELECT,
         black_window,
         true,
         {"", "3", 3, 24},
         {{3, {}}}},
        {"message_select: F1 on its own tick",
         MESSAGE_SELECT,
         in_the_box,
         true,
         {"59@1", "1", 1, 24},
         {{1, {"は"}}}},
        {"message_select: F2 halfway through its second line",
         MESSAGE_SELECT,
         in_the_box,
         true,
         {"60@1", "40", 40, 24},
         {{40, {"HELLO WORLD!あいうえおかきくけこさしすせそたちつ", "てとなにぬねのはひふ"}}}},
        {"message_select: F1 after F2, nothing of F2's message stays",
         MESSAGE_SELECT,
         in_the_box,
         true,
         {"60@1,59@41", "50", 50, 24},
         {{50, {"はろーわーるど"}}}},
        {"message_select: F3 blanks",
         MESSAGE_SELECT,
         black_window,
         true,
         {"59@1,61@5", "6", 6, 24},
         {{6, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case keeps the frames and log of an earlier run from
        // satisfying a later check.
        WorkDir dir;
        if (c.picture) {
            copy_box_picture(dir);
        }
        // A failure here leaves the whole test, not just this case, so the log is printed to show
        // why the run did not end with 0.
        ASSERT_EQ(run_headless(c.program, dir, c.run), 0) << dir.read("Log.txt");
        for (const Shown &shown : c.shown) {
            SCOPED_TRACE(testing::Message() << "tick " << shown.tick);
            const kit::Canvas frame = saved_frame(dir, shown.tick);
            if (!shown.saved) {
                EXPECT_TRUE(frame.empty());
                continue;
            }
            ASSERT_FALSE(frame.empty());
            const kit::Canvas screen = expected(c.layout, shown.lines);
            EXPECT_EQ(differing_pixels(frame, screen), 0);
            // The comparison means something only if the text itself shows.
            if (!shown.lines.empty()) {
                EXPECT_GT(differing_pixels(screen, expected(c.layout, {})), 0);
            }
        }
        EXPECT_NE(dir.read("Log.txt").find("shut down"), std::string::npos);
    }
}

TEST(HeadlessTyping, MissingPictureLeavesBlackTextOnBlack) {
    WorkDir dir;
    // The picture is never copied in, so F1 types its black text straight onto the black window.
    // The run must still end with 0 and its frame must equal a blank screen.
    ASSERT_EQ(run_headless(MESSAGE_SELECT, dir, {"59@1", "7", 7, 24}), 0);
    EXPECT_EQ(differing_pixels(saved_frame(dir, 7), expected(black_window, {})), 0);
    const std::string log = dir.read("Log.txt");
    // The picture's name and the cause are looked for separately, so the wording between them may
    // change.
    EXPECT_NE(log.find("picture ./Pic/boxd3.jpg"), std::string::npos) << log;
    EXPECT_NE(log.find("No such file"), std::string::npos) << log;
}
