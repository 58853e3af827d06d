// The kit's shared operations, the real kit.cpp, driven through a recording backend: what a
// present sends, what the keys answer, and how the run ends when the window goes.
#include "kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "internal.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the recording backend saw, kept outside it: the kit owns the backend.
struct Seen {
    kit::Canvas window;  // the frame on show, which each present brings up to date
    kit::Canvas back;    // the back buffer at the last present
    std::vector<kit::Changes> presents;
    std::vector<Clock::time_point> present_times;  // when each present reached the backend
    std::vector<long long> sleeps;
    std::vector<Clock::time_point> sleep_times;  // when each sleep was asked for
    int pumps = 0;
    // Set by the test: the key events the next pump tells (code, down), whether the window is
    // gone, and the start.
    std::vector<std::pair<int, bool>> key_events;
    bool window_gone = false;
    bool presents_reach = true;  // whether a present reaches the window
    bool start_fails = false;
    int refresh_rate = 60;
    // What each telling of the text on show said: where each string was drawn, and its bytes.
    std::vector<std::vector<std::tuple<int, int, std::string>>> texts_told;
    // A start with a window (not headless) claims the one-running-copy mark: what it finds.
    bool windowed = false;
    kit::Claim claim = kit::Claim::taken;
    std::string claim_detail;
};

Seen seen;

class RecordingBackend final : public kit::Backend {
  public:
    kit::WindowNews pump_events() override {
        ++seen.pumps;
        for (const auto &[code, down] : seen.key_events) {
            kit::report_key(code, down);
        }
        seen.key_events.clear();
        return seen.window_gone ? kit::WindowNews::closed : kit::WindowNews::none;
    }

    // As the real window does with its surface.
    bool present(const kit::Canvas &back, const kit::RowSpans &touched) override {
        seen.present_times.push_back(Clock::now());
        if (seen.window.empty()) {
            seen.window = kit::Canvas(back.width(), back.height(), back.format());
        }
        seen.presents.push_back(kit::update_shown(back, touched, kit::on_show(seen.window)));
        seen.back = back;
        return seen.presents_reach;
    }

    void sleep(long long microseconds) override {
        seen.sleep_times.push_back(Clock::now());
        seen.sleeps.push_back(microseconds);
    }
};

// "あいうえおHello" in Shift-JIS
const char kText[] = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8Hello";
const char kOneCharacter[] = "\x82\xa0";

// A fresh working directory, left again by the destructor before it goes.
struct EnteredDir {
    EnteredDir() {
        std::error_code error;
        std::filesystem::current_path(dir.path(), error);
        EXPECT_FALSE(error) << error.message();
    }
    ~EnteredDir() { std::filesystem::current_path(std::filesystem::temp_directory_path()); }
    const WorkDir dir;
};

// A started kit in a directory of its own (Log.txt goes there), ended at the end of the test.
class KitTest : public testing::Test {
  protected:
    void SetUp() override {
        seen = Seen();
        ChangeWindowMode(1);
        ASSERT_EQ(RequestScreenMode(640, 480, 16, 60), 0);
        ASSERT_EQ(StartKit(), 0);
        ASSERT_EQ(SelectDrawTarget(KIT_SCREEN_BACK), 0);
        box_ = LoadPicture(BOX_PICTURE, 0);
        ASSERT_GE(box_, 0);
    }

    void TearDown() override { EndKit(); }

    // Presents, and checks that the window then shows exactly the back buffer.
    kit::Changes present() {
        const std::size_t before = seen.presents.size();
        EXPECT_EQ(PresentBackBuffer(), 0);
        EXPECT_EQ(seen.presents.size(), before + 1);
        EXPECT_EQ(differing_pixels(seen.window, seen.back), 0);
        return seen.presents.back();
    }

    const EnteredDir dir_;
    int box_ = -1;
};

}  // namespace

