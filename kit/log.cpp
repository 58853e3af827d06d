// log.cpp — Log.txt: deleted and written afresh at each start; the kit runs on without it.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal.h"

namespace kit {

namespace {

// Writes whole lines to one log file that threads share. The opener replaces the file, and each
// line is written and flushed under the lock. With no file open, logging returns false and writes
// nothing, so callers need no check of their own.
std::FILE *log_file = nullptr;
std::mutex log_lock;  // whole lines, while the font is opened on a thread of its own
// Null means this thread logs normally; the flag is read again at each line, so it must outlive
// the thread's logging.
thread_local const std::atomic<bool> *thread_quiet = nullptr;

}  // namespace

void open_log(const char *path) {
    // Before the lock below is taken, since close_log locks the same non-recursive mutex.
    close_log();
    std::string reason;
    std::FILE *file = create_fresh_file(path, reason);
    if (file == nullptr) {
        std::fprintf(stderr, "kit: %s; running without a log\n", reason.c_str());
        return;
    }
    const std::lock_guard<std::mutex> hold(log_lock);
    log_file = file;
}

void quiet_thread_log_when(const std::atomic<bool> *quiet) {
    thread_quiet = quiet;
}

bool log_line(const char *format, ...) {
    const std::lock_guard<std::mutex> hold(log_lock);
    if (log_file == nullptr || (thread_quiet != nullptr && *thread_quiet)) {
        return false;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log_file, format, arguments);
    va_end(arguments);
    std::fputs(kLogLineEnd, log_file);
    std::fflush(log_file);
    return true;
}

void report_failure(const char *format, ...) {
    // A longer reason is cut to 511 characters and a null.
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    // Passed through "%s", so a percent sign in the finished reason is not read as a format.
    const bool logged = log_line("%s", reason);
    std::fprintf(stderr, "%s: %s\n", program_name(), reason);
    tell_failure(reason, logged);
}

void close_log() {
    const std::lock_guard<std::mutex> hold(log_lock);
    if (log_file != nullptr) {
        std::fclose(log_file);
        log_file = nullptr;
    }
}

}  // namespace kit
