// window_system.cpp — what the window needs of Windows beyond SDL: the desktop, and the keys.
// Windows never loses the window to another process or a lost connection, SDL's window fills
// itself black at its first erase, and SDL always knows the desktop's pixels.
#include <SDL.h>

#include "internal.h"
#include "support.h"

namespace kit {

// The session's desktop, through SDL's windows driver whatever SDL_VIDEODRIVER says (under Wine
// the Unix environment, and with it a driver meant for Linux, reaches the program).
bool open_window_system(DisplayName &display, std::string &) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "windows", SDL_HINT_OVERRIDE);
    display = {"desktop", false};
    return true;
}

bool use_8_bit_visual(int &depth) {
    depth = 0;
    return false;
}

void show_window(SDL_Window *window) {
    SDL_ShowWindow(window);
}

// The window is shown at its own size, which the screen must hold; its pixels are the text.
const bool kFitsWindowToScreen = false;

double display_dpi(SDL_Window *) {
    return 96;
}

double moved_to_dpi() {
    return 0;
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