namespace kit {

// The backend the kit starts: the recording one, as a headless run would.
bool read_headless_setting(bool &headless) {
    headless = !seen.windowed;
    return true;
}

std::unique_ptr<Backend> start_headless(const ScreenRequest &, Screen &screen) {
    if (seen.start_fails) {
        report_failure("recording backend: told to fail");
        return nullptr;
    }
    screen.format = PixelFormat::xrgb8888;
    screen.refresh_rate = seen.refresh_rate;
    return std::make_unique<RecordingBackend>();
}

bool open_window_system(DisplayName &, std::string &) {
    return true;
}
std::unique_ptr<Backend> start_window(const DisplayName &, const ScreenRequest &request,
                                      Screen &screen) {
    return start_headless(request, screen);
}
const char *window_lost() {
    return nullptr;
}
bool headless_frames_lost() {
    return false;
}
Claim claim_instance(const DisplayName &, std::string &detail) {
    detail = seen.claim_detail;
    return seen.claim;
}
void release_instance() {}

void show_text(const ShownText *texts, std::size_t count) {
    std::vector<std::tuple<int, int, std::string>> told;
    for (std::size_t i = 0; i < count; ++i) {
        told.emplace_back(texts[i].x, texts[i].y, texts[i].bytes);
    }
    seen.texts_told.push_back(told);
}

}  // namespace kit

