// headless.cpp — running program binaries headless, and reading their frames back.
#include "headless.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "sjis.h"

namespace {

// A copy of a program, and of the LeakSanitizer suppressions LSAN_OPTIONS names, in a fresh
// directory anyone may enter and read: another user may not reach the build tree.
class StagedProgram {
  public:
    // Each failed step leaves its reason in error_, and run_headless then gives up before it
    // forks. That includes a suppressions file that cannot be copied, even though the program
    // itself is already staged by then.
    explicit StagedProgram(const std::string &program) {
        dir_ = make_temp_directory("kit-program-");
        if (dir_.empty()) {
            error_ = std::string("cannot make a directory for a copy of the program: ") +
                     std::strerror(errno);
            return;
        }
        chmod(dir_.c_str(), 0755);
        program_ = dir_ + "/" + std::filesystem::path(program).filename().string();
        if (!copy(program, program_, 0755)) {
            return;
        }
        const char *options = std::getenv("LSAN_OPTIONS");
        // lsan_options_ stays empty here, which tells exec_program to leave the variable alone.
        if (options == nullptr) {
            return;
        }
        // Flags are separated as the sanitizers separate them.
        const char *separators = " ,:\t\n";
        const std::string key = "suppressions=";
        lsan_options_ = options;
        for (std::size_t at = lsan_options_.find(key); at != std::string::npos;
             at = lsan_options_.find(key, at + 1)) {
            // The name counts only at the start or after a separator. In
            // "print_suppressions=0:suppressions=/a" the match at 6 follows an underscore and is
            // passed over; the one at 21 follows a colon, so its value begins at 34.
            if (at == 0 || std::strchr(separators, lsan_options_[at - 1]) != nullptr) {
                const std::size_t begin = at + key.size();
                // When the value runs to the end of the string, end is npos; end - begin is then
                // still a huge count, which substr and replace cut off at the end.
                const std::size_t end = lsan_options_.find_first_of(separators, begin);
                const std::string staged = dir_ + "/lsan.supp";
                if (copy(lsan_options_.substr(begin, end - begin), staged, 0644)) {
                    lsan_options_.replace(begin, end - begin, staged);
                }
                break;
            }
        }
    }
    ~StagedProgram() {
        if (!dir_.empty()) {
            // With an error_code, remove_all reports a failed removal there instead of throwing a
            // filesystem_error out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    // Two objects with the same dir_ would both delete it, the first while the other still needs
    // it.
    StagedProgram(const StagedProgram &) = delete;
    StagedProgram &operator=(const StagedProgram &) = delete;

    const std::string &program() const { return program_; }
    const std::string &lsan_options() const { return lsan_options_; }  // "" when not set
    const std::string &error() const { return error_; }                // "" when staged

  private:
    bool copy(const std::string &from, const std::string &to, mode_t mode) {
        std::error_code error;
        // copy_file refuses a target that exists. The chmod comes after it so that the mode is
        // exactly the one asked for, whatever the source's mode or the umask; if error is empty,
        // it was chmod that failed and errno holds the reason.
        if (!std::filesystem::copy_file(from, to, error) || chmod(to.c_str(), mode) != 0) {
            error_ = "cannot copy " + from + " to " + to + ": " +
                     (error ? error.message() : std::strerror(errno));
            return false;
        }
        return true;
    }

    std::string dir_, program_, lsan_options_, error_;
};

// What a child reports through its close-on-exec pipe when it fails before the program runs.
struct StartFailure {
    enum Step { switch_user, enter_directory, set_limit, start_program } step;
    int error;
};

// Builds one line from the step, the user if any, and the child's errno: switch_user with user
// 65534 and EPERM gives "cannot switch to the user as user 65534: Operation not permitted".
std::string describe(const StartFailure &failure, const std::string &program, int user,
                     const std::string &cwd) {
    std::string what;
    switch (failure.step) {
        case StartFailure::switch_user:
            what = "cannot switch to the user";
            break;
        case StartFailure::enter_directory:
            what = "cannot enter " + cwd;
            break;
        case StartFailure::set_limit:
            what = "cannot set a resource limit";
            break;
        case StartFailure::start_program:
            what = "cannot start " + program;
            break;
    }
    if (user != -1) {
        what += " as user " + std::to_string(user);
    }
    return what + ": " + std::strerror(failure.error);
}

}  // namespace

namespace {

// An unnamed file to stand for a child's standard error; -1 when none can be made.
int make_error_file() {
    // Unlike a pipe, a file never fills up and blocks the program while nobody reads. Having no
    // name, it vanishes once its last descriptor is closed.
    return open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                0600);
}

std::string read_error_file(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // The child's standard error is a duplicate of this descriptor and shares its file offset.
    // pread leaves that offset alone, so reading during a run does not move the place where the
    // program writes next. A descriptor of -1 gives an empty string.
    for (off_t at = 0; fd >= 0 && (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// In a forked child: reports the step that failed through report (when not -1), and exits.
[[noreturn]] void fail_start(StartFailure::Step step, int report) {
    // errno is taken before the write below can change it.
    const StartFailure failure{step, errno};
    if (report >= 0) {
        [[maybe_unused]] const ssize_t written = write(report, &failure, sizeof failure);
    }
    // _exit skips the exit handlers and stdio buffers the child inherited from the test process,
    // which must run and be flushed only there.
    _exit(step == StartFailure::switch_user ? kCannotSwitchUser : 127);
}

// In a forked child: takes on the run's user, directory, settings and limits, and becomes the
// program. A step that fails is reported through report (when not -1) before the child exits.
[[noreturn]] void exec_program(const std::string &path, const std::string &cwd, const WorkDir &dir,
                               const HeadlessRun &run, const RunExtras &extras,
                               const std::string &lsan_options, int errors, int report) {
    const auto fail = [report](StartFailure::Step step) { fail_start(step, report); };
    // The program gets no descriptor of the test's but its standard streams, so that a limit
    // on descriptors means the same in every run.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // dup2 leaves close-on-exec off on the new descriptor, so standard error survives the exec
    // while errors itself is closed by it.
    if (errors >= 0 && dup2(errors, STDERR_FILENO) < 0) {
        fail(StartFailure::start_program);
    }
    // setuid comes last: once root is given up, the process may no longer change its groups. The
    // one number serves as both group and user id.
    if (extras.user != -1 &&
        (setgroups(0, nullptr) != 0 || setgid(extras.user) != 0 || setuid(extras.user) != 0)) {
        fail(StartFailure::switch_user);
    }
    // Done after the switch, so that the directory is reached with the new user's rights.
    if (chdir(cwd.c_str()) != 0) {
        fail(StartFailure::enter_directory);
    }
    setenv("KIT_HEADLESS", "1", 1);
    setenv("KIT_TICKS", std::to_string(run.ticks).c_str(), 1);
    setenv("KIT_KEYS", run.keys.c_str(), 1);
    setenv("KIT_SAVE", run.saved.c_str(), 1);
    setenv("KIT_FRAMES", dir.path().c_str(), 1);
    setenv("KIT_DEPTH", std::to_string(run.depth).c_str(), 1);
    if (!lsan_options.empty()) {
        setenv("LSAN_OPTIONS", lsan_options.c_str(), 1);
    }
    for (const std::string &setting : extras.environment) {
        // putenv keeps the pointer rather than a copy; the strings live in the child's own copy of
        // extras until exec. Coming last, these settings win over the ones above.
        putenv(const_cast<char *>(setting.c_str()));
    }
    for (const RunExtras::Limit &limit : extras.limits) {
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own. They are
        // set after the other steps, which thus run without them.
        const rlimit value{limit.value, limit.value};
        if (setrlimit(static_cast<__rlimit_resource_t>(limit.resource), &value) != 0) {
            fail(StartFailure::set_limit);
        }
    }
    // Returns only on failure. On success it closes report, which is how run_headless learns that
    // the program has started.
    execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
    fail_start(StartFailure::start_program, report);
}

}  // namespace

int run_headless(const std::string &program, const WorkDir &dir, const HeadlessRun &run,
                 const RunExtras &extras) {
    // Declared out here so that the copy is removed only when the function returns, after the
    // program has ended.
    std::optional<StagedProgram> staged;
    std::string path = program;
    if (extras.user != -1) {
        staged.emplace(program);
        if (!staged->error().empty()) {
            if (extras.not_started != nullptr) {
                *extras.not_started = staged->error();
            }
            return kCannotSwitchUser;
        }
        path = staged->program();
    }
    const std::string cwd = extras.cwd.empty() ? dir.path() : extras.cwd;
    const int errors = extras.error_output != nullptr ? make_error_file() : -1;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        exec_program(path, cwd, dir, run, extras, staged ? staged->lsan_options() : "", errors,
                     report[1]);
    }
    // With the parent's write end closed, the read below ends as soon as the child execs or exits:
    // nothing read means no step was reported as failed, a whole StartFailure names the one that
    // did.
    close(report[1]);
    StartFailure failure{};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    rusage usage{};
    // After a failed fork child is -1, which wait4 would take to mean any child of the test
    // process; the run then returns -1.
    const bool waited = child > 0 && wait4(child, &status, 0, &usage) == child;
    if (extras.error_output != nullptr) {
        *extras.error_output = read_error_file(errors);
    }
    if (errors >= 0) {
        close(errors);
    }
    if (!waited || !WIFEXITED(status)) {
        return -1;
    }
    // The report decides, not the status, since a program may itself exit with 127. With a user
    // set, a failure at any step counts as kCannotSwitchUser.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        if (extras.not_started != nullptr) {
            *extras.not_started = describe(failure, path, extras.user, cwd);
        }
        // Another user that cannot reach what it must run is this machine's limit, not a fault.
        return extras.user != -1 ? kCannotSwitchUser : WEXITSTATUS(status);
    }
    if (extras.peak_kib != nullptr) {
        *extras.peak_kib = usage.ru_maxrss;
    }
    return WEXITSTATUS(status);
}

// There is no report pipe here, so a program that could not be started shows only as status 127
// from wait. A failed fork leaves pid_ at -1, and wait then returns -1 at once.
BackgroundRun::BackgroundRun(const std::string &program, const WorkDir &dir, const HeadlessRun &run,
                             const RunExtras &extras)
    : errors_(make_error_file()) {
    const std::string cwd = extras.cwd.empty() ? dir.path() : extras.cwd;
    pid_ = fork();
    if (pid_ == 0) {
        exec_program(program, cwd, dir, run, extras, "", errors_, -1);
    }
}

BackgroundRun::~BackgroundRun() {
    // pid_ is -1 once wait has reaped the program or when fork failed; kill with -1 would signal
    // every process it is allowed to.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (errors_ >= 0) {
        close(errors_);
    }
}

