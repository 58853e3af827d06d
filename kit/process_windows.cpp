// process_windows.cpp — the process around the kit on Windows: its name, its standard streams,
// and the console's requests to end.
#include <atomic>
#include <string>

#include "internal.h"
#include "windows_text.h"

namespace kit {

namespace {

std::atomic<const char *> request{nullptr};

// Runs on a thread of the console's own.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            request = "Ctrl-C";
            return TRUE;
        case CTRL_BREAK_EVENT:
            request = "Ctrl-Break";
            return TRUE;
        case CTRL_CLOSE_EVENT:
            request = "console closed";
            // Windows ends the process as soon as this returns, and at the latest after 5 s:
            // meanwhile the run ends as for the close box, and its exit ends this wait.
            Sleep(10000);
            return TRUE;
        default:
            return FALSE;
    }
}

std::string executable_base_name() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return "program";
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) {
            return "program";
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 &&
        CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL) {
        name.resize(name.size() - 4);
    }
    const std::string text = utf8(name);
    return text.empty() ? "program" : text;
}

}  // namespace

const char *program_name() {
    static const std::string name = executable_base_name();
    return name.c_str();
}

// The C runtime keeps descriptors 0 to 2 for the standard streams even when the process has
// none, so no file the kit opens takes their place; and there is no file size signal to ignore.
void make_standard_streams_valid() {}

void catch_quit_requests() {
    request = nullptr;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void release_quit_requests() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

const char *quit_request() {
    return request;
}

}  // namespace kit
