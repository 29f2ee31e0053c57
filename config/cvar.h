// Console variables: named, typed settings registered by each subsystem.
//
// A cvar's value lives in its owner's variable (or in the record's own slot);
// the registry writes that variable whenever the cvar is set. Values set for a
// name nobody registered yet are kept pending and applied on registration.
// Every function returns 1 on success and 0 on failure unless stated; the
// reason for a failure is in SDL_GetError().
#ifndef MLK_CONFIG_CVAR_H
#define MLK_CONFIG_CVAR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CvarType {
    CVAR_TYPE_STRING = 1,
    CVAR_TYPE_INT = 2,
    CVAR_TYPE_UINT = 3,
    CVAR_TYPE_FLOAT = 4,
    CVAR_TYPE_BOOL = 5,
} CvarType;

// Built-in storage of a cvar registered without a variable of its own; one
// member per type, so the value is never read through a mismatched type.
typedef union CvarSlot {
    char *text;
    int32_t i32;
    uint32_t u32;
    float f32;
    uint64_t raw;
} CvarSlot;

typedef struct Cvar {
    char *name;
    char *help;
    void *value;      // the registrant's storage, or &slot
    int32_t type;     // CvarType
    CvarSlot slot;    // built-in storage, large enough for a text pointer
    int32_t locked;
    struct Cvar *next;
} Cvar;

// Called for every registration with (context, name, help, type).
typedef void (*CvarRegisterCallback)(void *context, const char *name, const char *help, int type);

// Nothing to prepare; returns 1.
int cvar_init(void);
// Frees every cvar (string storage is freed and set to null) and every pending value.
void cvar_quit(void);

// Registers a cvar and gives it its pending value, or else the default text.
// storage: for strings a char* holding null or an SDL-allocated text (the
// registry owns it afterwards); for the other types a 32-bit variable; null
// uses the record's own slot. 0 for a null name or default, or on failure.
int cvar_register(const char *name, int type, const char *help, void *storage, const char *default_text);
// Typed forms of cvar_register; the default is turned into text ("%d", "%u", "%f", "true"/"false").
int cvar_register_string(const char *name, const char *help, char **storage, const char *default_text);
int cvar_register_int(const char *name, const char *help, int32_t *storage, int32_t default_value);
int cvar_register_uint(const char *name, const char *help, uint32_t *storage, uint32_t default_value);
int cvar_register_float(const char *name, const char *help, float *storage, float default_value);
int cvar_register_bool(const char *name, const char *help, int32_t *storage, int default_value);

// Address of the newest cvar's value, or null. Writes type and help to the
// non-null outputs (0 and null when not found).
void *cvar_get(const char *name, int *type_out, const char **help_out);
// Address of the value when the newest cvar of that name has that type, else null.
char **cvar_get_string(const char *name);  // address of the text pointer
int32_t *cvar_get_int(const char *name);
uint32_t *cvar_get_uint(const char *name);
float *cvar_get_float(const char *name);
int32_t *cvar_get_bool(const char *name);

// Sets a registered cvar from text, or keeps the text pending for a later registration.
int cvar_set(const char *name, const char *text);
// 1 if a registered cvar of that name exists (the newest one is changed), else 0.
int cvar_lock(const char *name);
// Like cvar_lock, clearing the flag.
int cvar_unlock(const char *name);
// The newest cvar's lock flag, 0 if unknown.
int cvar_islocked(const char *name);

// Installs (or with null, removes) the registration callback and reports every
// cvar registered so far to it, newest first.
void cvar_set_register_callback(CvarRegisterCallback callback, void *context);

// A numeric cvar's value read on a thread other than the one that sets it
// (cvar_set stores numbers atomically). Text cvars are only read on the
// thread that sets them.
static inline int32_t cvar_load_i32(const int32_t *value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }
static inline uint32_t cvar_load_u32(const uint32_t *value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }
static inline float cvar_load_f32(const float *value) {
    float out;
    __atomic_load(value, &out, __ATOMIC_RELAXED);
    return out;
}

// Applies a cvar file ("name = value" lines, "#"/";" comments) from the virtual file system.
void load_cvars_from_file(const char *path);

#ifdef __cplusplus
}
#endif

#endif
