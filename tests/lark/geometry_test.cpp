// The geometry library as games call it: the native overlap tests, searches
// and collision finder (with every shape of rectangle the packers read), the
// Ruby-side functions and quad tree, and the vector and matrix functions.
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

class Geometry : public RuntimeHarness {
protected:
    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }
};

// Checks intersect_rect? and its optional third argument, the tolerance. Worked from the rows:
// boxes at x 0 and x 10, each 10 wide, share only the edge x = 10, so they are apart by default
// but count as together with tolerance 0. Passing nil or :none acts like the default, not like
// zero. For anchors, x 15 with anchor_x 0.5 and width 10 starts at 15 - 5 = 10 and overlaps the
// probe's 0..12 by 2. With anchor_y 1, y 15 with height 10 spans 5..15 against 0..8. A String
// anchor such as 'half' leaves the box unshifted, so that row is false.
TEST_F(Geometry, IntersectRectToleranceAndAnchors) {
    boot();
    // The rows run in order in one interpreter. The first row defines G, which every later row
    // reads, so it must stay first. The mouse rows set x and y to 5, a point inside 0..10 but left
    // of a box that starts at 6.
    expect_rows(eval(), {
        {"G = VEX::Geometry; nil", "nil"},
        // Touching: apart with the default tolerance, together with none.
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 })", "false"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 }, 0)", "true"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 }, nil)", "false"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 }, :none)", "false"},
        // Overlap of 1 on both axes; of 0.1 (under twice the tolerance) on one.
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 9, y: 9, w: 10, h: 10 })", "true"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 9.9, y: 5, w: 10, h: 10 })", "false"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 9.9, y: 5, w: 10, h: 10 }, 0.01)", "true"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 3, y: 3, w: 2, h: 2 })", "true"},
        {"G.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: -30, y: 0, w: 10, h: 10 })", "false"},
        // anchor_x 0.5 moves a rectangle left by half its width.
        {"G.intersect_rect?({ x: 15, y: 0, w: 10, h: 10, anchor_x: 0.5 }, { x: 0, y: 0, w: 12, h: 10 })", "true"},
        {"G.intersect_rect?({ x: 15, y: 0, w: 10, h: 10 }, { x: 0, y: 0, w: 12, h: 10 })", "false"},
        {"G.intersect_rect?({ x: 0, y: 15, w: 10, h: 10, anchor_y: 1 }, { x: 0, y: 0, w: 10, h: 8 })", "true"},
        {"G.intersect_rect?({ x: 15, y: 0, w: 10, h: 10, anchor_x: 'half' }, { x: 0, y: 0, w: 12, h: 10 })", "false"},
        // Instance forms: the receiver is the first rectangle.
        {"{ x: 0, y: 0, w: 10, h: 10 }.intersect_rect?({ x: 5, y: 5, w: 10, h: 10 })", "true"},
        {"{ x: 0, y: 0, w: 10, h: 10 }.intersect_rect?({ x: 10, y: 0, w: 10, h: 10 }, 0)", "true"},
        {"class Thing; include VEX::Geometry; end; "
         "Thing.new.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })", "true"},
        // The mouse, its points and marked Arrays are rectangles and points too.
        {"m = $vex.args.inputs.mouse; m.x = 5; m.y = 5; [m.inside_rect?({ x: 0, y: 0, w: 10, h: 10 }), "
         "m.inside_rect?({ x: 6, y: 0, w: 10, h: 10 })]", "[true, false]"},
        {"(VEX::MousePoint.new(0, 0).angle_to({ x: 0, y: 10 }) - 90).abs < 1e-9", "true"},
        {"[[0, 0, 10, 10].solid.intersect_rect?({ x: 5, y: 5, w: 10, h: 10 }), "
         "[0, 0, 10, 10].border.inside_rect?({ x: 0, y: 0, w: 20, h: 20 })]", "[true, true]"},
        {"args = $vex.args; args.geometry.intersect_rect?({ x: 0, y: 0, w: 4, h: 4 }, { x: 2, y: 2, w: 4, h: 4 })", "true"},
    });
}

// Any Hash that lacks one of x, y, w or h, or holds a non-Numeric value there, gets the same
// ArgumentError. This holds even with tolerance 0. An object with no x reader fails earlier, with
// NoMethodError. find_intersect_rect reports a bad element of its array under the intersect_rect
// name, with that element printed as rect_two.
TEST_F(Geometry, IntersectRectRejectsRectanglesThatAreNotNumbers) {
    boot();
    // Builds the expected ArgumentError text from the two rectangles as Hash#inspect prints them,
    // so each row names only its inputs. The text follows the evaluator's form for a raised
    // exception: raised:, then the message, then the class in parentheses.
    const auto invalid = [](const std::string &one, const std::string &two) {
        return "raised: * ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n** rect_one:\n" +
               one + "\n** rect_two:\n" + two +
               "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and "
               "~:h~ all of which must return ~Numeric~ values. (ArgumentError)";
    };
    expect_rows(eval(), {
        {"VEX::Geometry.intersect_rect?({ x: 0, y: 0, h: 10 }, { x: 0, y: 0, w: 10, h: 10 })",
         invalid("{:x=>0, :y=>0, :h=>10}", "{:x=>0, :y=>0, :w=>10, :h=>10}")},
        {"VEX::Geometry.intersect_rect?({ x: 0, y: 0, w: 1, h: 1 }, { x: '0', y: 0, w: 10, h: 10 })",
         invalid("{:x=>0, :y=>0, :w=>1, :h=>1}", "{:x=>\"0\", :y=>0, :w=>10, :h=>10}")},
        {"VEX::Geometry.intersect_rect?({ x: 0, y: 0, w: 1, h: true }, { x: 0, y: 0, w: 1, h: 1 })",
         invalid("{:x=>0, :y=>0, :w=>1, :h=>true}", "{:x=>0, :y=>0, :w=>1, :h=>1}")},
        {"VEX::Geometry.intersect_rect?({ x: nil, y: 0, w: 1, h: 1 }, { x: 0, y: 0, w: 1, h: 1 }, 0)",
         invalid("{:x=>nil, :y=>0, :w=>1, :h=>1}", "{:x=>0, :y=>0, :w=>1, :h=>1}")},
        {"VEX::Geometry.intersect_rect?(Object.new, { x: 0, y: 0, w: 1, h: 1 })",
         "raised: undefined method 'x' (NoMethodError)"},
        {"VEX::Geometry.find_intersect_rect({ x: 0, y: 0, w: 1, h: 1 }, [{ x: 0, y: 0, w: 1 }])",
         invalid("{:x=>0, :y=>0, :w=>1, :h=>1}", "{:x=>0, :y=>0, :w=>1}")},
    });
}

