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
#include "host/engine.h"
#include "stream/ruby_pack.h"

namespace {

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

struct MirrorArgs {
    const char *name;
    const char *help;
    const char *type_name;
};

mrb_value mirror_one(mrb_state *mrb, void *ud) {
    auto *a = static_cast<MirrorArgs *>(ud);
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    if (!mrb_hash_p(cvars) || MRB_FROZEN_P(mrb_hash_ptr(cvars))) {
        return mrb_nil_value();
    }
    mrb_value cvar_class = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "VEXCvar"));
    mrb_value args[3] = {
        mrb_str_new_cstr(mrb, a->name),
        mrb_str_new_cstr(mrb, a->help ? a->help : ""),
        mrb_str_new_cstr(mrb, a->type_name),
    };
    mrb_value cvar = mrb_funcall_argv(mrb, cvar_class, mrb_intern_lit(mrb, "new"), 3, args);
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
    int ai = mrb_gc_arena_save(mrb);
    MirrorArgs a{name, help, type_name};
    int raised = 0;
    mrb_value exc = mlk_ruby_protect(mrb, mirror_one, &a, &raised);
    if (raised) {
        char *text = mlk_ruby_inspect(mrb, exc);
        SDL_Log("%s", text ? text : "");
        SDL_free(text);
    }
    mrb_gc_arena_restore(mrb, ai);
}

struct RuntimeArgs {
    mrb_value klass;
    mrb_value argv[10];
};

mrb_value build_runtime(mrb_state *mrb, void *ud) {
    auto *a = static_cast<RuntimeArgs *>(ud);
    return mrb_funcall_argv(mrb, a->klass, mrb_intern_lit(mrb, "new"), 10, a->argv);
}

mrb_value fetch_ffi_draw(mrb_state *mrb, void *ud) {
    return mrb_funcall_argv(mrb, *static_cast<mrb_value *>(ud), mrb_intern_lit(mrb, "ffi_draw"), 0, nullptr);
}

}  // namespace

extern "C" {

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

void game_pre_init(EngineContext *ctx, int argc, char **argv) {
    mrb_state *mrb = ctx->mrb;
    ctx->sdl_tick_sym = mrb_intern_lit(mrb, "__sdl_tick__");
    SDL_memset(ctx->controller_keys, 0, sizeof ctx->controller_keys);
    char joined[ENGINE_ARGV_BUFFER];
    game_join_argv(argc, argv, joined);
    ctx->argv_string = mrb_str_new(mrb, joined, ENGINE_ARGV_BUFFER);
    ctx->binary_path = mrb_str_new_cstr(mrb, argc > 0 && argv[0] ? argv[0] : "");
    // Kept alive by the interpreter, not by any Ruby object.
    mrb_gc_register(mrb, ctx->argv_string);
    mrb_gc_register(mrb, ctx->binary_path);
}

int game_init(EngineContext *ctx, int argc, char **argv, int logical_width, int logical_height, int landscape) {
    (void)argc;
    (void)argv;
    mrb_state *mrb = ctx->mrb;
    mrb_value object = mrb_obj_value(mrb->object_class);
    mrb_value runtime_class;
    if (!mlk_ruby_lookup_constant(mrb, object, "VEXRuntime", 1, &runtime_class)) {
        return 0;
    }
    // Every class the engine relies on must be there; the native side keeps
    // handles only of those it reads. A missing one means a broken library.
    mrb_value unused;
    struct Lookup {
        const char *name;
        int want_class;
        mrb_value *out;
        bool under_vex;
    } lookups[] = {
        {"Hash", 1, &unused, false},
        {"Vec2", 1, &unused, false},
        {"Mat2", 1, &unused, false},
        {"Vec3", 1, &unused, false},
        {"Mat3", 1, &unused, false},
        {"Vec4", 1, &unused, false},
        {"Mat4", 1, &unused, false},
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

    threadstream_ruby_set_entity_classes(mrb_class_ptr(ctx->open_entity_class), mrb_class_ptr(ctx->strict_entity_class));

    const char *platform = SDL_GetHintBoolean("SteamDeck", SDL_FALSE) ? "Steam Deck" : SDL_GetPlatform();
    ctx->production = cvar_game_metadata_deployment;

    RuntimeArgs a;
    a.klass = runtime_class;
    a.argv[0] = mrb_str_new_cstr(mrb, platform);
    a.argv[1] = mrb_bool_value(cvar_game_metadata_deployment != 0);
    a.argv[2] = mrb_int_value(mrb, cvar_game_metadata_vrmode);
    a.argv[3] = mrb_int_value(mrb, logical_width);
    a.argv[4] = mrb_int_value(mrb, logical_height);
    a.argv[5] = ctx->argv_string;
    a.argv[6] = ctx->binary_path;
    a.argv[7] = mrb_float_value(mrb, -43.0);
    a.argv[8] = mrb_symbol_value(mrb_intern_cstr(mrb, landscape ? "landscape" : "portrait"));
    a.argv[9] = mrb_bool_value(cvar_game_metadata_remote_hotload != 0);

    int raised = 0;
    mrb_value result = mlk_ruby_protect(mrb, build_runtime, &a, &raised);
    if (!raised) {
        ctx->runtime = result;
        mrb_gc_register(mrb, ctx->runtime);
        result = mlk_ruby_protect(mrb, fetch_ffi_draw, &ctx->runtime, &raised);
        if (!raised) {
            ctx->ffi_draw = result;
            mrb_gc_register(mrb, ctx->ffi_draw);
            threadstream_ruby_set_draw(ctx->ffi_draw);
        }
    }
    if (raised) {
        // Publish the start-up lines first, so the reason for the exit is not lost among them.
        char *text = mlk_ruby_inspect(mrb, result);
        log_emergency_quit();
        fprintf(stdout, "%s\n", text ? text : "");
        fflush(stdout);
        SDL_free(text);
        exit(255);
    }

    cvar_set_register_callback(cvar_mirror, ctx);
    return 1;
}

mrb_value game_tick(EngineContext *ctx) {
    if (!ctx->sdl_tick_sym) {
        ctx->sdl_tick_sym = mrb_intern_lit(ctx->mrb, "__sdl_tick__");  // a context built by hand
    }
    const MlkArg now = mlk_arg_int(SDL_GetTicks());
    return mlk_ruby_call_args(ctx->mrb, ctx->runtime, ctx->sdl_tick_sym, 1, &now, nullptr);
}

}  // extern "C"
