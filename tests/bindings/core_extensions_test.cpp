// The native core-class extensions on their own, over stand-ins for the
// runtime library's classes: Fn's iteration helpers, Array#a_map and #a_each,
// and VEX::OutputsArray#resolved? and #add_dwim.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/variable.h>

#include <string>

#include "tests/bindings/bindings_fixture.h"

namespace mlk_test {
namespace {

// Just enough of the runtime library for the extensions to recognise values.
const char *kStandIns = R"RUBY(
module ValueType; end
class Numeric; include ValueType; end
class Symbol; include ValueType; end
module VEX
  class OpenEntity; end
  class OutputsArray < Array
    def array_primitive? list
      list.length >= 2 && list[0].is_a?(Numeric)
    end
    def mark_and_id! list
      ($marked ||= []) << list.dup
    end
  end
end
class Marked
  def initialize(marker); @marker = marker; end
  def primitive_marker; @marker; end
  def inspect; "Marked(#{@marker.inspect})"; end
end
class Drawn
  def draw_override(ffi); end
  def inspect; "Drawn"; end
end
class Bag
  include Enumerable
  def initialize(*items); @items = items; end
  def each(&block); @items.each(&block); self; end
end
class Recorder
  attr_reader :calls
  def initialize; @calls = []; end
  def m(*args); @calls << args; :ignored; end
end
class Anything
  attr_reader :calls
  def initialize; @calls = []; end
  def method_missing(name, *args); @calls << [name, *args]; end
end
Point = Struct.new(:x, :y)
H1 = { x: 1 }
H2 = { x: 2 }
H3 = { x: 3 }
)RUBY";

class CoreExtensions : public RubyTest {
protected:
    void SetUp() override {
        RubyTest::SetUp();
        ASSERT_EQ(run(std::string(kStandIns) + "nil"), "nil");
        mrb_value object = mrb_obj_value(mrb_->object_class);
        auto constant = [&](mrb_value under, const char *name) {
            return mrb_const_get(mrb_, under, mrb_intern_cstr(mrb_, name));
        };
        ctx_.vex_module = constant(object, "VEX");
        ctx_.open_entity_class = constant(ctx_.vex_module, "OpenEntity");
        ctx_.value_type_module = constant(object, "ValueType");
        ctx_.struct_class = constant(object, "Struct");
        ctx_.enumerable_module = constant(object, "Enumerable");
        // Again, now that there is something to attach to.
        ASSERT_EQ(init_ffi(), 1);
    }

    struct Case {
        const char *code;
        const char *expected;
    };

    // Each failing case reports its source, and the remaining cases still run because EXPECT_EQ
    // does not end the test.
    void expect_all(const Case *cases, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(run(cases[i].code), cases[i].expected) << cases[i].code;
        }
    }
};