// Every shape of rectangle must give up its anchors, wherever the shape keeps them. The plain Hash
// row is the reference: with anchor_x the box spans 10..20 and overlaps the probe's 0..12 by 2,
// and without it the box starts at 15 and misses. A bare four-element Array has no anchors, so it
// misses. An object with x, y, w and h readers misses too, until a subclass also answers anchor_x.
// find_collisions reads anchors the same way: it maps both the anchored object and the probe to
// each other, which gives size 2, and finds nothing for the plain object.
TEST_F(Geometry, EveryShapeOfRectangleIsReadWhereItIsDrawn) {
    boot();
    // Each shape holds the rectangle (15, 0, 10, 10) with anchor_x 0.5, so
    // it reaches x 10 and overlaps the probe only through its anchor.
    expect_rows(eval(), {
        {"$probe = { x: 0, y: 0, w: 12, h: 10 }; nil", "nil"},
        {"VEX::Geometry.intersect_rect?({ x: 15, y: 0, w: 10, h: 10, anchor_x: 0.5 }, $probe)", "true"},
        {"e = VEX::Entity.new_entity(:box, x: 15, y: 0, w: 10, h: 10, anchor_x: 0.5); "
         "[e.class, VEX::Geometry.intersect_rect?(e, $probe), e.intersect_rect?($probe)]",
         "[VEX::OpenEntity, true, true]"},
        {"e = VEX::Entity.new_entity_strict(:sbox, x: 15, y: 0, w: 10, h: 10, anchor_x: 0.5); "
         "[e.class.ancestors.include?(VEX::StrictEntity), VEX::Geometry.intersect_rect?(e, $probe)]",
         "[true, true]"},
        {"a = [15, 0, 10, 10, 'p', 0, 255, 0, 0, 0, 0, 0, 0, 0, false, false, 0.5, 0.5, 0, 0, 0, 0, 1, 0.5, 0].sprite; "
         "VEX::Geometry.intersect_rect?(a, $probe)", "true"},
        {"a = [15, 0, 10, 10, 0, 0, 0, 255, 1, 0.5, 0].solid; VEX::Geometry.intersect_rect?(a, $probe)", "true"},
        // An unmarked Array is read as a solid: its anchors are at 9 and 10.
        {"VEX::Geometry.intersect_rect?([15, 0, 10, 10, 0, 0, 0, 255, 1, 0.5, 0], $probe)", "true"},
        {"VEX::Geometry.intersect_rect?([15, 0, 10, 10], $probe)", "false"},
        {"class Box; attr_sprite; def initialize; @x = 15; @y = 0; @w = 10; @h = 10; @anchor_x = 0.5; end; end; "
         "[VEX::Geometry.intersect_rect?(Box.new, $probe), Box.new.intersect_rect?($probe)]", "[true, true]"},
        // Readers alone: anchor_x only when the object answers it.
        {"class Plain; def x; 15; end; def y; 0; end; def w; 10; end; def h; 10; end; end; "
         "VEX::Geometry.intersect_rect?(Plain.new, $probe)", "false"},
        {"class Anchored < Plain; def anchor_x; 0.5; end; end; VEX::Geometry.intersect_rect?(Anchored.new, $probe)",
         "true"},
        {"VEX::Geometry.find_collisions([Anchored.new, $probe]).size", "2"},
        {"VEX::Geometry.find_collisions([Plain.new, $probe]).size", "0"},
    });
}

