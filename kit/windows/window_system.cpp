// window_system.cpp — what the window needs of Windows beyond SDL: the desktop, its dots per
// inch, and the keys, from the window's own key messages. Windows never loses the window to another
// process or a lost connection, SDL's window fills itself black at its first erase, and SDL always
// knows the desktop's pixels.
#include <SDL.h>
#include <SDL_syswm.h>

#include "internal.h"
#include "support.h"

namespace kit {

namespace {

// What the window's procedure noted: the dots per inch of the screen the window last moved to, 0
// once moved_to_dpi has told it. Only the main thread touches it: SDL pumps the window's messages
// there, in SDL_PollEvent and SDL_WaitEventTimeout.
UINT dpi_moved_to = 0;
WNDPROC sdl_window_procedure = nullptr;

// The DirectInput code of a key message's key: its scan code, with 0x80 for the keys an E0
// prefix extends. Num Lock and Pause share scan code 0x45, Num Lock with the extended bit.
int key_code_of(LPARAM l_param) {
    const int scan = static_cast<int>((l_param >> 16) & 0xff);
    const bool extended = ((l_param >> 24) & 1) != 0;
    if (scan == 0x45) {
        return extended ? 0x45 : 0xc5;
    }
    return extended ? scan | 0x80 : scan;
}

// The virtual key of each DirectInput code, for the keys down as the window gains the focus.
UINT virtual_key_of(int code) {
    const UINT scan = (code & 0x80) != 0 ? 0xe000 | (code & 0x7f) : static_cast<UINT>(code);
    return MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX);
}

// Tells the kit the keys down as the window gains the focus: they count from then on.
void tell_keys_down() {
    for (int code = 1; code < kKeyCodes; ++code) {
        const UINT key = virtual_key_of(code);
        if (key != 0 && (GetAsyncKeyState(static_cast<int>(key)) & 0x8000) != 0) {
            report_key(code, true);
        }
    }
}

// Notes WM_DPICHANGED and the key messages, then lets SDL's procedure handle every message as
// before (it keeps the client area's size in pixels). Windows sends WM_DPICHANGED to the window's
// procedure, past SDL_SetWindowsMessageHook, which sees posted messages only.
LRESULT CALLBACK note_messages(HWND hwnd, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_DPICHANGED:
            dpi_moved_to = HIWORD(w_param);
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            report_key(key_code_of(l_param), true);
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            report_key(key_code_of(l_param), false);
            break;
        case WM_SETFOCUS:
            report_keys_lost();
            tell_keys_down();
            break;
        case WM_KILLFOCUS:
            report_keys_lost();
            break;
        default:
            break;
    }
    return CallWindowProcW(sdl_window_procedure, hwnd, message, w_param, l_param);
}

HWND window_handle(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE ? info.info.win.window : nullptr;
}

}  // namespace

// The session's desktop, through SDL's windows driver whatever SDL_VIDEODRIVER says (under Wine
// the Unix environment, and with it a driver meant for Linux, reaches the program). The manifest
// makes the process aware of each monitor's dots per inch; SDL's own DPI scaling stays off
// whatever the environment says, so that sizes stay in pixels, as the kit counts them.
bool open_window_system(DisplayName &display, std::string &) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "windows", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_WINDOWS_DPI_SCALING, "0", SDL_HINT_OVERRIDE);
    display = {"desktop", false};
    return true;
}

bool use_8_bit_visual(int &depth) {
    depth = 0;
    return false;
}

// Puts note_messages in front of SDL's window procedure, once, then shows the window; the keys
// already down count from then on.
void show_window(SDL_Window *window) {
    const HWND hwnd = window_handle(window);
    const auto procedure = hwnd != nullptr
                               ? reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC))
                               : nullptr;
    if (procedure != nullptr && procedure != note_messages) {
        sdl_window_procedure = procedure;
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(note_messages));
    } else if (procedure == nullptr) {
        log_line("window: keys and moves between screens of other scales go unnoticed (%s)",
                 hwnd == nullptr ? SDL_GetError() : system_message(GetLastError()).c_str());
    }
    SDL_ShowWindow(window);
    tell_keys_down();
}

// The window is shown at its own size, which the screen must hold; its pixels are the text.
const bool kFitsWindowToScreen = false;

// The window's monitor's: GetDpiForWindow, on Windows 10 1607 and later, looked up so that older
// Windows still start; else the screen's, which is the system's, the primary monitor's.
double display_dpi(SDL_Window *window) {
    using GetDpiForWindowFunction = UINT(WINAPI *)(HWND);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const FARPROC found = user32 != nullptr ? GetProcAddress(user32, "GetDpiForWindow") : nullptr;
    // Through a function pointer of no type, which -Wcast-function-type lets become any.
    const auto get_dpi_for_window =
        reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(found));
    const HWND hwnd = window_handle(window);
    if (get_dpi_for_window != nullptr && hwnd != nullptr) {
        const UINT dpi = get_dpi_for_window(hwnd);
        if (dpi > 0) {
            return dpi;
        }
    }
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return 96;
    }
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

double moved_to_dpi() {
    const UINT dpi = dpi_moved_to;
    dpi_moved_to = 0;
    return dpi;
}

bool window_view(WindowView &) {
    return false;
}

void show_text(const ShownText *, std::size_t) {}

void wait_for_window_events(int milliseconds) {
    SDL_WaitEventTimeout(nullptr, milliseconds);
}

// SDL's window surface serves.
std::unique_ptr<Framebuffer> own_framebuffer(SDL_Window *) {
    return nullptr;
}

// The window procedure tells the keys as SDL pumps the window's messages.
void pump_key_events() {}

}  // namespace kit
