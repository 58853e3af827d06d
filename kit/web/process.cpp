// process.cpp — the process around the kit in a web page: its name is the one the page gives the
// program, failures go to the page through standard error, the exit status reaches the page, and
// there are no threads.
#include <emscripten.h>

#include <cstdlib>

#include "internal.h"

// The page's Module.thisProgram, without a folder: "message_select". Into text, at most size bytes
// with the NUL.
// clang-format off
EM_JS(void, copy_program_name, (char *text, int size), {
    const name = String(Module['thisProgram'] || 'program').split('/').pop();
    stringToUTF8(name, text, size);
});
// clang-format on

// Under Asyncify, main returns after the page has had control back from its sleeps, and
// Emscripten drops what it returns; exit hands the status on to the page's Module.onExit.
// (The linker puts this in place of main: -Wl,--wrap=__original_main.)
extern "C" int __real___original_main();
extern "C" int __wrap___original_main() {
    std::exit(__real___original_main());
}

namespace kit {

const bool kRunsThreads = false;

const char *program_name() {
    static char name[64];
    if (name[0] == '\0') {
        copy_program_name(name, sizeof name);
    }
    return name;
}

// A page has no closed streams, signals or file size limit.
void make_standard_streams_valid() {}

// The page ends the run only by closing, which ends everything with it.
void catch_quit_requests() {}
void release_quit_requests() {}
const char *quit_request() {
    return nullptr;
}

bool room_to_map(std::size_t /*bytes*/) {
    return true;
}

// Standard error, which the shared kit writes, is the page's Module.printErr: the page shows it
// beside the canvas.
void tell_failure(const char * /*reason*/, bool /*logged*/) {}

}  // namespace kit
