// make_test_pictures — writes every test picture into a directory: make_test_pictures DIR
// The window tests and the fuzz corpus use these files.
#include <cstdio>

#include "test_pictures.h"
#include "write_file.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_pictures DIR\n");
        return 2;
    }
    for (const TestPicture &picture : test_pictures()) {
        const std::string path = std::string(argv[1]) + "/" + picture.name;
        if (!write_file(path.c_str(), picture.bytes)) {
            return 1;
        }
    }
    return 0;
}
