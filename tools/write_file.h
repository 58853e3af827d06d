// write_file.h — for the programs that draw files at build and test time: a file written whole.
#pragma once

#include <cstdio>
#include <vector>

// Writes bytes to path; false, with the reason on standard error, when it cannot.
inline bool write_file(const char *path, const std::vector<unsigned char> &bytes) {
    std::FILE *out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return false;
    }
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(path);
        return false;
    }
    return true;
}
