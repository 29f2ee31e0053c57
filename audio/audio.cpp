/*
 * Loads sound files and caller-supplied sample blocks into OpenAL and drives their playback,
 * falling back to a silent mode when no output device opens. Files go through a cache keyed by
 * path. cache_new queues decode_job on a janitor worker, or runs it inline; the job fills the
 * entry's decoded_* fields and publishes its state, and cache_poll, run where OpenAL is used,
 * uploads those bytes into a buffer. Each AudioSource is copied from a template and linked into
 * audio_playlist and live_sources, and audio_update_source must be called on it repeatedly to
 * start waiting files, refill streaming buffers and mark it finished. audio_stop_source unlinks
 * and frees it. audio_init must come before the rest, and audio_quit stops every source and drops
 * the cache.
 */
#include "audio/audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <mpg123.h>
// The decoder itself comes compiled in libstb.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "config/log.h"
#include "util/fileutil.h"
#include "util/janitor.h"

// Points at the newest source; each source's prev leads to older ones and next to newer ones.
AudioSource *audio_playlist = nullptr;

namespace {

// Both stay null in silent mode, and the OpenAL calls below are guarded by device or by a nonzero
// source name, so silent mode issues none.
ALCdevice *device = nullptr;
ALCcontext *context = nullptr;
// Set even when no device opened, so silent mode still counts as initialised and accepts sources.
bool initialised = false;
// False and zero until AL_EXT_FLOAT32 is found; format_for and the procedural uploads read these
// enums.
bool float_supported = false;
ALenum format_mono_float = 0;
ALenum format_stereo_float = 0;
// Singly linked, newest first; the list itself owns one of each entry's holds.
AudioBufferCacheEntry *cache_head = nullptr;
// Every live source, so that a pointer coming back from a game can be checked
// without touching memory it may no longer name.
std::unordered_set<const void *> *live_sources = nullptr;
// Sources and buffers are counted together, changed only by the four gen/delete helpers below.
int al_names_held = 0;
// Raised in cache_new and lowered at the end of decode_job, which may run on a worker thread,
// hence atomic.
SDL_atomic_t decodes_pending;

// Trace hooks of the trace extensions; each is a no-op when missing.
using TraceLabelFn = void (*)(const void *, const char *);
using TraceScopeFn = void (*)(const char *);
using TracePopFn = void (*)(void);
using TraceMessageFn = void (*)(const char *);
using TraceNameLabelFn = void (*)(ALuint, const char *);
void no_label(const void *, const char *) {}
void no_scope(const char *) {}
void no_pop(void) {}
void no_message(const char *) {}
void no_name_label(ALuint, const char *) {}
TraceLabelFn trace_device_label = no_label;
TraceLabelFn trace_context_label = no_label;
TraceScopeFn trace_push_scope = no_scope;
TracePopFn trace_pop_scope = no_pop;
TraceMessageFn trace_message = no_message;
TraceNameLabelFn trace_buffer_label = no_name_label;
TraceNameLabelFn trace_source_label = no_name_label;

// Called at init and at quit so no hook fetched from a closed device stays callable.
void reset_trace_hooks() {
    trace_device_label = no_label;
    trace_context_label = no_label;
    trace_push_scope = no_scope;
    trace_pop_scope = no_pop;
    trace_message = no_message;
    trace_buffer_label = no_name_label;
    trace_source_label = no_name_label;
}

template <typename Fn>
void fetch_hook(Fn &hook, Fn fallback, void *found) {
    // A null proc address keeps the no-op fallback, so the hooks are never called through null.
    hook = found ? reinterpret_cast<Fn>(found) : fallback;
}

struct TraceScope {
    // Push and pop are paired by scope, so early returns still pop; copying is deleted so one push
    // cannot be popped twice.
    explicit TraceScope(const char *name) { trace_push_scope(name); }
    ~TraceScope() { trace_pop_scope(); }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;
};

ALuint gen_source() {
    ALuint name = 0;
    // Clears any pending error first so the check below reflects only this call; 0 is returned on
    // failure and the delete helpers ignore 0, keeping al_names_held balanced.
    alGetError();
    alGenSources(1, &name);
    if (alGetError() != AL_NO_ERROR) return 0;
    ++al_names_held;
    return name;
}

ALuint gen_buffer() {
    ALuint name = 0;
    alGetError();
    alGenBuffers(1, &name);
    if (alGetError() != AL_NO_ERROR) return 0;
    ++al_names_held;
    return name;
}

void delete_source(ALuint name) {
    if (name) {
        alDeleteSources(1, &name);
        --al_names_held;
    }
}

void delete_buffer(ALuint name) {
    if (name) {
        alDeleteBuffers(1, &name);
        --al_names_held;
    }
}

ALenum format_for(uint32_t bits, uint32_t channels) {
    const bool stereo = channels != 1;
    switch (bits) {
        case 8: return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
        case 16: return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        // Any width other than 8 or 16 takes the float formats, which are 0 when AL_EXT_FLOAT32 is
        // missing; 32-bit data is produced only when floats are allowed.
        default: return stereo ? format_stereo_float : format_mono_float;
    }
}

// --- decoders --------------------------------------------------------------

// SDL's WAV loader allocates what a chunk's header declares before reading
// it, so a small file declaring a 4 GB chunk costs gigabytes. Chunk sizes
// that run past the end of the file are cut to what is there, in a copy
// (null: the bytes can go as they are, or the copy could not be made).
uint8_t *wav_sizes_bounded(const uint8_t *bytes, size_t length) {
    // Anything not shaped like RIFF/WAVE gets null, so its bytes go to SDL unchanged and SDL
    // decides.
    if (length < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0) return nullptr;
    auto get32 = [](const uint8_t *p) {
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    };
    auto put32 = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    uint8_t *copy = nullptr;
    // Reads always come from the original bytes; the copy is made once, on the first oversized
    // field, and every later fix is written into it.
    auto bound = [&](size_t at, uint32_t most) {
        if (get32(bytes + at) <= most) return true;
        if (!copy) {
            copy = static_cast<uint8_t *>(SDL_malloc(length));
            if (!copy) return false;
            memcpy(copy, bytes, length);
        }
        put32(copy + at, most);
        return true;
    };
    // The RIFF size counts the bytes after its own 8-byte header, so it can be at most length
    // minus 8.
    if (!bound(4, static_cast<uint32_t>(length - 8))) return nullptr;
    size_t at = 12;
    // Example: a 100-byte file with a 16-byte "fmt " chunk at 12 moves to 36; a "data" chunk there
    // declaring 4000000000 bytes has rest 56, is cut to 56 in the copy, and at becomes 100, ending
    // the walk.
    while (at + 8 <= length) {
        const uint64_t size = get32(bytes + at + 4);
        const size_t rest = length - (at + 8);
        if (!bound(at + 4, static_cast<uint32_t>(rest))) return nullptr;
        // The pad byte follows the declared size's parity; a chunk cut short puts at at or past
        // length, ending the loop.
        at += 8 + static_cast<size_t>(std::min<uint64_t>(size, rest)) + (size & 1);
    }
    return copy;
}

bool decode_wav(const void *input, size_t length, int allow_float, AudioDecoded *out) {
    // SDL_RWFromConstMem takes an int length.
    if (length > INT32_MAX) return false;
    uint8_t *bounded = wav_sizes_bounded(static_cast<const uint8_t *>(input), length);
    const void *bytes = bounded ? bounded : input;
    SDL_RWops *rw = SDL_RWFromConstMem(bytes, static_cast<int>(length));
    if (!rw) {
        SDL_free(bounded);
        return false;
    }
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 size = 0;
    // The 1 makes SDL close rw. SDL hands back its own sample allocation, which is why the bounded
    // copy can be freed right after the load.
    const bool loaded = SDL_LoadWAV_RW(rw, 1, &spec, &data, &size) != nullptr;
    SDL_free(bounded);
    if (!loaded) return false;
    uint32_t bits = 0;
    // Only unsigned 8-bit, signed 16-bit little-endian and, when allowed, 32-bit float
    // little-endian samples are accepted.
    if (spec.format == AUDIO_S16LSB) {
        bits = 16;
    } else if (spec.format == AUDIO_U8) {
        bits = 8;
    } else if (spec.format == AUDIO_F32LSB && allow_float) {
        bits = 32;
    }
    if (bits == 0 || (spec.channels != 1 && spec.channels != 2) || spec.freq <= 0) {
        SDL_FreeWAV(data);
        return false;
    }
    // Example: stereo 16-bit gives a 4-byte frame, so 10 bytes of data keep 8; fewer bytes than
    // one frame is a failure.
    const uint32_t frame = spec.channels * bits / 8;
    if (size / frame == 0) {
        SDL_FreeWAV(data);
        return false;
    }
    out->data = data;
    out->size = size / frame * frame;
    out->bits = bits;
    out->channels = spec.channels;
    out->frequency = static_cast<uint32_t>(spec.freq);
    return true;
}

// The Vorbis decoder crashes while cleaning up after a comment header whose
// count of comments it could not allocate (it walks the missing list), so a
// file is handed to it only when its comment header is whole and its counts
// fit in the bytes that carry them. The header is the stream's second packet,
// gathered from the pages the same way the decoder reads them.
bool vorbis_comments_plausible(const uint8_t *bytes, size_t length) {
    std::vector<uint8_t> packet;
    int packet_index = 0;
    size_t at = 0;
    // An Ogg page header is 27 bytes, with its segment count at byte 26 followed by that many
    // lacing values; a page that does not start with OggS or runs past the end rejects the file.
    while (at + 27 <= length) {
        if (memcmp(bytes + at, "OggS", 4) != 0) return false;
        const size_t segments = bytes[at + 26];
        if (at + 27 + segments > length) return false;
        const uint8_t *lacing = bytes + at + 27;
        size_t body = at + 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            const size_t n = lacing[i];
            if (body + n > length) return false;
            if (packet_index == 1) packet.insert(packet.end(), bytes + body, bytes + body + n);
            body += n;
            // A lacing value below 255 ends a packet, while 255 continues it into the next
            // segment, even on the next page.
            if (n < 255) {
                if (packet_index == 1) goto gathered;
                ++packet_index;
            }
        }
        at = body;
    }
    // The pages ran out before the second packet was complete.
    return false;
gathered:
    {
        size_t p = 7;  // packet type 3 and "vorbis"
        auto u32 = [&](uint64_t &v) {
            if (p + 4 > packet.size()) return false;
            v = packet[p] | (packet[p + 1] << 8) | (packet[p + 2] << 16) | (static_cast<uint64_t>(packet[p + 3]) << 24);
            p += 4;
            return true;
        };
        uint64_t n = 0;
        // The vendor string's declared length must fit in the bytes that remain.
        if (packet.size() < 7 || !u32(n) || n > packet.size() - p) return false;  // vendor
        p += n;
        uint64_t comments = 0;
        // Each comment needs at least its 4-byte length field, so with 100 bytes left at most 25
        // comments can be real.
        if (!u32(comments) || comments > (packet.size() - p) / 4) return false;
        for (uint64_t i = 0; i < comments; ++i) {
            if (!u32(n) || n > packet.size() - p) return false;
            p += n;
        }
        return true;
    }
}

