// Hashes used as objects and primitives, the Array extensions, the
// attribute macros for game classes, and their robustness against a game's
// top-level methods (which mruby makes methods of every object).
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Fixture for the Ruby convenience tests. It adds only eval() to the harness; each test boots the
// runtime and passes expect_rows a list of rows, each pairing a Ruby snippet with its expected
// inspected result.
class Conveniences : public RuntimeHarness {
protected:
    // Wraps ruby() in a std::function so expect_rows can evaluate each row. The lambda captures
    // this, so the returned function is valid only while the fixture lives, which is within one
    // test body.
    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }
};

TEST_F(Conveniences, HashReadersFallBackAsPrimitivesExpect) {
    boot();
    // Rows pin the lookup order. A key that is present wins even when it is nil: { x: nil, x1: 5
    // }.x gives nil. A false value does not stop the search: { w: false, rect: { w: 5 } }.w gives
    // 5. Edges are computed when absent, so { x: 1, w: 2 }.right gives 1 + 2 = 3, but an explicit
    // :right of 9 is returned as is. Writers for x1 and y1 store under :x and :y.
    expect_rows(eval(), {
        {"{ x: 10 }.x", "10"},
        {"{ x1: 10 }.x", "10"},
        {"{ rect: { x: 3 } }.x", "3"},
        {"{ point: { y: 4 } }.y", "4"},
        {"{}.x", "nil"},
        {"{ x: nil, x1: 5 }.x", "nil"},
        {"[{ x: 7 }.x1, { x1: 8, x: 7 }.x1, { y: 6 }.y1]", "[7, 8, 6]"},
        {"[{ w: false, rect: { w: 5 } }.w, { h: 2 }.h, {}.w]", "[5, 2, nil]"},
        {"[{ rgb: [1, 2, 3] }.g, { rgba: [1, 2, 3, 4] }.a, { r: nil, rgb: [9] }.r, { rgb: { b: 5 } }.b]",
         "[2, 4, nil, 5]"},
        {"[{ x: 1, w: 2 }.right, { right: 9, x: 1, w: 2 }.right, { y: 1, h: 2 }.top, { x: 4 }.left, { y: 3 }.bottom]",
         "[3, 9, 3, 4, 3]"},
        {"h = { a: 1 }; [{ rect: 1 }.rect, h.rect.equal?(h)]", "[1, true]"},
        {"h = { dx: 1, text: 't', s: 2, id: 3, path: 'p', angle: 4, p: 5 }; [h.dx, h.text, h.s, h.id, h.path, h.angle, h.p]",
         "[1, \"t\", 2, 3, \"p\", 4, 5]"},
        {"h = {}; h.x = 1; h.x1 = 5; h.y1 = 6; h.r = 2; h.path = 'p'; h.hypotenuse = 3; h",
         "{:x=>5, :y=>6, :r=>2, :path=>\"p\", :hypotenuse=>3}"},
        {"[{ text: 1 }, { path: 1 }, { x3: 1 }, { x2: 1 }, {}, { primitive_marker: :border, text: 1 }].map(&:primitive_marker)",
         "[:label, :sprite, :solid, :line, nil, :border]"},
    });
}

