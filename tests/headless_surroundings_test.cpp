// The programs headless in poor surroundings: without a Japanese font, without any font, with
// a font that never comes, and in working directories where Log.txt cannot be written as usual.
// Each still types (or its text stays unseen) and ends with status 0 on Escape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "headless.h"

namespace {

constexpr int kNobody = 65534;

// message_lines types white text at (50, 100); Escape on tick 6.
const HeadlessRun typing_run = {"1@6", "5", 1000, 24};

// White pixels inside the text's five lines, and anywhere else.
struct Ink {
    int in_lines = 0;
    int elsewhere = 0;
};

Ink white_ink(const kit::Canvas &frame) {
    Ink ink;
    const std::uint32_t white = kit::pack_colour(frame.format(), 255, 255, 255);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (frame.pixel(x, y) == white) {
                (x >= 50 && y >= 100 && y < 200 ? ink.in_lines : ink.elsewhere) += 1;
            }
        }
    }
    return ink;
}

std::string font_config(const WorkDir &dir, const std::string &body) {
    const std::string path = dir.path() + "/fonts.conf";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<fontconfig>" << body << "</fontconfig>\n";
    return path;
}

TEST(Fonts, ProgramsRunWithoutAJapaneseFontOrWithoutAnyFont) {
    struct Case {
        const char *what;
        std::string config;  // inside <fontconfig>
        std::string logged;
        bool draws;  // Latin letters still show
    };
    const Case cases[] = {
        {"only DejaVu", "<dir>/usr/share/fonts/truetype/dejavu</dir>",
         "font: no Japanese face installed", true},
        {"no font at all", "", "font: no face could be made; text will not be drawn", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        RunExtras extras;
        extras.environment = {"FONTCONFIG_FILE=" + font_config(dir, c.config),
                              "XDG_CACHE_HOME=" + dir.path()};
        ASSERT_EQ(run_headless(MESSAGE_LINES, dir, typing_run, extras), 0);
        const std::string log = dir.read("Log.txt");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        if (c.draws) {
            EXPECT_NE(log.find("font: DejaVu"), std::string::npos) << log;
        }
        EXPECT_NE(log.find("shut down"), std::string::npos) << log;
        const kit::Canvas frame = saved_frame(dir, 5);
        ASSERT_FALSE(frame.empty());
        EXPECT_TRUE(saved_frame(dir, 6).empty()) << "Escape did not end the run";
        const Ink ink = white_ink(frame);
        EXPECT_EQ(ink.in_lines > 0, c.draws);
        EXPECT_EQ(ink.elsewhere, 0);
    }
}

// The run's settings for a configuration whose only face, IPAGothic, fontconfig has cached and
// which has since become a FIFO; the directory's time is put back, so the cache still holds.
std::vector<std::string> cached_face_now_a_fifo(const WorkDir &dir) {
    const std::string fonts = dir.path() + "/fonts", face = fonts + "/ipag.ttf";
    std::filesystem::create_directory(fonts);
    std::filesystem::copy_file("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", face);
    const std::vector<std::string> settings = {
        "FONTCONFIG_FILE=" +
        font_config(dir, "<dir>" + fonts + "</dir><cachedir>" + dir.path() + "/cache</cachedir>")};
    RunExtras extras;
    extras.environment = settings;
    EXPECT_EQ(run_headless(MESSAGE_LINES, dir, {"", "", 1, 24}, extras), 0);
    EXPECT_NE(dir.read("Log.txt").find("font: IPAGothic"), std::string::npos) << "not cached";
    struct stat before {};
    EXPECT_EQ(stat(fonts.c_str(), &before), 0);
    EXPECT_EQ(unlink(face.c_str()), 0);
    EXPECT_EQ(mkfifo(face.c_str(), 0644), 0);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(utimensat(AT_FDCWD, fonts.c_str(), times, 0), 0);
    return settings;
}

// A configuration fontconfig reads without end: the file itself, or one it includes. With the
// sanitisers, an allocation past the look-up's bound fails as it does without them, instead of
// ending the look-up with a report.
std::vector<std::string> configuration(const std::string &path) {
    return {"FONTCONFIG_FILE=" + path, "ASAN_OPTIONS=allocator_may_return_null=1"};
}

// The resident memory a run may reach, the look-up of the faces included: the program takes
// about 10 MB (30 MB with the sanitisers), the look-up's data at most 64 MiB more than at its
// start.
constexpr long kPeakKib = 160 * 1024;

// Before, each of these hung the run for good: fontconfig or FreeType waited on a FIFO, or
// fontconfig read /dev/zero as its configuration without end. The configurations read without
// end still grew the program by about 100 MB a second, after the font was given up too; the
// look-up now runs in a process of its own, bounded in memory, killed and reaped when the font
// is given up.
TEST(Fonts, AFontThatCannotComeLeavesTheTextUnseenAndTheRunEndsOnEscape) {
    // A look-up the program left to end with it would come to this process, and be seen below.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string given_up =
        "font: given up: none found within 5 s (the font system does not answer); text will "
        "not be drawn";
    struct Case {
        const char *what;
        std::function<std::vector<std::string>(const WorkDir &)> settings;
        std::string logged;
    };
    const Case cases[] = {
        {"a FIFO among the user's fonts", home_with_a_fifo_among_its_fonts,
         "font: given up: none found within 5 s (the font system does not answer); text will "
         "not be drawn"},
        {"the cached face now a FIFO", cached_face_now_a_fifo, "(not a regular file)"},
        {"FONTCONFIG_FILE=/dev/zero",
         [](const WorkDir &) { return std::vector<std::string>{"FONTCONFIG_FILE=/dev/zero"}; },
         "font: fontconfig is not asked: FONTCONFIG_FILE=/dev/zero is not a regular file or a "
         "directory"},
        {"an <include> of /dev/zero",
         [](const WorkDir &dir) {
             return configuration(font_config(dir, "<include>/dev/zero</include>"));
         },
         given_up},
        // fontconfig looks for a relative name beside its own configuration, /etc/fonts.
        {"FONTCONFIG_FILE=../../dev/zero",
         [](const WorkDir &) { return configuration("../../dev/zero"); }, given_up},
        {"a sparse file of 64 GB as FONTCONFIG_FILE",
         [](const WorkDir &dir) {
             const std::string path = dir.path() + "/sparse.conf";
             std::ofstream{path};
             std::filesystem::resize_file(path, std::uintmax_t{64} << 30);
             return configuration(path);
         },
         given_up},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        RunExtras extras;
        extras.environment = c.settings(dir);
        BackgroundRun program(MESSAGE_LINES, dir, typing_run, extras);
        const int status = program.wait(30);
        const std::string log = dir.read("Log.txt");
        EXPECT_LT(program.peak_kib(), kPeakKib);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a look-up outlived the program";
        EXPECT_EQ(status, 0) << log;
        if (status != 0) {
            continue;
        }
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("shut down"), std::string::npos) << log;
        const kit::Canvas frame = saved_frame(dir, 5);
        ASSERT_FALSE(frame.empty());
        EXPECT_TRUE(saved_frame(dir, 6).empty()) << "Escape did not end the run";
        EXPECT_EQ(white_ink(frame).in_lines, 0);
    }
}