// The decoder's own allocations (headers, codebooks, work space) come from
// one bounded arena: a file whose header claims a huge comment or table
// fails cleanly instead of asking for gigabytes.
constexpr int kOggArenaBytes = 4 << 20;

bool decode_ogg(const void *bytes, size_t length, AudioDecoded *out) {
    if (length > INT32_MAX) return false;
    // Cheap check first: the arena is only worth making for an Ogg stream.
    if (length < 4 || memcmp(bytes, "OggS", 4) != 0) return false;
    if (!vorbis_comments_plausible(static_cast<const uint8_t *>(bytes), length)) return false;
    // Most files need far less than the bound: a small arena first, the large
    // one only when the decoder says it ran out.
    stb_vorbis_alloc arena{nullptr, 0};
    stb_vorbis *v = nullptr;
    // Only VORBIS_outofmem moves on to the larger arena; success or any other error stops at once,
    // and out of memory on the last size leaves v null.
    for (int size : {256 << 10, kOggArenaBytes}) {
        SDL_free(arena.alloc_buffer);
        arena.alloc_buffer = static_cast<char *>(SDL_malloc(static_cast<size_t>(size)));
        arena.alloc_buffer_length_in_bytes = size;
        // The previous arena was freed just above, so nothing leaks on this return.
        if (!arena.alloc_buffer) return false;
        int error = 0;
        v = stb_vorbis_open_memory(static_cast<const unsigned char *>(bytes), static_cast<int>(length), &error, &arena);
        if (v || error != VORBIS_outofmem) break;
    }
    bool ok = v != nullptr;
    int channels = 0;
    unsigned rate = 0;
    if (ok) {
        const stb_vorbis_info info = stb_vorbis_get_info(v);
        channels = info.channels;
        rate = info.sample_rate;
        ok = (channels == 1 || channels == 2) && rate > 0;
    }
    int16_t *data = nullptr;
    size_t frames = 0;
    size_t capacity = 0;
    while (ok) {
        // Capacity is counted in frames: the first allocation holds 65536 frames and each growth
        // doubles it once fewer than 4096 frames are free.
        if (frames + 4096 > capacity) {
            const size_t grown = capacity ? capacity * 2 : 1 << 16;
            if (grown * channels * 2 > UINT32_MAX) break;  // longer than a buffer can hold: keep what fits
            void *bigger = SDL_realloc(data, grown * channels * sizeof(int16_t));
            if (!bigger) {
                ok = false;
                break;
            }
            data = static_cast<int16_t *>(bigger);
            capacity = grown;
        }
        // The room is given in shorts across all channels, and the call returns frames per
        // channel, so frames advances by n.
        const int n = stb_vorbis_get_samples_short_interleaved(v, channels, data + frames * channels,
                                                               static_cast<int>((capacity - frames) * channels));
        // Zero or less means end of stream or a decode error; what was gathered so far is kept.
        if (n <= 0) break;
        frames += static_cast<size_t>(n);
    }
    if (v) stb_vorbis_close(v);
    SDL_free(arena.alloc_buffer);
    if (!ok || frames == 0) {
        SDL_free(data);
        return false;
    }
    out->data = data;
    // 16-bit samples: bytes are frames times channels times 2.
    out->size = static_cast<uint32_t>(frames * channels * 2);
    out->bits = 16;
    out->channels = static_cast<uint32_t>(channels);
    out->frequency = rate;
    return true;
}

