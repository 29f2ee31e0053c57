// SDL streams over files of the virtual file system.
#ifndef MLK_UTIL_PHYSFS_RWOPS_H
#define MLK_UTIL_PHYSFS_RWOPS_H

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens a virtual-file-system file for reading as an SDL stream; null (with
// SDL's error text set) if it cannot be opened. SDL_RWclose closes the file.
SDL_RWops *physfs_rwops_open_read(const char *path);
// Opens a file in the write directory for writing, truncating it; null with SDL's error text on failure.
SDL_RWops *physfs_rwops_open_write(const char *path);
// Opens a file in the write directory for appending; null with SDL's error text on failure.
SDL_RWops *physfs_rwops_open_append(const char *path);

#ifdef __cplusplus
}
#endif

#endif