// find_intersect_rect returns the first element, in array order, that intersects the probe. The
// 1x1 probe at (8, 8) meets both $a and $b, and in [$c, $b, $a] the first of them is $b.
// find_all_intersect_rect keeps every match in order, duplicates included. A nil rectangle or nil
// array gives nil. A non-Array of any other type raises TypeError. The quad-tree search wants Hash
// nodes and an Array under rects.
TEST_F(Geometry, SearchesOfAnArray) {
    boot();
    // $a, $b and $c are globals so that rows evaluated later can reach them. $a and $b overlap on
    // 5..10 on both axes, while $c at 50 meets neither.
    expect_rows(eval(), {
        {"$a = { x: 0, y: 0, w: 10, h: 10, id: :a }; $b = { x: 5, y: 5, w: 10, h: 10, id: :b }; "
         "$c = { x: 50, y: 50, w: 10, h: 10, id: :c }; nil", "nil"},
        {"VEX::Geometry.find_intersect_rect({ x: 8, y: 8, w: 1, h: 1 }, [$c, $b, $a])[:id]", ":b"},
        {"VEX::Geometry.find_intersect_rect({ x: 80, y: 80, w: 1, h: 1 }, [$c, $b, $a])", "nil"},
        {"VEX::Geometry.find_intersect_rect(nil, [$a])", "nil"},
        {"VEX::Geometry.find_intersect_rect($a, nil)", "nil"},
        {"VEX::Geometry.find_all_intersect_rect({ x: 8, y: 8, w: 1, h: 1 }, [$c, $b, $a, $b]).map { |r| r[:id] }",
         "[:b, :a, :b]"},
        {"VEX::Geometry.find_all_intersect_rect({ x: 80, y: 80, w: 1, h: 1 }, [$c, $b])", "[]"},
        {"VEX::Geometry.find_all_intersect_rect($a, nil)", "nil"},
        {"VEX::Geometry.find_all_intersect_rect({ x: 10, y: 0, w: 5, h: 5 }, [$a], 0).size", "1"},
        {"$a.find_all_intersect_rect($a, [$a, $c]).size", "1"},
        // Not an Array: a TypeError, never a crash.
        {"VEX::Geometry.find_intersect_rect($a, { x: 1 })", "raised: wrong argument type Hash (expected Array) (TypeError)"},
        {"VEX::Geometry.find_all_intersect_rect($a, 5)", "raised: wrong argument type Fixnum (expected Array) (TypeError)"},
        {"VEX::Geometry.find_collisions('rects')", "raised: wrong argument type String (expected Array) (TypeError)"},
        {"VEX::Geometry.find_intersect_rect_quad_tree($a, [1])", "raised: wrong argument type Array (expected Hash) (TypeError)"},
        {"VEX::Geometry.find_intersect_rect_quad_tree($a, { bounding_box: { x: 0, y: 0, w: 99, h: 99 }, top_left: 5 })",
         "raised: wrong argument type Fixnum (expected Hash) (TypeError)"},
        {"VEX::Geometry.find_intersect_rect_quad_tree($a, { bounding_box: { x: 0, y: 0, w: 99, h: 99 }, rects: 5 })",
         "raised: wrong argument type Fixnum (expected Array) (TypeError)"},
        // A cycle is not a tree the runtime builds: an error, not a hang.
        {"t = { bounding_box: { x: 0, y: 0, w: 99, h: 99 } }; t[:bottom_right] = t; "
         "VEX::Geometry.find_intersect_rect_quad_tree({ x: 1, y: 1, w: 1, h: 1 }, t).class",
         "raised: * ERROR: ~Geometry::find_intersect_rect_quad_tree~\nThe quad tree is nested deeper than any quad tree "
         "the runtime builds. (ArgumentError)"},
    });
}

// find_collisions maps each rectangle that meets another to one partner. An overlapping pair
// therefore gives two keys, and a rectangle with no partner is no key. No tolerance applies, so
// boxes sharing the edge x = 10 both appear. Self-pairs are excluded: $a listed twice gives an
// empty Hash. A box m spanning x 8..52 and y 0..60 covers both $a and $c, so it maps to one of
// them while each of them maps to m.
TEST_F(Geometry, FindCollisions) {
    boot();
    // Values that are not numbers read as 0. The Hash with x nil and y 'y' becomes a 10x10 box at
    // the origin and meets (5, 5, 1, 1). The Hash without w and h is a point at (1, 1), far from
    // that box, so it finds nothing. The last row comes after a raising row and expects ordinary
    // output again.
    expect_rows(eval(), {
        {"$a = { x: 0, y: 0, w: 10, h: 10, id: :a }; $b = { x: 5, y: 5, w: 10, h: 10, id: :b }; "
         "$c = { x: 50, y: 50, w: 10, h: 10, id: :c }; nil", "nil"},
        {"r = VEX::Geometry.find_collisions([$a, $b, $c]); [r.size, r[$a][:id], r[$b][:id], r.key?($c)]",
         "[2, :b, :a, false]"},
        {"VEX::Geometry.find_collisions([])", "{}"},
        {"VEX::Geometry.find_collisions(nil)", "{}"},
        // Touching counts: no tolerance here.
        {"VEX::Geometry.find_collisions([{ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 }]).size", "2"},
        // One rectangle over two others is mapped to one of them.
        {"m = { x: 8, y: 0, w: 44, h: 60, id: :m }; r = VEX::Geometry.find_collisions([$a, m, $c]); "
         "[r.size, [:a, :c].include?(r[m][:id]), r[$a][:id], r[$c][:id]]", "[3, true, :m, :m]"},
        // The same object twice does not collide with itself.
        {"VEX::Geometry.find_collisions([$a, $a, $c])", "{}"},
        // Unreadable values count as 0.
        {"VEX::Geometry.find_collisions([{ x: nil, y: 'y', w: 10, h: 10 }, { x: 5, y: 5, w: 1, h: 1 }]).size", "2"},
        {"VEX::Geometry.find_collisions([{ x: 1, y: 1 }, { x: 5, y: 5, w: 1, h: 1 }]).size", "0"},
        {"VEX::Geometry.find_collisions([$a, Object.new])", "raised: undefined method 'x' (NoMethodError)"},
        {"VEX::Geometry.find_collisions([$a, $b]).size", "2"},
    });
}

