// The per-frame bridge from the runtime's audio table to sound sources.
#ifndef MLK_AUDIO_AUDIO_BRIDGE_H
#define MLK_AUDIO_AUDIO_BRIDGE_H

#include <mruby.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates, updates and stops sources from the runtime's audio Hash.
void audio_bridge_tick(mrb_state *mrb, mrb_value runtime);

#ifdef __cplusplus
}
#endif

#endif