TEST_F(Conveniences, AnyOtherKeyGetsAReaderOrWriterOnThatHashOnly) {
    boot();
    // A writer on one Hash defines singleton methods on that Hash only, so a fresh {} still does
    // not respond to :score. A trailing-underscore reader (class_) reads the key without the
    // underscore. Predicate names, calls with two arguments and a bare writer name still raise
    // NoMethodError. A frozen Hash is read without gaining methods.
    expect_rows(eval(), {
        {"$h = {}; $h.score = 5; [$h.score, $h[:score]]", "[5, 5]"},
        {"$h.singleton_methods.sort", "[:score, :score=]"},
        {"{}.respond_to?(:score)", "false"},
        {"{ class: 1 }.class_", "1"},
        {"{ ready: 1 }.ready(:ignored)", "1"},
        {"{}.ready?", "raised: undefined method 'ready?' (NoMethodError)"},
        {"{}.fetch_two(1, 2)", "raised: undefined method 'fetch_two' (NoMethodError)"},
        {"{}.send(:level=)", "raised: undefined method 'level=' (NoMethodError)"},
        // A frozen Hash is read without being given methods.
        {"h = { score: 3 }.freeze; [h.score, h.singleton_methods]", "[3, []]"},
        {"{ score: 3 }.freeze.score = 4", "raised: can't modify frozen Hash (FrozenError)"},
        {"{ r: 1 } + 1", "raised: Undefined method `+' for {:r=>1}:Hash (NoMethodError)"},
        {"{ r: 1 } / 2", "raised: Undefined method `/' for {:r=>1}:Hash (NoMethodError)"},
    });
}

TEST_F(Conveniences, HashesConvertCopyAndMerge) {
    boot();
    // Bang forms (solid!, label!) mark and return the receiver; to_ forms return a marked copy and
    // leave the original untouched. copy is deep: changing a nested Hash or Array in the copy
    // leaves h unchanged. into keeps the receiver's values over the argument's, << merges into the
    // left operand, and >> merges into the right operand and returns it.
    expect_rows(eval(), {
        {"h = { x: 1, y: 2 }; [h.solid!.equal?(h), h.primitive_marker]", "[true, :solid]"},
        {"h = { x: 1 }; c = h.to_solid(r: 2); [h, c, c.primitive_marker]",
         "[{:x=>1}, {:x=>1, :primitive_marker=>:solid, :r=>2}, :solid]"},
        {"[:to_sprite, :to_label, :to_line, :to_border].map { |m| {}.send(m)[:primitive_marker] }",
         "[:sprite, :label, :line, :border]"},
        {"h = {}; [h.label!(text: 'a').equal?(h), h]", "[true, {:primitive_marker=>:label, :text=>\"a\"}]"},
        {"[{ x: 1, y: 2, w: 3 }.shift_rect(10, 20), {}.shift_rect(1, 2)]", "[{:x=>11, :y=>22, :w=>3}, {:x=>1, :y=>2}]"},
        {"[{ x: 1, y: 1 }.rect_shift_right(5), { x: 1, y: 1 }.rect_shift_up(5)]", "[{:x=>6, :y=>1}, {:x=>1, :y=>6}]"},
        {"{ x: 10, y: 10, w: 4, h: 2 }.anchor_rect(0.5, 1)", "{:x=>8.0, :y=>8, :w=>4, :h=>2}"},
        // Entities merge through their attribute Hash.
        {"{ a: 1 }.merge($args.state.new_entity(:e, { b: 2 }))[:b]", "2"},
        {"h = { a: 1 }; h.merge!($args.state.new_entity(:e, { b: 2 })); h[:b]", "2"},
        {"{ a: 1 }.merge({ a: 2 }) { |key, old, new| old + new }", "{:a=>3}"},
        {"h = { a: { b: [1, { c: 2 }] } }; c = h.copy; c[:a][:b][1][:c] = 9; c[:a][:b] << 3; [h, c[:a].equal?(h[:a])]",
         "[{:a=>{:b=>[1, {:c=>2}]}}, false]"},
        {"{ a: 1 }.into({ a: 2, b: 3 })", "{:a=>1, :b=>3}"},
        {"h = { a: 1 }; [(h << { b: 2 }).equal?(h), h]", "[true, {:a=>1, :b=>2}]"},
        {"o = { b: 2 }; [({ a: 1 } >> o).equal?(o), o]", "[true, {:b=>2, :a=>1}]"},
        {"[{ a: 1 }.associate(b: 2) { |h| h.merge(c: 3) }, { a: 1 }.associate]",
         "[{:a=>1, :b=>2, :c=>3}, {:a=>1}]"},
        {"h = {}; [h.as_hash, h.to_hash, h.serialize].all? { |x| x.equal?(h) }", "true"},
        {"e = { x: 1 }.new_entity(:thing); [e.class, e.x, e.entity_type]", "[VEX::OpenEntity, 1, :thing]"},
    });
}