// Rectangles of no size, of infinite size or with NaN coordinates would make
// a quad tree split without end; both trees stop, and still find what a
// comparison of every pair finds.
TEST_F(Geometry, DegenerateRectanglesCannotMakeEitherTreeRecurseWithoutEnd) {
    // Three hundred zero-size points at (7, 7) must each collide. The partner of the first point
    // must be another point, shown by an id other than 0. The tree built from these points must
    // still answer a probe at tolerance 0. In the odd list, the infinite box at the origin covers
    // (3, 3) and (1e30, 1e30), so those three are keys. x -infinity plus width 5 is still
    // -infinity, and NaN compares false, so neither of those two meets anything. A NaN probe
    // likewise finds nothing in the tree.
    boot();
    expect_rows(eval(), {
        {"$points = (0...300).map { |i| { x: 7, y: 7, w: 0, h: 0, id: i } }; "
         "r = VEX::Geometry.find_collisions($points); [r.size, r[$points[0]][:id] != 0]", "[300, true]"},
        {"$t = VEX::Geometry.quad_tree_create($points); "
         "VEX::Geometry.find_intersect_rect_quad_tree({ x: 6, y: 6, w: 2, h: 2 }, $t, 0)[:id]", "0"},
        {"inf = Float::INFINITY; $odd = [{ x: 0, y: 0, w: inf, h: inf }, { x: -inf, y: 0, w: 5, h: 5 }, "
         "{ x: 0.0 / 0.0, y: 0, w: 5, h: 5 }, { x: 3, y: 3, w: 2, h: 2 }, { x: 1e30, y: 1e30, w: 1, h: 1 }]; "
         "r = VEX::Geometry.find_collisions($odd); $odd.map { |o| r.key?(o) }",
         "[true, false, false, true, true]"},
        {"t = VEX::Geometry.quad_tree_create($odd); "
         "[VEX::Geometry.find_intersect_rect_quad_tree({ x: 3.5, y: 3.5, w: 1, h: 1 }, t).nil?, "
         "VEX::Geometry.find_intersect_rect_quad_tree({ x: 0.0 / 0.0, y: 0, w: 1, h: 1 }, t)]",
         "[false, nil]"},
    });
}

// A few hundred seeded random rectangles (integer coordinates, so every
// value is exact in single precision), as Hashes with and without anchors and
// as objects with readers: find_collisions and both quad-tree searches agree
// with comparing every pair.
TEST_F(Geometry, CollisionAndTreeSearchesAgreeWithComparingEveryPair) {
    boot();
    // Defines GeomCheck once for the loop below. random_rects uses a seeded Random, so a seed
    // always yields the same set. It draws x in -100..1099, y in -50..649, and w and h in 0..59.
    // Every 37th rectangle (i = 0, 37, 74 and so on) gets width 0, every third gets anchor_x 0.5,
    // and every fifth gets anchor_y 1. check_collisions checks each rectangle against
    // intersect_rect? at tolerance 0. It returns a message at the first rectangle whose key
    // presence or mapped partner disagrees, and otherwise returns the number of keys.
    ruby(R"(
      module GeomCheck
      class Body
        attr_reader :x, :y, :w, :h, :anchor_x, :anchor_y
        def initialize x, y, w, h, anchor_x, anchor_y
          @x, @y, @w, @h, @anchor_x, @anchor_y = x, y, w, h, anchor_x, anchor_y
        end
      end
      def self.random_rects seed, count, shape
        rng = Random.new(seed)
        (0...count).map do |i|
          x = rng.rand(1200) - 100
          y = rng.rand(700) - 50
          w = rng.rand(60)
          h = rng.rand(60)
          w = 0 if i % 37 == 0
          ax = i % 3 == 0 ? 0.5 : 0
          ay = i % 5 == 0 ? 1 : 0
          case shape
          when :hash then { x: x, y: y, w: w, h: h, anchor_x: ax, anchor_y: ay, id: i }
          when :plain then { x: x, y: y, w: w, h: h, id: i }
          else Body.new(x, y, w, h, ax, ay)
          end
        end
      end
      def self.check_collisions rects
        found = VEX::Geometry.find_collisions(rects)
        rects.each do |r|
          partners = rects.select { |o| !o.equal?(r) && VEX::Geometry.intersect_rect?(r, o, 0) }
          return "#{r} expected #{partners.size > 0}" if found.key?(r) != !partners.empty?
          return "#{r} mapped to a non-partner" if found.key?(r) && !partners.any? { |p| p.equal?(found[r]) }
        end
        found.size
      end
      def self.check_tree rects, probes
        tree = VEX::Geometry.quad_tree_create(rects)
        stored = 0
        walk = ->(node) { stored += node[:rects].size; [:top_left, :top_right, :bottom_left, :bottom_right].each { |k| walk.call(node[k]) if node[k] } }
        walk.call(tree)
        return "stored #{stored} of #{rects.size}" if stored != rects.size
        hits = 0
        probes.each do |p|
          [0, 0.1].each do |t|
            expected = rects.select { |r| VEX::Geometry.intersect_rect?(p, r, t) }
            got = VEX::Geometry.find_intersect_rect_quad_tree(p, tree, t)
            return "#{p} t #{t}: expected one of #{expected.size}, got #{got}" if got.nil? != expected.empty?
            return "#{p} t #{t}: #{got} does not intersect" if got && !expected.any? { |r| r.equal?(got) }
            hits += 1 if got
          end
        end
        hits
      end
      end
    )");
    // Three seeds times three shapes makes nine cases. Each case is traced with its seed and
    // shape, so a failure names the set it came from.
    for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (const char *shape : {":hash", ":plain", ":object"}) {
            SCOPED_TRACE(shape);
            // This expression is evaluated afresh for each call. Because random_rects is seeded,
            // the collision check and the tree check both see the same three hundred rectangles.
            const std::string rects = "GeomCheck.random_rects(" + std::to_string(seed) + ", 300, " + shape + ")";
            const std::string collisions = ruby("GeomCheck.check_collisions(" + rects + ")");
            // atoi reads a returned message as 0, because it begins with a brace or #<. A
            // disagreement therefore fails this bound and the streamed text shows why. Requiring
            // more than 20 also catches a check that passes only because nothing overlapped.
            EXPECT_GT(std::atoi(collisions.c_str()), 20) << collisions;
            // check_tree first counts the rectangles stored across all nodes, which must equal the
            // input size. Then, for each probe, it requires at tolerance 0 and at 0.1 that the
            // tree finds something exactly when a full scan does, and that what it finds is one of
            // the scan's matches. The probes come from seed + 100 in the plain shape, so they
            // carry no anchors and differ from the stored set.
            const std::string tree =
                ruby("GeomCheck.check_tree(" + rects + ", GeomCheck.random_rects(" + std::to_string(seed + 100) + ", 200, :plain))");
            EXPECT_GT(std::atoi(tree.c_str()), 20) << tree;
        }
    }
}

