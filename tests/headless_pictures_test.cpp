// The programs that show the message box, headless, with every kind of Pic/boxd3.jpg: drawn in
// their right colours, refused cleanly, or drawn as far as they decode; each run types its text
// and ends with status 0 on Escape, and the log says what became of the picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "headless.h"
#include "test_pictures.h"

namespace {

constexpr int kBoxX = 40, kBoxY = 340;
constexpr int kEscapeTick = 6;  // the last frame drawn is the one before
constexpr int kNobody = 65534;
const std::string kLogged = "picture ./Pic/boxd3.jpg: ";

struct Program {
    const char *path;
    std::string keys;   // what makes it show the box
    std::string typed;  // its first line on the last frame
};

const Program programs[] = {
    {MESSAGE_WINDOW, "", "はろーhe"},
    {MESSAGE_SELECT, "59@1", "はろーわー"},
};

std::string keys_with_escape(const Program &program) {
    const std::string escape = "1@" + std::to_string(kEscapeTick);
    return program.keys.empty() ? escape : program.keys + "," + escape;
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The screen the kit itself draws for the given picture (none when empty) and text.
kit::Canvas expected_screen(const std::string &picture, const std::string &typed) {
    return ::expected_screen(picture, 55, 355, 0, {typed});
}

bool near(const kit::Canvas &frame, int x, int y, const Rgb &want) {
    std::uint8_t rgb[3];
    kit::unpack_colour(frame.format(), frame.pixel(x, y), rgb);
    constexpr int tolerance = 10;
    return std::abs(rgb[0] - want.red) <= tolerance && std::abs(rgb[1] - want.green) <= tolerance &&
           std::abs(rgb[2] - want.blue) <= tolerance;
}

// Squares of the picture's top row (above the text) and, when it reaches them, the screen's
// bottom-right corner: each in the colour the picture was made with.
int wrong_colours(const kit::Canvas &frame, const TestPicture &picture) {
    int wrong = 0;
    const auto check = [&](int u, int v) {
        const int x = kBoxX + u, y = kBoxY + v;
        const Rgb want = test_colour(u, v, picture.grey);
        if (!near(frame, x, y, want)) {
            std::uint8_t rgb[3];
            kit::unpack_colour(frame.format(), frame.pixel(x, y), rgb);
            ADD_FAILURE() << "(" << x << ", " << y << ") is " << int{rgb[0]} << ", " << int{rgb[1]}
                          << ", " << int{rgb[2]} << "; wanted " << want.red << ", " << want.green
                          << ", " << want.blue;
            ++wrong;
        }
    };
    const int v = std::min(picture.height - 1, 8);
    for (int u = std::min(picture.width - 1, 8); u < picture.width && kBoxX + u < 640; u += 16) {
        check(u, v);
    }
    if (kBoxX + picture.width > 640 && kBoxY + picture.height > 480) {
        check(639 - kBoxX, 479 - kBoxY);
    }
    return wrong;
}

// Checks a run whose picture was refused for the given reason.
std::function<void(const Program &, const WorkDir &)> refused_for(const std::string &reason) {
    return [reason](const Program &program, const WorkDir &dir) {
        // Black text on black: nothing shows.
        EXPECT_EQ(
            differing_pixels(saved_frame(dir, kEscapeTick - 1), expected_screen("", program.typed)),
            0);
        const std::string log = dir.read("Log.txt");
        EXPECT_NE(log.find(kLogged + reason), std::string::npos) << log;
        EXPECT_EQ(log.find(", handle"), std::string::npos) << log;
        EXPECT_NE(log.find("shut down"), std::string::npos) << log;
    };
}

class PictureCases : public testing::Test {
  protected:
    // Runs each program in a fresh directory that make prepares, then checks its run.
    void run_each(const std::function<void(const WorkDir &)> &make,
                  const std::function<void(const Program &, const WorkDir &)> &check,
                  int user = -1) {
        for (const Program &program : programs) {
            SCOPED_TRACE(program.path);
            WorkDir dir;
            std::filesystem::create_directory(dir.path() + "/Pic");
            make(dir);
            if (user != -1) {
                chmod(dir.path().c_str(), 0777);
            }
            RunExtras extras;
            extras.user = user;
            std::string not_started;
            extras.not_started = &not_started;
            const int status = run_headless(program.path, dir,
                                            {keys_with_escape(program), "1-10", 1000, 24}, extras);
            if (status == kCannotSwitchUser) {
                GTEST_SKIP() << not_started;
            }
            ASSERT_EQ(status, 0) << dir.read("Log.txt");
            // Escape ended the run: the tick before it is the last one presented.
            EXPECT_FALSE(saved_frame(dir, kEscapeTick - 1).empty());
            EXPECT_TRUE(saved_frame(dir, kEscapeTick).empty());
            check(program, dir);
        }
    }
};

TEST_F(PictureCases, DrawnInTheirRightColours) {
    const char *names[] = {"baseline.jpg",      "progressive.jpg", "grayscale.jpg",
                           "cmyk_inverted.jpg", "cmyk_plain.jpg",  "restarts.jpg",
                           "arithmetic.jpg",    "one_pixel.jpg",   "larger_than_screen.jpg"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const TestPicture &picture = test_picture(name);
        run_each(
            [&](const WorkDir &dir) { write_file(dir.path() + "/Pic/boxd3.jpg", picture.bytes); },
            [&](const Program &program, const WorkDir &dir) {
                const kit::Canvas frame = saved_frame(dir, kEscapeTick - 1);
                ASSERT_FALSE(frame.empty());
                EXPECT_EQ(differing_pixels(
                              frame, expected_screen(dir.path() + "/Pic/boxd3.jpg", program.typed)),
                          0);
                EXPECT_EQ(wrong_colours(frame, picture), 0);
                const std::string log = dir.read("Log.txt");
                EXPECT_NE(
                    log.find(kLogged + std::to_string(picture.width) + " x " +
                             std::to_string(picture.height) + ", " + picture.space + ", handle 0"),
                    std::string::npos)
                    << log;
            });
        kit::release_pictures();
    }
}

TEST_F(PictureCases, RefusedCleanlyWithNothingDrawn) {
    const auto bytes = [](const char *name) {
        return [name](const WorkDir &dir) {
            write_file(dir.path() + "/Pic/boxd3.jpg", test_picture(name).bytes);
        };
    };
    const std::string target = "/Pic/boxd3.jpg";
    struct Case {
        const char *what;
        std::function<void(const WorkDir &)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", [](const WorkDir &) {}, "cannot open: No such file or directory"},
        {"empty", bytes("empty.jpg"), "empty file"},
        {"a directory",
         [&](const WorkDir &dir) { std::filesystem::create_directory(dir.path() + target); },
         "is a directory"},
        {"a symbolic link loop",
         [&](const WorkDir &dir) { symlink("boxd3.jpg", (dir.path() + target).c_str()); },
         "cannot open: Too many levels of symbolic links"},
        {"a FIFO", [&](const WorkDir &dir) { mkfifo((dir.path() + target).c_str(), 0644); },
         "not a regular file"},
        {"random bytes", bytes("random.jpg"), "not a JPEG picture"},
        {"a PNG", bytes("png_named.jpg"), "not a JPEG picture"},
        {"only its first 200 bytes", bytes("first_200_bytes.jpg"), "Invalid JPEG file structure"},
        {"a header claiming 65500 x 65500", bytes("claims_65500.jpg"),
         "65500 x 65500 is larger than the bound"},
        {"8192 x 2048 of 500 arithmetic-coded scans", bytes("refinement_flood_8192.jpg"),
         "8192 x 2048 is more decoding work than the bound"},
        {"1024 x 1024 of 500 scans", bytes("refinement_flood_1024.jpg"),
         "more decoding work than the bound of 24000000 by scan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run_each(c.make, refused_for(c.reason));
    }
}

// A test of its own, as it needs another user when run as root and is skipped where there is none.
TEST_F(PictureCases, UnreadableIsRefusedCleanly) {
    run_each(
        [](const WorkDir &dir) {
            const std::string path = dir.path() + "/Pic/boxd3.jpg";
            write_file(path, test_picture("baseline.jpg").bytes);
            chmod(path.c_str(), 0);
        },
        refused_for("cannot open: Permission denied"), geteuid() == 0 ? kNobody : -1);
}

TEST_F(PictureCases, CutInHalfIsDrawnAsFarAsItDecodesOrRefused) {
    for (const char *name : {"half.jpg", "half_progressive.jpg"}) {
        SCOPED_TRACE(name);
        run_each(
            [&](const WorkDir &dir) {
                write_file(dir.path() + "/Pic/boxd3.jpg", test_picture(name).bytes);
            },
            [&](const Program &program, const WorkDir &dir) {
                const std::string log = dir.read("Log.txt");
                const kit::Canvas frame = saved_frame(dir, kEscapeTick - 1);
                if (log.find(", handle 0") == std::string::npos) {
                    EXPECT_NE(log.find(kLogged), std::string::npos) << log;
                    EXPECT_EQ(differing_pixels(frame, expected_screen("", program.typed)), 0);
                    return;
                }
                EXPECT_NE(log.find(kLogged + "damaged data"), std::string::npos) << log;
                EXPECT_NE(log.find("drawn as far as it decodes"), std::string::npos) << log;
                EXPECT_EQ(differing_pixels(
                              frame, expected_screen(dir.path() + "/Pic/boxd3.jpg", program.typed)),
                          0);
                if (std::string(name) == "half.jpg") {
                    // The top rows were whole in the file: their squares keep their colours.
                    TestPicture top = test_picture("baseline.jpg");
                    top.width = 256;
                    EXPECT_EQ(wrong_colours(frame, top), 0);
                }
            });
        kit::release_pictures();
    }
}

}  // namespace
