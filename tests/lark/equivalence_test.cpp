// One primitive in every shape a game may give it packs the same command:
// a Hash, an open entity, a strict entity, a plain object, a marked Array and
// the Draw method called directly.
#include <string>
#include <vector>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

const char *kShapes = R"RUBY(
class SpriteObject
  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y
  def initialize(h); h.each { |k, v| send("#{k}=", v) }; end
  def primitive_marker; :sprite; end
end
class LabelObject
  attr_accessor :x, :y, :text, :font, :size_enum, :alignment_enum, :r, :g, :b, :a,
                :vertical_alignment_enum, :blendmode_enum, :size_px, :anchor_x, :anchor_y
  def initialize(h); h.each { |k, v| send("#{k}=", v) }; end
  def primitive_marker; :label; end
end
class LineObject
  attr_accessor :x, :y, :w, :h, :x2, :y2, :r, :g, :b, :a, :blendmode_enum
  def initialize(h); h.each { |k, v| send("#{k}=", v) }; end
  def primitive_marker; :line; end
end

SPRITE = { x: 10, y: 20, w: 30, h: 40, path: 'sprites/a.png', angle: 15, a: 200, r: 1, g: 2, b: 3,
           tile_x: 0, tile_y: 0, tile_w: -1, tile_h: -1, flip_horizontally: true, flip_vertically: false,
           angle_anchor_x: 0.25, angle_anchor_y: 0.75, source_x: 1, source_y: 2, source_w: 3, source_h: 4,
           blendmode_enum: 2, anchor_x: 0.5, anchor_y: 0.5 }
SPRITE_ARRAY = [10, 20, 30, 40, 'sprites/a.png', 15, 200, 1, 2, 3, 0, 0, -1, -1, true, false,
                0.25, 0.75, 1, 2, 3, 4, 2, 0.5, 0.5]
LABEL = { x: 10, y: 20, text: "Hi", font: "fonts/x.ttf", size_enum: 2, alignment_enum: 1, r: 1, g: 2, b: 3, a: 200,
          vertical_alignment_enum: 1, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 0.25 }
LABEL_ARRAY = [10, 20, "Hi", 2, 1, 1, 2, 3, 200, "fonts/x.ttf", 1, 2, 0.5, 0.25]
LINE = { x: 10, y: 20, x2: 110, y2: 120, r: 1, g: 2, b: 3, a: 200, blendmode_enum: 2 }
LINE_ARRAY = [10, 20, 110, 120, 1, 2, 3, 200, 2]

def tick args
  ($ticks ||= []) << args.state.tick_count
  case $shape
  when :sprite_hash then args.outputs.sprites << SPRITE
  when :sprite_open then args.outputs.sprites << args.state.new_entity(:thing, SPRITE)
  when :sprite_strict then args.outputs.sprites << args.state.new_entity_strict(:thing, SPRITE)
  when :sprite_object then args.outputs.sprites << SpriteObject.new(SPRITE)
  when :sprite_array then args.outputs.sprites << SPRITE_ARRAY
  when :sprite_draw
    args.outputs.sprites << Object.new.tap { |o| def o.draw_override(ffi); ffi.draw_sprite_5(*SPRITE_ARRAY); end }
  when :label_hash then args.outputs.labels << LABEL
  when :label_open then args.outputs.labels << args.state.new_entity(:thing, LABEL)
  when :label_object then args.outputs.labels << LabelObject.new(LABEL)
  when :label_array then args.outputs.labels << LABEL_ARRAY
  when :label_draw
    args.outputs.labels << Object.new.tap { |o| def o.draw_override(ffi); ffi.draw_label_5(10, 20, "Hi", 2, 1, 1, 2, 3, 200, "fonts/x.ttf", 1, 2, nil, 0.5, 0.25); end }
  when :line_hash then args.outputs.lines << LINE
  when :line_open then args.outputs.lines << args.state.new_entity(:thing, LINE)
  when :line_object then args.outputs.lines << LineObject.new(LINE)
  when :line_array then args.outputs.lines << LINE_ARRAY
  when :line_draw
    args.outputs.lines << Object.new.tap { |o| def o.draw_override(ffi); ffi.draw_line_2(*LINE_ARRAY); end }
  end
end
)RUBY";

class Equivalence : public RuntimeHarness {
protected:
    // The command lines of one kind in the frame's scene text.
    std::string packed(const std::string &shape, const std::string &kind) {
        ruby("$shape = :" + shape);
        frames(1);
        std::string out;
        size_t pos = 0;
        const std::string &scene = last_scene();
        while ((pos = scene.find(kind + " ", pos)) != std::string::npos) {
            if (pos == 0 || scene[pos - 1] == ' ' || scene[pos - 1] == '\n') {
                out += scene.substr(pos, scene.find('\n', pos) - pos) + "\n";
            }
            pos += kind.size();
        }
        return out;
    }
};

TEST_F(Equivalence, EveryShapePacksTheSameCommand) {
    game_.write("app/main.rb", kShapes);
    start_game();
    const struct {
        const char *kind;
        std::vector<std::string> shapes;
        const char *label;  // a part of the command that must be there
    } kinds[] = {
        {"sprite", {"sprite_hash", "sprite_open", "sprite_strict", "sprite_object", "sprite_array", "sprite_draw"}, "path=\"sprites/a.png\""},
        {"label", {"label_hash", "label_open", "label_object", "label_array", "label_draw"}, "text=\"Hi\""},
        {"line", {"line_hash", "line_open", "line_object", "line_array", "line_draw"}, "x2=110"},
    };
    for (const auto &k : kinds) {
        const std::string reference = packed(k.shapes[0], k.kind);
        ASSERT_NE(reference.find(k.label), std::string::npos) << k.kind << ":\n" << last_scene();
        for (const auto &shape : k.shapes) {
            EXPECT_EQ(packed(shape, k.kind), reference) << shape;
        }
    }
}

}  // namespace
}  // namespace mlk_test
