// window_system.cpp — what the window needs of a web page beyond SDL: the canvas, whether it has
// the focus, the keys, how the page shows the canvas, and the text on show, which the page reads
// out. The kit puts on the canvas, which the page never loses, only what changed; the keys are
// the canvas's own key events, by where the key lies on the keyboard, and the page's key buttons.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include "internal.h"

namespace {

// clang-format off
EM_JS(int, page_has_canvas, (), {
    return Module['canvas'] instanceof HTMLCanvasElement ? 1 : 0;
});
// clang-format on

// Watches the canvas: its key events, told to the kit by DirectInput scan code, and whether the
// window has the focus. A canvas that loses the focus, in a hidden tab or a window gone to the
// background, hears no key go up, so the kit is told it has lost the keys. The page's own key
// buttons press and release keys through Module.kitPressKey and Module.kitReleaseKey; a key is
// down while the keyboard or a button holds it.
// clang-format off
EM_JS(void, watch_canvas, (), {
    const codes = {
        Escape : 1, Digit1 : 2, Digit2 : 3, Digit3 : 4, Digit4 : 5, Digit5 : 6, Digit6 : 7,
        Digit7 : 8, Digit8 : 9, Digit9 : 10, Digit0 : 11, Minus : 12, Equal : 13, Backspace : 14,
        Tab : 15, KeyQ : 16, KeyW : 17, KeyE : 18, KeyR : 19, KeyT : 20, KeyY : 21, KeyU : 22,
        KeyI : 23, KeyO : 24, KeyP : 25, BracketLeft : 26, BracketRight : 27, Enter : 28,
        ControlLeft : 29, KeyA : 30, KeyS : 31, KeyD : 32, KeyF : 33, KeyG : 34, KeyH : 35,
        KeyJ : 36, KeyK : 37, KeyL : 38, Semicolon : 39, Quote : 40, Backquote : 41,
        ShiftLeft : 42, Backslash : 43, KeyZ : 44, KeyX : 45, KeyC : 46, KeyV : 47, KeyB : 48,
        KeyN : 49, KeyM : 50, Comma : 51, Period : 52, Slash : 53, ShiftRight : 54,
        NumpadMultiply : 55, AltLeft : 56, Space : 57, CapsLock : 58, F1 : 59, F2 : 60, F3 : 61,
        F4 : 62, F5 : 63, F6 : 64, F7 : 65, F8 : 66, F9 : 67, F10 : 68, NumLock : 69,
        ScrollLock : 70, Numpad7 : 71, Numpad8 : 72, Numpad9 : 73, NumpadSubtract : 74,
        Numpad4 : 75, Numpad5 : 76, Numpad6 : 77, NumpadAdd : 78, Numpad1 : 79, Numpad2 : 80,
        Numpad3 : 81, Numpad0 : 82, NumpadDecimal : 83, IntlBackslash : 86, F11 : 87, F12 : 88,
        KanaMode : 112, IntlRo : 115, Convert : 121, NonConvert : 123, IntlYen : 125,
        NumpadEnter : 156, ControlRight : 157, NumpadDivide : 181, PrintScreen : 183,
        AltRight : 184, Pause : 197, Home : 199, ArrowUp : 200, PageUp : 201, ArrowLeft : 203,
        ArrowRight : 205, End : 207, ArrowDown : 208, PageDown : 209, Insert : 210, Delete : 211,
        MetaLeft : 219, MetaRight : 220, ContextMenu : 221
    };
    const canvas = Module['canvas'];
    const down = new Uint8Array(256);  // by the keyboard
    const held = new Uint8Array(256);  // by the page's buttons
    Module.kitWindowFocused = true;
    const valid = (code) => Number.isInteger(code) && code > 0 && code < 256;
    // Tells the kit whenever a key goes down or up, by either.
    const set = (keys, code, state) => {
        const before = down[code] | held[code];
        keys[code] = state;
        if ((down[code] | held[code]) !== before) {
            _kit_report_key(code, state);
        }
    };
    Module.kitPressKey = (code) => {
        if (valid(code)) {
            set(held, code, 1);
        }
    };
    Module.kitReleaseKey = (code) => {
        if (valid(code)) {
            set(held, code, 0);
        }
    };
    const key = (event, state) => {
        const code = codes[event.code];
        if (code) {
            set(down, code, state);
        }
    };
    canvas.addEventListener('keydown', (event) => key(event, 1));
    canvas.addEventListener('keyup', (event) => key(event, 0));
    const lost = () => {
        down.fill(0);
        held.fill(0);
        _kit_report_keys_lost();
    };
    canvas.addEventListener('blur', lost);
    // In the capture phase, before SDL's own handlers: the event those push is turned into the
    // whole focus as it is pushed, which must find the window's focus already noted.
    window.addEventListener('blur', () => {
        Module.kitWindowFocused = false;
        lost();
    }, {capture : true});
    window.addEventListener('focus', () => { Module.kitWindowFocused = true; }, {capture : true});
    document.addEventListener('visibilitychange', () => {
        if (document.hidden) {
            lost();
        }
    });
    canvas.focus({preventScroll : true});
});
// clang-format on

// Whether the canvas takes keys now: its tab is shown, its window active, and it has the focus.
// clang-format off
EM_JS(int, canvas_has_focus, (), {
    return !document.hidden && Module.kitWindowFocused && document.activeElement === Module['canvas']
               ? 1
               : 0;
});
// clang-format on

// How the page shows the canvas: its width in device pixels over its own, and whether it (or
// what holds it) fills the screen.
// clang-format off
EM_JS(double, canvas_scale, (), {
    const canvas = Module['canvas'];
    return canvas.getBoundingClientRect().width * window.devicePixelRatio / canvas.width;
});
EM_JS(int, canvas_full_screen, (), {
    const shown = document.fullscreenElement;
    return shown && shown.contains(Module['canvas']) ? 1 : 0;
});
// clang-format on

// Puts the rectangle (x, y, w, h) of pixels, RGBA bytes width x height, on the canvas, through
// an ImageData on the module's memory, made again only when the pixels or the memory moved.
// clang-format off
EM_JS(void, put_on_canvas, (const void *pixels, int width, int height, int x, int y, int w, int h), {
    let image = Module.kitCanvasImage;
    if (!image || image.data.buffer !== HEAPU8.buffer || image.data.byteOffset !== pixels ||
        image.width !== width || image.height !== height) {
        const bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
        image = Module.kitCanvasImage = new ImageData(bytes, width, height);
        Module.kitCanvasContext = Module['canvas'].getContext('2d');
    }
    Module.kitCanvasContext.putImageData(image, 0, 0, x, y, w, h);
});
// clang-format on

// clang-format off
EM_JS(void, paint_canvas_black, (), {
    const canvas = Module['canvas'];
    const context = canvas.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, canvas.width, canvas.height);
});
// clang-format on

