// window_extras_windows.cpp — what the window needs of Windows beyond SDL. Most of what X11 needs
// has no counterpart here; each function says what it does on Windows.
#include <SDL.h>

#include "internal.h"
#include "windows_text.h"

namespace kit {

// Nothing: there is no session bus or compose table for SDL to start on, and SDL's windows
// driver reads nothing of the environment the kit would set.
void prepare_window_system() {}

// The session's desktop, through SDL's windows driver whatever SDL_VIDEODRIVER says (under Wine
// the Unix environment, and with it a driver meant for Linux, reaches the program).
const char *choose_display() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "windows", SDL_HINT_OVERRIDE);
    return "desktop";
}

// Never asked: SDL always knows the desktop's pixel format here.
int x11_screen_depth() {
    return 0;
}

// No visuals to choose: SDL's window surface is in the desktop's own format.
bool use_8_bit_visual() {
    return false;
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

// Nothing: SDL's window fills itself black at its first erase, before any frame.
void paint_background_black(SDL_Window *) {}

// Nothing: there is no connection to a display server to lose, no other process can destroy the
// window, and the keys are read from the keyboard itself.
void watch_window(SDL_Window *) {}

const char *window_lost() {
    return nullptr;
}

}  // namespace kit
