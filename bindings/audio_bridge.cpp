/*
 * Keeps native sound sources in step with a Ruby Hash of audio entries once per frame.
 * audio_bridge_tick fetches the runtime's audio table and passes it to audio_bridge_walk. That
 * function stamps a new frame_mark, walks a snapshot of the keys and runs handle_entry under
 * protection for each one. An entry holding a live cptr updates its source; any other entry goes
 * through start_entry to begin a file, static or producer-driven source, and cptr, length and
 * playtime are written back into it. Failed entries are deleted with a rate-limited warning, then
 * every playlist source without this frame's mark is stopped.
 */
#include "bindings/audio_bridge.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstring>

#include "audio/audio.h"
#include "bindings/ffi.h"
#include "bindings/mlk_extension.h"
#include "bindings/ruby_util.h"
#include "config/log.h"

// A Ruby raise is a longjmp: no object with a destructor lives in this file's
// functions that run under protection.

namespace {

// Symbols shared by every lookup in the file; mrb stays null until interning succeeded and is
// handed to the helper in intern_names to decide whether the set still fits the interpreter being
// served.
struct Names {
    mrb_state *mrb = nullptr;
    mrb_sym audio, input, x, y, z, gain, pitch, looping, paused, playtime, cptr, length, call;
};
Names names;

// Body run under protection by intern_names; the userdata argument is unused and the nil result is
// ignored.
mrb_value intern_all(mrb_state *mrb, void *) {
    names.audio = mrb_intern_lit(mrb, "audio");
    names.input = mrb_intern_lit(mrb, "input");
    names.x = mrb_intern_lit(mrb, "x");
    names.y = mrb_intern_lit(mrb, "y");
    names.z = mrb_intern_lit(mrb, "z");
    names.gain = mrb_intern_lit(mrb, "gain");
    names.pitch = mrb_intern_lit(mrb, "pitch");
    names.looping = mrb_intern_lit(mrb, "looping");
    names.paused = mrb_intern_lit(mrb, "paused");
    names.playtime = mrb_intern_lit(mrb, "playtime");
    names.cptr = mrb_intern_lit(mrb, "cptr");
    names.length = mrb_intern_lit(mrb, "length");
    names.call = mrb_intern_lit(mrb, "call");
    return mrb_nil_value();
}

// Interned once per interpreter, protected (interning allocates and may
// raise); false when that failed, and the frame is skipped.
bool intern_names(mrb_state *mrb) {
    // Skips interning when the helper reports the stored symbols already belong to this
    // interpreter.
    if (mlk_ruby_names_current(mrb, names.mrb, names.call, "call")) {
        return true;
    }
    int raised = 0;
    mlk_ruby_protect_logged(mrb, intern_all, nullptr, &raised);
    // On failure names.mrb is cleared, so the next frame tries interning again instead of using a
    // partly written set.
    names.mrb = raised ? nullptr : mrb;
    return !raised;
}

// Sources handled in the current frame carry this mark; the rest are stopped.
uint32_t frame_mark = 0;
// Each counter throttles one family of warnings through log_limited, so an entry that fails every
// frame cannot flood the log.
uint32_t frozen_log_counter = 0;
uint32_t producer_log_counter = 0;
uint32_t table_log_counter = 0;
uint32_t shape_log_counter = 0;

// A dynamic source's producer: the Ruby callable, re-read from the entry every frame.
struct Producer {
    mrb_state *mrb;
    mrb_value callable;
    int raised;
};

void producer_release(void *userdata) { SDL_free(userdata); }

// Called by the audio layer as a dynamic source's data function; returns a new SDL_malloc buffer
// of *count floats, or null with *count 0 when the producer raised before, no longer responds to
// call, raises now or returns something other than an Array.
float *producer_call(void *userdata, uint32_t *count) {
    auto *p = static_cast<Producer *>(userdata);
    *count = 0;
    mrb_state *mrb = p->mrb;
    if (p->raised || !mrb_respond_to(mrb, p->callable, names.call)) return nullptr;
    const int ai = mrb_gc_arena_save(mrb);
    int raised = 0;
    mrb_value block = mlk_ruby_call_sym(mrb, p->callable, names.call, 0, nullptr, &raised);
    float *samples = nullptr;
    if (raised) {
        p->raised = 1;
    } else if (mrb_array_p(block)) {
        const mrb_int n = RARRAY_LEN(block);
        // An empty Array still gets a one-float allocation, so it yields a non-null buffer with
        // count 0, distinct from the null of a failure.
        samples = static_cast<float *>(SDL_malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(float)));
        if (samples) {
            const mrb_value *items = RARRAY_PTR(block);
            for (mrb_int i = 0; i < n; ++i) {
                const mrb_value v = items[i];
                // Floats and Integers convert and anything else becomes silence; e.g. [1, 0.5,
                // nil] gives 1.0, 0.5, 0.0.
                samples[i] = mrb_float_p(v) ? static_cast<float>(mrb_float(v))
                             : mrb_integer_p(v) ? static_cast<float>(mrb_integer(v))
                                                : 0.0f;
            }
            *count = static_cast<uint32_t>(n);
        }
    }
    // Releases the returned Array and the call's temporaries from the arena, which would otherwise
    // grow with every block requested.
    mrb_gc_arena_restore(mrb, ai);
    return samples;
}