// Hands the page the text on show: an array of {x, y, bytes}, bytes in Shift-JIS, through
// Module.onText where the page has one.
// clang-format off
EM_JS(void, begin_text, (), {
    Module.kitText = [];
});
EM_JS(void, add_text, (int x, int y, const char *bytes, int size), {
    Module.kitText.push({x : x, y : y, bytes : HEAPU8.slice(bytes, bytes + size)});
});
EM_JS(void, end_text, (), {
    const texts = Module.kitText;
    delete Module.kitText;
    if (typeof Module['onText'] === 'function') {
        Module['onText'](texts);
    }
});
// clang-format on

// SDL tells of the window's focus and the tab's visibility, the canvas of its own focus: each
// becomes the focus the window as a whole has now, which pauses the frame or lets it go on.
int SDLCALL tell_whole_focus(void *, SDL_Event *event) {
    if (event->type == SDL_WINDOWEVENT) {
        switch (event->window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
            case SDL_WINDOWEVENT_FOCUS_LOST:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_HIDDEN:
                event->window.event = canvas_has_focus() != 0 ? SDL_WINDOWEVENT_FOCUS_GAINED
                                                              : SDL_WINDOWEVENT_FOCUS_LOST;
                break;
            default:
                break;
        }
    }
    return 1;
}

EM_BOOL on_canvas_focus(int, const EmscriptenFocusEvent *, void *window) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(window));
    event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;  // the filter says which
    SDL_PushEvent(&event);
    return EM_FALSE;
}

}  // namespace

