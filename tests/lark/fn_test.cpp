// args.fn: arithmetic and comparison over any number of values, logic and
// equality, nil-tolerant array helpers and the plain-text pretty printer.
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Before each test, SetUp boots the runtime and stores args.fn in $f, which the rows use; the Ruby
// state lasts from one row to the next.
class Fn : public RuntimeHarness {
protected:
    void SetUp() override {
        boot();
        ruby("$f = $args.fn");
    }

    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }
};

// These functions skip nil and false, flatten nested arrays (add([1, [2, [3]]], 4) = 10), and
// return nil for any non-finite or non-numeric value. With one argument, sub negates it and div
// divides it into 1, in integers when both are integers: div(4) is 1 / 4 = 0 and idiv(0.5) is 2. A
// zero divisor anywhere, even inside an array, gives nil.
TEST_F(Fn, ArithmeticSkipsNilFlattensAndRefusesNonNumbers) {
    expect_rows(eval(), {
        {"$f.equal?(VEX::Fn)", "true"},
        {"[$f.add(1, nil, 2), $f.add(1, [2, 3]), $f.add(1, Float::INFINITY), $f.add, $f.add(false, 1.5)]",
         "[3, 6, nil, 0, 1.5]"},
        {"[$f.add(1, 0.0 / 0.0), $f.add(1, 'a'), $f.add([1, [2, [3]]], 4)]", "[nil, nil, 10]"},
        {"[$f.sub(5), $f.sub(10, 3, 2), $f.sub, $f.sub(nil, 4), $f.sub(10, [1, 2])]", "[-5, 5, nil, -4, 7]"},
        {"[$f.mul(2, 3, 4), $f.mul(0), $f.mul(5, 0), $f.mul, $f.mul(7), $f.mul(2, nil, [3])]", "[24, 0, 0, 1, 7, 6]"},
        {"[$f.div(8, 2, 2), $f.div(4), $f.div(0), $f.div(6, 0), $f.div, $f.div(7, 2), $f.div(7.0, 2), $f.div(1, [0, 2])]",
         "[2, 0, nil, nil, 1, 3, 3.5, nil]"},
        {"[$f.idiv(7, 2), $f.idiv(7.5, 2), $f.idiv(-7, 2), $f.idiv(4), $f.idiv(0.5), $f.idiv(0), $f.idiv(6, 0)]",
         "[3, 3, -4, 0, 2, nil, nil]"},
        {"[$f + [1, 2], $f.-(9, 1), $f.*(2, 2), $f./(9, 3)]", "[3, 8, 4, 3]"},
    });
}

// lt holds when each value, after nil is dropped, is less than the one before it, and then returns
// the last value; otherwise it returns nil. So lt(3, 2, 1) gives 1 and lt(1, 2) gives nil. No
// values give nil, and one value gives itself.
TEST_F(Fn, ComparisonsReturnTheLastValueOfAnOrderedSequence) {
    expect_rows(eval(), {
        {"[$f.lt(3, 2, 1), $f.lt(1, 2), $f.lt(2, 2), $f.lt, $f.lt(5)]", "[1, nil, nil, nil, 5]"},
        {"[$f.lte(3, 3, 1), $f.gt(1, 2, 3), $f.gt(1, 1), $f.gte(1, 1, 2), $f.gte(2, 1)]", "[1, 3, nil, 2, nil]"},
        {"[$f.gt(1, nil, 2), $f.gt([1, 2], 3), $f.gt(1, Float::INFINITY)]", "[2, 3, nil]"},
        {"[$f < [3, 1], $f <= [1, 1], $f > [1, 2], $f >= [2, 2]]", "[1, 1, 2, 2]"},
    });
}

// and returns its last value only if none is nil or false, and returns true with no values. or
// returns the first value that is neither nil nor false. eq? ignores nil and false, so eq?(false,
// nil, 2, 2) is true.
TEST_F(Fn, LogicAndEquality) {
    expect_rows(eval(), {
        {"[$f.and(1, 2), $f.and(1, nil), $f.and(1, false, 2), $f.and]", "[2, nil, nil, true]"},
        {"[$f.or(nil, false, 3), $f.or(nil), $f.or, $f.or(false, 0)]", "[3, nil, nil, 0]"},
        {"[$f.eq?(1, 1, 1), $f.eq?(1, 2), $f.eq?(nil, 1), $f.eq?(false, nil, 2, 2), $f.eq?, $f.eq?(2, 2, 3)]",
         "[true, false, true, true, true, false]"},
        {"[$f.eq_any?(2, 1, 2), $f.eq_any?(3, 1, 2), $f.eq_any?(3)]", "[true, false, false]"},
        // == is eq?, so the module equals anything; the library compares
        // with equal? where it may meet it.
        {"[VEX::Fn == 42, VEX::Fn == nil]", "[true, true]"},
        {"o = VEX::SpritesOutputsArray.new; o << VEX::Fn; o << false; o.length", "1"},
    });
}

