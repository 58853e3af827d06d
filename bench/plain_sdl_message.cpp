// plain_sdl_message — the fair peer: what message_window draws, written as a plain SDL2 program
// would be, with SDL2_image for the picture and SDL2_ttf for the text. Each tick pumps events,
// clears the window surface, draws the message box and the typed part of the message (one more
// character a tick, lines of 30 characters), sleeps 100 ms and updates the whole window.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <string>

#include "fixed_message.h"

#ifndef PEER_FONT
#define PEER_FONT "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
#endif

namespace {

constexpr int line_characters = 30;

bool starts_character(char byte) {
    return (static_cast<unsigned char>(byte) & 0xc0) != 0x80;
}

// The first `characters` characters of UTF-8 text, cut into lines.
void draw_typed(SDL_Surface *surface, TTF_Font *font, const std::string &text, int characters) {
    std::string line;
    int in_line = 0, line_index = 0;
    const auto draw_line = [&] {
        SDL_Surface *rendered = TTF_RenderUTF8_Solid(font, line.c_str(), SDL_Color{0, 0, 0, 255});
        if (rendered != nullptr) {
            SDL_Rect where{55, 355 + 20 * line_index, 0, 0};
            SDL_BlitSurface(rendered, nullptr, surface, &where);
            SDL_FreeSurface(rendered);
        }
        line.clear();
        in_line = 0;
        ++line_index;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (starts_character(text[i])) {
            if (characters-- == 0) {
                break;
            }
            if (in_line == line_characters) {
                draw_line();
            }
            ++in_line;
        }
        line += text[i];
    }
    if (!line.empty()) {
        draw_line();
    }
}

}  // namespace

int main(int, char **) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
        return 1;
    }
    SDL_Window *window = SDL_CreateWindow("plain_sdl_message", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    SDL_Surface *loaded = IMG_Load("Pic/boxd3.jpg");
    TTF_Font *font = TTF_OpenFont(PEER_FONT, 16);
    char *converted = SDL_iconv_string("UTF-8", "SHIFT-JIS", FIXED_MESSAGE, sizeof FIXED_MESSAGE);
    SDL_Surface *surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (surface == nullptr || loaded == nullptr || font == nullptr || converted == nullptr) {
        SDL_Log("plain_sdl_message: %s", SDL_GetError());
        return 1;
    }
    // Converted once to the window's format, so that each tick's blit is a copy.
    SDL_Surface *box = SDL_ConvertSurface(loaded, surface->format, 0);
    SDL_FreeSurface(loaded);
    const std::string text = converted;
    SDL_free(converted);

    bool running = box != nullptr;
    for (int tick = 1; running; ++tick) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            running &= event.type != SDL_QUIT &&
                       !(event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE);
        }
        surface = SDL_GetWindowSurface(window);
        if (surface != nullptr) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
            SDL_Rect where{40, 340, 0, 0};
            SDL_BlitSurface(box, nullptr, surface, &where);
            draw_typed(surface, font, text, tick);
        }
        SDL_Delay(100);
        SDL_UpdateWindowSurface(window);
    }
    SDL_FreeSurface(box);
    TTF_CloseFont(font);
    TTF_Quit();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
