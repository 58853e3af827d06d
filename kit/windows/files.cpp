// files.cpp — the file system on Windows: Log.txt made afresh, a file opened for reading, a
// directory checked for writing.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "internal.h"
#include "support.h"

namespace kit {

const char kLogLineEnd[] = "\r\n";

namespace {

bool is_directory(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Removes a read-only file's name as Linux would, where only the directory's permission counts.
// Through a handle on the name itself, never on what a link or reparse point leads to, the
// attribute is cleared just long enough to mark the name for deletion, then put back: another
// name of the same file keeps it. The name goes when the handle closes. False with Windows' error.
bool remove_read_only(const std::wstring &path, DWORD &error) {
    const OwnedHandle file(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        error = GetLastError();
        return false;
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        error = GetLastError();
        return false;
    }
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (basic.FileAttributes & kNotPlain) != 0) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    // Times of 0 are left as they are.
    FILE_BASIC_INFO attributes{};
    attributes.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes.FileAttributes == 0) {
        attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &attributes, sizeof attributes)) {
        error = GetLastError();
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool marked = SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                                   sizeof disposition) != 0;
    error = marked ? ERROR_SUCCESS : GetLastError();
    attributes.FileAttributes = basic.FileAttributes;
    SetFileInformationByHandle(file.get(), FileBasicInfo, &attributes, sizeof attributes);
    return marked;
}

}  // namespace

std::FILE *create_fresh_file(const char *path, std::string &reason) {
    const std::wstring wide = widen(path);
    // DeleteFileW removes a symbolic link itself, never what it points to.
    if (!DeleteFileW(wide.c_str())) {
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && remove_read_only(wide, error)) {
            error = ERROR_SUCCESS;
        }
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND &&
            error != ERROR_PATH_NOT_FOUND) {
            reason = std::string("cannot remove ") + path + ": " +
                     (is_directory(wide) ? "is a directory" : system_message(error));
            return nullptr;
        }
    }
    // CREATE_NEW fails on anything there, and FILE_FLAG_OPEN_REPARSE_POINT keeps a link made in
    // between from being followed. Others may read it while the run writes, but not delete it:
    // Windows would keep the name until this run ends, and a run started meanwhile would find
    // it taken.
    OwnedHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        reason = std::string("cannot create ") + path + ": " + system_message(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), _O_WRONLY);
    if (fd < 0) {
        reason = std::string("cannot create ") + path + ": no descriptor for it";
        return nullptr;
    }
    file.release();
    std::FILE *stream = _fdopen(fd, "w");
    if (stream == nullptr) {
        reason = std::string("cannot create ") + path + ": no stream for it";
        _close(fd);
    }
    return stream;
}

ReadableFile::ReadableFile(const char *path, std::string &reason) {
    const std::wstring wide = widen(path);
    OwnedHandle file(CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        // A directory cannot be opened as a file at all.
        reason = error == ERROR_ACCESS_DENIED && is_directory(wide)
                     ? "is a directory"
                     : "cannot open: " + system_message(error);
        return;
    }
    // Pipes, consoles and other devices are refused before anything is read from them.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        reason = "not a regular file";
        return;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        reason = "cannot stat: " + system_message(GetLastError());
        return;
    }
    size_ = static_cast<unsigned long long>(size.QuadPart);
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

ReadableFile::~ReadableFile() {
    if (is_open()) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

long long ReadableFile::read_at(unsigned long long offset, unsigned char *bytes, std::size_t count,
                                std::string &reason) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        reason = "cannot read: " + system_message(error);
        return -1;
    }
    return got;
}

int descriptor_shortage(int /*count*/) {
    return 0;
}

bool writable_directory(const char *path, std::string &reason) {
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        reason = system_message(GetLastError());
        return false;
    }
    reason.clear();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // The directory's access list decides, and only trying tells: a file is made there and goes
    // again when closed.
    static std::atomic<unsigned> probes{0};
    const std::wstring probe = wide + L"\\kit-probe-" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(probes++) + L".tmp";
    const OwnedHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                       nullptr));
    return file.valid();
}

}  // namespace kit
