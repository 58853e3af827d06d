// The typing programs run headless: each saved frame against the kit's own drawing of what the
// window should show at that tick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "headless.h"
#include "sjis.h"

namespace {

const std::string line_0 = "はろーhelloわーるどWorldあいうえおかきくけこさしす";
const std::string line_1 = "せそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろ";

struct Layout {
    bool box;  // the picture at (40, 340) under the text
    int x, first_y;
    int grey;  // text colour: 0 black, 255 white
};
constexpr Layout in_the_box = {true, 55, 355, 0};
constexpr Layout top_left = {false, 50, 100, 255};

kit::Canvas expected_screen(const Layout &layout, const std::vector<std::string> &lines) {
    kit::Canvas screen(640, 480, kit::PixelFormat::xrgb8888);
    if (layout.box) {
        const int handle = kit::load_picture(BOX_PICTURE, kit::PixelFormat::xrgb8888);
        EXPECT_EQ(kit::draw_picture(screen, 40, 340, handle), 0);
    }
    const auto colour =
        kit::pack_colour(kit::PixelFormat::xrgb8888, layout.grey, layout.grey, layout.grey);
    EXPECT_TRUE(kit::open_default_font());
    for (size_t i = 0; i < lines.size(); ++i) {
        kit::draw_string(screen, layout.x, layout.first_y + 20 * static_cast<int>(i),
                         to_sjis(lines[i]).c_str(), colour);
    }
    return screen;
}

void copy_picture(const WorkDir &dir) {
    std::filesystem::create_directory(dir.path() + "/Pic");
    std::filesystem::copy_file(BOX_PICTURE, dir.path() + "/Pic/boxd3.jpg");
}

struct TickCase {
    int tick;
    std::vector<std::string> lines;
};

// The fixed message's ticks, the same for both programs that type it.
const std::vector<TickCase> fixed_message_ticks = {
    {1, {"は"}},
    {30, {line_0}},
    {31, {line_0, "せ"}},
    {60, {line_0, line_1}},
    {61, {line_0, line_1, "わ"}},
    {63, {line_0, line_1, "わをん"}},
    {100, {line_0, line_1, "わをん"}},
};

void expect_ticks(const char *program, const Layout &layout, bool with_picture) {
    WorkDir dir;
    if (with_picture) {
        copy_picture(dir);
    }
    ASSERT_EQ(run_headless(program, dir, {"", "1,30,31,60,61,63,100", 100, 24}), 0);
    for (const TickCase &c : fixed_message_ticks) {
        SCOPED_TRACE(testing::Message() << program << " tick " << c.tick);
        const kit::Canvas frame = saved_frame(dir, c.tick);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(differing_pixels(frame, expected_screen(layout, c.lines)), 0);
    }
}

}  // namespace

TEST(HeadlessTyping, MessageWindowTypesIntoTheBox) {
    expect_ticks(MESSAGE_WINDOW, in_the_box, true);
}

TEST(HeadlessTyping, MessageLinesTypesWhiteAtTheTopLeftWithoutAPicture) {
    expect_ticks(MESSAGE_LINES, top_left, false);
}

TEST(HeadlessTyping, MessageSelectFollowsItsKeys) {
    struct Case {
        const char *what;
        std::string keys;
        int tick;
        std::vector<std::string> lines;
        bool box;
    };
    const Case cases[] = {
        {"black until a key", "", 3, {}, false},
        {"F1 on its own tick", "59@1", 1, {"は"}, true},
        {"F2 halfway through its second line",
         "60@1",
         40,
         {"HELLO WORLD!あいうえおかきくけこさしすせそたちつ", "てとなにぬねのはひふ"},
         true},
        {"F1 after F2: nothing of F2's message stays", "60@1,59@41", 50, {"はろーわーるど"}, true},
        {"F3 blanks", "59@1,61@5", 6, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        copy_picture(dir);
        ASSERT_EQ(run_headless(MESSAGE_SELECT, dir, {c.keys, std::to_string(c.tick), c.tick, 24}),
                  0);
        Layout layout = in_the_box;
        layout.box = c.box;
        EXPECT_EQ(differing_pixels(saved_frame(dir, c.tick), expected_screen(layout, c.lines)), 0);
    }
}

TEST(HeadlessTyping, MissingPictureLeavesBlackTextOnBlack) {
    WorkDir dir;
    ASSERT_EQ(run_headless(MESSAGE_SELECT, dir, {"59@1", "7", 7, 24}), 0);
    EXPECT_EQ(differing_pixels(saved_frame(dir, 7), expected_screen({false, 55, 355, 0}, {})), 0);
    const std::string log = dir.read("Log.txt");
    EXPECT_NE(log.find("picture ./Pic/boxd3.jpg"), std::string::npos) << log;
    EXPECT_NE(log.find("No such file"), std::string::npos) << log;
}
