// One primitive in every shape a game may give it packs the same command, in
// its typed collection and in a mixed one: a Hash, an open entity, a strict
// entity, an object that has only the readers it needs, a marked Array, the
// Draw method called by its draw_override, and the runtime's draw method.
#include <string>
#include <vector>

#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// This is the game under test. Each tick appends the tick count to $ticks; then, if $shape holds
// [kind, shape, attributes], it pushes one primitive built from those attributes in that shape,
// into the kind's typed collection or, for the mixed shapes, into primitives. array_of drops
// trailing nils but keeps at least three elements. drawn_by_override passes nils through, except
// that a missing path becomes "pixel", flips become booleans, text becomes a String, and a line
// without y2 ends at (x + w, y + h).
const char *kShapes = R"RUBY(
# An object with readers for exactly the attributes it was made with.
def object_of(kind, attributes)
  klass = Class.new do
    attributes.each_key { |name| attr_reader name }
    define_method(:primitive_marker) { kind }
    define_method(:initialize) { |h| h.each { |k, v| instance_variable_set("@#{k}", v) } }
  end
  klass.new(attributes)
end

# A marked Array holding the attributes at their positions (nil where absent).
POSITIONS = {
  solid: %i[x y w h r g b a blendmode_enum anchor_x anchor_y],
  border: %i[x y w h r g b a blendmode_enum anchor_x anchor_y],
  sprite: %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically
             angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum anchor_x anchor_y],
  label: %i[x y text size_enum alignment_enum r g b a font vertical_alignment_enum blendmode_enum anchor_x anchor_y],
  line: %i[x y x2 y2 r g b a blendmode_enum],
}
def array_of(kind, attributes)
  array = POSITIONS[kind].map { |name| attributes[name] }
  array.pop while array.length > 3 && array.last.nil?
  array.send(kind)
end

# An object drawing itself through the Draw method of its kind, with the
# arguments in that method's order.
def drawn_by_override(kind, h)
  o = Object.new
  o.define_singleton_method(:draw_override) do |ffi|
    case kind
    when :solid, :border
      ffi.send("draw_#{kind}_3", h[:x], h[:y], h[:w], h[:h], h[:r], h[:g], h[:b], h[:a], h[:blendmode_enum],
               h[:anchor_x], h[:anchor_y])
    when :sprite
      ffi.draw_sprite_5(h[:x], h[:y], h[:w], h[:h], h[:path] || "pixel", h[:angle], h[:a], h[:r], h[:g], h[:b],
                        h[:tile_x], h[:tile_y], h[:tile_w], h[:tile_h], !!h[:flip_horizontally],
                        !!h[:flip_vertically], h[:angle_anchor_x], h[:angle_anchor_y], h[:source_x], h[:source_y],
                        h[:source_w], h[:source_h], h[:blendmode_enum], h[:anchor_x], h[:anchor_y])
    when :label
      ffi.draw_label_5(h[:x], h[:y], h[:text].to_s, h[:size_enum], h[:alignment_enum], h[:r], h[:g], h[:b], h[:a],
                       h[:font], h[:vertical_alignment_enum], h[:blendmode_enum], h[:size_px], h[:anchor_x],
                       h[:anchor_y])
    when :line
      x2 = h[:y2].nil? ? (h[:x] || 0) + (h[:w] || 0) : h[:x2]
      y2 = h[:y2].nil? ? (h[:y] || 0) + (h[:h] || 0) : h[:y2]
      ffi.draw_line_2(h[:x], h[:y], x2, y2, h[:r], h[:g], h[:b], h[:a], h[:blendmode_enum])
    end
  end
  o
end

COLLECTIONS = { solid: :solids, border: :borders, sprite: :sprites, label: :labels, line: :lines }

