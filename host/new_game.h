// `marrowlark --new NAME`: a new game folder that runs at once.
#ifndef MLK_HOST_NEW_GAME_H
#define MLK_HOST_NEW_GAME_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the folder `name` (relative to the current directory, or absolute)
// with app/main.rb, metadata/game_metadata.txt, metadata/icon.png and
// sprites/lark.png. Refuses a name that already exists (a folder or anything
// else) and writes nothing then. The folder appears whole or not at all: it is
// filled under a temporary name beside it and renamed last. `exe` is how the
// executable was called, for the line that tells how to run the game. Reports
// on `out` (success) or `err` (why not); returns the process exit status, 0
// when the folder was made and 1 otherwise.
int new_game_write(const char *name, const char *exe, FILE *out, FILE *err);

#ifdef __cplusplus
}
#endif

#endif
