#include "audio/audio.h"

// Sound playback arrives with the audio engine; until then the engine runs silent.

extern "C" {

int audio_init(void) { return 1; }

void audio_quit(void) {}

}  // extern "C"
