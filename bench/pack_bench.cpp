// Packing Ruby primitives into a scene: nanoseconds per primitive for each
// form the scene walk meets (a 5-key Hash, a 15-key Hash, a strict entity, a
// plain object with reader methods; solids, labels and lines from Hashes),
// against the baseline measured in the same run: writing the same sprite from
// C with scene_write_Sprite. The Walk* cases go through the walk's own entry
// point, so every kind compares directly with the sprite Hash. The plain
// object's readers are attr_accessor methods; OwnReaderSprite's are written
// out in Ruby and so are called.
//
//   build/bench/bench_pack [--benchmark_filter=...]
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <cstdio>
#include <cstdlib>

#include "stream/draw_class.h"
#include "stream/queue.h"
#include "stream/ruby_pack.h"
#include "stream/scene_format.h"
#include "stream/threadstream.h"

namespace {

const char *kPrimitives = R"RUBY(
module FFI; end
class StrictSprite
  def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
end
class ObjectSprite
  ATTRS = %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically
             angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x anchor_y]
  attr_accessor(*ATTRS)
  def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
end
$five = {x: 100, y: 200, w: 32, h: 32, path: 'sprites/hero.png'}
$fifteen = {x: 100, y: 200, w: 32, h: 32, path: 'sprites/hero.png', angle: 45.0, a: 200, r: 255, g: 128, b: 64,
            flip_horizontally: true, source_x: 0, source_y: 0, source_w: 16, source_h: 16}
# The readers written out by hand, as a game may: each is called.
class OwnReaderSprite
  def initialize(h); h.each { |k, v| instance_variable_set("@#{k}", v) }; end
  def x; @x; end
  def y; @y; end
  def w; @w; end
  def h; @h; end
  def path; @path; end
end
$strict = StrictSprite.new($five)
$object = ObjectSprite.new($five)
$own_readers = OwnReaderSprite.new($five)
$solid = {x: 100, y: 200, w: 32, h: 32, r: 255, g: 128, b: 64}
$marked_solid = $solid.merge(primitive_marker: :solid)
$label = {x: 100, y: 200, text: 'Score: 1200'}
$line = {x: 100, y: 200, x2: 300, y2: 400}
$border = {x: 100, y: 200, w: 32, h: 32, r: 255, g: 128, b: 64}
$label_glyph = {x: 100, y: 200, text: 'S'}
)RUBY";

// One interpreter and one scene for the whole run.
struct World {
    mrb_state *mrb = nullptr;
    Threadstream *scene = nullptr;
    mrb_value five{}, fifteen{}, strict{}, object{}, own_readers{}, solid{}, marked_solid{}, label{}, line{}, border{},
        label_glyph{};

    World() {
        threadstream_init();
        mrb = mrb_open();
        mrb_load_string(mrb, kPrimitives);
        if (mrb->exc) {
            std::fprintf(stderr, "the benchmark's Ruby raised\n");
            std::exit(1);
        }
        ffi_draw_define(mrb);
        threadstream_ruby_init(mrb);
        // StrictSprite stands in for the runtime's strict entity class.
        threadstream_ruby_set_entity_classes(nullptr, mrb_class_get(mrb, "StrictSprite"));
        five = global("$five");
        fifteen = global("$fifteen");
        strict = global("$strict");
        object = global("$object");
        own_readers = global("$own_readers");
        border = global("$border");
        label_glyph = global("$label_glyph");
        solid = global("$solid");
        marked_solid = global("$marked_solid");
        label = global("$label");
        line = global("$line");
        // As in a scene walk, what a class answers is looked up once.
        threadstream_ruby_walk(1);
        scene = threadstream_allocate();
        threadstream_claim_space(scene, 1 << 16);
        current_scene_stream = scene;
    }
    mrb_value global(const char *name) { return mrb_gv_get(mrb, mrb_intern_cstr(mrb, name)); }
};

