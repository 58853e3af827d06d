// The programs headless against the process around them: the signals that ask a run to end,
// settings that cannot be followed, frames that cannot be saved, descriptors running short.
// Each run either is refused before it starts or ends through the kit's shut-down, and says why.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless.h"

namespace {

constexpr int kNobody = 65534;
constexpr int kForever = 100000000;  // ticks: far more than any test waits for
constexpr auto npos = std::string::npos;

bool logged(const WorkDir &dir, const std::string &text) {
    return dir.read("Log.txt").find(text) != npos;
}

TEST(Signals, InterruptTerminateAndHangupEndTheRunAsTheCloseBoxDoes) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        WorkDir dir;
        BackgroundRun program(MESSAGE_LINES, dir, {"", "", kForever, 24});
        ASSERT_TRUE(wait_until([&] { return logged(dir, "start-up done"); }, 10));
        ASSERT_EQ(kill(program.pid(), number), 0);
        EXPECT_EQ(program.wait(10), 0);
        const std::string log = dir.read("Log.txt");
        const std::string ended =
            "signal " + std::to_string(number) + " (" + strsignal(number) + "): the run ends\n";
        const std::size_t at = log.find(ended);
        EXPECT_NE(at, npos) << log;
        EXPECT_NE(log.find("shut down\n", at), npos) << log;
    }
}

TEST(Settings, MalformedOrOutOfRangeValuesAreRefusedAtStartUp) {
    WorkDir places;
    const std::string file = places.path() + "/a-file";
    const std::string unwritable = places.path() + "/unwritable";
    std::ofstream(file) << "not a directory\n";
    ASSERT_EQ(mkdir(unwritable.c_str(), 0555), 0);
    // The superuser writes anywhere: another user meets the unwritable directory.
    const bool root = geteuid() == 0;
    chmod(places.path().c_str(), 0755);

    struct Case {
        std::string setting;
        std::string said;  // on standard error and in Log.txt
        bool other_user = false;
        // Whether a window or a headless run is meant is unknown, and so whether Log.txt may be
        // touched before the one-running-copy mark is taken: it is left alone.
        bool in_log = true;
    };
    const std::string not_ticks = " is not a tick count";
    const std::string not_keys = " is not a key script";
    const std::string not_list = " is not a tick list";
    const std::string not_frames = " is not a directory frames can be written to";
    const Case cases[] = {
        {"KIT_TICKS=4294967396", not_ticks},  // 100 once wrapped to 32 bits
        {"KIT_TICKS=+5", not_ticks},
        {"KIT_TICKS= 5", not_ticks},
        {"KIT_TICKS=-1", not_ticks},
        {"KIT_KEYS=1@4294967299", not_keys},  // Escape on tick 3 once wrapped
        {"KIT_KEYS=256@1", not_keys},
        {"KIT_KEYS=1@ 2", not_keys},
        {"KIT_SAVE=4294967297", not_list},  // tick 1 once wrapped
        {"KIT_SAVE=3-2", not_list},
        {"KIT_DEPTH=32", " is neither 16 nor 24"},
        {"KIT_FRAMES=" + places.path() + "/missing", ": No such file or directory"},
        {"KIT_FRAMES=" + file, not_frames},
        {"KIT_FRAMES=" + unwritable, not_frames, root},
        {"KIT_HEADLESS=yes", " is neither 0 nor 1", false, false},
        {"KIT_HEADLESS=2", " is neither 0 nor 1", false, false},
        {"KIT_HEADLESS=01", " is neither 0 nor 1", false, false},
    };
    std::string untried;  // a case this machine cannot run, and why
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        WorkDir dir;
        RunExtras extras;
        extras.environment = {c.setting};
        std::string errors, not_started;
        extras.error_output = &errors;
        extras.not_started = &not_started;
        if (c.other_user) {
            chmod(dir.path().c_str(), 0777);
            extras.user = kNobody;
        }
        const int status = run_headless(MESSAGE_LINES, dir, {"", "1", 3, 24}, extras);
        if (status == kCannotSwitchUser) {
            untried = c.setting + ": " + not_started;
            continue;
        }
        EXPECT_EQ(status, 255);
        const std::string said = "headless: " + c.setting + c.said;
        EXPECT_NE(errors.find("message_lines: " + said), npos) << errors;
        if (c.in_log) {
            EXPECT_TRUE(logged(dir, said)) << dir.read("Log.txt");
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("Log.txt")));
        }
        EXPECT_TRUE(saved_frame(dir, 1).empty());
    }
    if (!untried.empty()) {
        GTEST_SKIP() << "not tried: " << untried;
    }
}

