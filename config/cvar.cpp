/*
 * Keeps the configuration variables: a name is registered with a type, help text and storage, and
 * its value is set from text, which set_cvar_value parses by type, storing numbers atomically. A
 * value set before its name is registered waits in the pending list and becomes the initial value
 * at registration in place of the default. Both lists are module globals with the newest record
 * first. cvar_quit frees them and clears the registration callback, which
 * cvar_set_register_callback installs and replays over every cvar already registered.
 */
#include "config/cvar.h"

#include <SDL.h>

#include "config/log.h"
#include "util/fileutil.h"

namespace {

// A value set before anyone registered its name. The list is doubly linked
// through `link`, which points at whatever points at this record (the list head
// for the first one), so a record unlinks itself in one step.
struct PendingCvar {
    char *name;
    char *value;
    PendingCvar **link;
    PendingCvar *next;
};

// Searched front to back, so when a name is registered twice find_cvar returns the later record.
Cvar *registered;  // newest first
PendingCvar *pending;  // newest first
// Called after each successful registration, with register_context as its first argument.
CvarRegisterCallback register_callback;
void *register_context;

Cvar *find_cvar(const char *name) {
    // A null name finds nothing.
    if (!name) {
        return nullptr;
    }
    for (Cvar *c = registered; c; c = c->next) {
        if (SDL_strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

// name must not be null; both callers check it first.
PendingCvar *find_pending(const char *name) {
    for (PendingCvar *p = pending; p; p = p->next) {
        if (SDL_strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Example: with pending -> A -> B, unlinking A writes B into pending (A's link) and sets B's link
// to &pending.
void unlink_pending(PendingCvar *p) {
    *p->link = p->next;
    if (p->next) {
        p->next->link = p->link;
    }
}

void free_pending(PendingCvar *p) {
    SDL_free(p->name);
    SDL_free(p->value);
    SDL_free(p);
}

void free_cvar(Cvar *c) {
    SDL_free(c->name);
    SDL_free(c->help);
    SDL_free(c);
}

int set_cvar_value(Cvar *c, const char *text) {
    // Locking blocks only this path; registration and lookups ignore it.
    if (c->locked) {
        log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", c->name, text);
        SDL_SetError("Cvar '%s' is locked", c->name);
        return 0;
    }
    switch (c->type) {
        case CVAR_TYPE_STRING: {
            // The copy is made before the old text is freed, so a failed copy leaves the old value
            // in place.
            char *copy = SDL_strdup(text);
            if (!copy) {
                SDL_OutOfMemory();
                return 0;
            }
            // *storage must be null or SDL-allocated, since it is freed here; the record's own
            // slot starts at zero from calloc.
            char **storage = static_cast<char **>(c->value);
            SDL_free(*storage);
            *storage = copy;
            return 1;
        }
        // Numbers are stored atomically: other threads read some of them
        // (the log's switches on the janitor's workers, the background sleep
        // on the render thread) with cvar_load_*.
        case CVAR_TYPE_INT:
            // Text that is not a number stores 0, as does empty text.
            __atomic_store_n(static_cast<int32_t *>(c->value), static_cast<int32_t>(SDL_strtol(text, nullptr, 10)),
                             __ATOMIC_RELAXED);
            return 1;
        case CVAR_TYPE_UINT:
            __atomic_store_n(static_cast<uint32_t *>(c->value), static_cast<uint32_t>(SDL_strtoul(text, nullptr, 10)),
                             __ATOMIC_RELAXED);
            return 1;
        case CVAR_TYPE_FLOAT: {
            float value = static_cast<float>(SDL_strtod(text, nullptr));
            __atomic_store(static_cast<float *>(c->value), &value, __ATOMIC_RELAXED);
            return 1;
        }
        // "true" in any letter case and any non-zero number give 1; "false", "0", "yes" and empty
        // text give 0.
        case CVAR_TYPE_BOOL:
            // Judge the whole parsed number: "4294967296" is non-zero even though
            // its low 32 bits are not.
            __atomic_store_n(static_cast<int32_t *>(c->value),
                             (SDL_strtol(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0) ? 1 : 0,
                             __ATOMIC_RELAXED);
            return 1;
        // Reached for a type number none of the cases know, such as one passed to cvar_register
        // directly.
        default:
            SDL_SetError("Cvar '%s' has unknown type %d", c->name, static_cast<int>(c->type));
            return 0;
    }
}

template <typename T>
T *typed_value(const char *name, int type) {
    Cvar *c = find_cvar(name);
    return (c && c->type == type) ? static_cast<T *>(c->value) : nullptr;
}

}  // namespace

extern "C" {

// Nothing needs setting up: the lists start empty as zero-initialized globals.
int cvar_init(void) { return 1; }

void cvar_quit(void) {
    Cvar *c = registered;
    registered = nullptr;
    while (c) {
        Cvar *next = c->next;
        // Owned text is freed and the storage pointer nulled, so no string cvar's storage is left
        // pointing at freed memory.
        if (c->type == CVAR_TYPE_STRING) {
            char **storage = static_cast<char **>(c->value);
            SDL_free(*storage);
            *storage = nullptr;
        }
        free_cvar(c);
        c = next;
    }
    // Pending values whose names were never registered are dropped.
    PendingCvar *p = pending;
    pending = nullptr;
    while (p) {
        PendingCvar *next = p->next;
        free_pending(p);
        p = next;
    }
    register_callback = nullptr;
    register_context = nullptr;
}

// Fails on a null name or default; a null help becomes "".
int cvar_register(const char *name, int type, const char *help, void *storage, const char *default_text) {
    if (!name || !default_text) {
        return 0;
    }
    Cvar *c = static_cast<Cvar *>(SDL_calloc(1, sizeof(Cvar)));
    if (!c) {
        SDL_OutOfMemory();
        return 0;
    }
    c->name = SDL_strdup(name);
    c->help = SDL_strdup(help ? help : "");
    if (!c->name || !c->help) {
        free_cvar(c);
        SDL_OutOfMemory();
        return 0;
    }
    c->type = type;
    // Without storage, the value lives in the record's own slot.
    c->value = storage ? storage : &c->slot;

    // A pending value wins over the default; if applying it fails, the record is freed and the
    // pending entry kept for a later registration.
    PendingCvar *p = find_pending(name);
    const char *initial = p ? p->value : default_text;
    if (!set_cvar_value(c, initial)) {
        free_cvar(c);
        return 0;
    }
    // There is no check against an existing name: a second registration goes in front of the
    // first.
    c->next = registered;
    registered = c;

    log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", c->name, c->help,
             p ? "pending" : "default", initial);
    if (register_callback) {
        register_callback(register_context, c->name, c->help, c->type);
    }
    // initial may point into p->value, so p is freed only after the log and the callback have used
    // it.
    if (p) {
        unlink_pending(p);
        free_pending(p);
    }
    return 1;
}

int cvar_register_string(const char *name, const char *help, char **storage, const char *default_text) {
    return cvar_register(name, CVAR_TYPE_STRING, help, storage, default_text);
}

int cvar_register_int(const char *name, const char *help, int32_t *storage, int32_t default_value) {
    char text[32];
    // Defaults go through text, so every type is set by the same parsing path as cvar_set.
    SDL_snprintf(text, sizeof text, "%d", static_cast<int>(default_value));
    return cvar_register(name, CVAR_TYPE_INT, help, storage, text);
}

int cvar_register_uint(const char *name, const char *help, uint32_t *storage, uint32_t default_value) {
    char text[32];
    SDL_snprintf(text, sizeof text, "%u", static_cast<unsigned>(default_value));
    return cvar_register(name, CVAR_TYPE_UINT, help, storage, text);
}

int cvar_register_float(const char *name, const char *help, float *storage, float default_value) {
    // FLT_MAX takes 39 digits before the point; 64 bytes hold any float with "%f".
    char text[64];
    // The default passes through six decimals, so 0.25 is set as 0.25 but 0.0000001 as 0.
    SDL_snprintf(text, sizeof text, "%f", static_cast<double>(default_value));
    return cvar_register(name, CVAR_TYPE_FLOAT, help, storage, text);
}

int cvar_register_bool(const char *name, const char *help, int32_t *storage, int default_value) {
    // "true" and "false" are read back by set_cvar_value as 1 and 0.
    return cvar_register(name, CVAR_TYPE_BOOL, help, storage, default_value ? "true" : "false");
}

// An unknown name gives type 0, help null and a null result; otherwise the pointer is to the live
// storage, to be read by type.
void *cvar_get(const char *name, int *type_out, const char **help_out) {
    Cvar *c = find_cvar(name);
    if (type_out) {
        *type_out = c ? c->type : 0;
    }
    if (help_out) {
        *help_out = c ? c->help : nullptr;
    }
    return c ? c->value : nullptr;
}

char **cvar_get_string(const char *name) { return typed_value<char *>(name, CVAR_TYPE_STRING); }
int32_t *cvar_get_int(const char *name) { return typed_value<int32_t>(name, CVAR_TYPE_INT); }
uint32_t *cvar_get_uint(const char *name) { return typed_value<uint32_t>(name, CVAR_TYPE_UINT); }
float *cvar_get_float(const char *name) { return typed_value<float>(name, CVAR_TYPE_FLOAT); }
int32_t *cvar_get_bool(const char *name) { return typed_value<int32_t>(name, CVAR_TYPE_BOOL); }

int cvar_set(const char *name, const char *text) {
    if (!name || !text) {
        SDL_SetError("cvar_set needs a name and a value");
        return 0;
    }
    // A registered name is set at once, and a locked one refuses without touching the pending
    // list.
    if (Cvar *c = find_cvar(name)) {
        log_spam("Engine", "Setting cvar '%s' to '%s'.", c->name, text);
        return set_cvar_value(c, text);
    }
    // An unregistered name is kept as one pending record; setting it again only replaces its text,
    // copied before the old text is freed.
    if (PendingCvar *p = find_pending(name)) {
        char *copy = SDL_strdup(text);
        if (!copy) {
            SDL_OutOfMemory();
            return 0;
        }
        SDL_free(p->value);
        p->value = copy;
    } else {
        p = static_cast<PendingCvar *>(SDL_calloc(1, sizeof(PendingCvar)));
        if (!p) {
            SDL_OutOfMemory();
            return 0;
        }
        p->name = SDL_strdup(name);
        p->value = SDL_strdup(text);
        if (!p->name || !p->value) {
            free_pending(p);
            SDL_OutOfMemory();
            return 0;
        }
        // Pushes at the head: the new record's link is the head itself, and the old head's link
        // moves to the new record's next.
        p->link = &pending;
        p->next = pending;
        if (pending) {
            pending->link = &p->next;
        }
        pending = p;
    }
    log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", name, text);
    return 1;
}

// Only registered names can be locked; any other name, pending ones included, gives 0.
int cvar_lock(const char *name) {
    Cvar *c = find_cvar(name);
    if (!c) {
        return 0;
    }
    c->locked = 1;
    return 1;
}

int cvar_unlock(const char *name) {
    Cvar *c = find_cvar(name);
    if (!c) {
        return 0;
    }
    c->locked = 0;
    return 1;
}

int cvar_islocked(const char *name) {
    Cvar *c = find_cvar(name);
    return c ? c->locked : 0;
}

// The callback is replayed over the existing cvars, newest first, before it sees new
// registrations; null clears it without a replay.
void cvar_set_register_callback(CvarRegisterCallback callback, void *context) {
    register_callback = callback;
    register_context = context;
    if (callback) {
        for (Cvar *c = registered; c; c = c->next) {
            callback(context, c->name, c->help, c->type);
        }
    }
}

void load_cvars_from_file(const char *path) {
    if (!path) {
        return;
    }
    char **lines = split_textfile_into_lines(path, nullptr);
    if (!lines) {
        return;
    }
    log_debug("Engine", "Loading cvars from file '%s' ...", path);
    // lines ends with a null entry; line numbers in the log count from 1.
    for (unsigned i = 0; lines[i]; ++i) {
        const unsigned lineno = i + 1;
        char *name = nullptr;
        char *value = nullptr;
        // A line that splits but yields no name or no value is skipped without a log; each value
        // goes through cvar_set, so unregistered names become pending.
        if (!split_key_value_string(lines[i], &name, &value)) {
            log_warn("Engine", "%s: invalid data on line %u, ignored", path, lineno);
        } else if (name && value) {
            log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path, static_cast<int>(lineno), name,
                      value);
            cvar_set(name, value);  // a refusal is logged by the set itself
        }
    }
    log_debug("Engine", "File '%s' complete", path);
    free_split_textfile(lines);
}

}  // extern "C"
