// The command line: switches with any number of leading dashes, and the game
// directory as the first other argument.
#ifndef MLK_HOST_CMDLINE_H
#define MLK_HOST_CMDLINE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CommandLine {
    const char *game_dir;   // the first argument that is not a switch, or null
    int production;         // the "production" switch was given
    int unpaced;            // "replay" and "fast" were both given: a headless replay as fast as it runs
    const char *fatal;      // why start-up must stop, or null
} CommandLine;

// Parses argv[1..], applying the switches' cvar settings at once (settings of
// cvars not registered yet are kept pending). Stops at the first fatal error.
void cmdline_parse(int argc, char **argv, CommandLine *out);

#ifdef __cplusplus
}
#endif

#endif
