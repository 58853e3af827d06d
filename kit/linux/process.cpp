// process.cpp — the process around the kit: its name, its standard streams, the address space
// it may still map, and the signals that ask it to end.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace kit {

namespace {

volatile std::sig_atomic_t caught_signal = 0;

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_quit_signal(int number) {
    caught_signal = number;
}

}  // namespace

const bool kRunsThreads = true;

const char *program_name() {
    return program_invocation_short_name;
}

void make_standard_streams_valid() {
    // open gives the lowest free descriptor, so each closed one of 0 to 2 is filled in turn.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened > 2) {
                close(opened);
            }
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    // A write to a closed pipe, standard error's among them, fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
}

bool room_to_map(std::size_t bytes) {
    void *room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        return false;
    }
    munmap(room, bytes);
    return true;
}

void catch_quit_requests() {
    caught_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals) {
        sigaction(number, &action, nullptr);
    }
}

void release_quit_requests() {
    for (const int number : kQuitSignals) {
        std::signal(number, SIG_DFL);
    }
}

const char *quit_request() {
    const int number = caught_signal;
    if (number == 0) {
        return nullptr;
    }
    static char text[80];
    std::snprintf(text, sizeof text, "signal %d (%s)", number, strsignal(number));
    return text;
}

// Standard error, which the shared kit writes, is all there is.
void tell_failure(const char * /*reason*/, bool /*logged*/) {}

}  // namespace kit
