// headless.cpp — running program binaries headless, and reading their frames back.
#include "headless.h"

#include <grp.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

WorkDir::WorkDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "kit-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = buffer.data();
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string WorkDir::read(const std::string &name) const {
    std::ifstream file(path_ + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int run_headless(const std::string &program, const WorkDir &dir, const HeadlessRun &run,
                 const RunExtras &extras) {
    const pid_t child = fork();
    if (child == 0) {
        if (extras.user != -1 &&
            (setgroups(0, nullptr) != 0 || setgid(extras.user) != 0 || setuid(extras.user) != 0)) {
            _exit(kCannotSwitchUser);
        }
        if (chdir(extras.cwd.empty() ? dir.path().c_str() : extras.cwd.c_str()) != 0) {
            _exit(127);
        }
        setenv("KIT_HEADLESS", "1", 1);
        setenv("KIT_TICKS", std::to_string(run.ticks).c_str(), 1);
        setenv("KIT_KEYS", run.keys.c_str(), 1);
        setenv("KIT_SAVE", run.saved.c_str(), 1);
        setenv("KIT_FRAMES", dir.path().c_str(), 1);
        setenv("KIT_DEPTH", std::to_string(run.depth).c_str(), 1);
        for (const std::string &setting : extras.environment) {
            putenv(const_cast<char *>(setting.c_str()));
        }
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) {
        return -1;
    }
    if (extras.peak_kib != nullptr) {
        *extras.peak_kib = usage.ru_maxrss;
    }
    return WEXITSTATUS(status);
}

kit::Canvas saved_frame(const WorkDir &dir, int tick) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%05d.png", tick);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, (dir.path() + name).c_str()) == 0) {
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        return {};
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    kit::Canvas canvas(width, height, kit::PixelFormat::xrgb8888);
    const std::uint8_t *p = rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            canvas.set_pixel(x, y, kit::pack_colour(kit::PixelFormat::xrgb8888, p[0], p[1], p[2]));
        }
    }
    return canvas;
}

kit::Canvas screen_with_text(int x, int y, const char *text, int red, int green, int blue) {
    kit::Canvas canvas(640, 480, kit::PixelFormat::xrgb8888);
    kit::draw_string(canvas, x, y, text,
                     kit::pack_colour(kit::PixelFormat::xrgb8888, red, green, blue));
    return canvas;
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
