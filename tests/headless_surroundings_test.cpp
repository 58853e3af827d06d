// The programs headless in poor surroundings: without a Japanese font, without any font, and in
// working directories where Log.txt cannot be written as usual. Each still types and ends with
// status 0 on Escape.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

std::string slurp(const std::string &path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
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
        EXPECT_EQ(slurp(other), "another program's file\n");
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        struct stat status {};
        ASSERT_EQ(lstat(log.c_str(), &status), 0);
        if (c.directory) {
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(slurp(log + "/inside.txt"), "kept\n");
        } else {
            // The link itself was replaced by a fresh log.
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_NE(slurp(log).find("shut down"), std::string::npos);
        }
    }
}

}  // namespace
