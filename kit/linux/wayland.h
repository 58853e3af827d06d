// wayland.h — what window_system.cpp needs of a Wayland compositor beyond SDL: whether SDL can
// start on it, and the window's pixels and keys there.
#pragma once

#include <memory>
#include <string>

#include "platform.h"

namespace kit {

// Asks the compositor that SDL's Wayland driver would reach (WAYLAND_DISPLAY, else wayland-0)
// what it offers, before SDL is started on it. False, with the reason, when it offers nothing to
// show a window on, or no seat: SDL 2.26 dies of a null pointer inside SDL_Init without one.
// True when it offers both, and when it cannot be reached (SDL then tries and says why).
bool compositor_can_have_window(const char *name, std::string &reason);

// The pixels of a window SDL shows on Wayland, in shared memory the compositor reads (wl_shm),
// and the keys the compositor sends it; null when the window is no Wayland one.
std::unique_ptr<Framebuffer> wayland_framebuffer(SDL_Window *window);
// While a Wayland framebuffer lives, hands the key events its window received to report_key.
void pump_wayland_key_events();

// window_system.cpp: the DirectInput code of a key by its Linux input code, 0 for none.
int key_code_for_linux_code(int linux_code);

}  // namespace kit
