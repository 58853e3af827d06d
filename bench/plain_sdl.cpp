// plain_sdl — the yardstick for the programs' figures: the same window and tick written the
// plain SDL2 way, with SDL's defaults. Each tick pumps events, fills the whole window surface,
// draws one more block where a character would go (63 in all, as message_window types), and
// updates the whole window.
#include <SDL.h>

int main(int, char **) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_Window *window =
        SDL_CreateWindow("plain_sdl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    if (window == nullptr) {
        SDL_Quit();
        return 1;
    }
    bool running = true;
    for (int tick = 1; running; ++tick) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            running &= event.type != SDL_QUIT &&
                       !(event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE);
        }
        SDL_Surface *surface = SDL_GetWindowSurface(window);
        if (surface != nullptr) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
            const int typed = tick < 63 ? tick : 63;
            for (int i = 0; i < typed; ++i) {
                SDL_Rect block{55 + i % 30 * 16, 355 + i / 30 * 20, 14, 16};
                SDL_FillRect(surface, &block, SDL_MapRGB(surface->format, 255, 255, 255));
            }
            SDL_UpdateWindowSurface(window);
        }
        SDL_Delay(100);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