// quad_tree_bounding_box is the union of the rectangles. For (0, 0, 10, 10) and (20, 0, 10, 50), x
// runs 0..30 and y runs 0..50. Empty or nil input gives a zero box. Anchors shift the box: x 10 -
// 0.5 * 10 = 5 and y 10 - 1 * 10 = 0. In the tree search, anchor_x 1 moves the first box to 0..10,
// which is why the probe at x 2 finds it.
TEST_F(Geometry, RubyQuadTree) {
    boot();
    // In the two-rectangle tree, the root keeps no rectangles. The box at the origin sits three
    // levels down bottom_left, and the box at 90 sits two levels down top_right. The top_left
    // child starts at y 50, so top here means the higher y values.
    expect_rows(eval(), {
        {"VEX::Geometry.quad_tree_bounding_box([{ x: 0, y: 0, w: 10, h: 10 }, { x: 20, y: 0, w: 10, h: 50 }])",
         "{:x=>0, :y=>0, :w=>30, :h=>50}"},
        {"VEX::Geometry.quad_tree_bounding_box([])", "{:x=>0, :y=>0, :w=>0, :h=>0}"},
        {"VEX::Geometry.quad_tree_bounding_box(nil)", "{:x=>0, :y=>0, :w=>0, :h=>0}"},
        // Anchors count for the box as they do for insertion.
        {"VEX::Geometry.quad_tree_bounding_box([{ x: 10, y: 10, w: 10, h: 10, anchor_x: 0.5, anchor_y: 1 }])",
         "{:x=>5.0, :y=>0, :w=>10.0, :h=>10}"},
        {"$anchored = [{ x: 10, y: 10, w: 10, h: 10, anchor_x: 1 }, { x: 100, y: 100, w: 10, h: 10 }]; "
         "t = VEX::Geometry.quad_tree_create($anchored); "
         "VEX::Geometry.find_intersect_rect_quad_tree({ x: 2, y: 12, w: 2, h: 2 }, t).equal?($anchored[0])", "true"},
        {"t = VEX::Geometry.create_quad_tree([{ x: 0, y: 0, w: 10, h: 10 }, { x: 90, y: 90, w: 10, h: 10 }]); "
         "[t[:rects], t[:bottom_left][:bottom_left][:bottom_left][:rects], t[:top_right][:top_right][:rects], "
         "t[:top_left][:bounding_box], t[:top_right][:top_right][:top_right][:bounding_box]]",
         "[[], [{:x=>0, :y=>0, :w=>10, :h=>10}], [{:x=>90, :y=>90, :w=>10, :h=>10}], {:x=>0, :y=>50, :w=>50, :h=>50}, "
         "{:x=>87, :y=>87, :w=>12, :h=>12}]"},
        {"VEX::Geometry.find_intersect_rect_quad_tree({ x: 1, y: 1, w: 1, h: 1 }, nil)", "nil"},
    });
}