TEST_F(Conveniences, PrettyFormatPutsOneEntryPerLine) {
    boot();
    // Nested Hashes are indented under their key. In the second row, ':a => ' is 6 characters
    // after the 2-space indent, so the inner opening brace sits at column 8, the inner entries at
    // 10 and the closing brace back at 8. Hash.pretty_format with '.' shows the same widths in
    // dots. An empty Hash prints its braces around a blank line.
    expect_rows(eval(), {
        {"{ a: 1, 'b' => 'x', 3 => :s, c: nil }.pretty_format",
         inspected("{\n  :a => 1,\n  \"b\" => \"x\",\n  3 => :s,\n  :c => nil\n}")},
        {"{ a: { d: nil, e: :f }, g: [1, 2] }.pretty_format",
         inspected("{\n  :a => {\n          :d => nil,\n          :e => :f\n        },\n  :g => [1, 2]\n}")},
        {"Hash.pretty_format({ a: { b: 1 } }, '.')", inspected("{\n..:a => {\n..........:b => 1\n........}\n}")},
        {"{}.pretty_format", inspected("{\n\n}")},
    });
}

TEST_F(Conveniences, ArrayExtensions) {
    boot();
    // map and reject iterate only over the elements present when the loop began, so appending
    // inside the block does not lengthen the pass: [1, 2, 3] still maps to [2, 4, 6]. Called
    // without a block, both return an Enumerator. any_intersect_rect? passes a tolerance of 0.1
    // unless one is given. Adding a non-Array with + raises the long explanatory message, and its
    // backtrace starts in the caller's method.
    expect_rows(eval(), {
        {"[1, nil, false, 2].reject_nil", "[1, false, 2]"},
        {"[[1, nil, false, 2].reject_falsey, [nil, false, 3].reject_false]", "[[1, 2], [3]]"},
        {"[Array.reject_nil([nil, 1]), Array.reject_falsey([false, 1])]", "[[1], [1]]"},
        // One pass over the elements there were when the loop started.
        {"a = [1, 2, 3]; a.map { |x| a << x; x * 2 }", "[2, 4, 6]"},
        {"a = [1, 2, 3]; a.reject { |x| a << x; x == 2 }", "[1, 3]"},
        {"[[1, 2].map.class, [1, 2].map.with_index { |x, i| x * i }, [1, 2].reject.class]",
         "[Enumerator, [0, 2], Enumerator]"},
        {"[[5, 6].map_with_index { |x, i| [x, i] }, [5, 6].map_with_index.to_a]", "[[[5, 0], [6, 1]], [[5, 0], [6, 1]]]"},
        {"[[1, 2], [3, 4]].map_2d { |r, c, v| v * 10 }", "[10, 20, 30, 40]"},
        {"[[1], [2, 3]].map_2d { |r, c, v| [r, c] }", "[[0, 0], [1, 0], [1, 1]]"},
        {"[[1, 2].product([3, 4]), [1, 2].product]", "[[[1, 3], [1, 4], [2, 3], [2, 4]], [[1, 1], [1, 2], [2, 1], [2, 2]]]"},
        {"[[1, 2].product([3]) { |x, y| [x, y] }, [1, 2].product([3]) { |pair| pair.length }]", "[[1, 3, 2, 3], [2, 2]]"},
        {"[[1, 2, 3, 4, 5].to_a_pairs, [[:a, 1], [:b, 2]].pairs_to_hash]", "[[[1, 2], [3, 4], [5]], {:a=>1, :b=>2}]"},
        {"[[1, 2].include_any?([3, 2]), [1, 2].include_any?(3, 4)]", "[true, false]"},
        {"o = Object.new; def o.intersect_rect?(other, tolerance); $tolerance = tolerance; other == :hit; end; "
         "[[o].any_intersect_rect?(:hit), $tolerance, [o].any_intersect_rect?(:miss, 0.5), $tolerance]",
         "[true, 0.1, false, 0.5]"},
        {"[[1, 2, 3].rest, [].rest, [1, 2, 3].second, [1, 2, 3].third, [].sample]", "[[2, 3], [], 2, 3, nil]"},
        {"a = [{ x: 1 }, [2], 3]; c = a.copy; c[0][:x] = 9; c[1] << 4; [a, c.equal?(a)]",
         "[[{:x=>1}, [2], 3], false]"},
        {"[[1] + [2], [1] + (2..3)]", "[[1, 2], [1, 2, 3]]"},
        {"begin; [1, 2] + 3; rescue => e; e.message; end",
         inspected("* ERROR:\nInteger doesn't look like an Array.\n\n3\n\nAttempted to invoke :+ against something "
                   "that doesn't look like an Array (it's a(n) Integer). Did you mean to use << instead of :+? The "
                   ":<< function adds a single item, while the :+ function adds multiple items and expects an "
                   "Array.\n\n")},
        // Raised from the line that used +, not from inside the library.
        {"def add_three(a); a + 3; end; begin; add_three([1]); rescue => e; e.backtrace.first.include?('add_three'); end",
         "true"},
    });
}