def tick args
  ($ticks ||= []) << args.state.tick_count
  return unless $shape
  kind, shape, attributes = $shape
  h = attributes
  typed = args.outputs.send(COLLECTIONS[kind])
  case shape
  when :hash then typed << h
  when :open then typed << args.state.new_entity(:thing, h)
  when :strict then typed << args.state.new_entity_strict(:thing, h)
  when :object then typed << object_of(kind, h)
  when :array then typed << array_of(kind, h)
  when :draw then typed << drawn_by_override(kind, h)
  when :mixed_hash then args.outputs.primitives << h.merge(primitive_marker: kind)
  when :mixed_object then args.outputs.primitives << object_of(kind, h)
  when :mixed_array then args.outputs.primitives << array_of(kind, h)
  when :ruby
    # The runtime's own draw method, called where the engine calls it: while the pass is packed.
    o = Object.new
    o.define_singleton_method(:draw_override) { |_ffi| $vex.send("draw_#{kind}", h) }
    typed << o
  end
end
)RUBY";

// Describes one primitive to check: its attributes are packed once as a Hash for the reference,
// then once for each shape in kAllShapes.
struct EquivalenceCase {
    // The INSTANTIATE_TEST_SUITE_P lambda makes this the test's name suffix, so it must be unique
    // and use only letters, digits or underscores.
    const char *name;
    // This is spliced into Ruby as a symbol and searched for as "kind " in the scene, so it must
    // be a key of both POSITIONS and COLLECTIONS.
    const char *kind;
    // It is spliced in verbatim after the shape symbol, so it must be a Ruby expression that
    // parses.
    const char *attributes;   // a Ruby Hash literal
    bool drawn;               // whether anything is drawn (an invisible primitive packs nothing)
    // Matched by exact name against kAllShapes. LineBySize skips the array shapes because the line
    // entry of POSITIONS has no w or h.
    std::vector<std::string> skip;  // shapes that cannot carry these attributes
};

// Each name matches a when branch of tick. "hash" is also the reference shape, so it ends up
// compared with itself.
const char *const kAllShapes[] = {"hash", "open", "strict", "object", "array", "draw",
                                  "mixed_hash", "mixed_object", "mixed_array", "ruby"};

// LineBySize must pack a line ending at (10 + 100, 20 - 5) = (110, 15) in every shape that can
// carry w and h. The invisible cases expect every shape to pack nothing.
const EquivalenceCase kCases[] = {
    {"SolidFull", "solid", "{x: 10, y: 20, w: 30, h: 40, r: 1, g: 2, b: 3, a: 200, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 0.25}", true, {}},
    {"SolidSizeOnly", "solid", "{x: 10, y: 20, w: 30, h: 40}", true, {}},
    {"SolidInvisible", "solid", "{x: 10, y: 20, w: 30, h: 40, r: 255, a: 0}", false, {}},
    {"BorderFull", "border", "{x: 1.5, y: -2, w: 30, h: 40, r: 1, g: 2, b: 3, a: 200, blendmode_enum: 0, anchor_x: 1, anchor_y: 1}", true, {}},
    {"BorderSizeOnly", "border", "{x: 10, y: 20, w: 30, h: 40}", true, {}},
    {"SpriteFull", "sprite",
     "{x: 10, y: 20, w: 30, h: 40, path: 'sprites/a.png', angle: 15, a: 200, r: 1, g: 2, b: 3, tile_x: 0, tile_y: 0, "
     "tile_w: -1, tile_h: -1, flip_horizontally: true, flip_vertically: false, angle_anchor_x: 0.25, "
     "angle_anchor_y: 0.75, source_x: 1, source_y: 2, source_w: 3, source_h: 4, blendmode_enum: 2, anchor_x: 0.5, "
     "anchor_y: 0.5}",
     true, {}},
    {"SpriteFew", "sprite", "{x: 10, y: 20, w: 30, h: 40, path: 'sprites/a.png'}", true, {}},
    {"SpriteWithoutPath", "sprite", "{x: 10, y: 20, w: 30, h: 40}", true, {}},
    {"SpriteInvisible", "sprite", "{x: 10, y: 20, w: 30, h: 40, path: 'a.png', a: 0.5}", false, {}},
    {"LabelFull", "label",
     "{x: 10, y: 20, text: 'Hi', font: 'fonts/x.ttf', size_enum: 2, alignment_enum: 1, r: 1, g: 2, b: 3, a: 200, "
     "vertical_alignment_enum: 1, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 0.25}",
     true, {}},
    {"LabelFew", "label", "{x: 10, y: 20, text: 'Hi'}", true, {}},
    {"LabelNumberText", "label", "{x: 10, y: 20, text: 42}", true, {}},
    {"LineFull", "line", "{x: 10, y: 20, x2: 110, y2: 120, r: 1, g: 2, b: 3, a: 200, blendmode_enum: 2}", true, {}},
    // A line given by its size ends at (x + w, y + h); a marked Array has no size.
    {"LineBySize", "line", "{x: 10, y: 20, w: 100, h: -5, r: 1}", true, {"array", "mixed_array"}},
    {"LineBySizeZero", "line", "{x: 10, y: 20, w: 0, h: 0}", true, {"array", "mixed_array"}},
    // With blending off an alpha-0 line would draw opaque: it packs nothing anywhere.
    {"LineInvisible", "line", "{x: 1, y: 1, x2: 5, y2: 5, a: 0, blendmode_enum: 0}", false, {}},
};

