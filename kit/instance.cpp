// instance.cpp — one running copy per user and display, marked by an abstract Unix socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace kit {

namespace {

int mark_fd = -1;

}  // namespace

bool claim_instance(const char *display) {
    release_instance();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_line("single instance: cannot make the mark (%s); running unmarked",
                 std::strerror(errno));
        return true;
    }
    // An abstract name (leading NUL) lives exactly as long as the socket bound to it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                     "message-kit/%u/%s", static_cast<unsigned>(getuid()), display);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        const int error = errno;
        close(fd);
        if (error == EADDRINUSE) {
            log_line("single instance: another copy runs on display %s", display);
            return false;
        }
        log_line("single instance: cannot bind the mark (%s); running unmarked",
                 std::strerror(error));
        return true;
    }
    mark_fd = fd;
    return true;
}

void release_instance() {
    if (mark_fd >= 0) {
        close(mark_fd);
        mark_fd = -1;
    }
}

}  // namespace kit
