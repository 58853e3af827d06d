// process.cpp — the process around the kit on Windows: its name, its standard streams,
// the session's and the console's requests to end, and a failed start told in a message box.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "support.h"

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

// The end of the session reaches a desktop program as WM_QUERYENDSESSION and WM_ENDSESSION, sent
// to every top-level window. SDL's window answers them only as DefWindowProc does, so a hidden
// top-level window of the kit's own (a message-only window gets no broadcasts) listens for them
// on a thread of its own, which lives from catch_quit_requests to release_quit_requests.
constexpr const wchar_t *kSessionClass = L"message-kit-session";
HANDLE session_thread = nullptr;
std::atomic<HWND> session_window{nullptr};
std::atomic<bool> session_ending{false};

LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wparam != 0) {
                request =
                    (lparam & ENDSESSION_LOGOFF) != 0 ? "logging off" : "Windows shutting down";
                session_ending = true;
                // Windows may end the process as soon as this returns: meanwhile the run ends as
                // for the close box, and its exit ends this wait.
                Sleep(10000);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

DWORD WINAPI watch_session(void *ready) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_session_message;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kSessionClass;
    RegisterClassW(&window_class);  // fails harmlessly when a run before registered it
    const HWND window = CreateWindowExW(0, kSessionClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, window_class.hInstance, nullptr);
    session_window = window;
    SetEvent(static_cast<HANDLE>(ready));
    if (window == nullptr) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

void start_session_watch() {
    session_ending = false;
    session_window = nullptr;
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) {
        return;
    }
    session_thread = CreateThread(nullptr, 0, watch_session, ready, 0, nullptr);
    if (session_thread == nullptr) {
        log_line("no watch for the session's end: %s", system_message(GetLastError()).c_str());
    } else {
        WaitForSingleObject(ready, INFINITE);
        if (session_window == nullptr) {
            log_line("no watch for the session's end: no window for it");
        }
    }
    CloseHandle(ready);
}

void stop_session_watch() {
    if (session_thread == nullptr) {
        return;
    }
    // A watch held in WM_ENDSESSION ends with the process.
    if (!session_ending && session_window != nullptr) {
        PostMessageW(session_window, WM_CLOSE, 0, 0);
        WaitForSingleObject(session_thread, 5000);
    }
    CloseHandle(session_thread);
    session_thread = nullptr;
    session_window = nullptr;
}

// Whether the executable is a desktop (GUI subsystem) program, one without a console to say a
// failure on.
bool desktop_program() {
    const auto *base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

// Headless runs and the tests (KIT_MESSAGE_BOX=0) are told on standard error and in the log only.
bool message_box_wanted() {
    const char *headless = std::getenv("KIT_HEADLESS");
    const char *box = std::getenv("KIT_MESSAGE_BOX");
    return desktop_program() &&
           (headless == nullptr || headless[0] == '\0' || std::strcmp(headless, "0") == 0) &&
           (box == nullptr || std::strcmp(box, "0") != 0);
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

const bool kRunsThreads = true;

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
    start_session_watch();
}

void release_quit_requests() {
    stop_session_watch();
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

const char *quit_request() {
    return request;
}

bool room_to_map(std::size_t /*bytes*/) {
    return true;
}

void tell_failure(const char *reason, bool logged) {
    if (!message_box_wanted()) {
        return;
    }
    std::string text = std::string(program_name()) + " cannot start: " + reason + ".";
    if (logged) {
        text += "\n\nLog.txt says more.";
    }
    MessageBoxW(nullptr, widen(text.c_str(), CP_UTF8).c_str(),
                widen(program_name(), CP_UTF8).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace kit