// Each test writes kShapes as app/main.rb, starts the game and calls packed once per shape. Each
// call runs a frame, so the shapes are packed in successive frames of one running game.
class Equivalence : public RuntimeHarness, public ::testing::WithParamInterface<EquivalenceCase> {
protected:
    // The commands of one kind in the frame's main pass.
    std::string packed(const std::string &kind, const std::string &shape, const std::string &attributes) {
        // tick reads this global on the next frame. Each call overwrites it, so a frame packs only
        // the shape asked for.
        ruby("$shape = [:" + kind + ", :" + shape + ", " + attributes + "]");
        frames(1);
        std::string out;
        size_t pos = 0;
        const std::string &scene = last_scene();
        // The loop scans every occurrence, since one scene may hold several commands of this kind.
        while ((pos = scene.find(kind + " ", pos)) != std::string::npos) {
            // If the last line has no newline, find returns npos, and substr then takes the rest
            // of the scene.
            const std::string line = scene.substr(pos, scene.find('\n', pos) - pos);
            // The notification bar's logo is the runtime's drawing, not the game's.
            if ((pos == 0 || scene[pos - 1] == ' ' || scene[pos - 1] == '\n') &&
                line.find("path=\"console-logo.png\"") == std::string::npos) {
                out += line + "\n";
            }
            // Stepping past the match keeps the search from finding the same position again, so
            // the loop always ends.
            pos += kind.size();
        }
        return out;
    }
};

// The reference must be non-empty whenever the case is drawn; otherwise every other shape would
// pass just by packing nothing too.
TEST_P(Equivalence, EveryShapeAndRoutePacksTheSameCommand) {
    const EquivalenceCase &c = GetParam();
    game_.write("app/main.rb", kShapes);
    start_game();
    // This drops the start-up messages, so the check at the end sees only what these frames
    // logged.
    take_log();
    const std::string reference = packed(c.kind, "hash", c.attributes);
    if (c.drawn) {
        ASSERT_FALSE(reference.empty()) << last_scene();
    } else {
        EXPECT_EQ(reference, "") << "an invisible primitive packs nothing";
    }
    for (const char *shape : kAllShapes) {
        if (std::find(c.skip.begin(), c.skip.end(), shape) != c.skip.end()) {
            continue;
        }
        // On failure the whole scene is printed, not only the lines of this kind.
        EXPECT_EQ(packed(c.kind, shape, c.attributes), reference) << shape << "\n" << last_scene();
    }
    // An exception in tick pauses the game, so an unpaused runtime shows that no shape raised
    // while it was packed.
    EXPECT_EQ(ruby("$vex.paused?"), "false");
    for (const std::string &m : take_log()) {
        EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Lark, Equivalence, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mlk_test