World &world() {
    static World w;
    return w;
}

// Each iteration packs one sprite into an emptied scene, so the figure is
// the cost of one command with the buffer warm.
template <typename Pack>
void run(benchmark::State &state, Pack pack) {
    World &w = world();
    for (auto _ : state) {
        w.scene->size = 0;
        pack(w);
        benchmark::DoNotOptimize(w.scene->data);
    }
    if (w.scene->error || w.scene->size == 0) {
        state.SkipWithError("nothing was packed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Baseline_SceneWriteSprite(benchmark::State &state) {
    SceneSprite sprite;
    scene_default_Sprite(&sprite);
    sprite.x = 100, sprite.y = 200, sprite.w = 32, sprite.h = 32;
    sprite.path = scene_str("sprites/hero.png");
    run(state, [&](World &w) { scene_write_Sprite(w.scene, &sprite); });
}

void BM_SpriteHash5Keys(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_sprite_hash(w.mrb, w.five); });
}

void BM_SpriteHash15Keys(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_sprite_hash(w.mrb, w.fifteen); });
}

void BM_SpriteStrictEntity(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_sprite_strict_entity(w.mrb, w.strict); });
}

void BM_SpritePlainObject(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_sprite_object(w.mrb, w.object); });
}

void BM_SpriteObjectOwnReaders(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_sprite_object(w.mrb, w.own_readers); });
}

// One element as the scene walk packs it.
void pack_element(World &w, PrimitiveKind kind, mrb_value element) {
    PrimitiveKind packed;
    mrb_value exception;
    threadstream_pack_element(w.mrb, kind, element, &packed, &exception);
}

void BM_WalkSpriteHash5Keys(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_SPRITE, w.five); });
}

void BM_WalkSolidHash7Keys(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_SOLID, w.solid); });
}

void BM_WalkSolidHashInPrimitives(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_NONE, w.marked_solid); });
}

void BM_WalkBorderHash7Keys(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_BORDER, w.border); });
}

void BM_WalkSpritePlainObject(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_SPRITE, w.object); });
}

void BM_WalkSpriteStrictEntity(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_SPRITE, w.strict); });
}

// Labels are read per glyph: the 11-glyph label against the 1-glyph one.
void BM_WalkLabelHash11Glyphs(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_LABEL, w.label); });
}

void BM_WalkLabelHash1Glyph(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_LABEL, w.label_glyph); });
}

void BM_WalkLineHash4Keys(benchmark::State &state) {
    run(state, [](World &w) { pack_element(w, PRIMITIVE_LINE, w.line); });
}

void BM_LabelHash3Keys(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_label_hash(w.mrb, w.label); });
}

void BM_LineHash4Keys(benchmark::State &state) {
    run(state, [](World &w) { threadstream_pack_line_hash(w.mrb, w.line); });
}

BENCHMARK(BM_Baseline_SceneWriteSprite);
BENCHMARK(BM_SpriteHash5Keys);
BENCHMARK(BM_SpriteHash15Keys);
BENCHMARK(BM_SpriteStrictEntity);
BENCHMARK(BM_SpritePlainObject);
BENCHMARK(BM_SpriteObjectOwnReaders);
BENCHMARK(BM_WalkSpriteHash5Keys);
BENCHMARK(BM_WalkSolidHash7Keys);
BENCHMARK(BM_WalkSolidHashInPrimitives);
BENCHMARK(BM_WalkBorderHash7Keys);
BENCHMARK(BM_WalkSpritePlainObject);
BENCHMARK(BM_WalkSpriteStrictEntity);
BENCHMARK(BM_WalkLabelHash11Glyphs);
BENCHMARK(BM_WalkLabelHash1Glyph);
BENCHMARK(BM_WalkLineHash4Keys);
BENCHMARK(BM_LabelHash3Keys);
BENCHMARK(BM_LineHash4Keys);

}  // namespace

BENCHMARK_MAIN();
