// FFI::MRB (evaluation and syntax checking of Ruby source) and FFI::Compiler
// (bytecode listings for diagnostics).
#include <SDL.h>
#include <stdio.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include "bindings/ffi.h"

// In the library, missing from its headers.
extern "C" void mrb_codedump_all(mrb_state *mrb, struct RProc *proc);

namespace {

constexpr size_t kParseLineCapacity = 255;
constexpr size_t kParseTextCapacity = 3000;
// The parser keeps the first errors only, however many it counts.
constexpr size_t kParserErrorSlots =
    sizeof(mrb_parser_state::error_buffer) / sizeof(mrb_parser_state::error_buffer[0]);

struct SourceArgs {
    const char *source;
    size_t length;
    mrbc_context *cxt;
    mrb_parser_state *parser;  // out, for the parsing bodies
};

mrb_value load_body(mrb_state *mrb, void *userdata) {
    auto *a = static_cast<SourceArgs *>(userdata);
    return mrb_load_nstring_cxt(mrb, a->source, a->length, a->cxt);
}

mrb_value parse_body(mrb_state *mrb, void *userdata) {
    auto *a = static_cast<SourceArgs *>(userdata);
    a->parser = mrb_parse_nstring(mrb, a->source, a->length, a->cxt);
    return mrb_nil_value();
}

// Raises an exception that a load left in mrb->exc instead of throwing it.
void raise_pending(mrb_state *mrb) {
    if (mrb->exc) {
        const mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, exc);
    }
}

// Parses under protection so that the context is freed whatever happens; on
// failure frees it and raises, so the parser returned is never null.
mrb_parser_state *parse_protected(mrb_state *mrb, SourceArgs *a) {
    mrb_bool failed = FALSE;
    const mrb_value exc = mrb_protect_error(mrb, parse_body, a, &failed);
    if (failed || !a->parser) {
        if (a->parser) {
            mrb_parser_free(a->parser);
        }
        mrbc_context_free(mrb, a->cxt);
        if (failed) {
            mrb_exc_raise(mrb, exc);
        }
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    return a->parser;
}

// Appends the parser's errors as "line L:C: message\n" records, each cut to
// its line buffer, the whole cut at the text buffer's capacity. Returns the length.
size_t format_errors(const mrb_parser_state *p, char (&text)[kParseTextCapacity]) {
    size_t used = 0;
    const size_t kept = p->nerr < kParserErrorSlots ? p->nerr : kParserErrorSlots;
    for (size_t i = 0; i < kept; ++i) {
        const mrb_parser_message &e = p->error_buffer[i];
        char line[kParseLineCapacity];
        SDL_snprintf(line, sizeof line, "line %d:%d: %s\n", static_cast<int>(e.lineno), e.column,
                     e.message ? e.message : "");
        const size_t length = SDL_strlen(line);
        const size_t room = kParseTextCapacity - 1 - used;
        const size_t n = length < room ? length : room;
        SDL_memcpy(text + used, line, n);
        used += n;
    }
    text[used] = '\0';
    return used;
}

// FFI::MRB#eval(code): runs code at the top level; its exceptions reach the caller.
mrb_value mrb_eval_method(mrb_state *mrb, mrb_value) {
    mrb_value code;
    mrb_get_args(mrb, "o", &code);
    ffi_check_string(mrb, code);
    mrbc_context *cxt = mrbc_context_new(mrb);
    // Captured, a syntax error becomes a SyntaxError naming the line instead of
    // text on standard error.
    cxt->capture_errors = TRUE;
    SourceArgs a{RSTRING_PTR(code), static_cast<size_t>(RSTRING_LEN(code)), cxt, nullptr};
    mrb_bool failed = FALSE;
    const mrb_value result = mrb_protect_error(mrb, load_body, &a, &failed);
    mrbc_context_free(mrb, cxt);
    if (failed) {
        mrb_exc_raise(mrb, result);
    }
    raise_pending(mrb);
    return mrb_nil_value();
}

// FFI::MRB#parse(code): "Syntax OK", or the parser's error records.
mrb_value mrb_parse_method(mrb_state *mrb, mrb_value) {
    mrb_value code;
    mrb_get_args(mrb, "o", &code);
    ffi_check_string(mrb, code);
    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = TRUE;
    cxt->no_exec = TRUE;
    SourceArgs a{RSTRING_PTR(code), static_cast<size_t>(RSTRING_LEN(code)), cxt, nullptr};
    mrb_parser_state *p = parse_protected(mrb, &a);
    char text[kParseTextCapacity];
    const bool ok = p->nerr == 0;
    const size_t length = ok ? 0 : format_errors(p, text);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    return ok ? mrb_str_new_lit(mrb, "Syntax OK") : mrb_str_new(mrb, text, length);
}

mrb_value codegen_body(mrb_state *mrb, void *userdata) {
    auto *p = static_cast<mrb_parser_state *>(userdata);
    RProc *proc = mrb_generate_code(mrb, p);
    if (proc) {
        mrb_codedump_all(mrb, proc);
    }
    return mrb_nil_value();
}

// FFI::Compiler#dump_codegen(code): prints the parse tree and the bytecode
// listing of code to standard output without running it. Syntax errors are
// printed in FFI::MRB#parse's layout instead of the listing.
mrb_value compiler_dump_codegen(mrb_state *mrb, mrb_value) {
    const char *source = nullptr;
    mrb_get_args(mrb, "z", &source);
    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = TRUE;
    cxt->dump_result = TRUE;
    cxt->no_exec = TRUE;
    SourceArgs a{source, SDL_strlen(source), cxt, nullptr};
    mrb_parser_state *p = parse_protected(mrb, &a);
    mrb_bool failed = FALSE;
    mrb_value exc = mrb_nil_value();
    if (p->nerr == 0) {
        exc = mrb_protect_error(mrb, codegen_body, p, &failed);
    } else {
        char text[kParseTextCapacity];
        format_errors(p, text);
        fputs(text, stdout);
    }
    fflush(stdout);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    if (failed) {
        mrb_exc_raise(mrb, exc);
    }
    raise_pending(mrb);
    return mrb_nil_value();
}

const FfiMethod kMrbMethods[] = {
    {"eval", mrb_eval_method, MRB_ARGS_REQ(1)},
    {"parse", mrb_parse_method, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

const FfiMethod kCompilerMethods[] = {
    {"dump_codegen", compiler_dump_codegen, MRB_ARGS_REQ(1)},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void ffi_mrb_define(mrb_state *mrb, RClass *klass) { ffi_define_methods(mrb, klass, kMrbMethods, FFI_INSTANCE_METHOD); }

void ffi_compiler_define(mrb_state *mrb, RClass *klass) {
    ffi_define_methods(mrb, klass, kCompilerMethods, FFI_INSTANCE_METHOD);
}

}  // extern "C"