bool decode_mp3(const void *bytes, size_t length, AudioDecoded *out) {
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // All formats are cleared, then float32 is enabled at every rate for mono and stereo, so
    // output is only ever 32-bit float.
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) {
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    // Feed mode with the whole file given at once: the decoder reads nothing from disk, and
    // MPG123_NEED_MORE marks the end of input.
    bool ok = mpg123_open_feed(mh) == MPG123_OK &&
              mpg123_feed(mh, static_cast<const unsigned char *>(bytes), length) == MPG123_OK;
    long rate = 0;
    int channels = 0;
    uint8_t *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    unsigned char chunk[16384];
    while (ok) {
        size_t done = 0;
        const int r = mpg123_read(mh, chunk, sizeof chunk, &done);
        // A format announcement only records rate and channels. Once samples exist, a different
        // format ends decoding so the buffer stays uniform.
        if (r == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int new_channels = 0;
            int encoding = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &encoding);
            if (size > 0 && (new_rate != rate || new_channels != channels)) break;  // keep the first stream
            rate = new_rate;
            channels = new_channels;
            if (encoding != MPG123_ENC_FLOAT_32) ok = false;
            continue;
        }
        if (done > 0) {
            // The size field handed back is 32-bit, so decoding stops at that limit and keeps what
            // it has.
            if (size + done > UINT32_MAX) break;
            if (size + done > capacity) {
                // Doubles from 65536 bytes until the new data fits; a 16384-byte chunk always fits
                // the first allocation.
                size_t grown = capacity ? capacity * 2 : 1 << 16;
                while (grown < size + done) grown *= 2;
                void *bigger = SDL_realloc(data, grown);
                if (!bigger) {
                    ok = false;
                    break;
                }
                data = static_cast<uint8_t *>(bigger);
                capacity = grown;
            }
            memcpy(data + size, chunk, done);
            size += done;
        }
        if (r != MPG123_OK) break;  // MPG123_NEED_MORE at the end of the data, MPG123_DONE, or an error
    }
    mpg123_delete(mh);
    // With no format seen, channels is 0 and the 4 only avoids a division by zero; the check below
    // rejects it.
    const uint32_t frame = channels > 0 ? static_cast<uint32_t>(channels) * 4 : 4;
    size = size / frame * frame;
    if (!ok || size == 0 || (channels != 1 && channels != 2) || rate <= 0) {
        SDL_free(data);
        return false;
    }
    out->data = data;
    out->size = static_cast<uint32_t>(size);
    out->bits = 32;
    out->channels = static_cast<uint32_t>(channels);
    out->frequency = static_cast<uint32_t>(rate);
    return true;
}

