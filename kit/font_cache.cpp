// font_cache.cpp — the face fontconfig chose, remembered in the user's cache directory, so later
// starts of any of the programs need not load fontconfig's configuration at all. A remembered
// choice holds while the environment fontconfig reads and every file and directory that went
// into the choice are as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "internal.h"

namespace kit {

namespace {

constexpr const char *kHeader = "message-kit face 1";

// What fontconfig's choice can depend on besides files.
constexpr const char *kWatchedEnvironment[] = {
    "FONTCONFIG_FILE",
    "FONTCONFIG_PATH",
    "FONTCONFIG_SYSROOT",
    "FC_LANG",
    "LC_ALL",
    "LC_CTYPE",
    "LANG",
    "HOME",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
};

std::string cache_path() {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/message-kit/face";
    }
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/message-kit/face";
    }
    return {};
}

// A file's or directory's modification time, size and inode, or "absent".
std::string stamp(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return "absent";
    }
    char text[96];
    std::snprintf(text, sizeof text, "%lld.%09ld %lld %llu",
                  static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                  static_cast<long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_ino));
    return text;
}

std::string environment_entry(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::string(name) + "=" + value : std::string(name);
}

bool starts_with(const std::string &text, const char *prefix, std::string &rest) {
    const std::size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) != 0) {
        return false;
    }
    rest = text.substr(length);
    return true;
}

// Makes each missing directory above path, for the user alone.
bool make_parents(const std::string &path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool cached_face(FaceChoice &choice) {
    const std::string path = cache_path();
    if (path.empty()) {
        return false;
    }
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        return false;
    }
    FaceChoice read;
    std::size_t environment_seen = 0;
    std::string rest;
    while (std::getline(in, line)) {
        if (starts_with(line, "file ", rest)) {
            read.file = rest;
        } else if (starts_with(line, "index ", rest)) {
            read.index = std::atoi(rest.c_str());
        } else if (starts_with(line, "families ", rest)) {
            read.families = rest;
        } else if (starts_with(line, "note ", rest)) {
            read.notes.push_back(rest);
        } else if (starts_with(line, "env ", rest)) {
            if (environment_seen >= std::size(kWatchedEnvironment) ||
                rest != environment_entry(kWatchedEnvironment[environment_seen])) {
                return false;
            }
            ++environment_seen;
        } else if (starts_with(line, "input ", rest)) {
            const std::size_t tab = rest.find('\t');
            if (tab == std::string::npos || rest.substr(0, tab) != stamp(rest.substr(tab + 1))) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (read.file.empty() || environment_seen != std::size(kWatchedEnvironment)) {
        return false;
    }
    choice = std::move(read);
    return true;
}

void remember_face(const FaceChoice &choice, const std::vector<std::string> &inputs) {
    const std::string path = cache_path();
    if (path.empty() || !make_parents(path)) {
        return;
    }
    std::string text = std::string(kHeader) + "\n";
    text += "file " + choice.file + "\n";
    text += "index " + std::to_string(choice.index) + "\n";
    text += "families " + choice.families + "\n";
    for (const std::string &note : choice.notes) {
        text += "note " + note + "\n";
    }
    for (const char *name : kWatchedEnvironment) {
        text += "env " + environment_entry(name) + "\n";
    }
    for (const std::string &input : inputs) {
        text += "input " + stamp(input) + "\t" + input + "\n";
    }
    // One line per item: a name with a line break in it would read back as something else.
    std::size_t breaks = 0;
    for (char c : text) {
        breaks += c == '\n';
    }
    if (breaks != 4 + choice.notes.size() + std::size(kWatchedEnvironment) + inputs.size()) {
        return;
    }
    // Written aside and renamed into place, so a copy starting meanwhile reads all or nothing.
    const std::string written = path + "." + std::to_string(getpid());
    {
        std::ofstream out(written, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            out.close();
            unlink(written.c_str());
            return;
        }
    }
    if (std::rename(written.c_str(), path.c_str()) != 0) {
        unlink(written.c_str());
    }
}

}  // namespace kit
