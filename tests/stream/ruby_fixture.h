// A fixture for the Ruby packers and FFI::Draw: a fresh interpreter with
// FFI::Draw and its Draw object ($draw), stand-ins for the runtime's entity
// classes, a Ruby-visible Pack module that calls each packer, and a scene
// stream installed as the current one. The scene view and the current scene
// are saved and restored around each test.
#ifndef MLK_TESTS_STREAM_RUBY_FIXTURE_H
#define MLK_TESTS_STREAM_RUBY_FIXTURE_H

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream/draw_class.h"
#include "stream/queue.h"
#include "stream/ruby_pack.h"
#include "stream/scene_format.h"
#include "stream/texture_atlas.h"
#include "tests/stream/stream_fixture.h"

namespace mlk_test {

// Entity stand-ins and primitives with reader methods. Prim answers every
// attribute reader from its Hash (a Proc value is called, so a reader can
// raise) and records the readers called; it has no z, like most game objects.
// Plain has attr_accessor readers only.
inline const char *kRubyPrelude = R"RUBY(
module FFI; end
module VEX
  class OpenEntity
    def initialize(hash = {}); @hash = hash; end
  end
  class StrictEntity
    def initialize(attrs = {}); attrs.each { |k, v| instance_variable_set("@#{k}", v) }; end
  end
end
SPRITE_ARGS = %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically
                 angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x anchor_y]
LABEL_ARGS = %i[x y text size_enum alignment_enum r g b a font vertical_alignment_enum blendmode_enum size_px
                anchor_x anchor_y]
LINE_ARGS = %i[x y x2 y2 r g b a blendmode_enum]
class Prim
  attr_reader :calls
  def initialize(attrs = {}); @attrs = attrs; @calls = []; end
  (SPRITE_ARGS | LABEL_ARGS | %i[x2 y2 x3 y3 source_x2 source_y2 source_x3 source_y3]).each do |n|
    define_method(n) do
      @calls << n
      v = @attrs[n]
      v.is_a?(Proc) ? v.call : v
    end
  end
end
# The same attributes as plain attr_accessor readers, as a game's classes have them.
class Plain
  attr_accessor(*(SPRITE_ARGS | LABEL_ARGS | %i[x2 y2 x3 source_x3]))
  def initialize(attrs = {}); attrs.each { |k, v| instance_variable_set("@#{k}", v) }; end
end
class PrimWithZ < Prim
  def z; @calls << :z; @attrs[:z]; end
end
class Overrider
  attr_reader :received
  def initialize(&block); @block = block; @received = []; end
  def draw_override(draw); @received << draw; @block.call(draw) if @block; end
end
)RUBY";

class RubyPackTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_view_ = scene_view;
        saved_stream_ = current_scene_stream;
        ASSERT_EQ(threadstream_init(), 1);
        mrb_ = mrb_open();
        ASSERT_NE(mrb_, nullptr);
        define_pack_module();
        run(kRubyPrelude);
        ffi_draw_define(mrb_);
        threadstream_ruby_init(mrb_);
        threadstream_ruby_set_draw(run("$draw = FFI::Draw.new"));
        scene_view = SceneView{};
        scene_view.texture_scale = 100;
        scene_ = threadstream_allocate();
        ASSERT_NE(scene_, nullptr);
        current_scene_stream = scene_;
    }

    void TearDown() override {
        current_scene_stream = saved_stream_;
        scene_view = saved_view_;
        threadstream_ruby_set_draw(mrb_nil_value());
        threadstream_free(scene_);
        texture_atlas_map_clear();
        if (mrb_) {
            mrb_close(mrb_);
        }
        threadstream_quit();
    }

    // Runs Ruby at the top level; an exception fails the test.
    mrb_value run(const std::string &source) {
        mrb_value v = mrb_load_string(mrb_, source.c_str());
        if (mrb_->exc) {
            ADD_FAILURE() << "raised: " << exception_text() << "\n  in: " << source;
            mrb_->exc = nullptr;
            return mrb_nil_value();
        }
        return v;
    }

    // Runs Ruby that must raise; returns the exception's class name ("" when nothing was raised).
    std::string run_raising(const std::string &source) {
        mrb_load_string(mrb_, source.c_str());
        if (!mrb_->exc) {
            return "";
        }
        mrb_value exc = mrb_obj_value(mrb_->exc);
        mrb_->exc = nullptr;
        return mrb_obj_classname(mrb_, exc);
    }

    std::string exception_text() {
        mrb_value exc = mrb_obj_value(mrb_->exc);
        mrb_->exc = nullptr;
        mrb_value s = mrb_inspect(mrb_, exc);
        return std::string(RSTRING_PTR(s), static_cast<size_t>(RSTRING_LEN(s)));
    }

    std::string ruby_string(mrb_value v) {
        return mrb_string_p(v) ? std::string(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v))) : "<not a String>";
    }

    // What the current scene holds since the last clear, and clearing it.
    std::vector<uint8_t> packed() const { return bytes_of(scene_); }
    void clear() {
        scene_->size = 0;
        scene_->error = 0;
    }
    std::vector<uint8_t> take() {
        std::vector<uint8_t> out = packed();
        clear();
        return out;
    }

    mrb_state *mrb_ = nullptr;
    Threadstream *scene_ = nullptr;

private:
    static mrb_value arg(mrb_state *mrb) {
        mrb_value v;
        mrb_get_args(mrb, "o", &v);
        return v;
    }
    void define_pack_module() {
        RClass *m = mrb_define_module(mrb_, "Pack");
        struct Fn {
            const char *name;
            mrb_func_t fn;
        };
        static const Fn fns[] = {
            {"sprite_hash", [](mrb_state *mrb, mrb_value) { threadstream_pack_sprite_hash(mrb, arg(mrb)); return mrb_nil_value(); }},
            {"sprite_object", [](mrb_state *mrb, mrb_value) { threadstream_pack_sprite_object(mrb, arg(mrb)); return mrb_nil_value(); }},
            {"sprite_strict", [](mrb_state *mrb, mrb_value) { threadstream_pack_sprite_strict_entity(mrb, arg(mrb)); return mrb_nil_value(); }},
            // The walk hands an open entity's table to the hash form.
            {"sprite_open", [](mrb_state *mrb, mrb_value) {
                 threadstream_pack_sprite_hash(mrb, mrb_iv_get(mrb, arg(mrb), mrb_intern_lit(mrb, "@hash")));
                 return mrb_nil_value();
             }},
            {"label_hash", [](mrb_state *mrb, mrb_value) { threadstream_pack_label_hash(mrb, arg(mrb)); return mrb_nil_value(); }},
            {"label_object", [](mrb_state *mrb, mrb_value) { threadstream_pack_label_object(mrb, arg(mrb)); return mrb_nil_value(); }},
            {"line_hash", [](mrb_state *mrb, mrb_value) { threadstream_pack_line_hash(mrb, arg(mrb)); return mrb_nil_value(); }},
            {"line_object", [](mrb_state *mrb, mrb_value) { threadstream_pack_line_object(mrb, arg(mrb)); return mrb_nil_value(); }},
        };
        for (const Fn &f : fns) {
            mrb_define_module_function(mrb_, m, f.name, f.fn, MRB_ARGS_REQ(1));
        }
    }

    SceneView saved_view_{};
    Threadstream *saved_stream_ = nullptr;
};

// The bytes a scene_format writer produces for a record.
template <typename Record>
std::vector<uint8_t> written(int (*write)(Threadstream *, const Record *), const Record &record) {
    StreamPtr s = new_stream();
    EXPECT_EQ(write(s.get(), &record), 1);
    return bytes_of(s.get());
}

template <typename Record>
Record defaults(void (*fill)(Record *)) {
    Record r;
    fill(&r);
    return r;
}

}  // namespace mlk_test

#endif
