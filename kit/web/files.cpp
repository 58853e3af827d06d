// files.cpp — the file system in a web page: Emscripten's, in memory, which answers the POSIX
// calls the POSIX form makes.
#include "../posix/files.cpp"
