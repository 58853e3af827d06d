// window_watch.cpp — runs one program on the X display in DISPLAY and watches it from outside, as
// a person would: when its window maps, when a region of it first shows something and each time
// that region changes; the process's CPU time and its main thread's wakes (voluntary context
// switches) from /proc while the region changes and after it has settled; its peak resident
// memory; whether any OpenGL library is mapped into it.
//
//   window_watch PROGRAM DIR X,Y,W,H CHARACTERS IDLE_SECONDS [KEY]
//
// The program runs in DIR. CHARACTERS is how many contents the region goes through while typing
// (the first frame counts as one); 0 stops at the first frame. KEY (an X key name such as F2) is
// held for 150 ms once the window maps. Prints "name value" lines on stdout.
//
// With WATCH_PRELOAD (tests/count_allocations.cpp built as a module) and WATCH_COUNT_FILE set,
// the program alone runs with that module preloaded, and its heap allocations while typing and
// after are counted too.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Nanoseconds = std::int64_t;

Nanoseconds now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanoseconds>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_until(Nanoseconds deadline) {
    const timespec t{static_cast<time_t>(deadline / 1000000000),
                     static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

double milliseconds(Nanoseconds span) {
    return static_cast<double>(span) / 1e6;
}

pid_t child = 0;  // the program, once started

[[noreturn]] void fail(const std::string &reason) {
    std::fprintf(stderr, "window_watch: %s\n", reason.c_str());
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::exit(1);
}

// CPU time of every thread of the process, in nanoseconds (the first field of schedstat).
Nanoseconds cpu_time(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(tasks.c_str()), closedir);
    if (!dir) {
        return -1;
    }
    Nanoseconds total = 0;
    while (const dirent *entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long running = 0;
        if (stat >> running) {
            total += running;
        }
    }
    return total;
}

// A number field of /proc/PID/status (kB for memory), or -1.
long status_field(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// The program's allocations so far, when they are counted; -1 otherwise.
long long allocations() {
    const char *path = std::getenv("WATCH_COUNT_FILE");
    if (path == nullptr || std::getenv("WATCH_PRELOAD") == nullptr) {
        return -1;
    }
    std::ifstream file(path, std::ios::binary);
    std::uint64_t count = 0;
    return file.read(reinterpret_cast<char *>(&count), sizeof count) ? static_cast<long long>(count)
                                                                     : -1;
}

// Mapped files that belong to OpenGL or a software rasteriser.
int gl_libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    std::vector<std::string> seen;
    for (const char *name : {"libGL", "libEGL", "libOpenGL", "llvmpipe", "swrast", "_dri.so",
                             "libgallium", "libLLVM"}) {
        maps.clear();
        maps.seekg(0);
        while (std::getline(maps, line)) {
            if (line.find(name) != std::string::npos) {
                const std::string file = line.substr(line.find('/'));
                if (std::find(seen.begin(), seen.end(), file) == seen.end()) {
                    seen.push_back(file);
                    std::fprintf(stderr, "window_watch: mapped %s\n", file.c_str());
                }
            }
        }
    }
    return static_cast<int>(seen.size());
}

int x_errors = 0;

int count_error(Display *, XErrorEvent *) {
    ++x_errors;
    return 0;
}

// The program's pid as its window states it.
long window_pid(Display *display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) {
        return -1;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && items == 1) {
            pid = *reinterpret_cast<long *>(data);
        }
        XFree(data);
    }
    return pid;
}

// A region of a window, read through shared memory.
class Grabber {
  public:
    Grabber(Display *display, Window window, const XWindowAttributes &attributes, int x, int y,
            int width, int height)
        : display_(display), window_(window), x_(x), y_(y) {
        image_ = XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, nullptr,
                                 &shm_, width, height);
        if (image_ == nullptr) {
            fail("no shared-memory images");
        }
        shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char *>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(display, &shm_);
        XSync(display, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    Grabber(const Grabber &) = delete;
    Grabber &operator=(const Grabber &) = delete;
    ~Grabber() {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
    }

    bool grab() {
        const int before = x_errors;
        XShmGetImage(display_, window_, image_, x_, y_, AllPlanes);
        XSync(display_, False);
        return x_errors == before;
    }

    // FNV-1a over the pixels' colour bits.
    std::uint64_t hash() const {
        std::uint64_t h = 1469598103934665603ULL;
        visit([&h](std::uint32_t pixel) { h = (h ^ pixel) * 1099511628211ULL; });
        return h;
    }

    bool blank() const {
        bool blank = true;
        visit([&blank](std::uint32_t pixel) { blank = blank && pixel == 0; });
        return blank;
    }

  private:
    template <typename Visit>
    void visit(Visit &&visit) const {
        for (int y = 0; y < image_->height; ++y) {
            const char *row =
                image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line;
            for (int x = 0; x < image_->width; ++x) {
                std::uint32_t pixel = 0;
                if (image_->bits_per_pixel == 16) {
                    std::uint16_t narrow;
                    std::memcpy(&narrow, row + 2 * x, 2);
                    pixel = narrow;
                } else {
                    std::memcpy(&pixel, row + 4 * x, 4);
                    pixel &= 0xffffff;
                }
                visit(pixel);
            }
        }
    }

    Display *display_;
    Window window_;
    int x_, y_;
    XShmSegmentInfo shm_{};
    XImage *image_ = nullptr;
};

struct Area {
    int x, y, width, height;
};

struct Options {
    const char *program;
    const char *dir;
    Area region;
    int characters;
    double idle_seconds;
    const char *key;  // or nullptr
};

Options parse_options(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PROGRAM DIR X,Y,W,H CHARACTERS IDLE_SECONDS [KEY]\n",
                     argv[0]);
        std::exit(2);
    }
    Options options{
        argv[1], argv[2], {}, std::atoi(argv[4]), std::atof(argv[5]), argc > 6 ? argv[6] : nullptr};
    Area &r = options.region;
    if (std::sscanf(argv[3], "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height) != 4) {
        fail("bad region");
    }
    return options;
}