TEST(Frames, ADirectoryGoneMidRunEndsTheRunWithStatus1) {
    WorkDir dir;
    const std::string frames = dir.path() + "/frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    RunExtras extras;
    extras.environment = {"KIT_FRAMES=" + frames};
    BackgroundRun program(MESSAGE_LINES, dir, {"", "all", kForever, 24}, extras);
    ASSERT_TRUE(
        wait_until([&] { return std::filesystem::exists(frames + "/frame_00001.png"); }, 10));
    ASSERT_EQ(rename(frames.c_str(), (dir.path() + "/gone").c_str()), 0);
    EXPECT_EQ(program.wait(20), 1);
    const std::string errors = program.error_output();
    EXPECT_NE(errors.find("headless: cannot write " + frames + "/frame_"), npos) << errors;
    EXPECT_NE(errors.find("No such file or directory"), npos) << errors;
    EXPECT_TRUE(logged(dir, "shut down")) << dir.read("Log.txt");
}

TEST(Frames, AFrameLargerThanTheFileSizeLimitEndsTheRunWithStatus1) {
    WorkDir dir;
    RunExtras extras;
    // Log.txt fits; the first frame, about 1.1 KB, does not.
    extras.limits = {{RLIMIT_FSIZE, 1024}};
    std::string errors;
    extras.error_output = &errors;
    EXPECT_EQ(run_headless(MESSAGE_LINES, dir, {"", "1-3", 5, 24}, extras), 1);
    EXPECT_NE(errors.find("/frame_00001.png"), npos) << errors;
    EXPECT_NE(errors.find("File too large"), npos) << errors;
    EXPECT_TRUE(logged(dir, "shut down")) << dir.read("Log.txt");
}

