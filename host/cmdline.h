// The command line: switches with any number of leading dashes, and the game
// directory as the first other argument.
#ifndef MLK_HOST_CMDLINE_H
#define MLK_HOST_CMDLINE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CommandLineAction {
    CMDLINE_RUN = 0,          // start the game
    CMDLINE_HELP,             // print the usage to standard output, exit 0
    CMDLINE_VERSION,          // print the version to standard output, exit 0
    CMDLINE_UNKNOWN_SWITCH,   // name `unknown` and print the usage on standard error, exit 2
    CMDLINE_BAD_VALUE,        // print `problem` and the usage on standard error, exit 2
} CommandLineAction;

// At most this many "screenshot" switches in one run.
#define CMDLINE_MAX_SCREENSHOTS 32

typedef struct CommandLine {
    const char *game_dir;   // the first argument that is not a switch, or null
    int production;         // the "production" switch was given
    int unpaced;            // "replay" and "fast" were both given: a headless replay as fast as it runs
    const char *fatal;      // why start-up must stop, or null
    int action;             // a CommandLineAction
    const char *unknown;    // the unknown switch as given, for CMDLINE_UNKNOWN_SWITCH
    const char *problem;    // what is wrong with a switch's value, for CMDLINE_BAD_VALUE (static text)
    // A check run: "frames N" ends the run after N simulated frames (0: not
    // given); each "screenshot F:PATH" writes what frame F drew to PATH, made
    // absolute against the current directory (owned, see cmdline_free).
    int frames;
    int screenshot_count;
    int screenshot_frames[CMDLINE_MAX_SCREENSHOTS];
    char *screenshot_paths[CMDLINE_MAX_SCREENSHOTS];
} CommandLine;

// Parses argv[1..], applying the switches' cvar settings at once (settings of
// cvars not registered yet are kept pending). "help" and "version" anywhere
// among the switches win over everything else; otherwise parsing stops at the
// first unknown switch or fatal error. A lone "--" ends the engine's switches:
// what follows is left to the game (the runtime's cli_arguments).
// "frames" makes the run unpaced and headless, like "replay" with "fast",
// and sets the cvar check.frames; the screenshots' frames go to the cvar
// check.screenshot_frames ("60,120"), in the order given.
void cmdline_parse(int argc, char **argv, CommandLine *out);

// Frees what cmdline_parse allocated (the screenshot paths).
void cmdline_free(CommandLine *cmd);

// The usage text: the game folder, every switch with one line, the
// environment of headless runs. Ends in a newline.
const char *cmdline_usage(void);

// "Marrowlark <version> (<commit>, built <date> <time>)" in a static buffer, no newline.
const char *cmdline_version(void);

#ifdef __cplusplus
}
#endif

#endif