Display *open_display() {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fail("no display");
    }
    XSetErrorHandler(count_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    return display;
}

pid_t start(const char *program, const char *dir, Nanoseconds &exec_time) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        fail("no pipe");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        fail("cannot fork");
    }
    if (pid == 0) {
        if (chdir(dir) != 0) {
            _exit(126);
        }
        const Nanoseconds t = now();
        if (write(pipe_fds[1], &t, sizeof t) != sizeof t) {
            _exit(126);
        }
        const char *preload = std::getenv("WATCH_PRELOAD");
        const char *count_file = std::getenv("WATCH_COUNT_FILE");
        if (preload != nullptr && count_file != nullptr) {
            setenv("LD_PRELOAD", preload, 1);
            setenv("COUNT_ALLOCATIONS_FILE", count_file, 1);
        }
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    if (read(pipe_fds[0], &exec_time, sizeof exec_time) != sizeof exec_time) {
        fail("the child did not start");
    }
    close(pipe_fds[0]);
    return pid;
}

Window wait_for_map(Display *display, pid_t pid, Nanoseconds &mapped) {
    const Nanoseconds deadline = now() + 10'000'000'000LL;
    pollfd x_fd{ConnectionNumber(display), POLLIN, 0};
    while (now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const Nanoseconds seen = now();  // before asking whose window it is
            if (event.type == MapNotify && window_pid(display, event.xmap.window) == pid) {
                mapped = seen;
                return event.xmap.window;
            }
        }
        poll(&x_fd, 1, 10);
    }
    fail("the window did not map");
}