TEST_F(CoreExtensions, FnAndArrayIterateInIndexOrderWithTheCountTakenOnce) {
    // The helpers return nil (map returns the new Array), pass the index second and treat nil as
    // an empty list. The count is fixed at the start but each element is read when its step runs:
    // for "a = [1, 2, 3]; a.a_map { a.pop; e }" the steps read 1, then 2 from [1, 2], then index 2
    // of [1], which is nil. Appending does not lengthen the loop, so [1, 2] stays two steps while
    // a grows to 4.
    const Case cases[] = {
        {"o = Recorder.new; [Fn.each_with_index_send([:a, :b], o, :m), o.calls]", "[nil, [[:a, 0], [:b, 1]]]"},
        {"o = Recorder.new; [Fn.each_send([:a, :b], o, :m), o.calls]", "[nil, [[:a], [:b]]]"},
        // A target answering through method_missing gets its arguments intact.
        {"o = Anything.new; Fn.each_with_index_send([:a], o, :zap); o.calls", "[[:zap, :a, 0]]"},
        {"seen = []; [Fn.each([1, 2]) { |e| seen << e }, seen]", "[nil, [1, 2]]"},
        {"seen = []; [Fn.each_with_index([:a, :b]) { |e, i| seen << [e, i] }, seen]", "[nil, [[:a, 0], [:b, 1]]]"},
        {"seen = []; Fn.each_with_index([:a], &->(e, i) { seen << i }); seen", "[0]"},
        {"Fn.map([1, 2, 3]) { |e| e * 2 }", "[2, 4, 6]"},
        {"[Fn.map(nil) { raise 'never' }, Fn.each(nil) { raise 'never' }, Fn.each_send(nil, 1, :m)]", "[[], nil, nil]"},
        {"[1, 2, 3].a_map { |e| e * 2 }", "[2, 4, 6]"},
        {"[].a_map { raise 'never' }", "[]"},
        {"seen = []; [[1, 2].a_each { |e| seen << e }, seen]", "[nil, [1, 2]]"},
        // Elements are read as the loop reaches them; past the end they read nil.
        {"a = [1, 2, 3]; a.a_map { |e| a.pop; e }", "[1, 2, nil]"},
        {"a = [1, 2]; [a.a_map { |e| a << e; e }, a.length]", "[[1, 2], 4]"},
        {"a = [1, 2, 3]; Fn.map(a) { |e| a.clear; e }", "[1, nil, nil]"},
        // Failures: a missing block, a wrong argument, an exception in the block.
        {"[1].a_map", "raised NoMethodError: undefined method 'call'"},
        {"Fn.each([1])", "raised NoMethodError: undefined method 'call'"},
        {"Fn.map(5) { }", "raised TypeError: wrong argument type Fixnum (expected Array)"},
        {"Fn.each({ a: 1 }) { }", "raised TypeError: wrong argument type Hash (expected Array)"},
        {"Fn.each_send([1], Recorder.new, 5)", "raised TypeError: 5 is not a symbol nor a string"},
        {"n = 0; begin; [1, 2, 3].a_each { |e| n += 1; raise 'boom' if e == 2 }; rescue => x; [x.message, n]; end",
         "[\"boom\", 2]"},
        {"Fn.each_send([1], Recorder.new, :missing)", "raised NoMethodError: undefined method 'missing'"},
    };
    expect_all(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(CoreExtensions, FnIsDefinedWhenTheRuntimeLibraryHasNone) {
    EXPECT_EQ(run("[Fn.class, Fn.superclass, Fn.respond_to?(:each_send)]"), "[Class, Object, true]");
}

// What a call leaves behind must be collectable while the loop still runs:
// a loop over many elements would otherwise keep every intermediate object.
TEST_F(CoreExtensions, IterationReleasesEachCallsGarbage) {
    // Each loop calls probe 3000 times, and every call builds new Strings that nothing keeps.
    const char *loops[] = {
        "Fn.each(items) { |e| probe.call(e) }",
        "Fn.each_with_index(items) { |e, i| probe.call(e) }",
        "items.a_each { |e| probe.call(e) }",
        "Fn.each_send(items, probe, :call)",
    };
    for (const char *loop : loops) {
        // probe forces a collection at the last element and records the live String count; growth
        // under 1000 over the start means the thousands of Strings from earlier calls were freed
        // while the loop was still running.
        const std::string code = std::string(
                                     "items = (1..3000).to_a\n"
                                     "live = nil\n"
                                     "probe = ->(e) { s = 'garbage' * 8; if e == 3000 then GC.start; "
                                     "live = ObjectSpace.count_objects[:T_STRING] end; s }\n"
                                     "GC.start; before = ObjectSpace.count_objects[:T_STRING]\n") +
                                 loop + "\nlive - before < 1000";
        EXPECT_EQ(run(code), "true") << loop;
    }
}

TEST_F(CoreExtensions, ResolvedRecognisesPrimitivesInOrder) {
    // true for a Hash, an OpenEntity, a Struct, an object with draw_override, or a
    // primitive_marker of :sprite or false; false for a marker of :pending or nil, a plain Array
    // and a number. Exactly one argument is taken.
    const Case cases[] = {
        {"VEX::OutputsArray.new.resolved?({})", "true"},
        {"VEX::OutputsArray.new.resolved?(VEX::OpenEntity.new)", "true"},
        {"VEX::OutputsArray.new.resolved?(Point.new(1, 2))", "true"},
        {"VEX::OutputsArray.new.resolved?(Drawn.new)", "true"},
        {"VEX::OutputsArray.new.resolved?(Marked.new(:sprite))", "true"},
        {"VEX::OutputsArray.new.resolved?(Marked.new(false))", "true"},
        {"VEX::OutputsArray.new.resolved?(Marked.new(:pending))", "false"},
        {"VEX::OutputsArray.new.resolved?(Marked.new(nil))", "false"},
        {"VEX::OutputsArray.new.resolved?([1, 2])", "false"},
        {"VEX::OutputsArray.new.resolved?(5)", "false"},
        {"VEX::OutputsArray.new.resolved?", "raised ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"VEX::OutputsArray.new.resolved?(1, 2)", "raised ArgumentError: wrong number of arguments (given 2, expected 1)"},
    };
    expect_all(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(CoreExtensions, AddDwimAddsOnePrimitiveOrFlattensCollectionsOfThem) {
    struct Row {
        const char *value;
        // inspect text of the OutputsArray after add_dwim.
        const char *added;   // the collection afterwards
        // inspect text of $marked, nil when mark_and_id! was never called.
        const char *marked;  // the lists given to mark_and_id!
    };
    // Worked row: in "[[1, 2, 3, 4], H1]" the inner list passes array_primitive? (length at least
    // 2, first element Numeric), so it is added whole and handed to mark_and_id!, while H1 is
    // added beside it. Nested Arrays and Enumerables are flattened to any depth, and bare numbers,
    // symbols and nil are dropped.
    const Row rows[] = {
        {"nil", "[]", "nil"},
        {"[]", "[]", "nil"},
        {"5", "[]", "nil"},
        {":solid", "[]", "nil"},
        {"H1", "[{:x=>1}]", "nil"},
        {"[H1, H2]", "[{:x=>1}, {:x=>2}]", "nil"},
        {"[[H1], [H2, H3]]", "[{:x=>1}, {:x=>2}, {:x=>3}]", "nil"},
        {"[[[H1]], [[[H2]]]]", "[{:x=>1}, {:x=>2}]", "nil"},
        {"[H1, 5, nil, :x]", "[{:x=>1}]", "nil"},
        {"[100, 100, 50, 50, 255, 0, 0]", "[[100, 100, 50, 50, 255, 0, 0]]", "[[100, 100, 50, 50, 255, 0, 0]]"},
        {"[[1, 2, 3, 4], H1]", "[[1, 2, 3, 4], {:x=>1}]", "[[1, 2, 3, 4]]"},
        {"[Marked.new(:sprite), Drawn.new]", "[Marked(:sprite), Drawn]", "nil"},
        {"Bag.new(H1, H2)", "[{:x=>1}, {:x=>2}]", "nil"},
        {"Bag.new", "[]", "nil"},
        {"Point.new(1, 2)", "[#<struct Point x=1, y=2>]", "nil"},
        // Not a primitive, not a list: added as it is, for the renderer to judge.
        {"Marked.new(nil)", "[Marked(nil)]", "nil"},
        {"'text'", "[\"text\"]", "nil"},
    };
    for (const Row &r : rows) {
        // add_dwim must return the receiver itself; $marked is reset so each row sees only its own
        // mark_and_id! calls.
        const std::string code = std::string("$marked = nil; o = VEX::OutputsArray.new; ") +
                                 "raise 'not self' unless o.add_dwim(" + r.value + ").equal?(o); [o, $marked]";
        // For H1 the expected text is "[[{:x=>1}], nil]".
        EXPECT_EQ(run(code), std::string("[") + r.added + ", " + r.marked + "]") << r.value;
    }
}

TEST_F(CoreExtensions, AddDwimRefusesWhatItCannotAdd) {
    // An Array holding itself would recurse forever.
    EXPECT_EQ(run("a = [nil]; a << a; VEX::OutputsArray.new.add_dwim(a)"),
              "raised ArgumentError: outputs: Arrays nested more than 256 deep (does an Array hold itself?)");
    // A frozen collection refuses any addition, even a single Hash.
    EXPECT_EQ(run("VEX::OutputsArray.new.freeze.add_dwim({})"), "raised FrozenError: can't modify frozen VEX::OutputsArray");
    EXPECT_EQ(run("VEX::OutputsArray.new.add_dwim"), "raised ArgumentError: wrong number of arguments (given 0, expected 1)");
    // Exceptions of the runtime library's callbacks reach the caller.
    EXPECT_EQ(run("o = VEX::OutputsArray.new; def o.array_primitive?(l); raise 'callback'; end; o.add_dwim([1, 2])"),
              "raised RuntimeError: callback");
}

}  // namespace
}  // namespace mlk_test