TEST_F(KitTest, PresentSendsWhatDiffersFromTheFrameOnShow) {
    struct Case {
        const char *what;
        bool clear;                                 // the tick begins with a clear
        std::vector<std::pair<int, int>> one_char;  // then draws a character at each place
        int rects;                                  // what the present sends
    };
    const Case cases[] = {
        {"nothing drawn", false, {}, 0},
        {"the same frame drawn again over a clear", true, {}, 0},
        {"one more character", false, {{100, 360}}, 1},
        {"two characters far apart", false, {{60, 360}, {500, 440}}, 2},
        {"rows a few apart join", false, {{60, 360}, {300, 380}}, 1},
        {"a character drawn twice", false, {{100, 360}, {100, 360}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearDrawTarget();
        DrawPicture(40, 340, box_, 0);
        present();
        if (c.clear) {
            ClearDrawTarget();
            DrawPicture(40, 340, box_, 0);
        }
        for (const auto &[x, y] : c.one_char) {
            ASSERT_EQ(DrawString(x, y, kOneCharacter, ColourValue(0, 0, 0), 0), 0);
        }
        EXPECT_EQ(present().count, c.rects);
    }
    // Cleared to black: the box goes, and the rectangle sent holds it.
    ClearDrawTarget();
    const kit::Changes cleared = present();
    ASSERT_EQ(cleared.count, 1);
    const kit::Rect &rect = cleared.rects[0];
    EXPECT_TRUE(rect.x >= 40 && rect.y >= 340 && rect.x + rect.w <= 600 && rect.y + rect.h <= 470);
}

// Random text, pictures, clears and presents: after every present the window shows the back
// buffer, and the back buffer is what the same draws give on a plain canvas.
TEST_F(KitTest, WindowAlwaysShowsTheBackBuffer) {
    std::mt19937 random(11);
    const auto below = [&random](int n) {
        return std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    const int colours[] = {ColourValue(0, 0, 0), ColourValue(255, 255, 255),
                           ColourValue(200, 100, 50)};
    kit::Canvas expected(640, 480, kit::PixelFormat::xrgb8888);
    for (int step = 0; step < 600; ++step) {
        const int action = below(10);
        const int x = below(700) - 30, y = below(520) - 20;
        if (action < 5) {
            const int colour = colours[below(3)];
            const char *text = below(2) == 0 ? kText : kOneCharacter;
            ASSERT_EQ(DrawString(x, y, text, colour, 0), 0);
            kit::draw_string(expected, x, y, text, static_cast<std::uint32_t>(colour));
        } else if (action < 6) {
            ASSERT_EQ(DrawPicture(x, y, box_, 0), 0);
            kit::draw_picture(expected, x, y, box_);
        } else if (action < 7) {
            ASSERT_EQ(ClearDrawTarget(), 0);
            expected.fill(0);
        } else {
            present();
            ASSERT_EQ(differing_pixels(seen.back, expected), 0) << "step " << step;
            ASSERT_LE(seen.presents.back().count, kit::kMaxChanges);
        }
    }
}

// A window surface in another pixel format (red and blue swapped, as on the web): rows are
// compared and copied once converted, so a frame shown already is not sent again.
TEST(UpdateShown, ComparesInTheFormatOnShow) {
    kit::Canvas next(8, 4, kit::PixelFormat::xrgb8888);
    next.set_pixel(2, 1, 0x00ff8040);
    next.set_pixel(5, 1, 0x00ff8040);
    std::uint32_t window[4][8] = {};
    kit::ShownFrame shown;
    shown.pixels = reinterpret_cast<std::uint8_t *>(window);
    shown.pitch = sizeof window[0];
    shown.width = 8;
    shown.height = 4;
    shown.convert_row = [](const kit::Canvas &back, int x, int y, int count, std::uint8_t *row) {
        for (int i = 0; i < count; ++i) {
            const std::uint32_t pixel = back.pixel(x + i, y);
            const std::uint32_t swapped =
                (pixel & 0xff) << 16 | (pixel & 0xff00) | (pixel >> 16 & 0xff);
            std::memcpy(row + 4 * i, &swapped, 4);
        }
    };
    kit::RowSpans touched(4);
    touched.add(kit::Rect{0, 0, 8, 4});
    const kit::Changes changes = kit::update_shown(next, touched, shown);
    ASSERT_EQ(changes.count, 1);
    const kit::Rect &rect = changes.rects[0];
    EXPECT_EQ(std::vector<int>({rect.x, rect.y, rect.w, rect.h}), std::vector<int>({2, 1, 4, 1}));
    EXPECT_EQ(window[1][2], 0x004080ffu);
    EXPECT_EQ(window[1][5], 0x004080ffu);
    EXPECT_EQ(kit::update_shown(next, touched, shown).count, 0);
}

// More separate changes than a present lists still arrive: the last rectangle takes the rest.
// Scaled, each pixel of the back buffer is a square on show; only what differs is written, and
// the rectangles are the back buffer's.
TEST(UpdateShown, ScaledEachPixelIsASquare) {
    for (const int scale : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "x" << scale);
        kit::Canvas next(6, 3, kit::PixelFormat::xrgb8888);
        kit::Canvas window(6 * scale + 1, 3 * scale, kit::PixelFormat::xrgb8888);
        window.fill(0x00123456);  // beyond the frame: never written
        kit::ShownFrame shown = kit::on_show(window);
        shown.width = 6;
        shown.height = 3;
        shown.scale = scale;
        for (int y = 0; y < 3 * scale; ++y) {
            std::fill_n(reinterpret_cast<std::uint32_t *>(window.row(y)), 6 * scale, 0u);
        }
        next.set_pixel(1, 1, 0x00ffffff);
        next.set_pixel(4, 1, 0x00ff0000);
        kit::RowSpans touched(3);
        touched.add(kit::Rect{0, 0, 6, 3});
        const kit::Changes changes = kit::update_shown(next, touched, shown);
        ASSERT_EQ(changes.count, 1);
        const kit::Rect &rect = changes.rects[0];
        EXPECT_EQ(std::vector<int>({rect.x, rect.y, rect.w, rect.h}),
                  std::vector<int>({1, 1, 4, 1}));
        for (int y = 0; y < 3 * scale; ++y) {
            for (int x = 0; x < 6 * scale + 1; ++x) {
                const std::uint32_t want =
                    x == 6 * scale ? 0x00123456u : next.pixel(x / scale, y / scale);
                EXPECT_EQ(window.pixel(x, y), want) << "(" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(kit::update_shown(next, touched, shown).count, 0);
    }
}

TEST_F(KitTest, ManySeparateChangesAllArrive) {
    present();
    for (int line = 0; line < 19; ++line) {
        DrawString(20 * line, 25 * line, kOneCharacter, ColourValue(255, 255, 255), 0);
    }
    EXPECT_EQ(present().count, kit::kMaxChanges);
}

TEST_F(KitTest, FrontScreenDrawsShowAtOnce) {
    present();
    ASSERT_EQ(SelectDrawTarget(KIT_SCREEN_FRONT), 0);
    const std::size_t before = seen.presents.size();
    DrawString(10, 10, kText, ColourValue(255, 255, 255), 0);
    EXPECT_EQ(seen.presents.size(), before + 1);
    EXPECT_GT(differing_pixels(seen.window, kit::Canvas(640, 480, kit::PixelFormat::xrgb8888)), 0);
    ClearDrawTarget();
    EXPECT_EQ(seen.presents.size(), before + 2);
    EXPECT_EQ(differing_pixels(seen.window, kit::Canvas(640, 480, kit::PixelFormat::xrgb8888)), 0);
}

// The platform is told the text on show at a present, when it has changed: the strings drawn
// since the last clear, top to bottom and left to right, a string drawn where another was in its
// place.
TEST_F(KitTest, TellsTheTextOnShowWhenItChanges) {
    using Told = std::vector<std::tuple<int, int, std::string>>;
    const int black = ColourValue(0, 0, 0);
    const Told nothing{{-1, -1, "nothing told"}};
    const auto told_at_present = [this, &nothing] {
        const std::size_t before = seen.texts_told.size();
        present();
        EXPECT_LE(seen.texts_told.size(), before + 1);
        return seen.texts_told.size() > before ? seen.texts_told.back() : nothing;
    };
    const auto draw_three = [black] {
        DrawString(10, 40, "B", black, 0);
        DrawString(200, 20, kOneCharacter, black, 0);
        DrawString(5, 40, "C", black, 0);
    };
    draw_three();
    EXPECT_EQ(told_at_present(), (Told{{200, 20, kOneCharacter}, {5, 40, "C"}, {10, 40, "B"}}));
    EXPECT_EQ(told_at_present(), nothing) << "told again, unchanged";
    ClearDrawTarget();
    draw_three();
    EXPECT_EQ(told_at_present(), nothing) << "told again, drawn again the same";
    DrawString(10, 40, kText, black, 0);
    DrawString(300, 100, "", black, 0);
    EXPECT_EQ(told_at_present(), (Told{{200, 20, kOneCharacter}, {5, 40, "C"}, {10, 40, kText}}));
    ClearDrawTarget();
    EXPECT_EQ(told_at_present(), Told{});
}

TEST_F(KitTest, SleepOnlySleeps) {
    DrawString(10, 10, kText, ColourValue(255, 255, 255), 0);
    Sleep(100);
    EXPECT_EQ(seen.sleeps, std::vector<long long>{100000});
    EXPECT_TRUE(seen.presents.empty());
}

TEST_F(KitTest, BadHandlesAndTextDrawNothing) {
    present();
    EXPECT_EQ(DrawPicture(40, 340, -1, 0), -1);
    EXPECT_EQ(DrawPicture(40, 340, box_ + 1, 0), -1);
    EXPECT_EQ(DrawString(10, 10, nullptr, 0, 0), -1);
    EXPECT_EQ(DrawString(10, 10, "", ColourValue(255, 255, 255), 0), 0);
    EXPECT_EQ(present().count, 0);
}

// A key is down at a tick when it is down as the tick begins or went down since the last tick
// began, however short the press: each case gives the events told before each ProcessMessage,
// and what KeyState then says of F1.
TEST_F(KitTest, AKeyCountsAtTheNextTickIfPressedSinceTheLastOne) {
    using Events = std::vector<std::pair<int, bool>>;
    const Events none;
    const Events f1_down{{KEY_F1, true}}, f1_up{{KEY_F1, false}};
    const Events f1_tap{{KEY_F1, true}, {KEY_F1, false}};
    struct Case {
        const char *what;
        std::vector<Events> ticks;  // told before each ProcessMessage
        std::vector<int> f1;        // KeyState(KEY_F1) after each
    };
    const Case cases[] = {
        {"no events: up", {none, none}, {0, 0}},
        {"a tap between two reads: down at the next, up at the one after",
         {f1_tap, none, none},
         {1, 0, 0}},
        {"held across reads: down at each", {f1_down, none, none, f1_up, none}, {1, 1, 1, 0, 0}},
        {"released and tapped again while the tick runs: down again",
         {f1_down, {{KEY_F1, false}, {KEY_F1, true}, {KEY_F1, false}}, none},
         {1, 1, 0}},
        {"a repeat of a held key changes nothing", {f1_down, {{KEY_F1, true}}, f1_up}, {1, 1, 0}},
        {"a tap while another key is held counts",
         {{{KEY_F2, true}}, f1_tap, {{KEY_F2, false}}},
         {0, 1, 0}},
        {"codes out of range are passed over",
         {{{-1, true}, {0, true}, {kit::kKeyCodes, true}}},
         {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.ticks.size(), c.f1.size());
        kit::report_keys_lost();
        for (std::size_t tick = 0; tick < c.ticks.size(); ++tick) {
            seen.key_events = c.ticks[tick];
            ASSERT_EQ(ProcessMessage(), 0);
            EXPECT_EQ(KeyState(KEY_F1), c.f1[tick]) << "tick " << tick;
        }
    }
    seen.key_events = {{KEY_ESCAPE, true}};
    EXPECT_EQ(KeyState(KEY_ESCAPE), 0) << "not pumped yet";
    ASSERT_EQ(ProcessMessage(), 0);
    EXPECT_EQ(KeyState(KEY_ESCAPE), 1);
    EXPECT_EQ(KeyState(KEY_F2), 0);
    for (const int out_of_range : {-1, kit::kKeyCodes, 100000}) {
        EXPECT_EQ(KeyState(out_of_range), 0) << out_of_range;
    }
    // The window's keyboard lost: nothing is down, and a press before it does not count.
    seen.key_events = {{KEY_F1, true}};
    ASSERT_EQ(ProcessMessage(), 0);
    kit::report_key(KEY_F2, true);
    kit::report_keys_lost();
    ASSERT_EQ(ProcessMessage(), 0);
    EXPECT_EQ(KeyState(KEY_ESCAPE), 0);
    EXPECT_EQ(KeyState(KEY_F1), 0);
    EXPECT_EQ(KeyState(KEY_F2), 0);
}

TEST_F(KitTest, GoneWindowEndsTheRunForGood) {
    seen.key_events = {{KEY_F1, true}};
    ASSERT_EQ(ProcessMessage(), 0);
    ASSERT_EQ(KeyState(KEY_F1), 1);
    seen.window_gone = true;
    EXPECT_EQ(ProcessMessage(), -1);
    const int pumps = seen.pumps;
    seen.window_gone = false;
    EXPECT_EQ(ProcessMessage(), -1);
    EXPECT_EQ(seen.pumps, pumps);  // the backend is not asked again
    EXPECT_EQ(KeyState(KEY_F1), 0);
    const std::size_t presents = seen.presents.size();
    EXPECT_EQ(PresentBackBuffer(), 0);
    EXPECT_EQ(seen.presents.size(), presents);
}

// A present that reached no window showed nothing: the log says so only of one that did.
TEST_F(KitTest, TheFirstFrameIsShownOnlyOnceAPresentReachesTheWindow) {
    seen.presents_reach = false;
    ASSERT_EQ(DrawPicture(0, 0, box_, 0), 0);
    ASSERT_EQ(PresentBackBuffer(), 0);
    EXPECT_EQ(dir_.dir.read("Log.txt").find("first frame shown"), std::string::npos);
    seen.presents_reach = true;
    ASSERT_EQ(PresentBackBuffer(), 0);
    EXPECT_NE(dir_.dir.read("Log.txt").find("first frame shown"), std::string::npos);
}

TEST(KitStart, FailedStartLeavesNothingToShutDown) {
    const EnteredDir entered;
    seen = Seen();
    seen.start_fails = true;
    EXPECT_EQ(StartKit(), -1);
    EXPECT_EQ(ProcessMessage(), -1);
    EXPECT_EQ(LoadPicture(BOX_PICTURE, 0), -1);
    const std::string log = entered.dir.read("Log.txt");
    EXPECT_NE(log.find("recording backend: told to fail"), std::string::npos) << log;
    EXPECT_NE(log.find("start-up failed"), std::string::npos) << log;
}

// A tick's sleep goes on to a tick of the refresh timer, and the present after it shows then
// without waiting again: the thread wakes once a tick. A present long after the sleep waits as
// any other does.
TEST(KitPresent, ASleepEndsOnARefreshTickThatThePresentAfterItTakes) {
    using std::chrono::microseconds, std::chrono::milliseconds, std::chrono::nanoseconds;
    const EnteredDir entered;
    seen = Seen();
    ChangeWindowMode(1);
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 60), 0);
    ASSERT_EQ(StartKit(), 0);
    struct Ends {
        ~Ends() { EndKit(); }
    } ends;
    const nanoseconds period(1000000000 / 60);
    const Clock::time_point before_first = Clock::now();
    ASSERT_EQ(PresentBackBuffer(), 0);
    const Clock::time_point after_first = seen.present_times[0];
    for (int tick = 0; tick < 5; ++tick) {
        const Clock::time_point called = Clock::now();
        Sleep(100);
        ASSERT_EQ(seen.sleeps.size(), 1u);
        const microseconds asked(seen.sleeps[0]);
        EXPECT_GE(asked, milliseconds(100));
        EXPECT_LE(asked, milliseconds(100) + period);
        // The wake lies a whole number of periods after the first present, asked in whole
        // microseconds: short of the tick by less than one.
        const Clock::time_point earliest = called + asked, latest = seen.sleep_times[0] + asked;
        const long long periods = (latest + microseconds(1) - before_first) / period;
        EXPECT_GE(periods * period, earliest - after_first) << "tick " << tick;
        EXPECT_EQ(PresentBackBuffer(), 0);
        EXPECT_EQ(seen.sleeps.size(), 1u) << "the present waited again";
        seen.sleeps.clear();
        seen.sleep_times.clear();
    }
    // The same sleep, with more than a period before the present: it waits for the next tick.
    Sleep(100);
    std::this_thread::sleep_for(milliseconds(100) + 2 * period);
    EXPECT_EQ(PresentBackBuffer(), 0);
    EXPECT_EQ(seen.sleeps.size(), 2u);
}

// Whatever a platform's mark finds, the kit alone decides whether the copy runs and words it. A
// refused copy writes no Log.txt: a running copy's may be there.
TEST(KitStart, TheOneRunningCopyMarkDecidesWhetherACopyRuns) {
    struct Case {
        kit::Claim claim;
        const char *detail;
        int started;
        const char *told;    // on standard error
        const char *logged;  // in Log.txt; null when there is none
    };
    const Case cases[] = {
        {kit::Claim::taken, "", 0, "", "start-up done"},
        {kit::Claim::held, "on display :7", -1,
         "single instance: another copy runs on display :7\n", nullptr},
        {kit::Claim::unavailable, "no private directory for the mark", 0, "",
         "single instance: no private directory for the mark; running unmarked\n"},
        {kit::Claim::unreachable, "display :7 cannot be opened", -1,
         "display :7 cannot be opened\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        const EnteredDir entered;
        seen = Seen();
        seen.windowed = true;
        seen.claim = c.claim;
        seen.claim_detail = c.detail;
        testing::internal::CaptureStderr();
        EXPECT_EQ(StartKit(), c.started);
        const std::string told = testing::internal::GetCapturedStderr();
        EndKit();
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        if (c.told[0] == '\0') {
            EXPECT_EQ(told, "");
        }
        const bool logged = std::filesystem::exists(entered.dir.path() + "/Log.txt");
        EXPECT_EQ(logged, c.logged != nullptr);
        if (logged && c.logged != nullptr) {
            const std::string log = entered.dir.read("Log.txt");
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

// A present waits for the next tick of a timer at the screen's refresh rate, whose phase the
// first present sets: whenever a later present comes, it sleeps until a whole number of periods
// after the first. The recording backend's sleeps return at once, so each wake is worked out
// from the sleep asked for, between the times before the call and at the sleep.
TEST(KitPresent, WaitsForTheNextTickOfTheRefreshTimer) {
    using std::chrono::microseconds, std::chrono::milliseconds, std::chrono::nanoseconds;
    const EnteredDir entered;
    struct Wake {
        Clock::time_point earliest, latest;
    };
    for (const int rate : {60, 75}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        seen = Seen();
        seen.refresh_rate = rate;
        ChangeWindowMode(1);
        ASSERT_EQ(RequestScreenMode(640, 480, 16, 60), 0);
        ASSERT_EQ(StartKit(), 0);
        struct Ends {
            ~Ends() { EndKit(); }
        } ends;
        const nanoseconds period(1000000000 / rate);
        const Clock::time_point first_called = Clock::now();
        ASSERT_EQ(PresentBackBuffer(), 0);
        ASSERT_EQ(seen.present_times.size(), 1u);
        EXPECT_TRUE(seen.sleeps.empty()) << "the first present waits for nothing";
        const Wake first = {first_called, seen.present_times[0]};
        std::vector<Wake> wakes;
        for (const int gap : {0, 5, 11, 16, 25, 40, 0}) {
            std::this_thread::sleep_for(milliseconds(gap));
            const std::size_t sleeps = seen.sleeps.size();
            const Clock::time_point called = Clock::now();
            ASSERT_EQ(PresentBackBuffer(), 0);
            ASSERT_EQ(seen.sleeps.size(), sleeps + 1) << "no wait, " << gap << " ms after the last";
            const microseconds asked(seen.sleeps.back());
            EXPECT_GE(asked.count(), 0);
            EXPECT_LE(asked, period);
            // Asked in whole microseconds: short of the tick by less than one.
            wakes.push_back({called + asked, seen.sleep_times.back() + asked + microseconds(1)});
        }
        // Whether some time in b lies a whole number of periods (no fewer than least) after some
        // time in a.
        const auto periods_apart = [period](const Wake &a, const Wake &b, long long least) {
            const long long most = (b.latest - a.earliest) / period;
            return most >= least && most * period >= b.earliest - a.latest;
        };
        EXPECT_TRUE(periods_apart(first, wakes[0], 1)) << "the first present sets the phase";
        for (std::size_t i = 1; i < wakes.size(); ++i) {
            EXPECT_TRUE(periods_apart(wakes[0], wakes[i], 0)) << "present " << i + 2;
        }
    }
}

// Text reports every pixel it changes, wherever it is cut off by the canvas's edges.
TEST(TextDrawn, ReportsEverythingItDraws) {
    ASSERT_TRUE(kit::open_default_font());
    const int places[][2] = {{10, 10}, {-7, -5}, {-100, 30}, {120, 110}, {150, -12}, {0, 119}};
    for (const auto &place : places) {
        SCOPED_TRACE(testing::Message() << "at " << place[0] << ", " << place[1]);
        kit::Canvas canvas(160, 120, kit::PixelFormat::xrgb8888);
        kit::Rect drawn;
        ASSERT_EQ(kit::draw_string(canvas, place[0], place[1], kText, 0x00ffffff, &drawn), 0);
        int outside = 0, inside = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (canvas.pixel(x, y) != 0) {
                    const bool in = x >= drawn.x && x < drawn.x + drawn.w && y >= drawn.y &&
                                    y < drawn.y + drawn.h;
                    (in ? inside : outside) += 1;
                }
            }
        }
        EXPECT_EQ(outside, 0);
        EXPECT_GE(drawn.x, 0);
        EXPECT_GE(drawn.y, 0);
        EXPECT_LE(drawn.x + drawn.w, canvas.width());
        EXPECT_LE(drawn.y + drawn.h, canvas.height());
        EXPECT_EQ(inside > 0, !drawn.empty());
    }
    kit::release_font();
}
