// files.cpp — the file system on POSIX systems: Log.txt made afresh, a file opened for reading,
// a directory checked for writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_descriptor.h"
#include "internal.h"

namespace kit {

const char kLogLineEnd[] = "\n";

namespace {

std::string error_text(const char *what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::FILE *create_fresh_file(const char *path, std::string &reason) {
    // unlink removes a symbolic link itself, so an old file that points elsewhere is never
    // written through; O_EXCL | O_NOFOLLOW keeps a link made in between from being followed.
    if (unlink(path) != 0 && errno != ENOENT) {
        reason = error_text((std::string("cannot remove ") + path).c_str(), errno);
        return nullptr;
    }
    FileDescriptor fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        reason = error_text((std::string("cannot create ") + path).c_str(), errno);
        return nullptr;
    }
    std::FILE *file = fdopen(fd.get(), "w");
    if (file == nullptr) {
        reason = error_text((std::string("cannot create ") + path).c_str(), errno);
        return nullptr;
    }
    fd.release();
    return file;
}

ReadableFile::ReadableFile(const char *path, std::string &reason) {
    // O_NONBLOCK keeps a FIFO from stalling the open; it is refused below like any other
    // file that is not regular, and it changes nothing for reading a regular file.
    FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        reason = error_text("cannot open", errno);
        return;
    }
    struct stat status;
    if (fstat(file.get(), &status) != 0) {
        reason = error_text("cannot stat", errno);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        reason = "is a directory";
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return;
    }
    size_ = static_cast<unsigned long long>(status.st_size);
    handle_ = file.release();
}

ReadableFile::~ReadableFile() {
    if (is_open()) {
        close(static_cast<int>(handle_));
    }
}

long long ReadableFile::read_at(unsigned long long offset, unsigned char *bytes, std::size_t count,
                                std::string &reason) {
    for (;;) {
        const ssize_t got =
            pread(static_cast<int>(handle_), bytes, count, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            reason = error_text("cannot read", errno);
            return -1;
        }
    }
}

int descriptor_shortage(int count) {
    constexpr int kMost = 8;
    int opened[kMost];
    int error = 0, held = 0;
    for (; held < count && held < kMost; ++held) {
        opened[held] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (opened[held] < 0) {
            error = errno == EMFILE || errno == ENFILE ? errno : 0;
            break;
        }
    }
    for (int n = 0; n < held; ++n) {
        close(opened[n]);
    }
    return error;
}

bool writable_directory(const char *path, std::string &reason) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    reason.clear();
    return S_ISDIR(info.st_mode) && access(path, W_OK | X_OK) == 0;
}

}  // namespace kit
