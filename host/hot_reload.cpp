#include "host/hot_reload.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include "bindings/ruby_util.h"
#include "util/fileutil.h"

namespace {

bool has_rbc_extension(const char *path) {
    const char *dot = SDL_strrchr(path, '.');
    return dot && SDL_strcasecmp(dot, ".rbc") == 0;
}

struct SourceArgs {
    const char *path;
    const char *text;
    size_t length;
    bool syntax_error;  // the result is then the parser's report, a String
};

// Parses and, when it compiles, runs a source text at the top level. A text
// that does not compile gives the parser's report instead.
mrb_value run_source(mrb_state *mrb, void *ud) {
    auto *a = static_cast<SourceArgs *>(ud);
    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = TRUE;
    mrbc_filename(mrb, cxt, a->path);
    mrb_parser_state *p = mrb_parse_nstring(mrb, a->text, a->length, cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        return mrb_false_value();
    }
    if (p->nerr > 0) {
        // Report every error the parser kept, line by line, at most 3000 bytes.
        char report[3000];
        report[0] = '\0';
        for (size_t i = 0; i < p->nerr && i < sizeof(p->error_buffer) / sizeof(p->error_buffer[0]); ++i) {
            char line[255];
            SDL_snprintf(line, sizeof line, "line %d:%d: %s\n", p->error_buffer[i].lineno, p->error_buffer[i].column,
                         p->error_buffer[i].message ? p->error_buffer[i].message : "");
            SDL_strlcat(report, line, sizeof report);
        }
        SDL_Log("* Failed to reload %s\n%s", a->path, report);
        mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
        a->syntax_error = true;
        return mrb_str_new_cstr(mrb, report);
    }
    // Runs the parsed program at the top level and frees the parser state.
    mrb_load_exec(mrb, p, cxt);
    mrbc_context_free(mrb, cxt);
    return mrb_true_value();
}

struct ImageArgs {
    const uint8_t *bytes;
    size_t length;
    bool invalid;
};

// Reads a bytecode image and, when it is valid, runs its top level. Reading
// and running are separate steps so that an image the loader rejects (which
// it reports as a pending exception too) can be told from an exception
// raised by the code.
mrb_value run_image(mrb_state *mrb, void *ud) {
    auto *a = static_cast<ImageArgs *>(ud);
    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->no_exec = TRUE;
    mrb_value proc = mrb_load_irep_buf_cxt(mrb, a->bytes, a->length, cxt);
    mrbc_context_free(mrb, cxt);
    if (!mrb_proc_p(proc)) {
        a->invalid = true;
        mrb->exc = nullptr;
        return mrb_nil_value();
    }
    return mrb_top_run(mrb, mrb_proc_ptr(proc), mrb_top_self(mrb), 0);
}

mrb_value shift_path(mrb_state *mrb, void *ud) {
    mrb_value list = *static_cast<mrb_value *>(ud);
    mrb_value first = mrb_ary_shift(mrb, list);
    return mrb_obj_as_string(mrb, first);
}

// Loads one file; on failure *failure holds what went wrong when there is
// something to tell: the exception its top level raised, or the parser's
// report of a syntax error (a String).
int load_file(mrb_state *mrb, const char *path, mrb_value *failure) {
    *failure = mrb_nil_value();
    int64_t length = 0;
    void *bytes = loadfile(path, &length);
    if (!bytes) {
        return 0;
    }
    int raised = 0;
    int ok = 0;
    mrb_value r;
    if (has_rbc_extension(path)) {
        // The loader copies what it keeps of the image, so the bytes go with the rest.
        ImageArgs a{static_cast<const uint8_t *>(bytes), static_cast<size_t>(length), false};
        r = mlk_ruby_protect(mrb, run_image, &a, &raised);
        // An invalid image is skipped without a word.
        ok = raised || a.invalid ? 0 : 1;
    } else {
        SourceArgs a{path, static_cast<const char *>(bytes), static_cast<size_t>(length), false};
        r = mlk_ruby_protect(mrb, run_source, &a, &raised);
        ok = !raised && !a.syntax_error && mrb_test(r) ? 1 : 0;
        if (!raised && a.syntax_error) {
            *failure = r;
        }
    }
    SDL_free(bytes);
    if (raised) {
        *failure = r;
    }
    return ok;
}

// An exception from a file's top level, where no runtime hears of it.
void log_exception(mrb_state *mrb, mrb_value failure) {
    if (mrb_exception_p(failure)) {
        char *text = mlk_ruby_inspect(mrb, failure);
        SDL_Log("%s", text ? text : "");
        SDL_free(text);
    }
}

}  // namespace

extern "C" {

int hot_reload_load_file(mrb_state *mrb, const char *path) {
    mrb_value failure;
    const int ok = load_file(mrb, path, &failure);
    log_exception(mrb, failure);
    return ok;
}

int hot_reload_tick(mrb_state *mrb, mrb_value runtime) {
    mrb_value list = mlk_ruby_call(mrb, runtime, "get_ruby_reload_list", 0, nullptr, nullptr);
    if (!mrb_array_p(list)) {
        return 0;
    }
    const int count = static_cast<int>(RARRAY_LEN(list));
    while (RARRAY_LEN(list) > 0) {
        int ai = mrb_gc_arena_save(mrb);
        int raised = 0;
        mrb_value path = mlk_ruby_protect(mrb, shift_path, &list, &raised);
        if (raised || !mrb_string_p(path)) {
            mrb_gc_arena_restore(mrb, ai);
            break;
        }
        char *text = mlk_ruby_string_dup(path);
        if (text) {
            mrb_value failure;
            const bool reports = mrb_respond_to(mrb, runtime, mrb_intern_lit(mrb, "__reload_failed__"));
            if (!load_file(mrb, text, &failure)) {
                if (reports) {
                    // The runtime reports the failure the way it reports every
                    // exception (log, export, console) and keeps the load from
                    // counting as done.
                    mrb_value args[2] = {path, failure};
                    mlk_ruby_call(mrb, runtime, "__reload_failed__", 2, args, nullptr);
                } else {
                    log_exception(mrb, failure);
                }
            }
            SDL_free(text);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return count;
}

}  // extern "C"
