// The per-frame bridge from the runtime's audio table to sound sources.
//
// Each frame the game's `args.audio` Hash is walked: a new entry starts a
// source, a known one pushes its parameters to its source and gets its
// playback position back, a finished one leaves the table, and the source of
// an entry the game deleted is stopped. Everything runs protected: an entry
// that cannot be handled (frozen, or its producer raised) is removed with a
// log line and the walk goes on.
#ifndef MLK_BINDINGS_AUDIO_BRIDGE_H
#define MLK_BINDINGS_AUDIO_BRIDGE_H

#include <mruby.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates, updates and stops sources from the runtime's audio Hash (the
// runtime's `audio`); an `audio` that is not a Hash skips the frame.
void audio_bridge_tick(mrb_state *mrb, mrb_value runtime);
// The same over a given table (benchmarks and tests).
void audio_bridge_walk(mrb_state *mrb, mrb_value table);

#ifdef __cplusplus
}
#endif

#endif
