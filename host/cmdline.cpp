/*
 * Turns the process arguments into a CommandLine and cvar settings in two passes.
 * wanted_information first scans for "help" and "version"; if either is present, cmdline_parse
 * returns without applying anything. Otherwise the main loop walks the arguments, using kSwitches
 * and consumed_values to know how many following arguments each switch owns. It sets cvars at once
 * for switches that map to them and records the game directory, frame count and screenshots, then
 * derives the check-run settings. Screenshot paths are heap copies that cmdline_free releases.
 */
#include "host/cmdline.h"

#include <SDL.h>
#include <unistd.h>

#include <string>

#include "config/cvar.h"

extern "C" {
extern const char mlk_build_id[];
extern const char mlk_build_date[];
extern const char mlk_build_time[];
extern const char mlk_version[];
}

namespace {

// How many arguments after it a switch takes: "set" always two, even when
// they look like switches. The others take one, optional, that the runtime
// reads; a plain one stays an ordinary argument here (the first of those is
// the game directory), and only a negative number, which would otherwise
// read as a switch, is consumed as the value. A switch whose value is
// required (kValueRequired) always takes the next argument, whatever it is.
struct Switch {
    const char *name;
    // Any count other than 0, 2 and kValueRequired behaves like 1 in consumed_values.
    int values;
};

constexpr int kValueRequired = -1;

// Names are matched exactly and case-sensitively once the dashes are stripped, so "--Fast" is an
// unknown switch.
const Switch kSwitches[] = {
    {"fullscreen", 0}, {"windowed", 0}, {"production", 0}, {"set", 2},    {"no-tick", 0},
    {"eval", 1},       {"test", 1},     {"record", 0},     {"seed", 1},   {"replay", 1},
    {"speed", 1},      {"fast", 0},     {"debug_texture_atlases", 0},     {"help", 0},
    {"version", 0},    {"frames", kValueRequired},         {"screenshot", kValueRequired},
};

const char kUsage[] =
    "Usage: marrowlark [GAME_FOLDER] [SWITCHES] [-- GAME_SWITCHES]\n"
    "\n"
    "Runs the game in GAME_FOLDER (a folder whose app/main.rb defines `tick args`);\n"
    "without one, the folder mygame beside the executable.\n"
    "Switches take any number of leading dashes: -fast, --fast and ---fast are the same.\n"
    "\n"
    "  --fullscreen             start in full screen\n"
    "  --windowed               start in a window\n"
    "  --production             run as a production build (files go to the player's data folder)\n"
    "  --set NAME VALUE         set the cvar NAME to VALUE, e.g. --set log.level spam\n"
    "  --no-tick                load the game but do not run its tick (with --eval: quit after FILE)\n"
    "  --eval FILE              after GAME_FOLDER: run FILE once the game is loaded\n"
    "  --test FILE              after GAME_FOLDER: run FILE's test_ methods headless and quit (status 1 on a failure)\n"
    "  --record                 record the session's input; quitting saves replay_<time>.txt\n"
    "  --seed N                 the random seed a recording starts with (default 100)\n"
    "  --replay FILE            replay a recorded session\n"
    "  --speed N                run N frames per frame (replays)\n"
    "  --fast                   with --replay: replay headless as fast as possible, quit when it ends\n"
    "  --frames N               headless and as fast as possible, quit after N frames (status 1 if the game raised)\n"
    "  --screenshot F:PATH      write what frame F drew (0: the first) to the PNG file PATH; may be repeated\n"
    "  --debug_texture_atlases  print how the high-resolution texture variants are found\n"
    "  --help                   print this text and exit\n"
    "  --version                print the version and exit\n"
    "  --                       the engine's switches end: what follows is the game's ($vex.cli_arguments)\n"
    "\n"
    "Runs without a display or a sound card (servers, CI) need:\n"
    "  SDL_VIDEODRIVER=dummy    no window (offscreen: an invisible OpenGL one)\n"
    "  ALSOFT_DRIVERS=null      no sound device\n";

// Linear search; the pointer returned points into the static table and stays valid for the whole
// run.
const Switch *find_switch(const char *name) {
    for (const Switch &s : kSwitches) {
        if (SDL_strcmp(s.name, name) == 0) {
            return &s;
        }
    }
    return nullptr;
}

// Only exactly two dashes end the switches. "---" and "-" strip to an empty name, which no table
// entry matches, so cmdline_parse reports them as unknown.
bool is_end_of_switches(const char *arg) { return SDL_strcmp(arg, "--") == 0; }

// "-3", "-0.5": a value, not a switch.
bool is_negative_number(const char *arg) {
    // arg[2] is read only when arg[1] is '.', and a non-null arg[1] means arg[2] exists. "-.5" and
    // "-0.5" count as numbers; "-x" and "-." do not.
    return arg[0] == '-' && ((arg[1] >= '0' && arg[1] <= '9') || (arg[1] == '.' && arg[2] >= '0' && arg[2] <= '9'));
}

// "---fast" gives "fast"; the returned pointer is inside arg.
const char *switch_name(const char *arg) {
    while (*arg == '-') {
        ++arg;
    }
    return arg;
}

// How many arguments after argv[i] the switch there consumes.
int consumed_values(int argc, char **argv, int i, const Switch *s) {
    // An unknown switch (null s) consumes nothing, so it never hides the argument after it.
    if (!s || s->values == 0) {
        return 0;
    }
    // Returning 2 past the end of argv just pushes the loop index beyond argc.
    if (s->values == 2) {
        return 2;  // skipped even when missing
    }
    // "--frames --fast" hands "--fast" to --frames as its value, which then fails as a number.
    if (s->values == kValueRequired) {
        return i + 1 < argc && argv[i + 1] ? 1 : 0;
    }
    // "--speed -2" consumes "-2"; "--speed 2" consumes nothing, so "2" stays an ordinary argument.
    return i + 1 < argc && argv[i + 1] && is_negative_number(argv[i + 1]) ? 1 : 0;
}

// "help" or "version" among the switches, whatever else is there.
int wanted_information(int argc, char **argv) {
    // Help returns at once while version is only remembered, so "--version --help" and "--help
    // --version" both give help. Unknown switches are passed over here, so "--bogus --version"
    // still gives version.
    int wanted = CMDLINE_RUN;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg || arg[0] != '-') {
            continue;
        }
        if (is_end_of_switches(arg)) {
            break;
        }
        const Switch *s = find_switch(switch_name(arg));
        if (s && SDL_strcmp(s->name, "help") == 0) {
            return CMDLINE_HELP;
        }
        if (s && SDL_strcmp(s->name, "version") == 0) {
            wanted = CMDLINE_VERSION;
        }
        // Stepping over owned values means "--set --help x" treats "--help" as a cvar name, not as
        // a request for help.
        i += consumed_values(argc, argv, i, s);
    }
    return wanted;
}

