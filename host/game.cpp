// The exported entry points through which the engine builds and drives the runtime object.
#include <stdio.h>
#include <stdlib.h>

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bindings/ruby_util.h"
#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "host/controllers.h"
#include "host/engine.h"
#include "stream/ruby_pack.h"

namespace {

// Gives the type name handed to the cvar class's constructor; an unknown type code gives null,
// which makes cvar_mirror skip that cvar.
const char *cvar_type_name(int type) {
    switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
    default: return nullptr;
    }
}

// Carries cvar_mirror's arguments into mirror_one, since the protected call passes only one
// user-data pointer.
struct MirrorArgs {
    const EngineNames *names;
    const char *name;
    const char *help;
    const char *type_name;
};

mrb_value mirror_one(mrb_state *mrb, void *ud) {
    auto *a = static_cast<MirrorArgs *>(ud);
    mrb_value cvars = mrb_gv_get(mrb, a->names->cvars);
    // When $cvars is not a Hash, or is a frozen one, nothing is mirrored and no exception is
    // raised.
    if (!mrb_hash_p(cvars) || MRB_FROZEN_P(mrb_hash_ptr(cvars))) {
        return mrb_nil_value();
    }
    // The class is looked up by its interned name on every call; a missing constant raises, which
    // the protection in cvar_mirror catches and logs.
    mrb_value cvar_class = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), a->names->cvar_class);
    mrb_value args[3] = {
        mrb_str_new_cstr(mrb, a->name),
        mrb_str_new_cstr(mrb, a->help ? a->help : ""),
        mrb_str_new_cstr(mrb, a->type_name),
    };
    // Registering the same name twice replaces the earlier entry, since the Hash is keyed by the
    // name's String.
    mrb_value cvar = mrb_funcall_argv(mrb, cvar_class, a->names->new_object, 3, args);
    mrb_hash_set(mrb, cvars, mrb_str_new_cstr(mrb, a->name), cvar);
    return mrb_nil_value();
}

// Mirrors one registered cvar into the Ruby global $cvars.
void cvar_mirror(void *context, const char *name, const char *help, int type) {
    auto *ctx = static_cast<EngineContext *>(context);
    const char *type_name = cvar_type_name(type);
    if (!ctx || !ctx->mrb || !name || !type_name) {
        return;
    }
    mrb_state *mrb = ctx->mrb;
    // The Strings and the cvar object made by mirror_one would otherwise pile up in the GC arena
    // over many registrations; once the Hash holds the cvar, the arena can be restored.
    int ai = mrb_gc_arena_save(mrb);
    MirrorArgs a{&ctx->names, name, help, type_name};
    int raised = 0;
    // A raised exception is only logged, so a broken cvar class never stops the native side from
    // registering further cvars.
    mrb_value exc = mlk_ruby_protect(mrb, mirror_one, &a, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(mrb, exc);
        SDL_Log("%s", text ? text : "");
        SDL_free(text);
    }
    mrb_gc_arena_restore(mrb, ai);
}

// Carries game_init's values into build_runtime through the protected call's user-data pointer.
struct RuntimeArgs {
    const EngineContext *ctx;
    mrb_value klass;
    const char *platform;
    int logical_width;
    int logical_height;
    int landscape;
};

// The constructor's arguments are made here, under the protection: made
// before it, a failed allocation would raise with no Ruby frame to catch it.
mrb_value build_runtime(mrb_state *mrb, void *ud) {
    auto *a = static_cast<RuntimeArgs *>(ud);
    const EngineNames &n = a->ctx->names;
    // The runtime constructor's positional arguments in their fixed order: platform, deployment
    // flag, VR mode, logical width and height, argv String, binary path, orientation symbol and
    // hot-load flag. A nonzero landscape gives :landscape, zero gives :portrait.
    const mrb_value argv[9] = {
        mrb_str_new_cstr(mrb, a->platform),
        mrb_bool_value(cvar_game_metadata_deployment != 0),
        mrb_int_value(mrb, cvar_game_metadata_vrmode),
        mrb_int_value(mrb, a->logical_width),
        mrb_int_value(mrb, a->logical_height),
        a->ctx->argv_string,
        a->ctx->binary_path,
        mrb_symbol_value(a->landscape ? n.landscape : n.portrait),
        mrb_bool_value(cvar_game_metadata_remote_hotload != 0),
    };
    return mrb_funcall_argv(mrb, a->klass, n.new_object, 9, argv);
}

