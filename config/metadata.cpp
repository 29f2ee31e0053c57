/*
 * Keeps the game's metadata as a fixed table of cvars, each bound to one of the C globals below,
 * and fills them from a key=value text file. register_metadata_cvars registers and locks every row
 * once. load_metadata then unlocks them, resets them to their default text, applies the file's
 * known keys, checks the required ones, derives a package id when none was given, and locks them
 * again. Keys with a store prefix end the process instead. File keys reach cvars only through the
 * table, so a new field needs a global and one row.
 */
#include "config/metadata.h"

#include <SDL.h>

#include <cstdlib>

#include "config/cvar.h"
#include "config/log.h"
#include "util/fileutil.h"

extern "C" {
char *cvar_game_metadata_devid;
char *cvar_game_metadata_devtitle;
char *cvar_game_metadata_gameid;
char *cvar_game_metadata_gametitle;
char *cvar_game_metadata_version;
char *cvar_game_metadata_icon;
char *cvar_game_metadata_readme;
int32_t cvar_game_metadata_deployment;
int32_t cvar_game_metadata_compile_ruby;
char *cvar_game_metadata_packageid;
int32_t cvar_game_metadata_vrmode;
int32_t cvar_game_metadata_hd;
int32_t cvar_game_metadata_allscreen;
int32_t cvar_game_metadata_allscreen_max_scale;
int32_t cvar_game_metadata_scale_quality;
int32_t cvar_game_metadata_highdpi;
char *cvar_game_metadata_orientation;
char *cvar_game_metadata_sprites_directory;
int32_t cvar_game_metadata_remote_hotload;
}

namespace {

// One row: the registered cvar name, its file key, the cvar type, the global it writes to, the
// default text restored on every load, help text for registration, and whether a load without that
// key returns 0.
struct MetadataCvar {
    const char *name;
    const char *key;  // key in game_metadata.txt; null when only start-up sets it
    int type;
    void *storage;
    const char *default_text;
    const char *help;
    bool required;
};

// Registration, reset and locking all go in this order.
const MetadataCvar metadata_cvars[] = {
    {"game_metadata.devid", "devid", CVAR_TYPE_STRING, &cvar_game_metadata_devid, "marrowlark",
     "Developer ID (simple identifier)", true},
    {"game_metadata.devtitle", "devtitle", CVAR_TYPE_STRING, &cvar_game_metadata_devtitle, "Marrowlark LLC",
     "Actual developer name", true},
    {"game_metadata.gameid", "gameid", CVAR_TYPE_STRING, &cvar_game_metadata_gameid, "hello-SDL",
     "Game ID (simple identifier)", true},
    {"game_metadata.gametitle", "gametitle", CVAR_TYPE_STRING, &cvar_game_metadata_gametitle,
     "Update metadata/game_metadata.txt in your mygame directory to change this title.", "Actual game name", true},
    {"game_metadata.version", "version", CVAR_TYPE_STRING, &cvar_game_metadata_version, "1.0",
     "Game's version number", true},
    {"game_metadata.icon", "icon", CVAR_TYPE_STRING, &cvar_game_metadata_icon, "metadata/icon.png",
     "Game's icon filename", false},
    {"game_metadata.readme", "readme", CVAR_TYPE_STRING, &cvar_game_metadata_readme, "", "Game's README filename",
     false},
    {"game_metadata.deployment", nullptr, CVAR_TYPE_BOOL, &cvar_game_metadata_deployment, "false",
     "True if this is a production build", false},
    {"game_metadata.compile_ruby", "compile_ruby", CVAR_TYPE_BOOL, &cvar_game_metadata_compile_ruby, "false",
     "True if production builds cook Ruby source code", false},
    {"game_metadata.packageid", "packageid", CVAR_TYPE_STRING, &cvar_game_metadata_packageid, "",
     "Package ID in reverse-domain format", false},
    {"game_metadata.vrmode", "vrmode", CVAR_TYPE_INT, &cvar_game_metadata_vrmode, "0", "VR mode", false},
    {"game_metadata.hd", "hd", CVAR_TYPE_BOOL, &cvar_game_metadata_hd, "false",
     "True if hd rendering should be used.", false},
    {"game_metadata.allscreen", "allscreen", CVAR_TYPE_BOOL, &cvar_game_metadata_allscreen, "false",
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must be "
     "set for allscreen to be respected.",
     false},
    {"game_metadata.allscreen_max_scale", "allscreen_max_scale", CVAR_TYPE_INT,
     &cvar_game_metadata_allscreen_max_scale, "100", "Provides the maximum scale allowed 16:9 safe area for game.",
     false},
    {"game_metadata.scale_quality", "scale_quality", CVAR_TYPE_INT, &cvar_game_metadata_scale_quality, "0",
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, scalequality=1 "
     "is linear, scalequality=2 is antialiased.",
     false},
    {"game_metadata.highdpi", "highdpi", CVAR_TYPE_BOOL, &cvar_game_metadata_highdpi, "false",
     "If set to true, game will be rendered with High DPI.", false},
    {"game_metadata.orientation", "orientation", CVAR_TYPE_STRING, &cvar_game_metadata_orientation, "landscape",
     "Valid values are landscape and portrait", false},
    {"game_metadata.sprites_directory", "sprites_directory", CVAR_TYPE_STRING,
     &cvar_game_metadata_sprites_directory, "sprites",
     "The directory that will recursively searched for texture atlases.", false},
    {"game_metadata.remote_hotload", nullptr, CVAR_TYPE_BOOL, &cvar_game_metadata_remote_hotload, "false",
     "True if remote hotloading should be enabled in build.", false},
};

// Also sizes the seen array in load_metadata, so it follows the table without further edits.
constexpr int metadata_cvar_count = static_cast<int>(SDL_arraysize(metadata_cvars));

// Index of the row whose file key matches without regard to case, so "GameTitle" finds
// "gametitle". Rows with a null key are never matched, which keeps deployment and remote_hotload
// out of the file's reach; -1 when nothing matches.
int find_key(const char *key) {
    for (int i = 0; i < metadata_cvar_count; ++i) {
        if (metadata_cvars[i].key && SDL_strcasecmp(metadata_cvars[i].key, key) == 0) {
            return i;
        }
    }
    return -1;
}

// Compares only the prefix's length of text, ignoring case, so "Steam.appid" starts with "steam.".
bool has_prefix_nocase(const char *text, const char *prefix) {
    return SDL_strncasecmp(text, prefix, SDL_strlen(prefix)) == 0;
}

// Store publishing details must never ship inside a game, so finding them is
// fatal: the developer has to notice before anything gets packaged.
[[noreturn]] void quit_for_store_key(const char *store, const char *store_file, unsigned lineno) {
    // lineno is 1-based as counted by load_metadata; std::exit(1) keeps the [[noreturn]] promise
    // even if log_emergency_quit returns.
    log_error("Engine", "%s publishing details in game_metadata.txt line %d!", store, static_cast<int>(lineno));
    log_error("Engine", "This info must be in %s or they will be published with your game!", store_file);
    log_error("Engine", "Quitting now so you know to FIX THIS RIGHT NOW.");
    log_emergency_quit();
    std::exit(1);
}

// Runs at the end of every load that got past reading the file, whether it returns 1 or 0, so the
// globals are not left writable.
void lock_all() {
    for (const MetadataCvar &m : metadata_cvars) {
        cvar_lock(m.name);
    }
}

}  // namespace

