#include "host/cmdline.h"

#include <SDL.h>

#include "config/cvar.h"

extern "C" {

void cmdline_parse(int argc, char **argv, CommandLine *out) {
    out->game_dir = nullptr;
    out->production = 0;
    out->unpaced = 0;
    out->fatal = nullptr;
    int replay = 0;
    int fast = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) {
            continue;
        }
        if (arg[0] != '-') {
            if (!out->game_dir) {
                out->game_dir = arg;
            }
            continue;
        }
        while (*arg == '-') {
            ++arg;
        }
        if (SDL_strcmp(arg, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (SDL_strcmp(arg, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (SDL_strcmp(arg, "no-tick") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (SDL_strcmp(arg, "eval") == 0) {
            if (!out->game_dir) {
                out->fatal = "The game directory must be provided as the first argument to ./marrowlark if you want to use --eval.";
                return;
            }
        } else if (SDL_strcmp(arg, "test") == 0) {
            cvar_set("renderer.start_headless", "true");
            if (!out->game_dir) {
                out->fatal = "The game directory must be provided as the first argument to ./marrowlark if you want to use --test.";
                return;
            }
        } else if (SDL_strcmp(arg, "replay") == 0) {
            replay = 1;
        } else if (SDL_strcmp(arg, "fast") == 0) {
            fast = 1;
        } else if (SDL_strcmp(arg, "production") == 0) {
            out->production = 1;
        } else if (SDL_strcmp(arg, "set") == 0) {
            if (i + 2 < argc) {
                cvar_set(argv[i + 1], argv[i + 2]);
            }
            i += 2;
        }
    }
    if (replay && fast) {
        // A replay run as a check: no window, no pacing.
        out->unpaced = 1;
        cvar_set("renderer.start_headless", "true");
    }
}

}  // extern "C"