// Worked values from the rows follow. A point at distance exactly 5 is not inside a circle of
// radius 5, but (3, 3.9) is. angle_from is the reverse of angle_to, so 90 becomes 270.
// line_y_intercept of (2, 3)-(4, 4) has slope 0.5, giving 3 - 0.5 * 2 = 2.0. line_rise_run of (3,
// 4) divides by the length 5. cubic_bezier at 0.5 weighs its points 1/8, 3/8, 3/8 and 1/8, giving
// 3.75 + 7.5 + 3.75 = 15. center_inside_rect takes (100 - 10) / 2 = 45 and (50 - 10) / 2 = 20.
TEST_F(Geometry, RubyGeometryFunctions) {
    boot();
    // The first row defines G and r for the rows after it. For line_slope, replace_infinity may
    // come as a keyword or inside the line Hash, and takes the line's direction: a line running
    // downward gives -1000. line_to_rect with min_h 10 centres a flat line at y 20, which gives y
    // 15. A zero-length line raises in line_slope but gives a zero result in line_rise_run.
    expect_rows(eval(), {
        {"G = VEX::Geometry; r = { x: 0, y: 0, w: 10, h: 10 }; G.inside_rect?(r, r)", "true"},
        {"G.inside_rect?({ x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, { x: 0, y: 0, w: 10, h: 10 })", "true"},
        {"G.inside_rect?({ x: 5, y: 5, w: 10, h: 10 }, { x: 0, y: 0, w: 10, h: 10 })", "false"},
        {"G.inside_rect?({ x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5 }, { x: 0, y: 0, w: 10, h: 10 })", "false"},
        {"G.inside_rect?(nil, { x: 0, y: 0, w: 10, h: 10 })", "nil"},
        {"{ x: 1, y: 1, w: 2, h: 2 }.inside_rect?({ x: 0, y: 0, w: 10, h: 10 })", "true"},
        {"(G.angle_to({ x: 0, y: 0 }, { x: 0, y: 10 }) - 90).abs < 1e-9", "true"},
        {"(G.angle_to({ x: 0, y: 0 }, { x: -1, y: 0 }) - 180).abs < 1e-9", "true"},
        {"(G.angle_to({ x: 0, y: 0 }, { x: 0, y: -10 }) - 270).abs < 1e-9", "true"},
        {"(G.angle_from({ x: 0, y: 0 }, { x: 0, y: 10 }) - 270).abs < 1e-9", "true"},
        {"G.angle_from({ x: 0, y: 0 }, { x: -1, y: 0 }).abs < 1e-9", "true"},
        {"({ x: 0, y: 0 }.angle_to({ x: 10, y: 10 }) - 45).abs < 1e-9", "true"},
        {"G.point_inside_circle?({ x: 3, y: 4 }, { x: 0, y: 0 }, 5)", "false"},
        {"G.point_inside_circle?({ x: 3, y: 3.9 }, { x: 0, y: 0 }, 5)", "true"},
        {"G.distance({ x: 0, y: 0 }, { x: 3, y: 4 })", "5.0"},
        {"G.line_slope({ x: 0, y: 0, x2: 0, y2: 10 })", "nil"},
        {"G.line_slope({ x: 0, y: 10, x2: 0, y2: 0 }, replace_infinity: 1000)", "-1000"},
        {"G.line_slope({ x: 0, y: 0, x2: 0, y2: 10, replace_infinity: 7 })", "7"},
        {"G.line_slope({ x: 0, y: 5, x2: 10, y2: 5 })", "0"},
        {"G.line_slope({ x: 0, y: 0, x2: 4, y2: 2 })", "0.5"},
        {"G.line_slope({ x: 1, y: 1, x2: 1, y2: 1 })",
         "raised: * ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n"
         "  {:x=>1, :y=>1, :x2=>1, :y2=>1}\n (RuntimeError)"},
        {"G.line_y_intercept({ x: 2, y: 3, x2: 4, y2: 4 })", "2.0"},
        {"G.line_y_intercept({ x: 2, y: 3, x2: 2, y2: 4 }).class",
         "raised: * ERROR: ~Geometry::line_y_intercept~\nThe following exception was thrown for line: "
         "{:x=>2, :y=>3, :x2=>2, :y2=>4}\nundefined method '*'\n\nConsider passing in ~replace_infinity: VALUE~ "
         "to handle for vertical lines.\n (NoMethodError)"},
        {"(G.angle_between_lines({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 0, y: 0, x2: 10, y2: 10 }) + 45).abs < 1e-9", "true"},
        // A vertical line without a replacement: the limit, not arithmetic on nil.
        {"(G.angle_between_lines({ x: 0, y: 0, x2: 0, y2: 10 }, { x: 0, y: 0, x2: 10, y2: 0 }) - 90).abs < 1e-9", "true"},
        {"(G.angle_between_lines({ x: 0, y: 0, x2: 0, y2: 10 }, { x: 0, y: 0, x2: 10, y2: 10 }) - 45).abs < 1e-9", "true"},
        {"G.angle_between_lines({ x: 0, y: 0, x2: 0, y2: 10 }, { x: 5, y: 0, x2: 5, y2: 10 })", "0.0"},
        {"(G.angle_between_lines({ x: 0, y: 0, x2: 10, y2: 10 }, { x: 0, y: 0, x2: 0, y2: 10 }) + 45).abs < 1e-9", "true"},
        {"G.line_intersect({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 5, y: -5, x2: 5, y2: 5 })", "{:x=>5.0, :y=>0.0}"},
        {"G.line_intersect({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 0, y: 5, x2: 10, y2: 5 })", "nil"},
        {"G.line_rise_run({ x: 0, y: 0, x2: 3, y2: 4 })", "{:x=>0.6, :y=>0.8}"},
        {"G.line_rise_run({ x: 1, y: 1, x2: 1, y2: 1 })", "{:x=>0, :y=>0}"},
        {"[G.ray_test({ x: 5, y: 5 }, { x: 0, y: 0, x2: 10, y2: 10 }), G.ray_test({ x: 0, y: 5 }, { x: 0, y: 0, x2: 10, y2: 10 }), "
         "G.ray_test({ x: 5, y: 0 }, { x: 0, y: 0, x2: 10, y2: 10 })]", "[:on, :left, :right]"},
        {"G.line_rect({ x: 10, y: 5, x2: 0, y2: 0 })", "{:x=>0, :y=>0, :w=>10, :h=>5}"},
        {"{ x: 0, y: 20, x2: 100, y2: 20 }.line_to_rect(min_h: 10)", "{:x=>0, :y=>15, :w=>100, :h=>10}"},
        {"G.line_rect({ x: 0, y: 0, x2: 1, y2: 1 }, min_w: -1)",
         "raised: * ERROR: ~Geometry::line_rect~\n  ~min_w~ and ~min_h~ must be greater than min\n  line:  "
         "{:x=>0, :y=>0, :x2=>1, :y2=>1}\n  min_w: -1\n  min_h: 0\n (RuntimeError)"},
        {"G.scale_rect({ x: 0, y: 0, w: 100, h: 100 }, 0.5, 0.5, 0.5)", "{:x=>25.0, :y=>25.0, :w=>50.0, :h=>50.0}"},
        {"G.scale_rect({ x: 0, y: 0, w: 100, h: 100 }, 0.5, [0.5])", "{:x=>25.0, :y=>25.0, :w=>50.0, :h=>50.0}"},
        {"G.scale_rect([0, 0, 100, 100, :rest], 2)", "[0, 0, 200, 200, :rest]"},
        {"{ x: 0, y: 0, w: 10, h: 10 }.scale_rect_extended(percentage_x: 2)", "{:x=>0.0, :y=>0.0, :w=>20, :h=>10.0}"},
        {"G.center_inside_rect({ x: 0, y: 0, w: 10, h: 10 }, { x: 0, y: 0, w: 100, h: 50 })",
         "{:x=>45.0, :y=>20.0, :w=>10, :h=>10}"},
        {"G.center_inside_rect_x({ x: 0, y: 0, w: 10, h: 10 }, { x: 0, y: 7, w: 100, h: 50 })",
         "{:x=>45.0, :y=>7, :w=>10, :h=>10}"},
        {"{ x: 0, y: 0, w: 10, h: 10 }.center_inside_rect_y({ x: 3, y: 0, w: 100, h: 50 })",
         "{:x=>3, :y=>20.0, :w=>10, :h=>10}"},
        {"G.center_inside_rect(5, { x: 0, y: 0, w: 100, h: 50 }).class",
         "raised: * ERROR:\ncenter_inside_rect for self 5 and other_rect {:x=>0, :y=>0, :w=>100, :h=>50}.\n"
         "undefined method 'shift_rect'.\n (NoMethodError)"},
        {"G.distance(5, { x: 0, y: 0 }).class",
         "raised: :distance failed for point_one: 5 point_two {:x=>0, :y=>0}.\nundefined method 'x' (NoMethodError)"},
        {"G.rect_center_point({ x: 0, y: 0, w: 10, h: 5 })", "{:x=>5.0, :y=>2.5}"},
        {"G.rect_to_line({ x: 0, y: 0, w: 10, h: 5 })", "{:x=>0, :y=>0, :x2=>9, :y2=>5}"},
        {"G.shift_line({ x: 0, y: 0, x2: 10, y2: 5 }, 1, 2)", "{:x=>1, :y=>2, :x2=>11, :y2=>7}"},
        {"G.shift_line([0, 0, 10, 5], 1, 2)", "[1, 2, 11, 7]"},
        {"G.shift_line(5, 1, 2)", "raised: shift_line for 5 is not supported. (RuntimeError)"},
        {"p = G.rotate_point({ x: 10, y: 0 }, 90); [p[:x].abs < 1e-9, (p[:y] - 10).abs < 1e-9]", "[true, true]"},
        {"p = G.rotate_point({ x: 10, y: 0, id: 1 }, 180, { x: 5, y: 0 }); [p[:x].round(6), p[:y].abs < 1e-9, p[:id]]",
         "[0.0, true, 1]"},
        {"G.cubic_bezier(0.5, 0, 10, 20, 30)", "15.0"},
        {"G.to_square(10, 20, 30)", "[15.0, 25.0, 10, 10]"},
        {"G.to_square(10, 20, 30, 0, 1)", "[20, 20, 10, 10]"},
        {"G.intersects_rect?(1, 2)",
         "raised: intersects_rect? (with an \"s\") has been deprecated.\nUse intersect_rect? instead (remove the \"s\").\n "
         "(RuntimeError)"},
        {"{ x: 0, y: 0 }.angle_given_point({ x: 1, y: 1 })",
         "raised: :angle_given_point has been deprecated use :angle_from instead. (RuntimeError)"},
    });
}

