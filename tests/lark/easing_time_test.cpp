// Easing curves and splines over frame counts, and the Numeric helpers that
// treat a number as a start frame, a duration or a value to clamp.
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// at(tick) { ... } runs the block with Kernel.tick_count (or, with
// global: true, Kernel.global_tick_count) set to tick.
const char *kClock = R"RUBY(
def at tick, global: false
  name = global ? :global_tick_count : :tick_count
  saved = Kernel.send name
  Kernel.send "#{name}=", tick
  yield
ensure
  Kernel.send "#{name}=", saved
end
SPLINE = [[0, 0, 1, 1], [1, 1, 0, 0]]
)RUBY";

// Before each test, SetUp boots the runtime and loads kClock, so every row can call at and read
// SPLINE. The Ruby state lasts from one row to the next.
class EasingTime : public RuntimeHarness {
protected:
    void SetUp() override {
        boot();
        // This must follow boot(), because the rows call the at helper and SPLINE that this code
        // defines in the runtime's Ruby. at restores the saved tick in an ensure, so a block that
        // raises still leaves the clock as it was.
        ruby(kClock);
    }

    std::function<std::string(const std::string &)> eval() {
        // The lambda captures this, so it can only be used while the fixture lives. expect_rows
        // gets it together with the rows and sends each row's Ruby code through ruby(), which
        // returns the text.
        return [this](const std::string &code) { return ruby(code); };
    }
};

// Progress is (tick - start) / duration, kept within 0..1, then passed through each definition in
// order. For example, ease(0, 15, 60, :flip) is 15 / 60 = 0.25, flipped to 0.75; :flip, :quint,
// :flip at 30 goes 0.5, 0.015625, 0.984375. Callables returning 5 or -1 end as 1.0 and 0.0. An
// unknown symbol, :ease itself or a number raises RuntimeError.
TEST_F(EasingTime, CurvesAndDefinitions) {
    expect_rows(eval(), {
        {"[Easing.quart(0.5), Easing.quint(0.5), Easing.smooth_start_quart(0.5), Easing.smooth_start_quint(0.5)]",
         "[0.03125, 0.015625, 0.03125, 0.015625]"},
        {"[Easing.identity(0.3), Easing.flip(0.25), Easing.quad(0.5), Easing.cube(0.5)]", "[0.3, 0.75, 0.25, 0.125]"},
        {"[Easing.smooth_stop_quad(0.5), Easing.smooth_stop_cube(0.5), Easing.smooth_stop_quint(0.5)]",
         "[0.75, 0.875, 0.984375]"},
        {"[-5, 0, 30, 60, 90].map { |t| Easing.ease(0, t, 60) }", "[0.0, 0.0, 0.5, 1.0, 1.0]"},
        {"[Easing.ease(0, 15, 60, :flip), Easing.ease(0, 30, 60, [:quad]), Easing.ease(0, 30, 60, :flip, :quint, :flip)]",
         "[0.75, 0.25, 0.984375]"},
        // Over once its time has passed: the final value of the last definition.
        {"[Easing.ease(0, 61, 60, :flip), Easing.ease(0, 600, 60, :quad, :smooth_stop_cube)]", "[0.0, 1.0]"},
        // A zero-length ease is finished at once, never NaN.
        {"[Easing.ease(10, 10, 0), Easing.ease(10, 5, 0), Easing.ease(10, 20, 0, :flip)]", "[1.0, 1.0, 0.0]"},
        {"Easing.ease_extended(0, 45, 60, :ignored, :ignored, :identity)", "0.75"},
        // A callable gets as many of (value, start, duration) as it takes.
        {"Easing.ease(10, 40, 60, ->(x) { x / 2 })", "0.25"},
        {"Easing.ease(10, 40, 60, ->(x, start, duration) { (start + duration) / 100.0 })", "0.7"},
        {"Easing.ease(10, 40, 60, -> { 0.3 })", "0.3"},
        {"Easing.ease(10, 40, 60, ->(x, start = 99) { start / 100.0 })", "0.1"},
        {"Easing.ease(10, 40, 60, proc { |x, *rest| rest.length / 10.0 })", "0.2"},
        {"[Easing.ease(0, 30, 60, ->(x) { 5 }), Easing.ease(0, 30, 60, ->(x) { -1 })]", "[1.0, 0.0]"},
        {"Easing.exec_definition(:quad, 0, 60, 0.5)", "0.25"},
        {"Easing.ease(0, 30, 60, :bogus)", "raised: * ERROR:\nI don't know how to execute easing function with "
                                           "definition bogus.\n\n (RuntimeError)"},
        {"Easing.ease(0, 30, 60, :ease)", "raised: * ERROR:\nI don't know how to execute easing function with "
                                          "definition ease.\n\n (RuntimeError)"},
        {"Easing.ease(0, 30, 60, 42)", "raised: * ERROR:\nI don't know how to execute easing function with "
                                       "definition 42.\n\n (RuntimeError)"},
        {"[Easing.equal?(VEX::Easing), $args.easing.equal?(Easing)]", "[true, true]"},
    });
}

TEST_F(EasingTime, SplinesShareTheTimeEquallyAndClampIt) {
    expect_rows(eval(), {
        {"[-10, 0, 15, 30, 45, 59, 60, 70].map { |t| Easing.ease_spline(0, t, 60, SPLINE).round(4) }",
         "[0.0, 0.0, 0.5, 1.0, 0.5, 0.0033, 0, 0]"},
        {"Easing.ease_spline_extended(100, 150, 200, [[2, 2, 2, 2]])", "2.0"},
        {"[Easing.ease_spline(10, 10, 0, SPLINE), Easing.ease_spline(10, 5, 0, SPLINE)]", "[0, 0.0]"},
    });
}