TEST(Fonts, QuitSignalsEndTheRunWhileTheFontIsBeingFound) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        WorkDir dir;
        RunExtras extras;
        extras.environment = home_with_a_fifo_among_its_fonts(dir);
        BackgroundRun program(MESSAGE_LINES, dir, {"", "", 100000000, 24}, extras);
        ASSERT_TRUE(wait_until(
            [&] { return dir.read("Log.txt").find("start-up done") != std::string::npos; }, 10));
        ASSERT_EQ(kill(program.pid(), number), 0);
        EXPECT_EQ(program.wait(10), 0) << program.error_output();
        const std::string log = dir.read("Log.txt");
        // The request, not the bound, ended the wait: inside the first draw's wait for the font,
        // or at the tick before it, when the shut-down gives the font up.
        const bool in_the_wait =
            log.find("font: given up: the run is asked to end first") != std::string::npos;
        const bool at_the_end =
            log.find("font: given up: the kit shuts down first") != std::string::npos;
        EXPECT_TRUE(in_the_wait || at_the_end) << log;
        EXPECT_EQ(log.find("none found within"), std::string::npos) << log;
        EXPECT_NE(log.find(": the run ends\n"), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with("shut down\n")) << log;
    }
}

// The typed text on the last frame of a run in dir, which Escape ended.
void expect_typed_and_ended(const WorkDir &dir) {
    const kit::Canvas frame = saved_frame(dir, 5);
    ASSERT_FALSE(frame.empty());
    EXPECT_GT(white_ink(frame).in_lines, 0);
    EXPECT_TRUE(saved_frame(dir, 6).empty()) << "Escape did not end the run";
}

TEST(WorkingDirectory, ReadOnlyRunsWithoutALog) {
    WorkDir dir;  // frames go here; the program runs in a read-only directory inside it
    const std::string read_only = dir.path() + "/read-only";
    ASSERT_EQ(mkdir(read_only.c_str(), 0755), 0);
    RunExtras extras;
    extras.cwd = read_only;
    if (geteuid() == 0) {
        // The superuser writes anywhere: another user meets the read-only directory.
        chmod(dir.path().c_str(), 0777);
        extras.user = kNobody;
    } else {
        chmod(read_only.c_str(), 0555);
    }
    std::string not_started;
    extras.not_started = &not_started;
    const int status = run_headless(MESSAGE_LINES, dir, typing_run, extras);
    if (status == kCannotSwitchUser) {
        GTEST_SKIP() << not_started;
    }
    ASSERT_EQ(status, 0);
    expect_typed_and_ended(dir);
    EXPECT_FALSE(std::filesystem::exists(read_only + "/Log.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(read_only));
}

TEST(WorkingDirectory, LogThatIsALinkOrADirectoryIsNotWrittenThrough) {
    struct Case {
        const char *what;
        bool directory;  // else a symbolic link to another file
    };
    for (const Case &c : {Case{"a symbolic link", false}, Case{"a directory", true}}) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        const std::string log = dir.path() + "/Log.txt";
        const std::string other = dir.path() + "/other.txt";
        std::ofstream(other) << "another program's file\n";
        struct stat before {};
        ASSERT_EQ(stat(other.c_str(), &before), 0);
        if (c.directory) {
            ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
            std::ofstream(log + "/inside.txt") << "kept\n";
        } else {
            ASSERT_EQ(symlink(other.c_str(), log.c_str()), 0);
        }
        ASSERT_EQ(run_headless(MESSAGE_LINES, dir, typing_run), 0);
        expect_typed_and_ended(dir);

        struct stat after {};
        ASSERT_EQ(stat(other.c_str(), &after), 0);
        EXPECT_EQ(read_file(other), "another program's file\n");
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        struct stat status {};
        ASSERT_EQ(lstat(log.c_str(), &status), 0);
        if (c.directory) {
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(read_file(log + "/inside.txt"), "kept\n");
        } else {
            // The link itself was replaced by a fresh log.
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_NE(read_file(log).find("shut down"), std::string::npos);
        }
    }
}

}  // namespace
