#include "stream/scene_format.h"

#include <SDL.h>
#include <string.h>

namespace {

// Scalar fields are read inline: a scene holds thousands of them, and a call
// into the stream module per field costs more than the read itself.
template <typename T>
inline void read_scalar(Threadstream *s, T *v) {
    if (s->read_pos <= s->size && s->size - s->read_pos >= 4) {
        memcpy(v, s->data + s->read_pos, 4);
        s->read_pos += 4;
    } else {
        s->error = 1;
        *v = 0;
    }
}

inline void read_field(Threadstream *s, int32_t *v) { read_scalar(s, v); }
inline void read_field(Threadstream *s, float *v) { read_scalar(s, v); }
inline void read_field(Threadstream *s, SceneStr *v) {
    uint32_t len = 0;
    v->bytes = threadstream_unpack_string(s, &len);
    v->length = v->bytes ? len : 0;
}

// A command is written as one block: its exact size is summed from the field
// list, the space claimed once, and the fields stored in place. Sprites are
// packed by the thousand per frame; a checked append per field cost as much
// as everything else a packer does. A command either lands whole or, when the
// stream cannot grow, not at all (the error flag is set).
inline uint64_t padded(uint64_t n) { return (n + 3) & ~static_cast<uint64_t>(3); }

inline uint64_t field_size(int32_t) { return 4; }
inline uint64_t field_size(float) { return 4; }
inline uint64_t field_size(const SceneStr &v) { return v.bytes ? padded(4 + static_cast<uint64_t>(v.length) + 1) : 4; }

// The length word must not read as the absent marker.
inline bool field_ok(int32_t) { return true; }
inline bool field_ok(float) { return true; }
inline bool field_ok(const SceneStr &v) { return !v.bytes || v.length != THREADSTREAM_ABSENT; }

inline uint8_t *put_field(uint8_t *p, int32_t v) {
    memcpy(p, &v, 4);
    return p + 4;
}
inline uint8_t *put_field(uint8_t *p, float v) {
    memcpy(p, &v, 4);
    return p + 4;
}
inline uint8_t *put_field(uint8_t *p, const SceneStr &v) {
    const uint32_t n = v.bytes ? v.length : THREADSTREAM_ABSENT;
    memcpy(p, &n, 4);
    if (!v.bytes) {
        return p + 4;
    }
    if (n) {
        memcpy(p + 4, v.bytes, n);
    }
    // Terminator and padding are zeroed, so equal commands are equal bytes.
    const uint64_t end = padded(4 + static_cast<uint64_t>(n) + 1);
    memset(p + 4 + n, 0, static_cast<size_t>(end - 4 - n));
    return p + end;
}

inline void default_field(int32_t *v, double d) { *v = static_cast<int32_t>(d); }
inline void default_field(float *v, double d) { *v = static_cast<float>(d); }
inline void default_field(SceneStr *v, const char *d) { *v = scene_str(d); }

}  // namespace

#define SCENE_READ_MEMBER(TYPE, name, def) read_field(s, &out->name);
#define SCENE_SIZE_MEMBER(TYPE, name, def) n += field_size(in->name);
#define SCENE_CHECK_MEMBER(TYPE, name, def) ok = field_ok(in->name) && ok;
#define SCENE_PUT_MEMBER(TYPE, name, def) p = put_field(p, in->name);
#define SCENE_DEFAULT_MEMBER(TYPE, name, def) default_field(&out->name, def);

#define SCENE_DEFINE_IO(TAG, Name, FIELDS, text)                      \
    int scene_read_##Name(Threadstream *s, Scene##Name *out) {        \
        if (!s) return 0;                                             \
        FIELDS(SCENE_READ_MEMBER)                                     \
        return s->error ? 0 : 1;                                      \
    }                                                                 \
    int scene_write_##Name(Threadstream *s, const Scene##Name *in) { \
        if (!s || s->error) return 0;                                 \
        bool ok = true;                                               \
        FIELDS(SCENE_CHECK_MEMBER)                                    \
        if (!ok) {                                                    \
            s->error = 1;                                             \
            return 0;                                                 \
        }                                                             \
        uint64_t n = (TAG) < 0 ? 0 : 4;                               \
        FIELDS(SCENE_SIZE_MEMBER)                                     \
        if (!threadstream_claim_space(s, n)) return 0;                \
        uint8_t *p = s->data + s->size;                               \
        if ((TAG) >= 0) p = put_field(p, static_cast<int32_t>(TAG));  \
        FIELDS(SCENE_PUT_MEMBER)                                      \
        s->size += n;                                                 \
        return 1;                                                     \
    }                                                                 \
    void scene_default_##Name(Scene##Name *out) { FIELDS(SCENE_DEFAULT_MEMBER) }

extern "C" {

SceneStr scene_str(const char *text) {
    SceneStr s;
    s.bytes = text;
    s.length = text ? static_cast<uint32_t>(SDL_strlen(text)) : 0;
    return s;
}

SCENE_TOP_LEVEL_COMMANDS(SCENE_DEFINE_IO)
SCENE_PRIMITIVE_COMMANDS(SCENE_DEFINE_IO)
SCENE_BLOCK_COMMANDS(SCENE_DEFINE_IO)

int scene_write_header(Threadstream *s, int32_t scene_time) {
    return threadstream_pack_int(s, scene_time) && threadstream_pack_int(s, 1);
}

int scene_read_header(Threadstream *s, int32_t *scene_time) {
    int32_t t = threadstream_unpack_int(s);
    threadstream_unpack_int(s);
    if (scene_time) *scene_time = t;
    return s && !s->error;
}

int scene_write_end_pass(Threadstream *s) { return threadstream_pack_int(s, SCENE_TAG_END_PASS); }

int scene_tag_is_top_level(int32_t tag) {
    switch (tag) {
    case SCENE_TAG_NOOP:
    case SCENE_TAG_SCREENSHOT:
    case SCENE_TAG_SET_GRID:
    case SCENE_TAG_PASSES:
    case SCENE_TAG_UNLOAD_SPRITE:
    case SCENE_TAG_SHOW_CURSOR:
    case SCENE_TAG_FULLSCREEN:
    case SCENE_TAG_WINDOW_SCALE:
    case SCENE_TAG_PIXEL_ARRAY:
    case SCENE_TAG_OPEN_URL:
    case SCENE_TAG_SET_CURSOR:
    case SCENE_TAG_SYSTEM_CURSOR:
    case SCENE_TAG_MOUSE_GRAB:
        return 1;
    default:
        return 0;
    }
}

int scene_tag_is_primitive(int32_t tag) { return tag >= SCENE_TAG_SOLID && tag <= SCENE_TAG_BORDER; }

}  // extern "C"