// Calls ffi_draw on the runtime object with no arguments; an exception reaches game_init through
// the protection.
mrb_value fetch_ffi_draw(mrb_state *mrb, void *ud) {
    const EngineContext *ctx = static_cast<const EngineContext *>(ud);
    return mrb_funcall_argv(mrb, ctx->runtime, ctx->names.ffi_draw, 0, nullptr);
}

// Keeps a value alive from the interpreter's side (registering it allocates).
mrb_value register_value(mrb_state *mrb, void *ud) {
    mrb_gc_register(mrb, *static_cast<mrb_value *>(ud));
    return mrb_nil_value();
}

// Fills ctx->sdl_tick_sym and every name in ctx->names. Any interning step can raise when memory
// runs out, which game_intern_names turns into a 0 result.
mrb_value intern_names(mrb_state *mrb, void *ud) {
    auto *ctx = static_cast<EngineContext *>(ud);
    EngineNames &n = ctx->names;
    ctx->sdl_tick_sym = mrb_intern_lit(mrb, "__sdl_tick__");
    controllers_intern_names(mrb, &n);
    n.cvars = mrb_intern_lit(mrb, "$cvars");
    n.cvar_class = mrb_intern_lit(mrb, "VEXCvar");
    n.new_object = mrb_intern_lit(mrb, "new");
    n.ffi_draw = mrb_intern_lit(mrb, "ffi_draw");
    n.landscape = mrb_intern_lit(mrb, "landscape");
    n.portrait = mrb_intern_lit(mrb, "portrait");
    return mrb_nil_value();
}

struct ProcessStrings {
    EngineContext *ctx;
    const char *joined;
    const char *binary_path;
};

mrb_value make_process_strings(mrb_state *mrb, void *ud) {
    auto *a = static_cast<ProcessStrings *>(ud);
    // The String takes the whole buffer, zero padding included. For example, "game -x" becomes
    // "game -x " followed by zero bytes up to ENGINE_ARGV_BUFFER.
    a->ctx->argv_string = mrb_str_new(mrb, a->joined, ENGINE_ARGV_BUFFER);
    // Kept alive by the interpreter, not by any Ruby object.
    mrb_gc_register(mrb, a->ctx->argv_string);
    a->ctx->binary_path = mrb_str_new_cstr(mrb, a->binary_path);
    mrb_gc_register(mrb, a->ctx->binary_path);
    return mrb_nil_value();
}

}  // namespace

extern "C" {

// total counts every argument plus one separator, skipped ones too, so after the first skip every
// later argument is skipped as well. With a limit of 10, "ab" is added (total 3), then a
// 10-character argument is skipped (3+10 > 10, total 14), and then "x" is skipped (14+1 > 10).
void game_join_argv(int argc, char **argv, char out[ENGINE_ARGV_BUFFER]) {
    SDL_memset(out, 0, ENGINE_ARGV_BUFFER);
    size_t total = 0;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i] ? argv[i] : "";
        const size_t len = SDL_strlen(arg);
        if (total + len > ENGINE_ARGV_LIMIT) {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.", arg);
        } else {
            SDL_strlcat(out, arg, ENGINE_ARGV_BUFFER);
            SDL_strlcat(out, " ", ENGINE_ARGV_BUFFER);
        }
        total += len + 1;
    }
}

int game_intern_names(EngineContext *ctx) {
    int raised = 0;
    mlk_ruby_protect(ctx->mrb, intern_names, ctx, &raised);
    if (raised) {
        SDL_SetError("Out of memory interning the engine's method names");
        return 0;
    }
    return 1;
}

int game_pre_init(EngineContext *ctx, int argc, char **argv) {
    // The controller keys are cleared before interning, so they are zero even when this function
    // returns 0.
    SDL_memset(ctx->controller_keys, 0, sizeof ctx->controller_keys);
    if (!game_intern_names(ctx)) {
        return 0;
    }
    char joined[ENGINE_ARGV_BUFFER];
    game_join_argv(argc, argv, joined);
    // argv[0] becomes the binary path; an empty or null argv gives an empty path.
    ProcessStrings a{ctx, joined, argc > 0 && argv[0] ? argv[0] : ""};
    int raised = 0;
    mlk_ruby_protect(ctx->mrb, make_process_strings, &a, &raised);
    if (raised) {
        SDL_SetError("Out of memory making the command line's Strings");
        return 0;
    }
    return 1;
}