// The constructors count their arguments but accept values of any type, as vec3('a', nil, 3)
// shows. mul of a vector and a matrix dots the vector with each row: (1, 0) against rows (1, 2)
// and (3, 4) gives 1 and 3. Two matrices multiply as usual, so the first row of the product is 1 *
// 5 + 2 * 7 = 19 and 1 * 6 + 2 * 8 = 22. Mismatched kinds give nil, while two plain numbers give a
// Float. The inverse of mat2(1, 2, 3, 4) is [[4, -2], [-3, 1]] divided by the determinant -2.
TEST_F(Geometry, VectorAndMatrixFunctions) {
    boot();
    // The first row includes MatrixFunctions at the top level, which lets later rows call vec2,
    // mul and the rest without a receiver. In add, a non-numeric component reads as 0, so (1, 'a')
    // plus (1, 1) gives (2, 1). A singular matrix, such as mat2(1, 2, 2, 4) with determinant 1 * 4
    // - 2 * 2 = 0, has no inverse and gives nil.
    expect_rows(eval(), {
        {"include MatrixFunctions; v = vec2(1, 2); [v.class, v[:x], v[:y]]", "[Vec2, 1, 2]"},
        {"vec2(1)", "raised: ~vec2~ must be given 2 arguments. (ArgumentError)"},
        {"vec3(1, 2)", "raised: ~vec3~ must be given 3 arguments. (ArgumentError)"},
        {"vec4(1, 2, 3, 4, 5)", "raised: ~vec4~ must be given 4 arguments. (ArgumentError)"},
        {"mat2(1, 2, 3)", "raised: ~mat2~ must be given 4 arguments. (ArgumentError)"},
        {"mat3(*[1] * 8)", "raised: ~mat3~ must be given 9 arguments. (ArgumentError)"},
        {"mat4(*[1] * 15)", "raised: ~mat4~ must be given 16 arguments. (ArgumentError)"},
        {"m = mat2(1, 2, 3, 4); [m.class, m[0].class, m[0], m[1]]", "[Mat2, Vec2, {:x=>1, :y=>2}, {:x=>3, :y=>4}]"},
        {"MatrixFunctions.vec3('a', nil, 3)", "{:x=>\"a\", :y=>nil, :z=>3}"},
        {"mul(vec2(1, 0), mat2(1, 2, 3, 4))", "{:x=>1.0, :y=>3.0}"},
        {"m = mul(mat2(1, 2, 3, 4), mat2(5, 6, 7, 8)); [m.class, m[0], m[1]]", "[Mat2, {:x=>19.0, :y=>22.0}, {:x=>43.0, :y=>50.0}]"},
        {"[mul(2, 3), mul(2, vec2(1, 1)), mul(mat2(1, 2, 3, 4), vec2(1, 1)), mul(vec2(1, 1), nil), mul()]",
         "[6.0, nil, nil, nil, nil]"},
        {"[mul(vec2(2, 3), vec2(4, 5)), mul(vec3(1, 2, 3)).class, mul(vec2(1, 1), mat3(*[1] * 9))]",
         "[{:x=>8.0, :y=>15.0}, Vec3, nil]"},
        {"add(vec3(1, 2, 3), vec3(1, 1, 1))", "{:x=>2.0, :y=>3.0, :z=>4.0}"},
        {"[add(vec2(1, 1), vec3(1, 1, 1)), add(1, nil, 2), add(nil), add(vec2(1, 'a'), vec2(1, 1))]",
         "[nil, 3.0, nil, {:x=>2.0, :y=>1.0}]"},
        {"a = mat2(1, 2, 3, 4); add(a, a)[1]", "{:x=>6.0, :y=>8.0}"},
        {"[dot(vec2(1, 2), vec2(3, 4)), dot(vec2(1, 2), vec3(1, 2, 3)), dot(nil, 5)]", "[11.0, nil, 5]"},
        {"[cross(vec3(1, 0, 0), vec3(0, 1, 0)), cross(vec2(1, 0), vec2(0, 1))]", "[{:x=>0.0, :y=>0.0, :z=>1.0}, nil]"},
        {"[distance(vec2(0, 0), vec2(3, 4)), distance(vec2(0, 0), 1)]", "[5.0, nil]"},
        // Single precision: 0.6 reads back as 0.600000023841858.
        {"n = normalize(vec2(3, 4)); [normalize(vec2(0, 0)), n.class, n.values.map { |c| c.round(6) }, normalize(5)]",
         "[{:x=>0.0, :y=>0.0}, Vec2, [0.6, 0.8], nil]"},
        {"v = vec2(3, 4); [normalize!(v).equal?(v), v.values.map { |c| c.round(6) }]", "[true, [0.6, 0.8]]"},
        {"[determinant(mat2(1, 2, 3, 4)), determinant(mat4(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1))]", "[-2.0, 1.0]"},
        {"determinant(mat4(1,2,3,4, 5,6,7,8, 1,2,3,4, 9,1,2,3))", "0.0"},
        {"determinant(mat3(2,0,0, 0,3,0, 0,0,4))", "24.0"},
        {"i = inverse(mat2(1, 2, 3, 4)); [i.class, i[0], i[1]]", "[Mat2, {:x=>-2.0, :y=>1.0}, {:x=>1.5, :y=>-0.5}]"},
        {"inverse(mat2(1, 2, 2, 4))", "nil"},
        {"inverse(mat3(*[1] * 9))", "nil"},
        {"inverse(mat4(*[1] * 16))", "nil"},
        {"i = inverse(mat3(2, 0, 0, 0, 4, 0, 0, 0, 8)); [i.class, i[0][:x], i[1][:y], i[2][:z]]", "[Mat3, 0.5, 0.25, 0.125]"},
        {"inverse(5)", "nil"},
        {"t = transpose(mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)); [t.class, t[0], t[2]]",
         "[Mat3, {:x=>1.0, :y=>4.0, :z=>7.0}, {:x=>3.0, :y=>6.0, :z=>9.0}]"},
        // Rows that are not Hashes, and values that are not matrices, read as nothing.
        {"m = Mat2.new; m[0] = 5; m[1] = [1, 2]; [determinant(m), mul(vec2(1, 1), m)]", "[0.0, {:x=>0.0, :y=>0.0}]"},
        {"[determinant(5), determinant({ 0 => 1 }), transpose(mat2(1, 2, 3, 4)), transpose('m')]", "[0.0, 0.0, nil, nil]"},
        {"class Thing2; include MatrixFunctions; end; Thing2.new.vec2(1, 2).class", "Vec2"},
    });
}