// Replays depend on it: the same seed picks the same elements.
TEST_F(Conveniences, SampleDrawsFromTheSeededGenerator) {
    boot();
    // Seeding twice with 7 must give the same 20 picks. Requiring more than 10 distinct picks
    // rules out a sampler that keeps returning one element.
    EXPECT_EQ(ruby("a = (1..1000).to_a; srand 7; x = 20.times.map { a.sample }; srand 7; "
                   "y = 20.times.map { a.sample }; [x == y, x.uniq.length > 10]"),
              "[true, true]");
    // After srand 3, sampling the array 0..99 must equal rand(100). Element and index coincide
    // there, so this shows that sample picks its index with the same generator draw as
    // rand(length).
    EXPECT_EQ(ruby("srand 3; r = rand(100); srand 3; (0..99).to_a.sample == r"), "true");
}

TEST_F(Conveniences, AttributeMacrosMakeGameClassesDrawable) {
    boot();
    // attr_sprite is expected to include AttrRect and VEX::Geometry and to give both a reader and
    // a writer for every listed sprite attribute. The third row checks the full list: the reject
    // must come back empty. In R2, the edges read @x and @w directly, giving 5 and 5 + 1 = 6, and
    // ignore the readers that return 99. Calling attr_sprite twice on an instance adds AttrSprite
    // to its class only once.
    expect_rows(eval(), {
        {"class S1; attr_sprite; end; s = S1.new; s.x, s.y, s.w, s.h = 1, 2, 3, 4; "
         "[s.primitive_marker, s.sprite.equal?(s), s.right, s.top, S1.include?(AttrRect), S1.include?(VEX::Geometry)]",
         "[:sprite, true, 4, 6, true, true]"},
        {"s = S1.new; s.x1 = 5; s.y1 = 6; [s.x, s.y, s.x1, s.y1, s.left, s.bottom]", "[5, 6, 5, 6, 5, 6]"},
        {"%i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically angle_anchor_x "
         "angle_anchor_y id angle_x angle_y z source_x source_y source_w source_h blendmode_enum source_x2 source_y2 "
         "source_x3 source_y3 x2 y2 x3 y3 anchor_x anchor_y].reject { |n| S1.method_defined?(n) && "
         "S1.method_defined?(\"#{n}=\") }",
         "[]"},
        // attr_rect reads the instance variable first, then the reader.
        {"class R1; attr_rect; def x; 1; end; def y; 2; end; def w; 3; end; def h; 4; end; end; r = R1.new; "
         "[r.left, r.x1, r.bottom, r.y1, r.right, r.top]",
         "[1, 1, 2, 2, 4, 6]"},
        {"class R2; attr_rect; def initialize; @x = 5; @w = 1; end; def x; 99; end; def w; 99; end; end; "
         "[R2.new.left, R2.new.right]",
         "[5, 6]"},
        {"class L1; attr_label; end; l = L1.new; l.text = 'a'; l.size_px = 3; [l.primitive_marker, l.text, l.size_px]",
         "[:label, \"a\", 3]"},
        {"class N1; attr_line; end; n = N1.new; n.x1 = 1; n.y1 = 2; n.x2 = 3; "
         "[n.primitive_marker, n.line.equal?(n), n.x, n.y, n.x1, n.y1, n.x2]",
         "[:line, true, 1, 2, 1, 2, 3]"},
        // The instance form equips the object's class, once.
        {"class Plain; end; o = Plain.new; o.attr_sprite; o.attr_sprite; [Plain.include?(AttrSprite), "
         "Plain.ancestors.count(AttrSprite), Plain.new.primitive_marker]",
         "[true, 1, :sprite]"},
        {"class A1; attr_accessor :a, :b; attr :c; attr_accessor :a; end; [A1.attributes, A1.new.respond_to?(:c=)]",
         "[[:a, :b, :c], true]"},
        {"begin; vex_args; rescue => e; e.message.start_with?(\"* ERROR: vex_args has been deprecated for the better "
         "named class macro: attr_vex.\\n** BACKTRACE:\\n\"); end",
         "true"},
    });
}

