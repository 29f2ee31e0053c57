// Hot reload, engine side: loading the files the runtime queued, in the
// running interpreter, at the start of a simulation tick.
#ifndef MLK_HOST_HOT_RELOAD_H
#define MLK_HOST_HOT_RELOAD_H

#include <mruby.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes every path off the runtime's reload list and loads it (source or
// ".rbc" bytecode); returns how many names the list held.
int hot_reload_tick(mrb_state *mrb, mrb_value runtime);
// Compiles (or, for ".rbc", reads as a bytecode image) and runs one file of
// the virtual file system. 1 when it ran, 0 when it could not be read, did not
// compile, was no valid image or raised at its top level (syntax errors and
// the exception are logged; an unreadable file or invalid image is not).
int hot_reload_load_file(mrb_state *mrb, const char *path);

#ifdef __cplusplus
}
#endif

#endif
