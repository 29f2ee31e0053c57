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

inline int write_field(Threadstream *s, int32_t v) { return threadstream_pack_int(s, v); }
inline int write_field(Threadstream *s, float v) { return threadstream_pack_float(s, v); }
inline int write_field(Threadstream *s, const SceneStr &v) { return threadstream_pack_buffer(s, v.bytes, v.length); }

inline void default_field(int32_t *v, double d) { *v = static_cast<int32_t>(d); }
inline void default_field(float *v, double d) { *v = static_cast<float>(d); }
inline void default_field(SceneStr *v, const char *d) { *v = scene_str(d); }

}  // namespace

#define SCENE_READ_MEMBER(TYPE, name, def) read_field(s, &out->name);
#define SCENE_WRITE_MEMBER(TYPE, name, def) ok = write_field(s, in->name) && ok;
#define SCENE_DEFAULT_MEMBER(TYPE, name, def) default_field(&out->name, def);

#define SCENE_DEFINE_IO(TAG, Name, FIELDS, text)                      \
    int scene_read_##Name(Threadstream *s, Scene##Name *out) {        \
        if (!s) return 0;                                             \
        FIELDS(SCENE_READ_MEMBER)                                     \
        return s->error ? 0 : 1;                                      \
    }                                                                 \
    int scene_write_##Name(Threadstream *s, const Scene##Name *in) { \
        int ok = (TAG) < 0 ? 1 : threadstream_pack_int(s, (TAG));     \
        FIELDS(SCENE_WRITE_MEMBER)                                    \
        return ok && s && !s->error;                                  \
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