// A frame is written as Log.txt is: what had its name is removed, a link itself and never what
// it points to, so neither a planted link nor a FIFO takes the frame.
TEST(Frames, ALinkOrFifoInAFramesPlaceIsReplacedNotFollowed) {
    WorkDir dir, elsewhere;
    const std::string outside = elsewhere.path() + "/precious.txt";
    std::ofstream(outside) << "not a frame\n";
    ASSERT_EQ(symlink(outside.c_str(), (dir.path() + "/frame_00001.png").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/frame_00002.png").c_str(), 0644), 0);
    BackgroundRun program(MESSAGE_LINES, dir, {"", "1-3", 3, 24});
    EXPECT_EQ(program.wait(20), 0) << "a FIFO in a frame's place hangs the run";
    EXPECT_TRUE(elsewhere.read("precious.txt") == "not a frame\n") << "written through the link";
    for (const int tick : {1, 2, 3}) {
        SCOPED_TRACE(tick);
        struct stat status {};
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%05d.png", tick);
        ASSERT_EQ(lstat((dir.path() + name).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_FALSE(saved_frame(dir, tick).empty());
    }
}

// Sanitisers need descriptors and address space of their own.
#ifdef KIT_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "limits leave the sanitisers too little"
#else
#define SKIP_WHEN_SANITIZED()
#endif

TEST(Scarcity, TooFewDescriptorsLeaveTheRunWithoutPictureAndFont) {
    SKIP_WHEN_SANITIZED();
    WorkDir dir;
    copy_box_picture(dir);
    RunExtras extras;
    // The standard streams and Log.txt: nothing more can be opened.
    extras.limits = {{RLIMIT_NOFILE, 4}};
    ASSERT_EQ(run_headless(MESSAGE_WINDOW, dir, {"", "", 5, 24}, extras), 0);
    const std::string log = dir.read("Log.txt");
    EXPECT_NE(log.find("picture ./Pic/boxd3.jpg: cannot open: Too many open files"), npos) << log;
    // glibc's iconv_open says EINVAL here; the kit finds the cause.
    EXPECT_NE(log.find("font: no Shift-JIS conversion (Too many open files)"), npos) << log;
    EXPECT_NE(log.find("shut down"), npos) << log;
}

// With one descriptor to spare, fontconfig cannot read the configuration files that rank the
// fixed-pitch IPAGothic first, and offers the proportional IPAPGothic. Before, it was used
// without a word.
TEST(Scarcity, AFaceThatIsNotFixedPitchIsLogged) {
    SKIP_WHEN_SANITIZED();
    const std::string said =
        "font: IPAPGothic,IPA Pゴシック is not fixed-pitch: fontconfig offered no fixed-pitch face";
    for (const bool scarce : {true, false}) {
        SCOPED_TRACE(scarce ? "5 descriptors" : "the usual descriptors");
        WorkDir dir;
        RunExtras extras;
        if (scarce) {
            extras.limits = {{RLIMIT_NOFILE, 5}};
        }
        ASSERT_EQ(run_headless(MESSAGE_LINES, dir, {"", "", 3, 24}, extras), 0);
        const std::string log = dir.read("Log.txt");
        EXPECT_EQ(log.find(said) != npos, scarce) << log;
        EXPECT_EQ(log.find("is not fixed-pitch") != npos, scarce) << log;
    }
}

// Memory that runs out at the back buffer, the last thing the start makes, whether the font is
// found by then or still being looked for (it never comes): the start fails with 255 and says
// why, never by a signal. Before, giving up the font on the way out took memory, and the
// std::bad_alloc it met ended the program by SIGABRT.
TEST(Scarcity, MemoryRunningOutAtTheBackBufferFailsTheStartWithItsReason) {
    SKIP_WHEN_SANITIZED();
    for (const bool font_comes : {true, false}) {
        SCOPED_TRACE(font_comes ? "the usual font" : "a font that never comes");
        WorkDir dir;
        RunExtras extras;
        if (!font_comes) {
            extras.environment = home_with_a_fifo_among_its_fonts(dir);
        }
        extras.environment.push_back(std::string("LD_PRELOAD=") + FAIL_ALLOCATIONS);
        extras.environment.push_back("FAIL_ALLOCATIONS_FROM_SIZE=" + std::to_string(640 * 480 * 4));
        std::string errors;
        extras.error_output = &errors;
        EXPECT_EQ(run_headless(MESSAGE_LINES, dir, {"", "", 3, 24}, extras), 255) << errors;
        EXPECT_NE(errors.find("message_lines: back buffer: out of memory"), npos) << errors;
        const std::string log = dir.read("Log.txt");
        EXPECT_NE(log.find("back buffer: out of memory\n"), npos) << log;
        EXPECT_EQ(log.compare(log.size() - 16, npos, "start-up failed\n"), 0) << log;
    }
}

// From too little address space for the program's libraries to enough for the font, in steps of
// 1 MiB: a run either never reaches the kit, or is refused at start-up (before Log.txt is touched
// when the start's own room cannot be had), or ends through the shut-down; never by a signal, and
// a failure always names the lack of memory.
TEST(Scarcity, UnderEveryAddressSpaceLimitARunEndsThroughTheShutDown) {
    SKIP_WHEN_SANITIZED();
    int short_of_memory = 0;  // runs that met a lack of memory and still shut down
    for (rlim_t mib = 16; mib <= 80; ++mib) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        WorkDir dir;
        copy_box_picture(dir);
        RunExtras extras;
        extras.limits = {{RLIMIT_AS, mib << 20}};
        // One malloc arena: under the limit, glibc cannot map one for the font's thread and
        // keeps trying, which makes a run several times slower.
        extras.environment = {"MALLOC_ARENA_MAX=1"};
        std::string errors;
        extras.error_output = &errors;
        const int status = run_headless(MESSAGE_WINDOW, dir, {"", "all", 3, 24}, extras);
        const std::string log = dir.read("Log.txt");
        ASSERT_NE(status, -1) << "ended by a signal\n" << errors << log;
        if (status == 127) {
            EXPECT_NE(errors.find("error while loading shared libraries"), npos) << errors;
            continue;
        }
        if (log.empty()) {
            EXPECT_EQ(status, 255);
            EXPECT_NE(errors.find("message_window: start-up: 16 MiB of memory cannot be had"), npos)
                << errors;
            continue;
        }
        const auto ends_with = [&](const std::string &line) {
            return log.size() >= line.size() &&
                   log.compare(log.size() - line.size(), npos, line) == 0;
        };
        EXPECT_TRUE(ends_with("shut down\n") || ends_with("start-up failed\n")) << log;
        if (status != 0) {
            EXPECT_TRUE(status == 1 || status == 255) << status;
            EXPECT_TRUE(errors.find("Cannot allocate memory") != npos ||
                        errors.find("out of memory") != npos)
                << errors;
        }
        if (ends_with("shut down\n") && log.find("Cannot allocate memory") != npos) {
            ++short_of_memory;
        }
    }
    EXPECT_GT(short_of_memory, 0) << "no limit left the kit short of memory";
}

}  // namespace
