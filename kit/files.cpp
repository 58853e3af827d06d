// files.cpp — a file read whole, on every platform, through the platform's ReadableFile.
#include "internal.h"

namespace kit {

// Returns true only when all the bytes counted at the open were read. On failure bytes may already
// be resized and partly filled, so callers must not use it.
bool read_whole_file(const char *path, std::size_t max_bytes, std::vector<unsigned char> &bytes,
                     std::string &reason) {
    ReadableFile file(path, reason);
    if (!file.is_open()) {
        return false;
    }
    if (file.size() == 0) {
        reason = "empty file";
        return false;
    }
    // Checked before the resize, so that an oversized file never causes the allocation.
    if (file.size() > max_bytes) {
        reason = std::to_string(file.size()) + " bytes is larger than the bound of " +
                 std::to_string(max_bytes) + " bytes";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t done = 0;
    // A read may return less than asked for; each pass continues from done.
    while (done < bytes.size()) {
        const long long count =
            file.read_at(done, bytes.data() + done, bytes.size() - done, reason);
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            reason = "file shrank while being read";
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace kit
