#include "stream/ruby_pack.h"

// Placeholder bodies until the packers land: nothing is packed.

extern "C" {

void threadstream_ruby_init(struct EngineContext *) {}
int threadstream_pack_ruby_int(Threadstream *, mrb_value) { return 0; }
int threadstream_pack_ruby_int_or_default(Threadstream *, mrb_value, int32_t) { return 0; }
int threadstream_pack_ruby_float(Threadstream *, mrb_value) { return 0; }
int threadstream_pack_ruby_float_or_default(Threadstream *, mrb_value, float) { return 0; }
int threadstream_pack_ruby_string(Threadstream *, mrb_value) { return 0; }
int threadstream_pack_c_string(Threadstream *, const char *) { return 0; }
int threadstream_pack_ruby_string_or_default(Threadstream *, mrb_value, const char *) { return 0; }
int threadstream_ruby_alpha_visible(mrb_value) { return 0; }
void get_texture_atlas_value(TextureAtlasValue *out, mrb_value) { out->found = 0; }
void threadstream_pack_sprite_hash(mrb_state *, mrb_value) {}
void threadstream_pack_sprite_object(mrb_state *, mrb_value) {}
void threadstream_pack_sprite_strict_entity(mrb_state *, mrb_value) {}
void threadstream_pack_label_hash(mrb_state *, mrb_value) {}
void threadstream_pack_label_object(mrb_state *, mrb_value) {}
void threadstream_pack_line_hash(mrb_state *, mrb_value) {}
void threadstream_pack_line_object(mrb_state *, mrb_value) {}

}  // extern "C"