TEST_F(Conveniences, AttrVexFetchesFromArgsOnceAndForgetsWhenArgsChange) {
    boot();
    // All the accessors of an attr_vex object must return the very objects held by $args and $vex
    // (equal?, not just equal), which the first row checks. The last row replaces args with a
    // Struct whose state is :other_state; state must then answer from the new args rather than
    // from the value read earlier.
    expect_rows(eval(), {
        {"class Game1; attr_vex; end; $g = Game1.new; $g.args = $args; [$g.state.equal?($args.state), "
         "$g.grid.equal?($args.grid), $g.keyboard.equal?($args.inputs.keyboard), $g.vex.equal?($vex), "
         "$g.layout.equal?($args.layout), $g.outputs.equal?($args.outputs), $g.args.equal?($args)]",
         "[true, true, true, true, true, true, true]"},
        {"$g.new_entity(:thing, { x: 1 }).x", "1"},
        {"$g.new_entity_strict(:strict_thing, { x: 2 }).x", "2"},
        {"$g.args = Struct.new(:state).new(:other_state); $g.state", ":other_state"},
    });
}

// A game's top-level methods are methods of every object; the dynamic
// readers of Hashes must still answer for their keys.
TEST_F(Conveniences, TopLevelMethodsDoNotShadowHashKeys) {
    // The top-level score, score= and state are written into app/main.rb before the game starts,
    // so they exist while the game loads. They define top-level methods, which mruby makes methods
    // of every object, Hashes included.
    game_.write("app/main.rb", std::string(kRecordingGame) +
                                   "def score; :top_level_reader; end\n"
                                   "def score= value; $top_level_writer = value; end\n"
                                   "def state; :top_level_state; end\n");
    start_game();
    // This method is defined only after the game has started, so the { level: 2 } row also covers
    // top-level methods that appear later.
    ruby("def level; :defined_later; end");
    // Top-level score still answers at the top level, but hashes read their own keys. The writer
    // row expects $top_level_writer to stay nil: h.score = 4 stores into the Hash without calling
    // the top-level score=. attr_vex's state must also bypass the top-level state.
    expect_rows(eval(), {
        {"score", ":top_level_reader"},
        {"h = { score: 3 }; [h.score, { level: 2 }.level]", "[3, 2]"},
        {"h = {}; h.score = 4; [h[:score], $top_level_writer]", "[4, nil]"},
        {"class Game2; attr_vex; end; Game2.new.state.equal?($args.state)", "true"},
        {"{ p: 1 }.p", "1"},
    });
}

}  // namespace
}  // namespace mlk_test
