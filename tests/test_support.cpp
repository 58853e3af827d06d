// test_support.cpp — a fresh temporary directory, files, and comparing canvases.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

// Gives each test a scratch directory of its own, and helpers to fill it, read from it and compare
// canvases. WorkDir takes its path from make_temp_directory, which tries up to 100 random names,
// and removes the whole tree when it goes out of scope.
std::string make_temp_directory(const char *prefix) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        return "";
    }
    // Static, so later calls continue the sequence instead of seeding anew.
    static std::mt19937_64 names{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = base / (prefix + std::to_string(names()));
        // create_directory is false for a name already taken, so a directory is never shared.
        if (fs::create_directory(path, error)) {
            fs::permissions(path, fs::perms::owner_all, error);
            return path.string();
        }
    }
    return "";
}

WorkDir::WorkDir() : path_(make_temp_directory("kit-test-")) {
    if (path_.empty()) {
        std::perror("no temporary directory");
        std::abort();
    }
}

WorkDir::~WorkDir() {
    // Taking an error code keeps remove_all from throwing out of the destructor on a file system
    // error.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string &path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void copy_box_picture(const WorkDir &dir) {
    std::filesystem::create_directory(dir.file("Pic"));
    // copy_file makes no directories, so Pic has to come first. It does not overwrite either: a
    // second call for the same dir throws.
    std::filesystem::copy_file(BOX_PICTURE, dir.file("Pic/boxd3.jpg"));
}

int differing_pixels(const kit::Canvas &a, const kit::Canvas &b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return -1;
    }
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return count;
}
