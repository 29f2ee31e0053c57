#include "audio/audio_bridge.h"

// Sound playback arrives with the audio engine; until then the table is not read.

extern "C" {

void audio_bridge_tick(mrb_state *, mrb_value) {}

}  // extern "C"