int game_init(EngineContext *ctx, int argc, char **argv, int logical_width, int logical_height, int landscape) {
    (void)argc;
    (void)argv;
    mrb_state *mrb = ctx->mrb;
    mrb_value object = mrb_obj_value(mrb->object_class);
    mrb_value runtime_class;
    // Without the runtime class, nothing is looked up or built, and the call returns 0.
    if (!mlk_ruby_lookup_constant(mrb, object, "VEXRuntime", 1, &runtime_class)) {
        return 0;
    }
    // Every class the engine relies on must be there; the native side keeps
    // handles only of those it reads. A missing one means a broken library.
    mrb_value unused;
    // want_class is 0 only for the modules ValueType and Enumerable. under_vex resolves the name
    // in ctx->vex_module rather than Object. Hash and Array are only checked for being present.
    // matrix_classes holds Vec2–Vec4 at 0–2 and Mat2–Mat4 at 3–5, which is not the order of this
    // table.
    struct Lookup {
        const char *name;
        int want_class;
        mrb_value *out;
        bool under_vex;
    } lookups[] = {
        {"Hash", 1, &unused, false},
        {"Vec2", 1, &ctx->matrix_classes[0], false},
        {"Mat2", 1, &ctx->matrix_classes[3], false},
        {"Vec3", 1, &ctx->matrix_classes[1], false},
        {"Mat3", 1, &ctx->matrix_classes[4], false},
        {"Vec4", 1, &ctx->matrix_classes[2], false},
        {"Mat4", 1, &ctx->matrix_classes[5], false},
        {"ValueType", 0, &ctx->value_type_module, false},
        {"Struct", 1, &ctx->struct_class, false},
        {"Enumerable", 0, &ctx->enumerable_module, false},
        {"Array", 1, &unused, false},
        {"OpenEntity", 1, &ctx->open_entity_class, true},
        {"StrictEntity", 1, &ctx->strict_entity_class, true},
    };
    for (const Lookup &l : lookups) {
        if (!mlk_ruby_lookup_constant(mrb, l.under_vex ? ctx->vex_module : object, l.name, l.want_class, l.out)) {
            return 0;
        }
    }

    // The stream side receives the entity classes before the runtime object exists.
    threadstream_ruby_set_entity_classes(mrb_class_ptr(ctx->open_entity_class), mrb_class_ptr(ctx->strict_entity_class));

    const char *platform = SDL_GetHintBoolean("SteamDeck", SDL_FALSE) ? "Steam Deck" : SDL_GetPlatform();
    // The deployment cvar is copied into the context here, and the same value goes to the
    // runtime's constructor.
    ctx->production = cvar_game_metadata_deployment;

    RuntimeArgs a{ctx, runtime_class, platform, logical_width, logical_height, landscape};
    int raised = 0;
    // Each step runs only when the one before did not raise. Once something raises, result holds
    // that exception for the report below.
    mrb_value result = mlk_ruby_protect(mrb, build_runtime, &a, &raised);
    if (!raised) {
        ctx->runtime = result;
        result = mlk_ruby_protect(mrb, register_value, &ctx->runtime, &raised);
    }
    if (!raised) {
        result = mlk_ruby_protect(mrb, fetch_ffi_draw, ctx, &raised);
    }
    if (!raised) {
        ctx->ffi_draw = result;
        result = mlk_ruby_protect(mrb, register_value, &ctx->ffi_draw, &raised);
        threadstream_ruby_set_draw(ctx->ffi_draw);
    }
    // A failure here ends the process with status 255 instead of returning 0: first the pending
    // log lines go out, then the exception's inspect text is written to standard output.
    if (raised) {
        // Publish the start-up lines first, so the reason for the exit is not lost among them.
        char *text = mlk_ruby_inspect(mrb, result);
        log_emergency_quit();
        fprintf(stdout, "%s\n", text ? text : "");
        fflush(stdout);
        SDL_free(text);
        exit(255);
    }

    // Mirroring starts only after the runtime has been built, so cvars registered from now on
    // appear in $cvars.
    cvar_set_register_callback(cvar_mirror, ctx);
    return 1;
}

mrb_value game_tick(EngineContext *ctx) {
    mrb_state *mrb = ctx->mrb;
    // A 32-bit tick count is an Integer without an allocation.
    mrb_value now = mrb_int_value(mrb, static_cast<mrb_int>(SDL_GetTicks()));
    // The tick count is the call's only argument, and its result is returned unchanged to the
    // caller.
    return mlk_ruby_call_sym(mrb, ctx->runtime, ctx->sdl_tick_sym, 1, &now, nullptr);
}

}  // extern "C"