// The keys of one entry, gathered in one pass over its Hash.
struct Fields {
    mrb_value input, x, y, z, gain, pitch, looping, paused, playtime, cptr;
    bool has_length;
};

// mrb_hash_foreach callback: non-Symbol and unknown keys are skipped, for length only its presence
// counts, and returning 0 keeps the iteration going.
int gather_field(mrb_state *, mrb_value key, mrb_value value, void *data) {
    if (!mrb_symbol_p(key)) return 0;
    auto *f = static_cast<Fields *>(data);
    const mrb_sym k = mrb_symbol(key);
    if (k == names.input) f->input = value;
    else if (k == names.x) f->x = value;
    else if (k == names.y) f->y = value;
    else if (k == names.z) f->z = value;
    else if (k == names.gain) f->gain = value;
    else if (k == names.pitch) f->pitch = value;
    else if (k == names.looping) f->looping = value;
    else if (k == names.paused) f->paused = value;
    else if (k == names.playtime) f->playtime = value;
    else if (k == names.cptr) f->cptr = value;
    else if (k == names.length) f->has_length = true;
    return 0;
}

// Numeric Ruby value as a float, else the fallback; e.g. 3 gives 3.0, while "3" or nil gives the
// fallback.
float number(mrb_value v, float otherwise) {
    if (mrb_float_p(v)) return static_cast<float>(mrb_float(v));
    if (mrb_integer_p(v)) return static_cast<float>(mrb_integer(v));
    return otherwise;
}

// nil (or absent) gives 1.0; false and other objects 0.0.
float factor(mrb_value v) { return mrb_nil_p(v) ? 1.0f : number(v, 0.0f); }

// Position and playtime default to 0, gain and pitch to 1 when nil, and looping and paused follow
// Ruby truthiness, so nil and false both mean off.
void copy_parameters(AudioSource *s, const Fields &f) {
    s->x = number(f.x, 0.0f);
    s->y = number(f.y, 0.0f);
    s->z = number(f.z, 0.0f);
    s->gain = factor(f.gain);
    s->pitch = factor(f.pitch);
    s->looping = mrb_test(f.looping) ? 1 : 0;
    s->paused = mrb_test(f.paused) ? 1 : 0;
    s->playtime_requested = number(f.playtime, 0.0f);
}

// What happened to one entry.
enum Outcome { KEEP, REMOVE_SILENTLY, REMOVE_FROZEN, REMOVE_RAISED, REMOVE_NOT_HASH, REMOVE_UNPLAYABLE };

// Carries one entry through the protected calls to handle_entry and delete_key; walk starts
// outcome at KEEP and source at null.
struct EntryWork {
    mrb_value table;
    mrb_value key;
    mrb_value entry;
    AudioSource *source;  // the entry's source once started or found
    Outcome outcome;
};

