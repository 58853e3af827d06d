// window_watch.cpp — runs one program on the X display in DISPLAY and watches it from outside, as
// a person would: when its window maps, when a region of it first shows something and each time
// that region changes; the process's CPU time from /proc while the region changes and after it
// has settled; its peak resident memory; whether any OpenGL library is mapped into it.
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

long status_kb(pid_t pid, const char *field) {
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PROGRAM DIR X,Y,W,H CHARACTERS IDLE_SECONDS [KEY]\n",
                     argv[0]);
        return 2;
    }
    Area region{};
    if (std::sscanf(argv[3], "%d,%d,%d,%d", &region.x, &region.y, &region.width, &region.height) !=
        4) {
        fail("bad region");
    }
    const int characters = std::atoi(argv[4]);
    const double idle_seconds = std::atof(argv[5]);
    const char *key = argc > 6 ? argv[6] : nullptr;

    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fail("no display");
    }
    XSetErrorHandler(count_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    Nanoseconds exec_time = 0, mapped = 0;
    const pid_t pid = start(argv[1], argv[2], exec_time);
    child = pid;
    Window window = wait_for_map(display, pid, mapped);
    std::printf("mapped_ms %.1f\n", milliseconds(mapped - exec_time));
    // A window the program destroys, as SDL does to remake one for OpenGL, is not the one to
    // watch: the next is.
    const auto watch_next = [&](bool wait) {
        for (XWindowAttributes attributes{};;) {
            Nanoseconds again = 0;
            if (wait) {
                window = wait_for_map(display, pid, again);
            }
            if (XGetWindowAttributes(display, window, &attributes)) {
                return std::make_unique<Grabber>(display, window, attributes, region.x, region.y,
                                                 region.width, region.height);
            }
            wait = true;
        }
    };
    auto watched = watch_next(false);
    if (key != nullptr) {
        press(display, window, key);
    }

    // Typing: every change of the region, polled every 0.5 to 1.5 ms at random: on a fixed grid,
    // every time seen would round to it, and the median of the intervals with them.
    std::mt19937 random(static_cast<unsigned>(exec_time));
    std::uniform_int_distribution<Nanoseconds> poll_period(500'000, 1'500'000);
    constexpr Nanoseconds settle = 1'500'000'000;  // no change for this long: typing is over
    std::vector<Nanoseconds> changes;
    std::uint64_t shown = 0;
    Nanoseconds cpu_first = 0, cpu_last = 0;
    long long allocations_first = -1, allocations_last = -1;
    Nanoseconds next = now();
    while (true) {
        next += poll_period(random);
        sleep_until(next);
        const Nanoseconds t = now();
        if (!watched->grab()) {
            watched.reset();
            watched = watch_next(true);
            continue;
        }
        if (changes.empty()) {
            if (!watched->blank()) {
                changes.push_back(t);
                cpu_first = cpu_time(pid);
                allocations_first = allocations();
                shown = watched->hash();
                std::printf("first_frame_ms %.1f\n", milliseconds(t - exec_time));
                if (characters <= 1) {
                    break;
                }
            } else if (t - mapped > 10'000'000'000LL) {
                fail("nothing was drawn");
            }
            continue;
        }
        const std::uint64_t h = watched->hash();
        if (h != shown) {
            shown = h;
            changes.push_back(t);
            if (static_cast<int>(changes.size()) >= characters) {
                cpu_last = cpu_time(pid);
                allocations_last = allocations();
                break;
            }
        } else if (t - changes.back() > settle) {
            cpu_last = -1;
            break;
        }
    }
    std::printf("changes %zu\n", changes.size());
    if (changes.size() >= 2 && cpu_last > 0) {
        const Nanoseconds span = changes.back() - changes.front();
        if (allocations_first >= 0 && allocations_last >= 0) {
            std::printf("typing_allocations %lld\n", allocations_last - allocations_first);
        }
        std::printf("typing_cpu_ms_per_s %.3f\n",
                    static_cast<double>(cpu_last - cpu_first) / static_cast<double>(span) * 1e3);
        std::printf("intervals_ms");
        for (std::size_t i = 1; i < changes.size(); ++i) {
            std::printf(" %.2f", milliseconds(changes[i] - changes[i - 1]));
        }
        std::printf("\n");
    }

    if (characters > 0 && idle_seconds > 0) {
        // Settled: the loop still ticks; the region should not change again.
        const Nanoseconds from = now() + 500'000'000;
        sleep_until(from);
        const Nanoseconds cpu_from = cpu_time(pid);
        const long long allocations_from = allocations();
        const Nanoseconds start_idle = now();
        const Nanoseconds until = start_idle + static_cast<Nanoseconds>(idle_seconds * 1e9);
        int idle_changes = 0;
        while (now() < until) {
            sleep_until(std::min(until, now() + 50'000'000));
            if (watched->grab() && watched->hash() != shown) {
                shown = watched->hash();
                ++idle_changes;
            }
        }
        const Nanoseconds cpu_until = cpu_time(pid);
        const long long allocations_until = allocations();
        if (allocations_from >= 0 && allocations_until >= 0) {
            std::printf("idle_allocations %lld\n", allocations_until - allocations_from);
        }
        std::printf("idle_cpu_ms_per_s %.3f\n", static_cast<double>(cpu_until - cpu_from) /
                                                    static_cast<double>(now() - start_idle) * 1e3);
        std::printf("idle_changes %d\n", idle_changes);
    }

    std::printf("peak_rss_kb %ld\n", status_kb(pid, "VmHWM"));
    std::printf("gl_libraries %d\n", gl_libraries(pid));
    std::fflush(stdout);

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
    std::printf("exit_status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    watched.reset();
    XCloseDisplay(display);
    return 0;
}