// --- the cache ---------------------------------------------------------------

void entry_release(AudioBufferCacheEntry *entry) {
    // SDL_AtomicAdd returns the value before the change, so 1 means this was the last hold; an
    // entry dropped before cache_poll ran still owns its decoded bytes, freed here.
    if (SDL_AtomicAdd(&entry->holds, -1) == 1) {
        SDL_free(entry->decoded);
        SDL_free(entry->path);
        SDL_free(entry);
    }
}

// Janitor job (or, without workers, called directly): reads and decodes the file.
void decode_job(void *userdata) {
    // Writes only the decoded_* fields and state, never the buffer fields, so it does not touch
    // what cache_poll fills on the OpenAL thread.
    auto *entry = static_cast<AudioBufferCacheEntry *>(userdata);
    int64_t length = 0;
    void *bytes = loadfile(entry->path, &length);
    AudioDecoded decoded{};
    // Starts as failed, so every path that does not reach the decoded branch publishes failure.
    int state = AUDIO_CACHE_FAILED;
    if (!bytes) {
        log_warn("Audio", "Couldn't read sound file \"%s\": %s", entry->path, SDL_GetError());
    } else if (!audio_decode(bytes, static_cast<size_t>(length), entry->allow_float, &decoded)) {
        log_warn("Audio", "Couldn't decode sound file \"%s\": not a WAV, Ogg Vorbis or MP3 file it can play, "
                 "or corrupted", entry->path);
    } else {
        entry->decoded = decoded.data;
        entry->decoded_size = decoded.size;
        entry->decoded_bits = decoded.bits;
        entry->decoded_channels = decoded.channels;
        entry->decoded_frequency = decoded.frequency;
        state = AUDIO_CACHE_DECODED;
    }
    SDL_free(bytes);
    SDL_AtomicSet(&entry->state, state);  // a full barrier: the fields above are visible first
    // Lowered before the job's hold is released, since that release may free the entry.
    SDL_AtomicAdd(&decodes_pending, -1);
    entry_release(entry);
}

void cache_unlink(AudioBufferCacheEntry *entry) {
    // Does nothing if the entry is no longer listed.
    for (AudioBufferCacheEntry **link = &cache_head; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->next = nullptr;
            return;
        }
    }
}

// Uploads a freshly decoded file; called where OpenAL is used.
void cache_poll(AudioBufferCacheEntry *entry) {
    // After an upload the state is READY, so later polls of the same entry return here.
    if (SDL_AtomicGet(&entry->state) != AUDIO_CACHE_DECODED) return;
    TraceScope scope("cachenew_buffer");
    entry->size = entry->decoded_size;
    entry->bits = entry->decoded_bits;
    entry->channels = entry->decoded_channels;
    entry->frequency = entry->decoded_frequency;
    if (device) {
        entry->buffer = gen_buffer();
        // A failed buffer still ends READY with buffer 0; audio_play_source refuses such a cached
        // entry and start_waiting finishes its sources.
        if (!entry->buffer) {
            trace_message("Failed to generate AL buffer!");
        } else {
            trace_buffer_label(entry->buffer, entry->path);
            alBufferData(entry->buffer, format_for(entry->bits, entry->channels), entry->decoded,
                         static_cast<ALsizei>(entry->size), static_cast<ALsizei>(entry->frequency));
        }
    }
    // alBufferData keeps its own copy of the samples, so the decoded bytes go once uploaded, or
    // unused when there is no device.
    SDL_free(entry->decoded);
    entry->decoded = nullptr;
    SDL_AtomicSet(&entry->state, AUDIO_CACHE_READY);
}