// Starts the entry's source; null (and the entry is to be removed) when it cannot start.
// Null when it cannot start; *unplayable set when the input has no shape a
// sound can have (rather than naming a file that failed).
AudioSource *start_entry(mrb_state *mrb, const Fields &f, bool *unplayable) {
    *unplayable = true;
    // Template passed by address to audio_play_source; zeroed so every field not set below starts
    // at 0.
    AudioSource t;
    memset(&t, 0, sizeof t);
    copy_parameters(&t, f);
    t.playtime = 0.0f;
    // A missing input counts as unplayable.
    if (mrb_nil_p(f.input)) return nullptr;
    if (mrb_string_p(f.input)) {
        const mrb_int len = RSTRING_LEN(f.input);
        // Empty strings and strings with an embedded NUL cannot be a C path and are unplayable;
        // past this point a null return means the file failed to start.
        if (len <= 0 || memchr(RSTRING_PTR(f.input), 0, static_cast<size_t>(len))) return nullptr;
        *unplayable = false;
        // The path is copied into a NUL-terminated buffer, which is freed as soon as
        // audio_play_source returns.
        char *path = static_cast<char *>(SDL_malloc(static_cast<size_t>(len) + 1));
        if (!path) return nullptr;
        memcpy(path, RSTRING_PTR(f.input), static_cast<size_t>(len));
        path[len] = '\0';
        t.kind = AUDIO_KIND_FILE;
        t.data = path;
        AudioSource *s = audio_play_source(&t);  // no Ruby runs in here
        SDL_free(path);
        return s;
    }
    // Otherwise input must be an Array [channels, rate, samples]; elements past the third are
    // ignored.
    if (!mrb_array_p(f.input) || RARRAY_LEN(f.input) < 3) return nullptr;
    const mrb_value channels = RARRAY_PTR(f.input)[0];
    const mrb_value rate = RARRAY_PTR(f.input)[1];
    const mrb_value samples = RARRAY_PTR(f.input)[2];
    if (!mrb_integer_p(channels) || !mrb_integer_p(rate)) return nullptr;
    const mrb_int ch = mrb_integer(channels);
    const mrb_int hz = mrb_integer(rate);
    // Only mono or stereo at 1 to 1000000 Hz; e.g. [2, 44100, [...]] passes, while [3, 44100,
    // [...]] is unplayable.
    if (ch < 1 || ch > 2 || hz <= 0 || hz > 1000000) return nullptr;
    t.channels = static_cast<uint32_t>(ch);
    t.frequency = static_cast<uint32_t>(hz);
    if (mrb_array_p(samples)) {
        const mrb_int n = RARRAY_LEN(samples);
        // Sample arrays longer than UINT32_MAX / 4 are refused as unplayable.
        if (n > UINT32_MAX / 4) return nullptr;
        *unplayable = false;
        // Same one-float minimum as producer_call; non-numeric samples become 0 and the block is
        // freed once audio_play_source returns.
        float *block = static_cast<float *>(SDL_malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(float)));
        if (!block) return nullptr;
        const mrb_value *items = RARRAY_PTR(samples);
        for (mrb_int i = 0; i < n; ++i) block[i] = number(items[i], 0.0f);
        t.kind = AUDIO_KIND_STATIC;
        t.data = block;
        t.detail.block.sample_count = static_cast<uint32_t>(n);
        AudioSource *s = audio_play_source(&t);
        SDL_free(block);
        return s;
    }
    // A third element that is neither an Array nor responds to call is unplayable.
    if (!mrb_respond_to(mrb, samples, names.call)) return nullptr;
    *unplayable = false;
    // Zeroed, so raised starts at 0; release hands the Producer to producer_release together with
    // the source.
    auto *p = static_cast<Producer *>(SDL_calloc(1, sizeof(Producer)));
    if (!p) return nullptr;
    p->mrb = mrb;
    p->callable = samples;
    t.kind = AUDIO_KIND_DYNAMIC;
    t.data = reinterpret_cast<void *>(&producer_call);
    t.detail.userdata = p;
    t.producer_object = reinterpret_cast<uintptr_t>(p);
    t.release = producer_release;
    // The first two blocks are asked for in here: the producer's Ruby runs
    // under this entry's protection.
    AudioSource *s = audio_play_source(&t);
    // The Producer is freed here when the source did not start.
    if (!s) {
        SDL_free(p);
        return nullptr;
    }
    return s;
}

// True once a dynamic source's producer has raised, whether on its first blocks inside start_entry
// or on a later one.
bool producer_raised(const AudioSource *s) {
    return s->kind == AUDIO_KIND_DYNAMIC && static_cast<const Producer *>(s->detail.userdata)->raised;
}