// A whole number 0..1,000,000,000 and nothing else; -1 otherwise.
long parse_frame_number(const char *text, const char *end) {
    // An empty range or one longer than ten characters is refused before any digit is read; signs,
    // spaces and decimal points fail the digit test. "60" gives 60, "0" gives 0 and "1000000001"
    // gives -1.
    if (text == end || end - text > 10) {
        return -1;
    }
    long n = 0;
    for (const char *p = text; p < end; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        n = n * 10 + (*p - '0');
    }
    return n <= 1000000000 ? n : -1;
}

// PATH made absolute against the current directory, or null.
char *absolute_path(const char *path) {
    // Relative paths are joined without normalising, so "../a.png" in the directory /w becomes
    // "/w/../a.png".
    if (path[0] == '/') {
        return SDL_strdup(path);
    }
    // The buffer starts at 256 bytes and doubles after each failed getcwd. Once a call fails at a
    // size above 65536, after trying 131072 bytes, the result is null.
    std::string dir(256, '\0');
    while (!getcwd(dir.data(), dir.size())) {
        if (dir.size() > 65536) {
            return nullptr;
        }
        dir.resize(dir.size() * 2);
    }
    // Trims the NUL bytes getcwd left after the path, so they do not end up in the joined string.
    dir.resize(SDL_strlen(dir.c_str()));
    // A working directory of "/" already ends in a slash, so "a.png" becomes "/a.png" rather than
    // "//a.png".
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return SDL_strdup((dir + path).c_str());
}

// The problem with a switch's value, kept for the caller.
const char *refuse(CommandLine *out, const char *text) {
    // problem keeps the pointer as given, so text must outlive the CommandLine; every caller
    // passes a string literal.
    out->action = CMDLINE_BAD_VALUE;
    out->problem = text;
    return text;
}

// "N": the run's length in frames.
bool take_frames(CommandLine *out, const char *value) {
    // A missing value (null) and every refused form, including "0", get the same message. The
    // accepted range 1..1,000,000,000 fits in an int.
    const long n = value ? parse_frame_number(value, value + SDL_strlen(value)) : -1;
    if (n <= 0) {
        refuse(out, "--frames needs a whole number of frames, at least 1 (e.g. --frames 300)");
        return false;
    }
    out->frames = static_cast<int>(n);
    return true;
}

// "F:PATH": a screenshot of frame F written to PATH.
bool take_screenshot_switch(CommandLine *out, const char *value) {
    // Only the first colon splits, so "5:a:b.png" writes frame 5 to "a:b.png". colon[1] below is
    // read only when the frame parsed, which needs a non-null colon.
    const char *colon = value ? SDL_strchr(value, ':') : nullptr;
    const long frame = colon ? parse_frame_number(value, colon) : -1;
    if (frame < 0 || colon[1] == '\0') {
        refuse(out, "--screenshot needs FRAME:PATH, a frame number and a file (e.g. --screenshot 60:title.png)");
        return false;
    }
    // The 33rd screenshot is refused; paths taken before stay owned by out. Frames may repeat.
    if (out->screenshot_count >= CMDLINE_MAX_SCREENSHOTS) {
        refuse(out, "--screenshot was given too often (at most 32 screenshots in one run)");
        return false;
    }
    char *path = absolute_path(colon + 1);
    if (!path) {
        refuse(out, "--screenshot: the current directory cannot be read, give PATH as an absolute path");
        return false;
    }
    out->screenshot_frames[out->screenshot_count] = static_cast<int>(frame);
    out->screenshot_paths[out->screenshot_count] = path;
    ++out->screenshot_count;
    return true;
}

}  // namespace

