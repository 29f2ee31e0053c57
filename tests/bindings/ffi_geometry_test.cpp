// The native geometry and matrix functions on a bare interpreter, where a
// game's objects misbehave: readers that raise, collect garbage or empty the
// Array being searched, keys whose hash raises, classes that are not what
// their names promise. Run under AddressSanitizer, these also show that an
// exception leaves no native buffer behind.
#include <mruby.h>
#include <mruby/variable.h>

#include <string>

#include "bindings/ffi.h"
#include "tests/bindings/bindings_fixture.h"

namespace mlk_test {
namespace {

class GeometryBindings : public RubyTest {
protected:
    void SetUp() override {
        RubyTest::SetUp();
        run("module VEX; module Geometry; end; end; module MatrixFunctions; end; "
            "class Vec2 < Hash; end; class Vec3 < Hash; end; class Vec4 < Hash; end; "
            "class Mat2 < Hash; end; class Mat3 < Hash; end; class Mat4 < Hash; end");
        ctx_.vex_module = mrb_obj_value(mrb_module_get(mrb_, "VEX"));
        ASSERT_EQ(init_ffi(), 1);
        run(R"(
          class Body
            def initialize x, y, w, h, &reader; @x, @y, @w, @h, @reader = x, y, w, h, reader; end
            def x; @reader.call if @reader; @x; end
            def y; @y; end
            def w; @w; end
            def h; @h; end
          end
          def rects n; (0...n).map { |i| { x: i * 5, y: 0, w: 10, h: 10, id: i } }; end
        )");
    }
};

TEST_F(GeometryBindings, AReaderThatRaisesLeavesNothingBehind) {
    EXPECT_EQ(run("VEX::Geometry.find_collisions(rects(500) + [Body.new(0, 0, 1, 1) { raise IndexError, 'boom' }])"),
              "raised IndexError: boom");
    EXPECT_EQ(run("VEX::Geometry.find_all_intersect_rect({ x: 0, y: 0, w: 99, h: 9 }, [Body.new(0, 0, 9, 9) { raise IndexError, 'b' }])"),
              "raised IndexError: b");
    EXPECT_EQ(run("VEX::Geometry.find_collisions(rects(3)).size"), "3");
}

TEST_F(GeometryBindings, KeysWhoseHashRaisesRaiseAfterTheTreeIsGone) {
    EXPECT_EQ(run("class BadKey < Body; def hash; raise KeyError, 'no hash'; end; end; "
                  "VEX::Geometry.find_collisions(rects(200) + [BadKey.new(0, 0, 10, 10)])"),
              "raised KeyError: no hash");
}

TEST_F(GeometryBindings, ReadersThatCollectGarbageOrChangeTheArray) {
    // Collecting garbage while reading: the elements stay alive until the
    // result holds them.
    EXPECT_EQ(run("list = (0...300).map { |i| Body.new(i * 5, 0, 10, 10) { GC.start if i % 50 == 0 } }; "
                  "r = VEX::Geometry.find_collisions(list); list = nil; GC.start; [r.size, r.values.all? { |v| v.is_a?(Body) }]"),
              "[300, true]");
    // Emptying the Array being searched ends the search.
    EXPECT_EQ(run("$list = rects(5); $list.insert(1, Body.new(0, 0, 10, 10) { $list.clear }); "
                  "VEX::Geometry.find_all_intersect_rect({ x: 0, y: 0, w: 100, h: 10 }, $list).size"),
              "2");
    EXPECT_EQ(run("$list = rects(5); $list.insert(1, Body.new(0, 0, 10, 10) { $list.clear }); "
                  "VEX::Geometry.find_collisions($list).size"),
              "6");
    // Taking the tree apart while it is searched.
    EXPECT_EQ(run("$tree = { bounding_box: { x: 0, y: 0, w: 99, h: 99 }, rects: [], "
                  "top_left: { bounding_box: { x: 0, y: 0, w: 50, h: 50 }, rects: [] } }; "
                  "$tree[:top_left][:rects] << Body.new(0, 0, 10, 10) { $tree.clear; 20.times { Array.new(1000) }; GC.start }; "
                  "VEX::Geometry.find_intersect_rect_quad_tree({ x: 1, y: 1, w: 2, h: 2 }, $tree).class"),
              "Body");
    EXPECT_EQ(run("$list = [Body.new(0, 0, 10, 10) { $list.clear; GC.start }]; "
                  "VEX::Geometry.find_all_intersect_rect({ x: 1, y: 1, w: 2, h: 2 }, $list).map(&:class)"),
              "[Body]");
}

TEST_F(GeometryBindings, MatrixFunctionsNeedHashesUnderTheirClasses) {
    EXPECT_EQ(run("MatrixFunctions.mul(MatrixFunctions.vec2(1, 0), MatrixFunctions.mat2(1, 2, 3, 4))"),
              "{:x=>1.0, :y=>3.0}");
    // A row that is not a Hash, a matrix whose rows are missing.
    EXPECT_EQ(run("m = Mat3.new; m[0] = 7; m[1] = nil; [MatrixFunctions.determinant(m), MatrixFunctions.transpose(m)]"),
              "[0.0, {0=>{:x=>0.0, :y=>0.0, :z=>0.0}, 1=>{:x=>0.0, :y=>0.0, :z=>0.0}, 2=>{:x=>0.0, :y=>0.0, :z=>0.0}}]");
    // Classes of those names that are no Hashes make no vectors.
    run("Object.send(:remove_const, :Vec2); class Vec2; end");
    ASSERT_EQ(init_ffi(), 1);
    EXPECT_EQ(run("MatrixFunctions.vec2(1, 2)"), "nil");
    EXPECT_EQ(run("MatrixFunctions.vec2(1)"), "raised ArgumentError: ~vec2~ must be given 2 arguments.");
    EXPECT_EQ(run("MatrixFunctions.dot(Vec2.new, Vec2.new)"), "nil");
}

}  // namespace
}  // namespace mlk_test
