// The per-frame bridge from the runtime's audio table to sound sources.
#ifndef MLK_AUDIO_AUDIO_BRIDGE_H
#define MLK_AUDIO_AUDIO_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

struct EngineContext;

// Creates, updates and stops sources from the runtime's audio Hash.
void audio_bridge_tick(struct EngineContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
