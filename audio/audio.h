// Sound through OpenAL: one device and context, a cache of decoded sound
// files, and the list of live sources (audio_playlist).
//
// Three kinds of source: a sound file (WAV, Ogg Vorbis or MP3, recognised by
// content and decoded whole into one buffer shared by every source of the
// same path), a static procedural source (a block of float samples handed
// over once) and a dynamic procedural source (a producer asked for the next
// block whenever one of its two queued buffers has played).
//
// Files are decoded on a janitor worker: a source of a path that is not yet
// decoded waits (its `waiting` flag set, nothing playing) and starts at the
// first update after its buffer is ready. When no playback device opens the
// engine runs silent: sources are accepted, nothing plays, and a non-looping
// source finishes at its first update.
//
// Every function runs on the thread that drives the game, except audio_init
// and audio_quit (start-up and shutdown, with nothing else running).
#ifndef MLK_AUDIO_AUDIO_H
#define MLK_AUDIO_AUDIO_H

#include <SDL.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    AUDIO_KIND_FILE = 0,
    AUDIO_KIND_STATIC = 1,
    AUDIO_KIND_DYNAMIC = 2,
};

// Next block of a dynamic source: count 32-bit floats interleaved by channel,
// allocated with SDL_malloc (the engine frees it), or null to say stop. A
// block that is not a whole number of frames is cut to whole frames.
typedef float *(*AudioProducer)(void *userdata, uint32_t *count);
// Called once with a dynamic source's user pointer when the source is freed.
typedef void (*AudioRelease)(void *userdata);

typedef struct AudioBufferCacheEntry {
    char *path;              // own copy
    uint32_t buffer;         // OpenAL buffer name; 0 while decoding or when generation failed
    uint32_t refcount;       // live sources that play it
    uint32_t size;           // bytes of decoded data
    uint32_t bits;           // 8, 16 or 32 (float)
    uint32_t channels;
    uint32_t frequency;
    struct AudioBufferCacheEntry *next;
    // Decoding on a worker: the state, who still holds the record (the cache
    // and, while it runs, the decode job), and the job's result.
    SDL_atomic_t state;      // AUDIO_CACHE_*
    SDL_atomic_t holds;
    void *decoded;
    uint32_t decoded_size, decoded_bits, decoded_channels, decoded_frequency;
    int allow_float;
} AudioBufferCacheEntry;

enum {
    AUDIO_CACHE_DECODING = 0,
    AUDIO_CACHE_DECODED = 1,  // decoded, not yet uploaded
    AUDIO_CACHE_FAILED = 2,
    AUDIO_CACHE_READY = 3,    // uploaded (buffer may be 0 when generation failed)
};

typedef struct AudioSource {
    uint32_t kind;
    // Kind 0: the path (after creation, the cache entry's copy). Kind 1: the
    // samples (the caller's; copied at creation). Kind 2: the producer.
    void *data;
    union {
        AudioBufferCacheEntry *cache_entry;  // kind 0
        struct {
            uint32_t sample_count;           // kind 1: floats over all channels
            uint32_t buffer;                 // kind 1: the source's own buffer
        } block;
        void *userdata;                      // kind 2: handed to the producer
    } detail;
    uintptr_t producer_object;  // kind 2: what the user pointer refers to
    uint32_t draining;          // kind 2: the producer said stop
    uint32_t stream_buffers[2]; // kind 2
    uint32_t channels;
    uint32_t frequency;
    float length;               // seconds (0 for kind 2 and while waiting)
    float x, y, z;
    float gain;
    float pitch;
    float playtime_requested;   // differs from playtime: a seek request
    float playtime;
    uint32_t looping;
    uint32_t paused;
    uint32_t finished;
    uint32_t source_name;
    struct AudioSource *next;   // newer neighbour
    struct AudioSource *prev;   // older neighbour
    AudioRelease release;       // kind 2, optional
    uint32_t waiting;           // kind 0: its file is still being decoded
    uint32_t mark;              // free for the owner of the list (the bridge's frame mark)
} AudioSource;

// The newest live source, or null; older ones through prev.
extern AudioSource *audio_playlist;

// Opens the default playback device and a context. Without a device the
// engine runs silent (one warning is logged). 1; 0 only when out of memory.
int audio_init(void);
// Stops every source, empties the cache, destroys the context and closes the device.
void audio_quit(void);
// 1 between audio_init and audio_quit when no device could be opened.
int audio_is_silent(void);

// Starts a source from a filled template (kind, data, detail, producer object,
// channels, frequency, position, gain, pitch, playtime requested, looping,
// paused, release; the rest zero). The new record, owned by the engine until
// audio_stop_source; null (reason in SDL's error text) when it cannot start.
AudioSource *audio_play_source(const AudioSource *tmpl);
// Applies the source's fields to OpenAL, keeps a dynamic source fed, starts a
// waiting one whose file is ready, detects the end, reads the position back.
void audio_update_source(AudioSource *source);
// Unlinks, stops and frees one source and its buffers; null does nothing.
void audio_stop_source(AudioSource *source);
// 1 if the pointer is a live source of this engine (it is never dereferenced to find out).
int audio_source_live(const void *pointer);
// 1 if OpenAL is playing the source now.
int audio_source_playing(const AudioSource *source);

// The cache entry of a path (the newest one), or null.
AudioBufferCacheEntry *audio_cache_lookup(const char *path);
// OpenAL source and buffer names the engine holds now (0 after audio_quit).
int audio_al_names_held(void);
// File decodes queued or running on workers.
int audio_decodes_pending(void);

// One sound file decoded into memory.
typedef struct AudioDecoded {
    void *data;          // SDL_malloc'd samples, interleaved
    uint32_t size;       // bytes, whole frames
    uint32_t bits;       // 8 (unsigned), 16 (signed) or 32 (float)
    uint32_t channels;   // 1 or 2
    uint32_t frequency;  // > 0
} AudioDecoded;

// Decodes a whole WAV, Ogg Vorbis or MP3 file (tried in that order; MP3 and
// float WAV only with allow_float). 1 on success; 0 with SDL's error text.
int audio_decode(const void *bytes, size_t length, int allow_float, AudioDecoded *out);
// Frees the decoded samples; null does nothing.
void audio_decoded_free(AudioDecoded *decoded);

#ifdef __cplusplus
}
#endif

#endif