AudioBufferCacheEntry *cache_find(const char *path) {
    AudioBufferCacheEntry **link = &cache_head;
    while (*link) {
        AudioBufferCacheEntry *entry = *link;
        // A failed entry no source refers to is unlinked and the cache's hold dropped; the record
        // itself is freed once the decode job's hold has also ended.
        if (SDL_AtomicGet(&entry->state) == AUDIO_CACHE_FAILED && entry->refcount == 0) {
            // A failed file is tried afresh next time.
            *link = entry->next;
            entry_release(entry);
            continue;
        }
        // Entries still decoding are returned too, so a second request for the same path shares
        // the pending decode.
        if (strcmp(entry->path, path) == 0 && SDL_AtomicGet(&entry->state) != AUDIO_CACHE_FAILED) {
            return entry;
        }
        link = &entry->next;
    }
    return nullptr;
}

AudioBufferCacheEntry *cache_new(const char *path) {
    TraceScope scope("cachenew_buffer");
    trace_message("Load new audio file:");
    trace_message(path);
    auto *entry = static_cast<AudioBufferCacheEntry *>(SDL_calloc(1, sizeof(AudioBufferCacheEntry)));
    char *copy = SDL_strdup(path);
    if (!entry || !copy) {
        SDL_free(entry);
        SDL_free(copy);
        SDL_OutOfMemory();
        return nullptr;
    }
    entry->path = copy;
    entry->allow_float = float_supported ? 1 : 0;
    SDL_AtomicSet(&entry->state, AUDIO_CACHE_DECODING);
    SDL_AtomicSet(&entry->holds, 2);  // the cache and the decode job
    entry->next = cache_head;
    cache_head = entry;
    SDL_AtomicAdd(&decodes_pending, 1);
    // No workers, or a queue that refuses the job: the file is decoded inline, and its state is
    // final before the poll below.
    if (janitor_thread_count() == 0 || !janitor_queue_job(decode_job, entry, JANITOR_TARGET_SHARED, 0)) {
        decode_job(entry);
    }
    // An inline decode is uploaded before returning; a queued job is usually still running and is
    // picked up later by start_waiting.
    cache_poll(entry);
    return entry;
}

// --- sources -------------------------------------------------------------------

void apply_playtime(AudioSource *s) {
    float t = s->playtime_requested;
    // Example: with length 2.0, a request of 3.5 becomes 0 when looping and 2.0 otherwise;
    // negative or NaN requests become 0.
    if (!(t >= 0.0f)) t = 0.0f;  // also NaN
    if (t >= s->length) t = s->looping ? 0.0f : s->length;
    if (s->source_name) alSourcef(s->source_name, AL_SEC_OFFSET, t);
    s->playtime_requested = t;
    s->playtime = t;
}

void apply_parameters(AudioSource *s) {
    if (!s->source_name) return;
    // The source's x and y are placed on OpenAL's x and z axes, with OpenAL's y held at 0.
    alSource3f(s->source_name, AL_POSITION, s->x, 0.0f, s->y);
    alSourcef(s->source_name, AL_GAIN, s->gain);
    alSourcef(s->source_name, AL_PITCH, s->pitch);
}

int fill_procedural_buffer(AudioSource *s, ALuint buffer) {
    TraceScope scope("fill_procedural_buffer");
    if (!float_supported) {
        trace_message("uhoh, no float32 support!");
        return 0;
    }
    if (s->kind != AUDIO_KIND_DYNAMIC) {
        trace_message("uhoh, not a procedural source!");
        return 0;
    }
    uint32_t count = 0;
    // For the dynamic kind, data holds the producer; it returns a block of count samples that is
    // freed here with SDL_free after upload, or null to stop.
    auto producer = reinterpret_cast<AudioProducer>(s->data);
    float *block = producer(s->detail.userdata, &count);
    if (!block) {
        trace_message("Procedural callback returned NULL, we're done.");
        return 0;
    }
    count -= count % s->channels;  // whole frames only
    // Example: a stereo block of 1001 samples keeps 1000, uploaded as 4000 bytes.
    alBufferData(buffer, s->channels == 1 ? format_mono_float : format_stereo_float, block,
                 static_cast<ALsizei>(count * sizeof(float)), static_cast<ALsizei>(s->frequency));
    SDL_free(block);
    // Queued behind whatever the source still holds.
    alSourceQueueBuffers(s->source_name, 1, &buffer);
    return 1;
}

// A waiting file source whose decode has ended: attach the buffer and start, or finish.
void start_waiting(AudioSource *s) {
    AudioBufferCacheEntry *entry = s->detail.cache_entry;
    // Called on each update while the source waits; the poll uploads the file if its decode has
    // ended.
    cache_poll(entry);
    const int state = SDL_AtomicGet(&entry->state);
    if (state == AUDIO_CACHE_FAILED) {
        s->waiting = 0;
        s->finished = 1;
        return;
    }
    // Still decoding, or decoded but not uploaded: the source keeps waiting.
    if (state != AUDIO_CACHE_READY) return;
    s->waiting = 0;
    s->channels = entry->channels;
    s->frequency = entry->frequency;
    const uint32_t frame = entry->channels * entry->bits / 8;
    // Example: 176400 bytes of 16-bit stereo at 44100 Hz is 44100 frames, giving a length of 1.0
    // second.
    s->length = static_cast<float>(static_cast<double>(entry->size / frame) / entry->frequency);
    if (!s->source_name) return;  // silent
    // The cache entry's buffer could not be generated, so there is nothing to attach.
    if (!entry->buffer) {
        s->finished = 1;
        return;
    }
    alSourcei(s->source_name, AL_BUFFER, static_cast<ALint>(entry->buffer));
    alSourcei(s->source_name, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    apply_parameters(s);
    // A seek requested while the file was loading is applied now that there is a length to clamp
    // it to.
    if (s->playtime_requested != s->playtime) apply_playtime(s);
    if (!s->paused) alSourcePlay(s->source_name);
}

}  // namespace