// Triangular matrices' determinants are the products of their diagonals; the
// inverse of a Mat2, Mat3 or Mat4 times the matrix is the identity.
TEST_F(Geometry, DeterminantsAndInversesOfRandomMatrices) {
    // Entry i of the 4x4 sits at row i / 4 and column i % 4. Even-numbered matrices zero the
    // entries below the diagonal and odd-numbered ones the entries above, so the determinant is
    // the product of entries 0, 5, 10 and 15. Those entries lie in 1..9, so the product is never
    // zero and the relative bound 1e-6 * expected stays positive.
    boot();
    // Mat2 cases skip a zero determinant. Mat3 and Mat4 cases skip determinants below 1 in
    // magnitude and allow 1e-3 per entry. Each product must come out as the identity in both
    // orders. Every failure is collected into bad, which is returned, so an unexpected result
    // prints the offending values in place of [].
    EXPECT_EQ(ruby(R"(
      include MatrixFunctions
      rng = Random.new(11)
      bad = []
      60.times do |n|
        values = (0...16).map { |i| rng.rand(9) + 1 }
        upper = n % 2 == 0
        16.times { |i| values[i] = 0 if upper ? i / 4 > i % 4 : i / 4 < i % 4 }
        expected = values[0] * values[5] * values[10] * values[15]
        got = determinant(mat4(*values))
        bad << [values, got] if (got - expected).abs > 1e-6 * expected
      end
      60.times do
        a, b, c, d = (0...4).map { rng.rand(19) - 9 }
        next if a * d - b * c == 0
        m = mat2(a, b, c, d)
        [mul(inverse(m), m), mul(m, inverse(m))].each do |p|
          ok = (p[0][:x] - 1).abs < 1e-5 && p[0][:y].abs < 1e-5 && p[1][:x].abs < 1e-5 && (p[1][:y] - 1).abs < 1e-5
          bad << [a, b, c, d, p] unless ok
        end
      end
      [[3, :mat3], [4, :mat4]].each do |n, maker|
        40.times do
          values = (0...(n * n)).map { rng.rand(19) - 9 }
          m = send(maker, *values)
          next if determinant(m).abs < 1
          [mul(inverse(m), m), mul(m, inverse(m))].each do |p|
            axes = [:x, :y, :z, :w]
            ok = (0...n).all? { |r| (0...n).all? { |c| (p[r][axes[c]] - (r == c ? 1 : 0)).abs < 1e-3 } }
            bad << [values, p] unless ok
          end
        end
      end
      bad
    )"), "[]");
}

}  // namespace
}  // namespace mlk_test
