// The font choice remembered between starts: it comes back as it was remembered, and not at all
// once anything it came from has changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. Missing parent directories are not created.
void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// Steps on from the file's own time, not from the clock, so the change shows without sleeping even
// where timestamps are coarse.
void touch_later(const std::string &path) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
}

class FontCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = testing::TempDir() + "/font_cache_" + std::to_string(getpid());
        // Clears what an interrupted run with the same process id may have left; removing a path
        // that does not exist is no error.
        fs::remove_all(root_);
        fs::create_directories(root_ + "/cache");
        fs::create_directories(root_ + "/fonts");
        setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
        // One case below sets this variable and TearDown leaves it set, so each SetUp has to clear
        // it.
        unsetenv("FONTCONFIG_FILE");
        write(face(), "a face");
        write(config(), "<fontconfig/>");
        choice_.file = face();
        choice_.index = 2;
        choice_.families = "Gothic,ゴシック";
        choice_.notes = {"font: ＭＳ ゴシック is not installed"};
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string face() const { return root_ + "/fonts/face.ttf"; }
    std::string config() const { return root_ + "/fonts.conf"; }
    std::string absent() const { return root_ + "/user.conf"; }
    // The last path does not exist after SetUp: it is listed so that its later creation counts as
    // a change.
    std::vector<std::string> inputs() const {
        return {face(), root_ + "/fonts", config(), absent()};
    }

    std::string root_;
    FaceChoice choice_;
};

TEST_F(FontCacheTest, ComesBackAsRemembered) {
    remember_face(choice_, inputs());
    FaceChoice read;
    ASSERT_TRUE(cached_face(read));
    EXPECT_EQ(read.file, choice_.file);
    EXPECT_EQ(read.index, choice_.index);
    EXPECT_EQ(read.families, choice_.families);
    EXPECT_EQ(read.notes, choice_.notes);
}

TEST_F(FontCacheTest, IsForgottenWhenAnythingItCameFromChanges) {
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a configuration file edited", [&] { touch_later(config()); }},
        {"the face rewritten", [&] { write(face(), "another face, longer"); }},
        {"the face removed", [&] { fs::remove(face()); }},
        {"a configuration file that was missing made", [&] { write(absent(), "<fontconfig/>"); }},
        {"a font added to a font directory",
         [&] {
             write(root_ + "/fonts/new.ttf", "new");
             // Adding the file may leave the directory's time within the same tick as before; the
             // extra second makes the difference certain.
             touch_later(root_ + "/fonts");
         }},
        {"fontconfig told to read another file",
         [&] { setenv("FONTCONFIG_FILE", config().c_str(), 1); }},
        {"a cache of another kind",
         [&] { write(root_ + "/cache/message-kit/face", "message-kit face 0\nfile /x\n"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Called by hand because each change spoils the tree for the next case. The final TearDown
        // by the framework then finds nothing to remove.
        SetUp();
        remember_face(choice_, inputs());
        FaceChoice read;
        // Without this hit first, the miss below could not be put down to the change.
        ASSERT_TRUE(cached_face(read));
        c.change();
        EXPECT_FALSE(cached_face(read));
        TearDown();
    }
}

TEST_F(FontCacheTest, NothingIsRememberedWithoutACacheDirectory) {
    // Copied into a string because the pointer from getenv may not outlive the unsetenv.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    remember_face(choice_, inputs());
    FaceChoice read;
    EXPECT_FALSE(cached_face(read));
    setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(fs::exists(root_ + "/cache/message-kit"));
}

}  // namespace
}  // namespace kit