// Runs under mlk_ruby_protect_logged for one entry, so a raise from hash access or a producer
// lands back in walk, which removes the entry; the result travels in w, not in the return value.
mrb_value handle_entry(mrb_state *mrb, void *userdata) {
    auto *w = static_cast<EntryWork *>(userdata);
    const mrb_value entry = w->entry;
    if (!mrb_hash_p(entry)) {
        w->outcome = REMOVE_NOT_HASH;
        return mrb_nil_value();
    }
    if (mrb_frozen_p(mrb_basic_ptr(entry))) {
        w->outcome = REMOVE_FROZEN;
        return mrb_nil_value();
    }
    Fields f;
    // Absent keys read as nil, which number and factor turn into their defaults.
    f.input = f.x = f.y = f.z = f.gain = f.pitch = f.looping = f.paused = f.playtime = f.cptr = mrb_nil_value();
    f.has_length = false;
    mrb_hash_foreach(mrb, mrb_hash_ptr(entry), gather_field, &f);

    AudioSource *s = nullptr;
    if (!mrb_nil_p(f.cptr)) {
        // Trusted only when it names a live source no other entry claimed this frame.
        void *pointer = mrb_data_p(f.cptr) && DATA_TYPE(f.cptr) && DATA_TYPE(f.cptr)->struct_name &&
                                strcmp(DATA_TYPE(f.cptr)->struct_name, "CPtr") == 0
                            ? DATA_PTR(f.cptr)
                            : nullptr;
        // The mark check stops a cptr copied into a second entry from sharing a source: the first
        // entry handled this frame keeps it, the next loses its cptr and starts its own, and
        // has_length is cleared so that source's length gets written.
        if (audio_source_live(pointer) && static_cast<AudioSource *>(pointer)->mark != frame_mark) {
            s = static_cast<AudioSource *>(pointer);
        } else {
            mrb_hash_delete_key(mrb, entry, mrb_symbol_value(names.cptr));
            f.has_length = false;
        }
    }

    if (s) {
        s->mark = frame_mark;
        w->source = s;
        copy_parameters(s, f);
        // The callable is re-read each frame so the game can swap producers; an input no longer of
        // that shape leaves nil, which producer_call refuses to call.
        if (s->kind == AUDIO_KIND_DYNAMIC) {
            auto *p = static_cast<Producer *>(s->detail.userdata);
            p->callable = mrb_array_p(f.input) && RARRAY_LEN(f.input) >= 3 ? RARRAY_PTR(f.input)[2] : mrb_nil_value();
        }
        audio_update_source(s);
    } else {
        bool unplayable = false;
        s = start_entry(mrb, f, &unplayable);
        if (!s) {
            w->outcome = unplayable ? REMOVE_UNPLAYABLE : REMOVE_SILENTLY;
            return mrb_nil_value();
        }
        s->mark = frame_mark;
        w->source = s;
        // The cptr is written back so the next frame finds this source instead of starting
        // another.
        mrb_hash_set(mrb, entry, mrb_symbol_value(names.cptr), ffi_cptr_new(mrb, s));
    }
    if (producer_raised(s)) {
        w->outcome = REMOVE_RAISED;
        return mrb_nil_value();
    }
    // length is written once the source is no longer waiting and never over an existing length
    // key.
    if (!f.has_length && !s->waiting) {
        mrb_hash_set(mrb, entry, mrb_symbol_value(names.length), mrb_float_value(mrb, s->length));
    }
    mrb_hash_set(mrb, entry, mrb_symbol_value(names.playtime), mrb_float_value(mrb, s->playtime));
    // A finished entry drops its cptr and is removed; walk then clears the source's mark, so the
    // final pass stops it.
    if (s->finished) {
        mrb_hash_delete_key(mrb, entry, mrb_symbol_value(names.cptr));
        w->outcome = REMOVE_SILENTLY;
    }
    return mrb_nil_value();
}

// Deletion runs protected as well, so a raise during it stays inside walk; the outcome is not
// rechecked.
mrb_value delete_key(mrb_state *mrb, void *userdata) {
    auto *w = static_cast<EntryWork *>(userdata);
    mrb_hash_delete_key(mrb, w->table, w->key);
    return mrb_nil_value();
}

// Snapshot of the keys, so entries deleted or added while producers run do not disturb the loop.
mrb_value table_keys(mrb_state *mrb, void *userdata) {
    return mrb_hash_keys(mrb, *static_cast<mrb_value *>(userdata));
}

// The key is inspected for the message and "?" is printed when inspection gives null; the text is
// released with SDL_free.
void log_removed(mrb_state *mrb, uint32_t *counter, mrb_value key, const char *why) {
    char *text = mlk_ruby_inspect(mrb, key);
    log_limited(counter, "Audio", LOG_LEVEL_WARN, "args.audio[%s] %s; the entry was removed.",
                text ? text : "?", why);
    SDL_free(text);
}