extern "C" {

int audio_init(void) {
    if (initialised) {
        SDL_SetError("Audio is already initialised");
        return 0;
    }
    if (!live_sources) {
        // Made once and kept across audio_quit, so audio_source_live can still be asked after
        // quitting.
        live_sources = new (std::nothrow) std::unordered_set<const void *>();
        if (!live_sources) {
            SDL_OutOfMemory();
            return 0;
        }
    }
    mpg123_init();
    reset_trace_hooks();
    // Set before the device is opened: failing to open one still returns 1 and leaves silent mode.
    initialised = true;
    device = alcOpenDevice(nullptr);
    if (device) {
        context = alcCreateContext(device, nullptr);
        // A context that cannot be made current closes the device too, and the rest is handled as
        // having no device.
        if (!context || !alcMakeContextCurrent(context)) {
            if (context) alcDestroyContext(context);
            context = nullptr;
            alcCloseDevice(device);
            device = nullptr;
        }
    }
    if (!device) {
        log_warn("Audio", "No sound device could be opened; the game runs without sound.");
        return 1;
    }
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        float_supported = true;
        // The float formats' enum values come from the extension, so they are looked up by name.
        format_mono_float = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        format_stereo_float = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    // Device and context labels come through the ALC extension, while scope, message and name
    // labels come through the AL one.
    if (alcIsExtensionPresent(device, "ALC_EXT_trace_info")) {
        fetch_hook(trace_device_label, no_label, alcGetProcAddress(device, "alcTraceDeviceLabel"));
        fetch_hook(trace_context_label, no_label, alcGetProcAddress(device, "alcTraceContextLabel"));
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        fetch_hook(trace_push_scope, no_scope, alGetProcAddress("alTracePushScope"));
        fetch_hook(trace_pop_scope, no_pop, alGetProcAddress("alTracePopScope"));
        fetch_hook(trace_message, no_message, alGetProcAddress("alTraceMessage"));
        fetch_hook(trace_buffer_label, no_name_label, alGetProcAddress("alTraceBufferLabel"));
        fetch_hook(trace_source_label, no_name_label, alGetProcAddress("alTraceSourceLabel"));
    }
    trace_device_label(device, "Main output device");
    trace_context_label(context, "Main output context");
    return 1;
}

void audio_quit(void) {
    if (!initialised) return;
    TraceScope scope("audio_quit");
    if (device) alListenerf(AL_GAIN, 0.0f);
    // Each stop unlinks the newest source and moves audio_playlist to its prev, so the loop ends
    // once the list is empty.
    while (audio_playlist) {
        audio_stop_source(audio_playlist);
    }
    while (cache_head) {
        AudioBufferCacheEntry *entry = cache_head;
        cache_head = entry->next;
        // Buffers are deleted while the context still exists, before it is destroyed below.
        delete_buffer(entry->buffer);
        entry->buffer = 0;
        entry_release(entry);  // a decode still running frees the record when it ends
    }
    if (context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        context = nullptr;
    }
    if (device) {
        alcCloseDevice(device);
        device = nullptr;
    }
    // Cleared so a later audio_init on a device without float support does not inherit these.
    float_supported = false;
    format_mono_float = 0;
    format_stereo_float = 0;
    initialised = false;
    reset_trace_hooks();
}

// 1 only when initialised without a device; 0 both before init and with a working device.
int audio_is_silent(void) { return initialised && !device ? 1 : 0; }

AudioSource *audio_play_source(const AudioSource *tmpl) {
    TraceScope scope("audio_play_source");
    if (!initialised || !tmpl) {
        SDL_SetError("Audio is not initialised");
        return nullptr;
    }
    // Silent: sources are accepted without float support too.
    const bool can_float = float_supported || !device;
    AudioBufferCacheEntry *entry = nullptr;
    if (tmpl->kind == AUDIO_KIND_STATIC || tmpl->kind == AUDIO_KIND_DYNAMIC) {
        trace_message(tmpl->kind == AUDIO_KIND_STATIC ? "static procedural audio" : "dynamic procedural audio");
        // Procedural sources need a block or producer, one or two channels, a nonzero rate, and
        // float formats unless silent.
        if (!can_float || !tmpl->data || (tmpl->channels != 1 && tmpl->channels != 2) || tmpl->frequency == 0) {
            trace_message("bogus params supplied");
            SDL_SetError("bogus params supplied");
            return nullptr;
        }
    } else if (tmpl->kind == AUDIO_KIND_FILE) {
        trace_message("audio from a file");
        if (!tmpl->data) {
            trace_message("bogus params supplied");
            SDL_SetError("bogus params supplied");
            return nullptr;
        }
        if (device) {
            const char *path = static_cast<const char *>(tmpl->data);
            // Only with a device: in silent mode no file is read, and the entry stays null.
            entry = cache_find(path);
            const bool cached = entry != nullptr;
            if (!entry) entry = cache_new(path);
            if (!entry) return nullptr;
            // A file that failed to decode (without workers it fails at once),
            // or whose buffer could not be made before: nothing to play.
            if (SDL_AtomicGet(&entry->state) == AUDIO_CACHE_FAILED ||
                (cached && SDL_AtomicGet(&entry->state) == AUDIO_CACHE_READY && !entry->buffer)) {
                trace_message("get_buffer failed!");
                SDL_SetError("get_buffer failed!");
                return nullptr;
            }
        }
    } else {
        trace_message("unknown audio source input type?!");
        SDL_SetError("unknown audio source input type?!");
        return nullptr;
    }

    // The template is copied whole, then every runtime field is reset so nothing from the caller's
    // copy carries over.
    auto *s = static_cast<AudioSource *>(SDL_malloc(sizeof(AudioSource)));
    if (!s) {
        trace_message("Out of memory!");
        SDL_OutOfMemory();
        return nullptr;
    }
    *s = *tmpl;
    s->next = nullptr;
    s->prev = nullptr;
    s->finished = 0;
    s->waiting = 0;
    s->playtime = 0.0f;
    s->length = 0.0f;
    s->source_name = 0;
    if (device) {
        s->source_name = gen_source();
        if (!s->source_name) {
            SDL_free(s);
            SDL_SetError("Couldn't generate an OpenAL source");
            return nullptr;
        }
    }
    bool listed = false;
    try {
        // Being in live_sources is what audio_source_live checks, so a source that cannot be
        // registered is undone entirely.
        listed = live_sources->insert(s).second;
    } catch (...) {
        // Out of memory: no exception may leave this function (its callers are C and Ruby).
    }
    if (!listed) {
        delete_source(s->source_name);
        SDL_free(s);
        SDL_OutOfMemory();
        return nullptr;
    }

    if (s->kind == AUDIO_KIND_DYNAMIC) {
        s->draining = 0;
        s->stream_buffers[0] = s->stream_buffers[1] = 0;
        if (device) {
            s->stream_buffers[0] = gen_buffer();
            s->stream_buffers[1] = gen_buffer();
            // If the first buffer cannot be filled, the source is finished before it plays. If
            // only the second fails, draining stops later updates from refilling, and the one
            // queued buffer still plays.
            if (!s->stream_buffers[0] || !fill_procedural_buffer(s, s->stream_buffers[0])) {
                trace_message("Failed to fill first procedural buffer!");
                s->paused = 1;
                s->finished = 1;
            } else if (!s->stream_buffers[1] || !fill_procedural_buffer(s, s->stream_buffers[1])) {
                trace_message("Failed to fill second procedural buffer!");
                s->draining = 1;
            }
        }
    } else if (s->kind == AUDIO_KIND_STATIC) {
        // Example: a stereo block of 1001 samples keeps 1000, giving 500 frames and a length of
        // 500 divided by frequency seconds.
        const uint32_t count = s->detail.block.sample_count - s->detail.block.sample_count % s->channels;
        s->detail.block.sample_count = count;
        s->detail.block.buffer = 0;
        s->length = static_cast<float>(static_cast<double>(count / s->channels) / s->frequency);
        if (device) {
            s->detail.block.buffer = gen_buffer();
            if (s->detail.block.buffer) {
                alBufferData(s->detail.block.buffer, s->channels == 1 ? format_mono_float : format_stereo_float,
                             s->data, static_cast<ALsizei>(count * sizeof(float)), static_cast<ALsizei>(s->frequency));
                alSourcei(s->source_name, AL_BUFFER, static_cast<ALint>(s->detail.block.buffer));
            } else {
                s->finished = 1;
            }
            alSourcei(s->source_name, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
        }
        // alBufferData copied the samples, so the pointer is dropped whether or not a buffer was
        // made.
        s->data = nullptr;  // the caller's block is not kept
    } else {
        if (entry) {
            // The source now refers to the entry's path rather than the caller's string, and the
            // refcount keeps the entry from being pruned while the source lives.
            s->data = entry->path;
            entry->refcount++;
            s->detail.cache_entry = entry;
            s->waiting = 1;
        } else {
            s->detail.cache_entry = nullptr;  // silent: nothing is decoded
        }
    }

    // Append as the newest.
    s->prev = audio_playlist;
    if (audio_playlist) audio_playlist->next = s;
    audio_playlist = s;

    if (s->kind == AUDIO_KIND_FILE && s->waiting) {
        // Parameters, seek and play are applied by start_waiting once the buffer is attached.
        start_waiting(s);  // a cached file starts at once
        return s;
    }
    apply_parameters(s);
    if (s->playtime_requested != s->playtime) apply_playtime(s);
    // A source already marked finished, or created paused, is set up but not started.
    if (s->source_name && !s->paused && !s->finished) alSourcePlay(s->source_name);
    return s;
}

void audio_update_source(AudioSource *s) {
    if (!s) return;
    TraceScope scope("audio_update_source");
    // Until the file's decode ends and the buffer is attached, updates only poll the cache.
    if (s->kind == AUDIO_KIND_FILE && s->waiting) {
        start_waiting(s);
        return;
    }
    if (!s->source_name) {
        // Silent: nothing plays; a looping file or block stays until its owner stops it.
        if (s->kind == AUDIO_KIND_DYNAMIC || !s->looping) s->finished = 1;
        return;
    }
    if (s->kind != AUDIO_KIND_DYNAMIC) {
        // Re-applied on every update so a changed looping flag takes effect; dynamic sources get
        // their continuation from the queue instead.
        alSourcei(s->source_name, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    }
    if (s->playtime_requested != s->playtime) apply_playtime(s);
    apply_parameters(s);
    ALint state = AL_INITIAL;
    alGetSourcei(s->source_name, AL_SOURCE_STATE, &state);
    // A paused source is paused in OpenAL; one that had already stopped is marked finished.
    if (s->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(s->source_name);
        } else if (state == AL_STOPPED) {
            trace_message("Marking source as finished.");
            s->finished = 1;
        }
    } else {
        // Each processed buffer is unqueued, refilled and queued again; a producer that returns
        // nothing switches the source to draining.
        if (s->kind == AUDIO_KIND_DYNAMIC && !s->draining) {
            ALint processed = 0;
            alGetSourcei(s->source_name, AL_BUFFERS_PROCESSED, &processed);
            while (processed-- > 0) {
                ALuint buffer = 0;
                alSourceUnqueueBuffers(s->source_name, 1, &buffer);
                if (!fill_procedural_buffer(s, buffer)) {
                    trace_message("Procedural buffer says stop. Marking source as draining so we don't queue more.");
                    s->draining = 1;
                    break;
                }
                // The source ran out of queued data: handled as paused, so the play call below
                // restarts it with the refilled buffers.
                if (state == AL_STOPPED) {
                    trace_message("Streaming source appears to have suffered buffer queue starvation.");
                    state = AL_PAUSED;
                }
            }
        }
        // Initial covers a source never started; paused covers both a resume and a refilled
        // streaming source.
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(s->source_name);
        } else if (state == AL_STOPPED) {
            trace_message("Marking source as finished.");
            s->finished = 1;
        }
    }
    ALfloat offset = 0.0f;
    alGetSourcef(s->source_name, AL_SEC_OFFSET, &offset);
    // Both fields take the real offset, so a new seek is seen only when the caller changes
    // playtime_requested.
    s->playtime = offset;
    s->playtime_requested = offset;
}

void audio_stop_source(AudioSource *s) {
    if (!s) return;
    TraceScope scope("audio_stop_source");
    // Neighbours are relinked first; if this was the newest source, the head moves to its older
    // neighbour.
    if (s->next) s->next->prev = s->prev;
    if (s->prev) s->prev->next = s->next;
    if (audio_playlist == s) audio_playlist = s->prev;
    if (live_sources) live_sources->erase(s);
    if (s->source_name) {
        alSourceStop(s->source_name);
        // The buffer is detached before the source is deleted; the source's own buffers are
        // deleted below.
        alSourcei(s->source_name, AL_BUFFER, 0);
        delete_source(s->source_name);
    }
    if (s->kind == AUDIO_KIND_DYNAMIC) {
        delete_buffer(s->stream_buffers[0]);
        delete_buffer(s->stream_buffers[1]);
        // The release callback gets the producer's userdata once the streaming buffers are gone.
        if (s->release) s->release(s->detail.userdata);
    } else if (s->kind == AUDIO_KIND_STATIC) {
        delete_buffer(s->detail.block.buffer);
    } else if (s->detail.cache_entry) {
        AudioBufferCacheEntry *entry = s->detail.cache_entry;
        // A ready entry stays cached after its last source ends; a failed one is unlinked and its
        // cache hold dropped, so the path is tried afresh next time.
        entry->refcount--;
        if (entry->refcount == 0 && SDL_AtomicGet(&entry->state) == AUDIO_CACHE_FAILED) {
            cache_unlink(entry);
            entry_release(entry);
        }
    }
    SDL_free(s);
}

int audio_source_live(const void *pointer) {
    // The pointer is only used as a key and never dereferenced.
    return pointer && live_sources && live_sources->count(pointer) ? 1 : 0;
}

int audio_source_playing(const AudioSource *s) {
    if (!s || !s->source_name) return 0;
    ALint state = AL_INITIAL;
    alGetSourcei(s->source_name, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING ? 1 : 0;
}

AudioBufferCacheEntry *audio_cache_lookup(const char *path) {
    for (AudioBufferCacheEntry *entry = cache_head; entry; entry = entry->next) {
        // Unlike cache_find, this neither prunes nor skips failed entries; a null path finds
        // nothing.
        if (path && strcmp(entry->path, path) == 0) return entry;
    }
    return nullptr;
}

int audio_al_names_held(void) { return al_names_held; }

int audio_decodes_pending(void) { return SDL_AtomicGet(&decodes_pending); }

int audio_decode(const void *bytes, size_t length, int allow_float, AudioDecoded *out) {
    AudioDecoded decoded{};
    if (!bytes || !out) {
        SDL_SetError("No sound data");
        return 0;
    }
    // Tried in order WAV, Ogg, MP3. MP3 is tried only when floats are allowed, since decode_mp3
    // produces only 32-bit float.
    if (decode_wav(bytes, length, allow_float, &decoded) || decode_ogg(bytes, length, &decoded) ||
        (allow_float && decode_mp3(bytes, length, &decoded))) {
        *out = decoded;
        return 1;
    }
    SDL_SetError("Unsupported or corrupted audio file.");
    return 0;
}

void audio_decoded_free(AudioDecoded *decoded) {
    if (decoded) {
        SDL_free(decoded->data);
        // Nulled so a second call frees nothing.
        decoded->data = nullptr;
    }
}

}  // extern "C"