extern "C" {

// Locks each cvar right after registering it, so nothing can change a metadata cvar until
// load_metadata unlocks it. At the first failed registration it returns 0, leaving earlier rows
// registered and locked and later ones unregistered.
int register_metadata_cvars(void) {
    for (const MetadataCvar &m : metadata_cvars) {
        if (!cvar_register(m.name, m.type, m.help, m.storage, m.default_text)) {
            return 0;
        }
        cvar_lock(m.name);
    }
    return 1;
}

int load_metadata(const char *path) {
    if (!path) {
        return 0;
    }
    // A null or unreadable path returns before any reset, so the cvars keep their previous values
    // and stay locked.
    char **lines = split_textfile_into_lines(path, nullptr);
    if (!lines) {
        return 0;
    }

    // Only once the file is read is every row, including those without a file key, set back to its
    // default text, so values from an earlier load never carry into this one.
    for (const MetadataCvar &m : metadata_cvars) {
        cvar_unlock(m.name);
        cvar_set(m.name, m.default_text);
    }

    // One flag per row, all false. A key given twice sets its cvar twice, the later value winning,
    // and counts once.
    bool seen[metadata_cvar_count] = {};
    for (unsigned i = 0; lines[i]; ++i) {
        const unsigned lineno = i + 1;
        char *key = nullptr;
        char *value = nullptr;
        if (!split_key_value_string(lines[i], &key, &value)) {
            log_warn("Engine", "Invalid metadata on line %u, ignored", lineno);
            continue;
        }
        // A line that splits but yields no key or no value is skipped without a warning.
        if (!key || !value) {
            continue;
        }
        // The store check runs before the key lookup, so any key with these prefixes ends the
        // process even though no row has it.
        if (has_prefix_nocase(key, "steam.")) {
            quit_for_store_key("Steam", "steam_metadata.txt", lineno);
        }
        if (has_prefix_nocase(key, "itchio.")) {
            quit_for_store_key("itch.io", "itchio_metadata.txt", lineno);
        }
        const int index = find_key(key);
        if (index < 0) {
            log_warn("Engine", "Unknown game metadata key '%s', ignoring", key);
            continue;
        }
        // The row counts as seen whatever cvar_set returns.
        cvar_set(metadata_cvars[index].name, value);  // a failure is logged and the file goes on
        seen[index] = true;
    }

    // Only rows marked required are checked (the first five). One error is logged however many are
    // missing, and the package id below is still derived.
    int result = 1;
    for (int i = 0; i < metadata_cvar_count; ++i) {
        if (metadata_cvars[i].required && !seen[i]) {
            log_error("Engine", "Metadata file does not have all required fields!");
            result = 0;
            break;
        }
    }

    // An empty or missing packageid becomes "org.<devid>.<gameid>": devid "dev" and gameid "game"
    // give "org.dev.game". A null devid or gameid counts as empty text.
    if (!cvar_game_metadata_packageid || !*cvar_game_metadata_packageid) {
        const char *devid = cvar_game_metadata_devid ? cvar_game_metadata_devid : "";
        const char *gameid = cvar_game_metadata_gameid ? cvar_game_metadata_gameid : "";
        char *packageid = sprintf_alloc("org.%s.%s", devid, gameid);
        // A failed allocation or a refused cvar_set makes the load return 0, but the lines are
        // still freed and the cvars locked.
        if (!packageid || !cvar_set("game_metadata.packageid", packageid)) {
            result = 0;
        }
        SDL_free(packageid);
    }

    free_split_textfile(lines);
    lock_all();
    return result;
}

}  // extern "C"