int BackgroundRun::wait(double seconds) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    pid_t ended = 0;
    rusage usage{};
    // The child is asked about before the clock is, so a program that has already ended gives its
    // status even when seconds is 0.
    while ((ended = wait4(pid_, &status, WNOHANG, &usage)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(pid_, SIGKILL);
        // Blocks until the kill has taken effect, which reaps the process and fills in usage.
        wait4(pid_, &status, 0, &usage);
    }
    peak_kib_ = usage.ru_maxrss;
    // The number may be reused once the process is reaped, so the destructor must not signal it. A
    // second wait returns -1.
    pid_ = -1;
    return ended == 0 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

std::string BackgroundRun::error_output() const {
    return read_error_file(errors_);
}

bool wait_until(const std::function<bool()> &done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // done is tried at least once, even with 0 seconds, and the wait can overrun by one sleep plus
    // the time done takes.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

kit::Canvas saved_frame(const WorkDir &dir, int tick) {
    char name[32];
    // Tick 5 gives "/frame_00005.png".
    std::snprintf(name, sizeof name, "/frame_%05d.png", tick);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, (dir.path() + name).c_str()) == 0) {
        return {};
    }
    // Set between the two libpng calls, this asks for conversion to three bytes a pixel, whatever
    // the file holds. The rows have no padding (640 x 480 takes 921600 bytes), so p can step by 3
    // straight across row ends.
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

// Failed expectations are recorded in the running test but do not stop the drawing, so a canvas
// always comes back to compare. With y at 355, the second line is drawn at 375.
kit::Canvas expected_screen(const std::string &picture, int x, int y, int grey,
                            const std::vector<std::string> &lines) {
    kit::Canvas screen(640, 480, kit::PixelFormat::xrgb8888);
    if (!picture.empty()) {
        const int handle = kit::load_picture(picture.c_str(), kit::PixelFormat::xrgb8888);
        EXPECT_EQ(kit::draw_picture(screen, 40, 340, handle), 0);
    }
    EXPECT_TRUE(kit::open_default_font());
    const std::uint32_t colour = kit::pack_colour(kit::PixelFormat::xrgb8888, grey, grey, grey);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        kit::draw_string(screen, x, y + 20 * static_cast<int>(i), to_sjis(lines[i]).c_str(),
                         colour);
    }
    return screen;
}

std::vector<std::string> home_with_a_fifo_among_its_fonts(const WorkDir &dir) {
    const std::string home = dir.path() + "/home";
    std::filesystem::create_directories(home + "/.local/share/fonts");
    // Nothing opens the FIFO for writing, so a plain open for reading blocks.
    EXPECT_EQ(mkfifo((home + "/.local/share/fonts/x.ttf").c_str(), 0644), 0);
    // For RunExtras::environment. The XDG variables are given as well, since values inherited from
    // the test's environment would otherwise lead away from this home; the cache directory does
    // not exist yet, so no earlier font scan is found there.
    return {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache", "XDG_CONFIG_HOME=" + home + "/.config"};
}
