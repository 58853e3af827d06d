// window_system.cpp — what the window needs of Windows beyond SDL: the desktop, its dots per
// inch, and the keys. Windows never loses the window to another process or a lost connection,
// SDL's window fills itself black at its first erase, and SDL always knows the desktop's pixels.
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

// Notes WM_DPICHANGED, then lets SDL's procedure handle every message as before (it keeps the
// client area's size in pixels). Windows sends WM_DPICHANGED to the window's procedure, past
// SDL_SetWindowsMessageHook, which sees posted messages only.
LRESULT CALLBACK note_dpi_changes(HWND hwnd, UINT message, WPARAM w_param, LPARAM l_param) {
    if (message == WM_DPICHANGED) {
        dpi_moved_to = HIWORD(w_param);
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

// Puts note_dpi_changes in front of SDL's window procedure, once, then shows the window.
void show_window(SDL_Window *window) {
    const HWND hwnd = window_handle(window);
    const auto procedure = hwnd != nullptr
                               ? reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC))
                               : nullptr;
    if (procedure != nullptr && procedure != note_dpi_changes) {
        sdl_window_procedure = procedure;
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(note_dpi_changes));
    } else if (procedure == nullptr) {
        log_line("window: moves between screens of other scales go unnoticed (%s)",
                 hwnd == nullptr ? SDL_GetError() : system_message(GetLastError()).c_str());
    }
    SDL_ShowWindow(window);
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

// The keys down now, from GetAsyncKeyState: each DirectInput code is a keyboard scan code (with
// 0x80 for the keys an E0 prefix extends), which MapVirtualKey turns into a virtual key, once.
KeyStates keys_down_now() {
    static const std::array<UINT, kKeyCodes> virtual_keys = [] {
        std::array<UINT, kKeyCodes> keys{};
        for (int code = 1; code < kKeyCodes; ++code) {
            const UINT scan = (code & 0x80) != 0 ? 0xe000 | (code & 0x7f) : static_cast<UINT>(code);
            keys[static_cast<std::size_t>(code)] = MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX);
        }
        return keys;
    }();
    KeyStates keys{};
    for (std::size_t code = 1; code < keys.size(); ++code) {
        const UINT key = virtual_keys[code];
        keys[code] = key != 0 && (GetAsyncKeyState(static_cast<int>(key)) & 0x8000) != 0;
    }
    return keys;
}

}  // namespace kit
