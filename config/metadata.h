// Game metadata: metadata/game_metadata.txt as 19 locked game_metadata.* cvars.
#ifndef MLK_CONFIG_METADATA_H
#define MLK_CONFIG_METADATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Storage of the metadata cvars; every thread may read them once start-up is over.
extern char *cvar_game_metadata_devid;
extern char *cvar_game_metadata_devtitle;
extern char *cvar_game_metadata_gameid;
extern char *cvar_game_metadata_gametitle;
extern char *cvar_game_metadata_version;
extern char *cvar_game_metadata_icon;
extern char *cvar_game_metadata_readme;
extern int32_t cvar_game_metadata_deployment;
extern int32_t cvar_game_metadata_compile_ruby;
extern char *cvar_game_metadata_packageid;
extern int32_t cvar_game_metadata_vrmode;
extern int32_t cvar_game_metadata_hd;
extern int32_t cvar_game_metadata_allscreen;
extern int32_t cvar_game_metadata_allscreen_max_scale;
extern int32_t cvar_game_metadata_scale_quality;
extern int32_t cvar_game_metadata_highdpi;
extern char *cvar_game_metadata_orientation;
extern char *cvar_game_metadata_sprites_directory;
extern int32_t cvar_game_metadata_remote_hotload;

// Registers the 19 cvars in table order, locking each; 0 at the first failure.
int register_metadata_cvars(void);

// Resets the metadata cvars to their defaults and applies the file. Returns 1
// when the file was read, held the five required keys and the package id could
// be completed; 0 otherwise. Store publishing keys ("steam.", "itchio.") end
// the process with status 1.
int load_metadata(const char *path);

#ifdef __cplusplus
}
#endif

#endif