// What the page's key events call: the kit's own report_key and report_keys_lost.
extern "C" EMSCRIPTEN_KEEPALIVE void kit_report_key(int code, int down) {
    kit::report_key(code, down != 0);
}
extern "C" EMSCRIPTEN_KEEPALIVE void kit_report_keys_lost() {
    kit::report_keys_lost();
}

namespace kit {

bool open_window_system(DisplayName &display, std::string &reason) {
    if (page_has_canvas() == 0) {
        reason = "the page has no canvas to draw in";
        return false;
    }
    // SDL's key handler on the canvas alone, so that the browser's own F1, F3 and F5 (help, find,
    // reload) stay away from the canvas and work everywhere else on the page.
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_KEYBOARD_ELEMENT, "#canvas");
    display = {"canvas", false};
    return true;
}

bool use_8_bit_visual(int &depth) {
    depth = 0;
    return false;
}

void show_window(SDL_Window *window) {
    // The programs read no pointer. Ignored, SDL's mouse and touch handlers leave the events to
    // the page: a touch on the canvas scrolls the page, and a tap or a click gives it the focus.
    for (const Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP,
                              SDL_MOUSEWHEEL, SDL_FINGERDOWN, SDL_FINGERUP, SDL_FINGERMOTION}) {
        SDL_EventState(type, SDL_IGNORE);
    }
    SDL_SetEventFilter(tell_whole_focus, nullptr);
    watch_canvas();
    emscripten_set_focus_callback("#canvas", window, EM_FALSE, on_canvas_focus);
    emscripten_set_blur_callback("#canvas", window, EM_FALSE, on_canvas_focus);
    SDL_ShowWindow(window);
}

// The page scales the canvas to its width, and to the screen in full screen.
const bool kFitsWindowToScreen = true;

// The page scales the canvas.
double display_dpi(SDL_Window *) {
    return 96;
}

double moved_to_dpi() {
    return 0;
}

bool window_view(WindowView &view) {
    view.scale = canvas_scale();
    view.full_screen = canvas_full_screen() != 0;
    return true;
}

void show_text(const ShownText *texts, std::size_t count) {
    begin_text();
    for (std::size_t i = 0; i < count; ++i) {
        add_text(texts[i].x, texts[i].y, texts[i].bytes.data(),
                 static_cast<int>(texts[i].bytes.size()));
    }
    end_text();
}

void wait_for_window_events(int milliseconds) {
    SDL_WaitEventTimeout(nullptr, milliseconds);
}

// The canvas's pixels, for a present to put only what changed on the canvas: SDL's own window
// surface would convert and put the whole canvas at every update. Held as RGBA bytes, the
// canvas's own order, so that a rectangle goes on it as it stands.
class CanvasPixels final : public Framebuffer {
  public:
    // The canvas starts transparent: black, as a window is until its first frame.
    explicit CanvasPixels(SDL_Window *window) : window_(window) { paint_canvas_black(); }

    SDL_Surface *pixels(bool &fresh) override {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window_, &width, &height);
        fresh = !surface_ || surface_->w != width || surface_->h != height;
        if (fresh) {
            surface_.reset(
                SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888));
        }
        return surface_.get();
    }

    bool show(const SDL_Rect *rects, int count) override {
        if (!surface_) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            put_on_canvas(surface_->pixels, surface_->w, surface_->h, rects[i].x, rects[i].y,
                          rects[i].w, rects[i].h);
        }
        return true;
    }

    // The next pixels() finds the canvas's size.
    void resized() override {}

    void repaint() override {
        if (surface_) {
            put_on_canvas(surface_->pixels, surface_->w, surface_->h, 0, 0, surface_->w,
                          surface_->h);
        }
    }

  private:
    struct SurfaceDeleter {
        void operator()(SDL_Surface *surface) const { SDL_FreeSurface(surface); }
    };
    SDL_Window *window_;
    std::unique_ptr<SDL_Surface, SurfaceDeleter> surface_;
};

std::unique_ptr<Framebuffer> own_framebuffer(SDL_Window *window) {
    return std::make_unique<CanvasPixels>(window);
}

// The page's key events tell the keys as they come.
void pump_key_events() {}

}  // namespace kit