extern "C" {

void cmdline_parse(int argc, char **argv, CommandLine *out) {
    // Every field is reset before anything can return early, so cmdline_free can follow any
    // outcome.
    out->game_dir = nullptr;
    out->production = 0;
    out->unpaced = 0;
    out->fatal = nullptr;
    out->unknown = nullptr;
    out->problem = nullptr;
    out->frames = 0;
    out->screenshot_count = 0;
    for (char *&path : out->screenshot_paths) {
        path = nullptr;
    }
    // When help or version is wanted, no cvar is touched and the remaining fields keep their reset
    // values.
    out->action = wanted_information(argc, argv);
    if (out->action != CMDLINE_RUN) {
        return;
    }
    int replay = 0;
    int fast = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) {
            continue;
        }
        // Only the first plain argument is kept. Later ones, and plain values of optional switches
        // such as the FILE after --eval, are passed over here.
        if (arg[0] != '-') {
            if (!out->game_dir) {
                out->game_dir = arg;
            }
            continue;
        }
        if (is_end_of_switches(arg)) {
            break;
        }
        const Switch *known = find_switch(switch_name(arg));
        // Parsing stops here, but cvars set by earlier switches stay set.
        if (!known) {
            out->action = CMDLINE_UNKNOWN_SWITCH;
            out->unknown = arg;
            return;
        }
        // Computed before the name comparisons, so values is the count this switch owns whichever
        // branch runs.
        const int values = consumed_values(argc, argv, i, known);
        arg = known->name;
        if (SDL_strcmp(arg, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (SDL_strcmp(arg, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (SDL_strcmp(arg, "no-tick") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (SDL_strcmp(arg, "eval") == 0) {
            // Order matters: "game --eval f" works, while "--eval f game" fails because no game
            // directory is known yet. fatal is set with action still CMDLINE_RUN.
            if (!out->game_dir) {
                out->fatal = "The game directory must be provided as the first argument to ./marrowlark if you want to use --eval.";
                return;
            }
        } else if (SDL_strcmp(arg, "test") == 0) {
            // The headless cvar is set before the check, so it stays set even when start-up is
            // then refused.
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
            // Both arguments are consumed even when missing, but cvar_set runs only when both
            // exist.
            if (i + 2 < argc) {
                cvar_set(argv[i + 1], argv[i + 2]);
            }
        } else if (SDL_strcmp(arg, "frames") == 0) {
            if (!take_frames(out, values ? argv[i + 1] : nullptr)) {
                return;
            }
        } else if (SDL_strcmp(arg, "screenshot") == 0) {
            if (!take_screenshot_switch(out, values ? argv[i + 1] : nullptr)) {
                return;
            }
        }
        i += values;
    }
    // Reached only when the loop ends normally or at "--"; every early return above skips these
    // settings. "--frames 300" sets check.frames to "300".
    if (out->frames > 0) {
        // A check run: no window, no pacing, the end at a known frame.
        out->unpaced = 1;
        cvar_set("renderer.start_headless", "true");
        cvar_set("check.frames", std::to_string(out->frames).c_str());
    }
    if (out->screenshot_count > 0) {
        // Frames are joined in the order given, unsorted and with repeats kept: "--screenshot
        // 120:b.png --screenshot 60:a.png" gives "120,60".
        std::string frames;
        for (int i = 0; i < out->screenshot_count; ++i) {
            frames += (i ? "," : "") + std::to_string(out->screenshot_frames[i]);
        }
        cvar_set("check.screenshot_frames", frames.c_str());
    }
    if (replay && fast) {
        // A replay run as a check: no window, no pacing.
        out->unpaced = 1;
        cvar_set("renderer.start_headless", "true");
    }
}

void cmdline_free(CommandLine *cmd) {
    // Every slot is freed regardless of screenshot_count. Unfilled slots are null, and nulling
    // each afterwards means a second call finds only null slots.
    for (int i = 0; i < CMDLINE_MAX_SCREENSHOTS; ++i) {
        SDL_free(cmd->screenshot_paths[i]);
        cmd->screenshot_paths[i] = nullptr;
    }
    cmd->screenshot_count = 0;
}

const char *cmdline_usage(void) { return kUsage; }

const char *cmdline_version(void) {
    // One static buffer, overwritten by each call; the build id is cut to its first 12 characters
    // and the whole text to 159.
    static char text[160];
    SDL_snprintf(text, sizeof text, "Marrowlark %s (%.12s, built %s %s)", mlk_version, mlk_build_id, mlk_build_date,
                 mlk_build_time);
    return text;
}

}  // extern "C"
