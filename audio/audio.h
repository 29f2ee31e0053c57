// Sound through OpenAL.
#ifndef MLK_AUDIO_AUDIO_H
#define MLK_AUDIO_AUDIO_H

#ifdef __cplusplus
extern "C" {
#endif

// Opens the playback device and context; 0 when none could be had.
int audio_init(void);
// Stops every source and releases buffers, context and device.
void audio_quit(void);

#ifdef __cplusplus
}
#endif

#endif