void press(Display *display, Window window, const char *key) {
    const KeySym symbol = XStringToKeysym(key);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) {
        fail(std::string("no key ") + key);
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    sleep_until(now() + 150'000'000);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

// The program's window and the region read from it. A window the program destroys, as SDL does
// to remake one for OpenGL, is not the one to watch: the next is.
class WatchedWindow {
  public:
    WatchedWindow(Display *display, pid_t pid, Window window, Area region)
        : display_(display), pid_(pid), window_(window), region_(region) {
        grab_region(false);
    }

    Window window() const { return window_; }
    Grabber &region() { return *grabber_; }

    // Reads the region again; when the window is gone, follows the next one and returns false.
    bool grab_or_follow() {
        if (grabber_->grab()) {
            return true;
        }
        grabber_.reset();
        grab_region(true);
        return false;
    }

    void close() { grabber_.reset(); }

  private:
    void grab_region(bool wait) {
        for (XWindowAttributes attributes{};;) {
            Nanoseconds again = 0;
            if (wait) {
                window_ = wait_for_map(display_, pid_, again);
            }
            if (XGetWindowAttributes(display_, window_, &attributes)) {
                grabber_ = std::make_unique<Grabber>(display_, window_, attributes, region_.x,
                                                     region_.y, region_.width, region_.height);
                return;
            }
            wait = true;
        }
    }

    Display *display_;
    pid_t pid_;
    Window window_;
    Area region_;
    std::unique_ptr<Grabber> grabber_;
};

// What the program has used so far, read together.
struct Usage {
    Nanoseconds at = 0;
    Nanoseconds cpu = 0;
    long long allocations = -1;
    long wakes = -1;  // voluntary context switches of its main thread
};

Usage usage(pid_t pid) {
    return {now(), cpu_time(pid), allocations(), status_field(pid, "voluntary_ctxt_switches")};
}

// Prints what was used between two readings over `span`: "PREFIX_allocations" (when counted),
// "PREFIX_cpu_ms_per_s" and "PREFIX_wakes_per_s".
void print_usage(const char *prefix, const Usage &from, const Usage &until, Nanoseconds span) {
    if (from.allocations >= 0 && until.allocations >= 0) {
        std::printf("%s_allocations %lld\n", prefix, until.allocations - from.allocations);
    }
    const double seconds = static_cast<double>(span) / 1e9;
    std::printf("%s_cpu_ms_per_s %.3f\n", prefix, milliseconds(until.cpu - from.cpu) / seconds);
    if (from.wakes >= 0 && until.wakes >= 0) {
        std::printf("%s_wakes_per_s %.2f\n", prefix,
                    static_cast<double>(until.wakes - from.wakes) / seconds);
    }
}

struct Typing {
    std::vector<Nanoseconds> changes;  // when each content of the region was first seen
    Usage first, last;                 // at the first change and at the last one expected
    bool complete = false;             // every expected content was seen
    std::uint64_t shown = 0;           // the region's last content
};

// Typing: every change of the region, polled every 0.5 to 1.5 ms at random: on a fixed grid,
// every time seen would round to it, and the median of the intervals with them. Ends after
// `characters` contents, or when the region has not changed for 1.5 s.
Typing watch_typing(WatchedWindow &watched, pid_t pid, int characters, Nanoseconds exec_time,
                    Nanoseconds mapped) {
    std::mt19937 random(static_cast<unsigned>(exec_time));
    std::uniform_int_distribution<Nanoseconds> poll_period(500'000, 1'500'000);
    constexpr Nanoseconds settle = 1'500'000'000;
    Typing typing;
    Nanoseconds next = now();
    while (true) {
        next += poll_period(random);
        sleep_until(next);
        const Nanoseconds t = now();
        if (!watched.grab_or_follow()) {
            continue;
        }
        if (typing.changes.empty()) {
            if (!watched.region().blank()) {
                typing.changes.push_back(t);
                typing.first = usage(pid);
                typing.shown = watched.region().hash();
                if (characters <= 1) {
                    return typing;
                }
            } else if (t - mapped > 10'000'000'000LL) {
                fail("nothing was drawn");
            }
            continue;
        }
        const std::uint64_t h = watched.region().hash();
        if (h != typing.shown) {
            typing.shown = h;
            typing.changes.push_back(t);
            if (static_cast<int>(typing.changes.size()) >= characters) {
                typing.last = usage(pid);
                typing.complete = true;
                return typing;
            }
        } else if (t - typing.changes.back() > settle) {
            return typing;
        }
    }
}

void print_typing(const Typing &typing, Nanoseconds exec_time) {
    std::printf("first_frame_ms %.1f\n", milliseconds(typing.changes.front() - exec_time));
    std::printf("changes %zu\n", typing.changes.size());
    if (typing.changes.size() < 2 || !typing.complete) {
        return;
    }
    print_usage("typing", typing.first, typing.last,
                typing.changes.back() - typing.changes.front());
    std::printf("intervals_ms");
    for (std::size_t i = 1; i < typing.changes.size(); ++i) {
        std::printf(" %.2f", milliseconds(typing.changes[i] - typing.changes[i - 1]));
    }
    std::printf("\n");
}

// Settled: the loop still ticks; the region should not change again. From half a second after
// typing, for `seconds`, the region is read every 50 ms.
void watch_settled(WatchedWindow &watched, pid_t pid, std::uint64_t shown, double seconds) {
    sleep_until(now() + 500'000'000);
    const Usage from = usage(pid);
    const Nanoseconds until = from.at + static_cast<Nanoseconds>(seconds * 1e9);
    int changes = 0;
    while (now() < until) {
        sleep_until(std::min(until, now() + 50'000'000));
        if (watched.region().grab() && watched.region().hash() != shown) {
            shown = watched.region().hash();
            ++changes;
        }
    }
    const Usage last = usage(pid);
    print_usage("idle", from, last, last.at - from.at);
    std::printf("idle_changes %d\n", changes);
}

// SIGTERM, then SIGKILL if it has not ended within 3 s; its exit status, or -1.
int stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    const Nanoseconds deadline = now() + 3'000'000'000LL;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        sleep_until(now() + 5'000'000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = parse_options(argc, argv);
    Display *display = open_display();
    Nanoseconds exec_time = 0, mapped = 0;
    child = start(options.program, options.dir, exec_time);
    WatchedWindow watched(display, child, wait_for_map(display, child, mapped), options.region);
    std::printf("mapped_ms %.1f\n", milliseconds(mapped - exec_time));
    if (options.key != nullptr) {
        press(display, watched.window(), options.key);
    }

    const Typing typing = watch_typing(watched, child, options.characters, exec_time, mapped);
    print_typing(typing, exec_time);
    if (options.characters > 0 && options.idle_seconds > 0) {
        watch_settled(watched, child, typing.shown, options.idle_seconds);
    }

    std::printf("peak_rss_kb %ld\n", status_field(child, "VmHWM"));
    std::printf("gl_libraries %d\n", gl_libraries(child));
    std::fflush(stdout);
    std::printf("exit_status %d\n", stop(child));
    watched.close();
    XCloseDisplay(display);
    return 0;
}