void walk(mrb_state *mrb, mrb_value table) {
    ++frame_mark;
    // Wrap-around skips 0: e.g. 4294967295 + 1 wraps to 0 and is bumped to 1, so a new source's 0
    // never matches.
    if (frame_mark == 0) ++frame_mark;  // 0 is what a new source carries
    int raised = 0;
    const mrb_value keys = mlk_ruby_protect(mrb, table_keys, &table, &raised);
    if (raised || !mrb_array_p(keys)) {
        return;  // out of memory: the sources keep playing as they were
    }
    // Saved after the keys were fetched, so the keys Array stays pinned while each entry's
    // temporaries are dropped at the end of its turn.
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); ++i) {
        EntryWork w;
        w.table = table;
        w.key = RARRAY_PTR(keys)[i];
        // Code run by a producer may have deleted the key meanwhile.
        w.entry = mrb_hash_fetch(mrb, table, w.key, mrb_undef_value());
        if (mrb_undef_p(w.entry)) continue;
        // Keeps the entry alive through GC for this turn, even if a producer deletes it from the
        // table meanwhile.
        mrb_gc_protect(mrb, w.entry);
        w.source = nullptr;
        w.outcome = KEEP;
        mlk_ruby_protect_logged(mrb, handle_entry, &w, &raised);
        // The protect helper has already logged the exception; this adds which key was removed.
        if (raised) {
            log_removed(mrb, &producer_log_counter, w.key, "could not be handled");
            w.outcome = REMOVE_SILENTLY;
        } else if (w.outcome == REMOVE_FROZEN) {
            log_removed(mrb, &frozen_log_counter, w.key, "is frozen, so its sound cannot be played");
        } else if (w.outcome == REMOVE_RAISED) {
            log_removed(mrb, &producer_log_counter, w.key, "has a producer that raised");
        } else if (w.outcome == REMOVE_NOT_HASH) {
            log_removed(mrb, &shape_log_counter, w.key,
                        "is not a Hash (an entry looks like { input: \"sounds/coin.wav\", looping: false })");
        } else if (w.outcome == REMOVE_UNPLAYABLE) {
            log_removed(mrb, &shape_log_counter, w.key,
                        "has no input it can play (a path String, or [channels 1 or 2, rate, samples or a callable])");
        }
        if (w.outcome != KEEP) {
            if (w.source) w.source->mark = 0;  // stopped below with the entries the game deleted
            mlk_ruby_protect_logged(mrb, delete_key, &w, nullptr);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    // Whatever was not handled this frame lost its entry: stop it, newest first.
    AudioSource *s = audio_playlist;
    // older is read before the stop, so moving on never depends on s after audio_stop_source.
    while (s) {
        AudioSource *older = s->prev;
        if (s->mark != frame_mark) audio_stop_source(s);
        s = older;
    }
}

// Calls runtime.audio, which is Ruby and may raise, hence the protected call in audio_bridge_tick.
mrb_value fetch_audio(mrb_state *mrb, void *userdata) {
    return mlk_funcall(mrb, *static_cast<mrb_value *>(userdata), names.audio, 0, nullptr);
}

}  // namespace

extern "C" {

// A raise from runtime.audio skips the frame with sources left as they are; restoring the arena
// drops the table and everything pinned during the walk.
void audio_bridge_tick(mrb_state *mrb, mrb_value runtime) {
    if (!mrb || !intern_names(mrb)) return;
    const int ai = mrb_gc_arena_save(mrb);
    int raised = 0;
    const mrb_value table = mlk_ruby_protect_logged(mrb, fetch_audio, &runtime, &raised);
    if (!raised) audio_bridge_walk(mrb, table);
    mrb_gc_arena_restore(mrb, ai);
}

void audio_bridge_walk(mrb_state *mrb, mrb_value table) {
    // Interns as well, so it can be called directly without audio_bridge_tick.
    if (!mrb || !intern_names(mrb)) return;
    if (!mrb_hash_p(table)) {
        return;  // not a table this frame: the sources stay as they are
    }
    if (mrb_frozen_p(mrb_basic_ptr(table))) {
        log_limited(&table_log_counter, "Audio", LOG_LEVEL_WARN,
                    "args.audio is frozen; sound is not updated until it is a Hash that can change.");
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    // Pins the table for the whole walk, even when the caller keeps no reference to it.
    mrb_gc_protect(mrb, table);
    walk(mrb, table);
    mrb_gc_arena_restore(mrb, ai);
}

}  // extern "C"
