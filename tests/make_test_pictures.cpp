// make_test_pictures — writes every test picture into a directory: make_test_pictures DIR
// The window tests and the fuzz corpus use these files.
#include <cstdio>

#include "test_pictures.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_pictures DIR\n");
        return 2;
    }
    for (const TestPicture &picture : test_pictures()) {
        const std::string path = std::string(argv[1]) + "/" + picture.name;
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const bool written = picture.bytes.empty() ||
                             std::fwrite(picture.bytes.data(), 1, picture.bytes.size(), file) ==
                                 picture.bytes.size();
        if (std::fclose(file) != 0 || !written) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
