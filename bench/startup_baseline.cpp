// The start-up benchmark's baseline: the least a program linked only against
// SDL does to show what the engine shows at start-up. It opens the window the
// engine opens (same flags, the same size rule on a small display), makes the
// same renderer (accelerated, vsync, batching) and presents three frames.
#include <SDL.h>

int main(int, char **) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        SDL_Log("SDL_Init: %s", SDL_GetError());
        return 1;
    }
    int w = 1280;
    int h = 720;
    SDL_Rect display;
    if (SDL_GetDisplayBounds(0, &display) == 0) {
        if (display.w <= w) {
            h = static_cast<int>(static_cast<float>(display.w) / (1280.0f / 720.0f));
            w = display.w;
        }
        if (display.h <= h) {
            w = static_cast<int>(static_cast<float>(display.h) / (720.0f / 1280.0f));
            h = display.h;
        }
    }
    SDL_Window *window = SDL_CreateWindow("Startup Baseline", SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                          w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!window) {
        SDL_Log("SDL_CreateWindow: %s", SDL_GetError());
        return 1;
    }
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) {
        SDL_Log("SDL_CreateRenderer: %s", SDL_GetError());
        return 1;
    }
    SDL_ShowWindow(window);
    SDL_RenderSetLogicalSize(renderer, 1280, 720);
    for (int frame = 0; frame < 3; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
