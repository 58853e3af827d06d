// instance.cpp — one running copy per display. On an X display the mark is the ownership of a
// selection named for the kit: the X server alone knows which spellings of a display name it,
// the check and the take are one step under a server grab, and the server drops the mark when
// its owner's connection closes, so a killed copy leaves nothing behind and no file can be
// squatted. A Wayland compositor has no such thing: there the mark is a lock on a file in the
// user's runtime directory, where the compositor's own socket lives.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "posix/file_descriptor.h"

namespace kit {

namespace {

constexpr const char *kSelection = "MESSAGE_KIT_RUNNING";

Display *mark_connection = nullptr;  // holds the selection while it stays open
int mark_fd = -1;                    // the locked file, on Wayland

// The mark's connection is only ever written to at the claim and at the release; should the
// server be gone by then, Xlib is left to mark the connection broken rather than end the process.
void on_mark_connection_lost(Display *, void *) {}

Claim claim_on_x_server(const char *display, std::string &detail) {
    errno = 0;
    Display *connection = XOpenDisplay(display);
    if (connection == nullptr) {
        // Xlib keeps no reason of its own; a lack of descriptors or memory is worth saying.
        const int error = errno;
        detail = std::string("display ") + display + " cannot be opened";
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            detail += std::string(" (") + std::strerror(error) + ")";
        }
        return Claim::unreachable;
    }
    XSetIOErrorExitHandler(connection, on_mark_connection_lost, nullptr);
    const Atom selection = XInternAtom(connection, kSelection, False);
    // Nothing else reaches the server between the look and the take.
    XGrabServer(connection);
    const Window owner = XGetSelectionOwner(connection, selection);
    Window mine = None;
    if (owner == None) {
        mine = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(connection, selection, mine, CurrentTime);
    }
    XUngrabServer(connection);
    const bool taken = mine != None && XGetSelectionOwner(connection, selection) == mine;
    if (!taken) {
        XCloseDisplay(connection);
        detail = std::string("on display ") + display;
        return Claim::held;
    }
    mark_connection = connection;
    return Claim::taken;
}

// The runtime directory the environment names, when it is the user's alone; -1 with the reason
// otherwise.
int open_runtime_directory(std::string &reason) {
    const char *path = std::getenv("XDG_RUNTIME_DIR");
    if (path == nullptr || path[0] != '/') {
        reason = "XDG_RUNTIME_DIR is not an absolute path";
        return -1;
    }
    reason = std::string("XDG_RUNTIME_DIR ") + path;
    FileDescriptor directory(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (directory.get() < 0 || fstat(directory.get(), &status) != 0) {
        reason += std::string(": ") + std::strerror(errno);
        return -1;
    }
    // Checked on the open directory, so the path cannot be swapped after the check.
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        reason += " is not the user's alone";
        return -1;
    }
    return directory.release();
}

// Letters, digits and a few marks stand for themselves, every other byte is %XX: no '/' or
// NUL reaches the file's name, and two compositors never share one.
std::string lock_name(const char *display) {
    std::string name = "message-kit@";
    for (const char *c = display; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (std::isalnum(byte) || std::strchr("._-+=,", *c) != nullptr) {
            name += *c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    return name + ".lock";
}

Claim claim_on_wayland(const char *display, std::string &detail) {
    std::string reason;
    const FileDescriptor directory(open_runtime_directory(reason));
    if (directory.get() < 0) {
        detail = "no private directory for the mark (" + reason + ")";
        return Claim::unavailable;
    }
    const std::string name = lock_name(display);
    FileDescriptor mark(openat(directory.get(), name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                               0600));
    struct stat status;
    if (mark.get() < 0 || fstat(mark.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        detail = "the mark " + name + " is no file of the user's";
        return Claim::unavailable;
    }
    if (flock(mark.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            detail = std::string("on display ") + display;
            return Claim::held;
        }
        detail = "cannot lock the mark " + name + ": " + std::strerror(errno);
        return Claim::unavailable;
    }
    mark_fd = mark.release();
    return Claim::taken;
}

}  // namespace

Claim claim_instance(const DisplayName &display, std::string &detail) {
    release_instance();
    detail.clear();
    return display.x_server ? claim_on_x_server(display.name.c_str(), detail)
                            : claim_on_wayland(display.name.c_str(), detail);
}

void release_instance() {
    if (mark_connection != nullptr) {
        XCloseDisplay(mark_connection);
        mark_connection = nullptr;
    }
    if (mark_fd >= 0) {
        close(mark_fd);
        mark_fd = -1;
    }
}

}  // namespace kit
