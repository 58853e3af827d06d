// test_support.h — what the C++ tests share: a fresh temporary directory, files, and comparing
// canvases.
#pragma once

#include <string>

#include "internal.h"

// A fresh directory under the system's temporary directory, only its owner may enter;
// "" when none can be made.
std::string make_temp_directory(const char *prefix);

// A file's whole content; "" when it cannot be read.
std::string read_file(const std::string &path);

// A fresh working directory, removed with everything in it by the destructor.
class WorkDir {
  public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string read(const std::string &name) const { return read_file(file(name)); }

  private:
    std::string path_;
};

// Copies the message-box picture to Pic/boxd3.jpg in dir, where the programs look for it.
void copy_box_picture(const WorkDir &dir);

// Pixels that differ between two canvases of one size (the count, or -1 if sizes differ).
int differing_pixels(const kit::Canvas &a, const kit::Canvas &b);