// Each helper returns nil, instead of raising, when its array, string, callable or index is nil or
// false. areduce calls the block with (element, accumulator). gsub takes replacement pairs either
// flat or as two-element arrays; a trailing unpaired pattern, such as 'c' in gsub('abc', 'b', 'x',
// 'c'), is left alone.
TEST_F(Fn, ArrayHelpersTolerateNil) {
    expect_rows(eval(), {
        {"a = [1, 2]; c = $f.acopy(a); [c, c.equal?(a), $f.acopy(nil)]", "[[1, 2], false, nil]"},
        {"[$f.aget([4, 5], 1), $f.aget([4, 5], -1), $f.aget([4, 5], nil), $f.aget(nil, 0), $f.aget([4], false)]",
         "[5, 5, nil, nil, nil]"},
        {"[$f.alength([1, 2]), $f.alength(nil)]", "[2, nil]"},
        {"[$f.amap([1, 2], ->(x) { x * 3 }), $f.amap(1..2, :to_s.to_proc), $f.amap(nil, ->(x) { x }), "
         "$f.amap([1], nil)]",
         "[[3, 6], [\"1\", \"2\"], nil, nil]"},
        {"[$f.apply([1, 2], ->(a, b) { a - b }), $f.apply(nil, ->() { 1 }), $f.apply([1], false)]", "[-1, nil, nil]"},
        {"[$f.areduce([1, 2, 3], 0, ->(e, sum) { sum + e }), $f.areduce([1, 2], [], ->(e, acc) { acc << e * 2 }), "
         "$f.areduce(nil, 0, ->(e, s) { s })]",
         "[6, [2, 4], nil]"},
        {"[$f.array_hash([:a, 1, :b, 2]), $f.array_hash(nil)]", "[{:a=>1, :b=>2}, nil]"},
        {"[$f.gsub('a-b_c', '-', '+', '_', '='), $f.gsub('abc', 'b', 'x', 'c'), $f.gsub(nil, 'a', 'b')]",
         "[\"a+b=c\", \"axc\", nil]"},
        {"[$f.gsub('a-b_c', ['-', '+'], ['_', '=']), $f.gsub('abc', ['a', 'A'])]", "[\"a+b=c\", \"Abc\"]"},
    });
}

// Output starts with a newline and puts hash entries one per line under the opening brace, with
// nested values indented to their key's column. [4, 5] stays on one line, strings print without
// quotes inside a structure, and a lone string loses its padding.
TEST_F(Fn, PrettyPrinterLaysOutNestedHashesAndArrays) {
    expect_rows(eval(), {
        {"$f.pretty_format({ a: 1, b: 'x' })", inspected("\n{:a 1\n :b \"x\"}")},
        {"$f.pretty_format({ a: { b: 1, c: :d }, 'e' => nil })", inspected("\n{:a {:b 1\n     :c :d}\n e }")},
        {"$f.pretty_format({ list: [1, { x: 2, y: 3 }, [4, 5]], z: 0 })",
         inspected("\n{:list [1\n        {:x 2\n         :y 3}\n        [4, 5]]\n :z 0}")},
        {"$f.pretty_format([{ a: 1 }, 'text', :sym])", inspected("\n[{:a 1}\n text\n sym]")},
        {"$f.pretty_format($args.state.new_entity(:thing, { hp: 5 })).include?(':hp 5')", "true"},
        {"[$f.pretty_format(42), $f.pretty_format('  padded  '), $f.pretty_format({})]",
         "[\"\\n42\", \"\\npadded\", \"\\n{}\"]"},
        {"v = $f.pretty_format_verbose({ a: 1, b: [2, { c: 3 }] }); [v.lines.first.strip, v.include?('** :a: 1'), "
         "v.include?('***** :c: 3')]",
         "[\"* Hash (2)\", true, true]"},
        {"o = { a: 1 }; $f.pretty_print_verbose(o).equal?(o)", "true"},
    });
    // Clearing the log first means the count below sees only what pretty_print writes, and the
    // formatted text must appear there exactly once.
    take_log();
    ruby("$f.pretty_print({ a: 1, b: 2 })");
    EXPECT_EQ(count_log(":a 1\n :b 2}"), 1);
}

}  // namespace
}  // namespace mlk_test
