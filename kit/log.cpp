// log.cpp — Log.txt: deleted and written afresh at each start; the kit runs on without it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace kit {

namespace {

std::FILE *log_file = nullptr;

}  // namespace

void open_log(const char *path) {
    close_log();
    // unlink removes a symbolic link itself, so an old Log.txt that points elsewhere is never
    // written through; O_EXCL | O_NOFOLLOW keeps a link made in between from being followed.
    if (unlink(path) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "kit: cannot remove %s: %s; running without a log\n", path,
                     std::strerror(errno));
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "kit: cannot create %s: %s; running without a log\n", path,
                     std::strerror(errno));
        return;
    }
    log_file = fdopen(fd, "w");
    if (log_file == nullptr) {
        close(fd);
    }
}

void log_line(const char *format, ...) {
    if (log_file == nullptr) {
        return;
    }
    // Whole lines, while the font is opened on a thread of its own.
    flockfile(log_file);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log_file, format, arguments);
    va_end(arguments);
    std::fputc('\n', log_file);
    std::fflush(log_file);
    funlockfile(log_file);
}

void report_failure(const char *format, ...) {
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    log_line("%s", reason);
    std::fprintf(stderr, "%s: %s\n", program_name(), reason);
}

void close_log() {
    if (log_file != nullptr) {
        std::fclose(log_file);
        log_file = nullptr;
    }
}

}  // namespace kit
