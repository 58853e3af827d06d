// instance.cpp — one running copy per user and display, marked by an exclusive lock on a file
// in a directory only the user can reach: no other user can take the mark first, and the lock
// dies with its process, so a killed copy leaves nothing behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_descriptor.h"
#include "internal.h"

namespace kit {

namespace {

int mark_fd = -1;

bool all_digits(const std::string &text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Letters, digits and a few marks stand for themselves, every other byte is %XX: no '/' or
// NUL reaches the path, and two displays never share a name.
std::string mark_name(const std::string &display) {
    if (display.empty()) {
        return "message-kit.lock";
    }
    std::string name = "message-kit@";
    for (const char c : display) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("._:-+=,", c) != nullptr) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    return name + ".lock";
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The runtime directory the environment names (value, not null), when it is the user's
// alone. -1 with the reason otherwise.
int open_runtime_directory(const char *value, std::string &path, std::string &reason) {
    path = value;
    reason = "XDG_RUNTIME_DIR " + path;
    if (path[0] != '/') {
        reason += " is not an absolute path";
        return -1;
    }
    FileDescriptor directory(open(value, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        reason += std::string(": ") + std::strerror(errno);
        return -1;
    }
    // Checked on the open directory, so the path cannot be swapped after the check.
    struct stat status;
    if (fstat(directory.get(), &status) != 0) {
        reason += std::string(": ") + std::strerror(errno);
        return -1;
    }
    if (status.st_uid != geteuid()) {
        reason += " belongs to uid " + std::to_string(status.st_uid);
        return -1;
    }
    if ((status.st_mode & 077) != 0) {
        reason += " is open to its group or others (mode " + octal(status.st_mode) + ")";
        return -1;
    }
    return directory.release();
}

// /tmp/message-kit-UID, made when missing, and used only when it is a real directory of the
// user's with mode 0700: /tmp is everyone's, so another user may have put something there
// first. -1 with the reason otherwise.
int open_shared_tmp_directory(std::string &path, std::string &reason) {
    const uid_t user = geteuid();
    path = "/tmp/message-kit-" + std::to_string(user);
    reason = path;
    const bool made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        reason += std::string(": cannot make: ") + std::strerror(errno);
        return -1;
    }
    FileDescriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        const int error = errno;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            reason += " is a symbolic link";
        } else if (error == ENOTDIR) {
            reason += " is not a directory";
        } else {
            reason += std::string(": ") + std::strerror(error);
        }
        return -1;
    }
    struct stat status;
    if (fstat(directory.get(), &status) != 0) {
        reason += std::string(": ") + std::strerror(errno);
        return -1;
    }
    if (status.st_uid != user) {
        reason += " belongs to uid " + std::to_string(status.st_uid);
        return -1;
    }
    // The umask may have narrowed a directory made just now; it is ours to set.
    if (made && (status.st_mode & 07777) != 0700 && fchmod(directory.get(), 0700) == 0) {
        status.st_mode = (status.st_mode & ~07777) | 0700;
    }
    if ((status.st_mode & 07777) != 0700) {
        reason += " has mode " + octal(status.st_mode) + ", not 0700";
        return -1;
    }
    return directory.release();
}

}  // namespace

std::string canonical_display(const char *display) {
    if (display == nullptr) {
        return "";
    }
    const std::string name = display;
    // X names are [protocol/][host]:number[.screen]; anything else (a Wayland socket) is
    // taken as it stands.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos) {
        return name;
    }
    std::string host = name.substr(0, colon);
    const std::string rest = name.substr(colon + 1);
    const std::size_t dot = rest.find('.');
    std::string number = rest.substr(0, dot);
    if (!all_digits(number) || (dot != std::string::npos && !all_digits(rest.substr(dot + 1)))) {
        return name;
    }
    // The screen does not change the server; leading zeros do not change the number.
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    // Xlib's spellings of the local socket. "localhost:N" is TCP, which may be another server
    // (ssh's forwarding listens there), so it stays apart.
    if (host == "unix" || host == "unix/") {
        host.clear();
    }
    return host + ":" + number;
}

bool claim_instance(const char *display, std::string &note) {
    release_instance();
    note.clear();
    const std::string canonical = canonical_display(display);
    const std::string shown = canonical.empty() ? "(none)" : canonical;
    const std::string name = mark_name(canonical);

    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool runtime_set = runtime != nullptr && runtime[0] != '\0';
    std::string directory_path, runtime_reason = "XDG_RUNTIME_DIR is not set";
    int directory =
        runtime_set ? open_runtime_directory(runtime, directory_path, runtime_reason) : -1;
    if (directory < 0) {
        std::string tmp_reason;
        directory = open_shared_tmp_directory(directory_path, tmp_reason);
        if (directory < 0) {
            note = "single instance: no private directory for the mark (" + runtime_reason + "; " +
                   tmp_reason + "); running unmarked";
            return true;
        }
        // Without a runtime directory at all, /tmp is the usual place and not worth a line.
        if (runtime_set) {
            note = "single instance: " + runtime_reason + "; the mark is in " + directory_path;
        }
    }
    const FileDescriptor held_directory(directory);
    const std::string path = directory_path + "/" + name;

    FileDescriptor mark(openat(directory, name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                               0600));
    if (mark.get() < 0) {
        note = "single instance: cannot open the mark " + path + ": " + std::strerror(errno) +
               "; running unmarked";
        return true;
    }
    struct stat status;
    if (fstat(mark.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        note = "single instance: the mark " + path + " is not a regular file; running unmarked";
        return true;
    }
    if (flock(mark.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            note = "single instance: another copy runs on display " + shown;
            return false;
        }
        note = "single instance: cannot lock the mark " + path + ": " + std::strerror(errno) +
               "; running unmarked";
        return true;
    }
    mark_fd = mark.release();
    return true;
}

void release_instance() {
    if (mark_fd >= 0) {
        close(mark_fd);
        mark_fd = -1;
    }
}

}  // namespace kit