// elapsed? is true only past start + duration: at 15, 10.elapsed?(5) asks 15 > 15 and is false,
// while at 16 it is true. frame_index divides the frames since start by hold_for. At 23, 23 / 5 =
// 4 wraps to 0 of 4 with repeat and is nil without; at 19 it is 3. A start still in the future
// gives nil, and hold_for 0 raises with the arguments in the message.
TEST_F(EasingTime, NumbersAsDurationsAndStartFrames) {
    expect_rows(eval(), {
        {"[2.seconds, 3.half, 3.third, 2.quarter]", "[120, 1.5, 1.0, 0.5]"},
        {"[at(15) { 10.elapsed?(5) }, at(16) { 10.elapsed?(5) }, 10.elapsed?(5, 16), at(11) { 10.elapsed? }]",
         "[false, true, true, true]"},
        {"at(15) { [10.elapsed_time, 10.elapsed_time(30), 10.elapsed_time_percent(10), 10.elapsed_time_percent(2)] }",
         "[5, 20, 0.5, 1.0]"},
        {"at(10) { [10.new?, 9.new?] }", "[true, false]"},
        {"at(23) { [0.frame_index(4, 5, true), 0.frame_index(4, 5, false)] }", "[0, nil]"},
        {"[19, 20].map { |t| at(t) { 0.frame_index(4, 5, false) } }", "[3, nil]"},
        {"at(5) { 10.frame_index(4, 5, true) }", "nil"},
        // With an explicit frame, that frame decides, not the game's.
        {"at(0) { [10.frame_index(4, 5, true, 12), 0.frame_index(count: 4, hold_for: 5, repeat: true, "
         "tick_count_override: 12)] }",
         "[0, 2]"},
        {"at(100) { 10.frame_index(4, 5, true, 5) }", "nil"},
        {"at(7) { [0.frame_index(count: 2, hold_for: 3, repeat: true), 0.frame_index({ count: 2, hold_for: 3, "
         "repeat: true })] }",
         "[0, 0]"},
        {"0.frame_index(4, 0, true, 3)", "raised: * ERROR:\n[4, 0, true, 3]\ndivided by 0\n (RuntimeError)"},
        {"[at(30) { 0.ease(60) }, at(30) { 0.ease(60, :flip) }, at(0, global: true) { 0.global_ease(60) }]",
         "[0.5, 0.5, 0.0]"},
        {"[0.ease_extended(45, 60, nil, nil, :identity), 0.ease_extended(45, 60, nil, nil)]", "[0.75, 0.75]"},
        {"[at(15) { 0.ease_spline(60, SPLINE) }, at(15, global: true) { 0.global_ease_spline(60, SPLINE) }, "
         "0.ease_spline_extended(30, 60, SPLINE)]",
         "[0.5, 0.5, 1.0]"},
    });
}

// percentage_of stays within 0..1: -1 of 10 is 0.0 and 20 of 10 is 1.0. clamp_wrap wraps past
// either end whatever the bounds' order, so 12 in 0..9 is 2 and -1 is 9. from_right and from_top
// count back from 1280 and 720 and follow the grid's origin when it is centred. They give integers
// when $args is nil.
TEST_F(EasingTime, NumbersClampWrapAndPlace) {
    expect_rows(eval(), {
        {"[5.percentage_of(10), 20.percentage_of(10), -1.percentage_of(10)]", "[0.5, 1.0, 0.0]"},
        {"[5.cap_min_max(1, 3), 0.cap_min_max(1, 3), 5.cap(4), 3.cap(4)]", "[3, 1, 4, 3]"},
        {"[5.clamp(1, 3), 5.clamp(nil, 3), 5.clamp(7, nil), 5.clamp(nil, nil), Numeric.clamp(5, 1, 3), 5.clamp(1..3)]",
         "[3, 3, 7, 5, 3, 3]"},
        {"[12.clamp_wrap(0, 9), -1.clamp_wrap(0, 9), 12.clamp_wrap(9, 0), 5.clamp_wrap(0, 9), 10.clamp_wrap(1, 3)]",
         "[2, 9, 2, 5, 1]"},
        {"[300.7.to_byte, -4.to_byte, 12.9.to_byte]", "[255, 0, 12]"},
        {"[5.mid?(1, 9), 5.mid?(9, 1), 10.mid?(1, 9), 1.mid?(1, 9)]", "[true, true, false, true]"},
        {"[1.shift_right(2), 1.shift_left(2), 1.shift_up(2), 1.shift_down(2)]", "[3, -1, 3, -1]"},
        {"[10.from_left, 10.from_right, 10.from_top, 10.from_bottom, Numeric.from_right(10), Numeric.from_top(10)]",
         "[10.0, 1270.0, 710.0, 10.0, 1270.0, 710.0]"},
        {"$args.grid.origin_center!; r = [10.from_left, 10.from_top]; $args.grid.origin_bottom_left!; r",
         "[-630.0, 350.0]"},
        // Before a runtime exists: the fixed 1280 x 720 canvas.
        {"saved = $args; $args = nil; r = [10.from_left, 10.from_right, 10.from_top, 10.from_bottom]; $args = saved; r",
         "[10, 1270, 710, 10]"},
    });
}

}  // namespace
}  // namespace mlk_test
