// The simulation tick's side of the runtime: events forwarded as method
// calls, the sizes that come with them, fingers, sizes reported, and the walk
// of the frame's passes into the scene. A recording runtime stands in for the
// runtime library.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <functional>
#include <string>
#include <vector>

#include "config/log.h"
#include "config/metadata.h"
#include "host/engine.h"
#include "host/sim_tick.h"
#include "stream/event_batch.h"
#include "stream/queue.h"
#include "stream/ruby_pack.h"
#include "stream/scene_format.h"
#include "stream/threadstream.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/support.h"

namespace {

// Recorder becomes $runtime. Its method_missing logs every call it does not define as [name,
// *args] and returns nil, so each forwarded event shows up in calls(). Its defined methods give
// the scene walk fixed answers: no screenshot, no transient render and zero render sizes. Pass
// makes one array per collection name on first use, so an untouched collection is empty. Broken
// answers inspect and nothing else, so reading any field of it raises NoMethodError.
const char *kRecorder = R"RUBY(
class Recorder
  attr_accessor :calls, :frame_passes
  def initialize; @calls = []; @frame_passes = []; end
  def method_missing(name, *args); @calls << [name, *args]; nil; end
  def __primitive_failed__(primitive, kind, exception); @calls << [:__primitive_failed__, primitive, kind, exception.class]; end
  def passes; @frame_passes; end
  def take_screenshot; false; end
  def target(pass); pass.target; end
  def render_transient(pass); false; end
  def render_width(pass); 0; end
  def render_height(pass); 0; end
end
class Pass
  attr_accessor :target, :background_color, :clear_before_render
  %w[solids static_solids sprites static_sprites primitives static_primitives labels static_labels
     lines static_lines borders static_borders debug static_debug reserved static_reserved].each do |c|
    define_method(c) { (@collections ||= {})[c] ||= [] }
  end
end
class Broken
  def inspect; "broken"; end
end
$runtime = Recorder.new
)RUBY";

// 1280x720 at scale 1 with no letterbox, and every field not set here left zero. Window id 7 is
// the id the window events in the table treat as this window; 8 is another window.
CanvasSizes plain_sizes() {
    CanvasSizes z{};
    z.generation = 1;
    z.window_id = 7;
    z.scale = 1.0f;
    z.output_w = z.logical_w = z.window_w = 1280;
    z.output_h = z.logical_h = z.window_h = 720;
    z.texture_scale = 100;
    return z;
}

class SimTick : public ::testing::Test {
protected:
    void SetUp() override {
        // engine_context and scene_view are globals the code under test reads and writes. They are
        // saved here and restored in TearDown, so each test starts from empty values.
        saved_ = engine_context;
        saved_scene_view_ = scene_view;
        engine_context = EngineContext{};
        // Its memory comes through SDL, so that a test can starve it.
        mrb_ = mrb_open_allocf(mlk_test::interpreter_allocf, nullptr);
        ASSERT_NE(mrb_, nullptr);
        mrb_load_string(mrb_, kRecorder);
        // A pending exception means the recorder script did not load, and every later expectation
        // would be meaningless.
        ASSERT_EQ(mrb_->exc, nullptr);
        engine_context.mrb = mrb_;
        engine_context.runtime = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$runtime"));
        threadstream_ruby_init(mrb_);
        simulation_tick_init(mrb_);
        view_ = SimulationView{};
        view_.sizes = plain_sizes();
        scene_view = SceneView{};
        // Streams are started last here and stopped first in TearDown, the reverse of set-up.
        threadstream_init();
    }
    void TearDown() override {
        threadstream_quit();
        simulation_view_reset(&view_);
        mrb_close(mrb_);
        engine_context = saved_;
        scene_view = saved_scene_view_;
        // Reset because AllscreenSizes sets this global and would otherwise leak it into later
        // tests.
        cvar_game_metadata_allscreen = 0;
    }
    // The calls recorded since the last look, as inspect text, one per line.
    std::string calls() {
        // Reading also empties the list, so each expectation sees only the calls made since the
        // previous one. With no calls the result is the empty string.
        mrb_value text = mrb_load_string(mrb_, "s = $runtime.calls.map(&:inspect).join(\"\\n\"); $runtime.calls = []; s");
        // The length comes from the Ruby string, so bytes after a NUL are kept.
        return std::string(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)));
    }
    void handle(const SDL_Event &e) { simulation_handle_event(&engine_context, &view_, &e); }
    SDL_Event finger(Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        // Touch id 1 is a real touch; the table shows that a finger from SDL_MOUSE_TOUCHID
        // produces no call.
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        return e;
    }
    mrb_state *mrb_ = nullptr;
    EngineContext saved_{};
    SceneView saved_scene_view_{};
    SimulationView view_{};
};

struct EventCase {
    const char *name;
    SDL_Event event;
    const char *expected;
};

// The event is zeroed first, so any field the lambda leaves alone is 0. That is why key_up's
// modifier shows as the trailing 0 and the hat index as 0 in its call.
SDL_Event make(Uint32 type, void (*fill)(SDL_Event &)) {
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    fill(e);
    return e;
}

class EventTable : public SimTick, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTable, BecomesTheRightCall) {
    handle(GetParam().event);
    EXPECT_EQ(calls(), GetParam().expected);
}

// text_fills_the_buffer leaves no NUL in the buffer, and the call still gets exactly the buffer's
// 32 bytes. Mouse events SDL makes from touch produce no call; fingers reach the runtime through
// their own events. A window event for id 8 and a finger from the mouse touch id produce nothing
// either.
INSTANTIATE_TEST_SUITE_P(
    SimTick, EventTable,
    ::testing::Values(
        EventCase{"key_down", make(SDL_KEYDOWN, [](SDL_Event &e) { e.key.keysym.sym = SDLK_a; e.key.keysym.mod = KMOD_LSHIFT; }),
                  "[:key_down_raw, 97, 1]"},
        EventCase{"key_up", make(SDL_KEYUP, [](SDL_Event &e) { e.key.keysym.sym = SDLK_RIGHT; }), "[:key_up_raw, 1073741903, 0]"},
        EventCase{"text", make(SDL_TEXTINPUT, [](SDL_Event &e) { SDL_strlcpy(e.text.text, "\xc3\xa9", sizeof e.text.text); }),
                  "[:textinput, \"\\xc3\\xa9\"]"},
        EventCase{"text_fills_the_buffer", make(SDL_TEXTINPUT, [](SDL_Event &e) { SDL_memset(e.text.text, 'x', sizeof e.text.text); }),
                  "[:textinput, \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"]"},
        EventCase{"mouse_motion", make(SDL_MOUSEMOTION, [](SDL_Event &e) { e.motion.x = 10; e.motion.y = 20; e.motion.xrel = -1; e.motion.yrel = 2; }),
                  "[:mouse_move_relative, 10, 20, -1, 2]"},
        EventCase{"touch_made_mouse_motion", make(SDL_MOUSEMOTION, [](SDL_Event &e) { e.motion.which = SDL_TOUCH_MOUSEID; }), ""},
        EventCase{"touch_made_click", make(SDL_MOUSEBUTTONDOWN, [](SDL_Event &e) { e.button.which = SDL_TOUCH_MOUSEID; e.button.button = 1; }), ""},
        EventCase{"button", make(SDL_MOUSEBUTTONDOWN, [](SDL_Event &e) { e.button.button = 3; }), "[:mouse_button_pressed, 3]"},
        EventCase{"button_up", make(SDL_MOUSEBUTTONUP, [](SDL_Event &e) { e.button.button = 1; }), "[:mouse_button_up, 1]"},
        EventCase{"wheel_flipped", make(SDL_MOUSEWHEEL, [](SDL_Event &e) { e.wheel.y = -2; e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED; }),
                  "[:mouse_wheel, 0, -2, true]"},
        EventCase{"joystick_axis", make(SDL_JOYAXISMOTION, [](SDL_Event &e) { e.jaxis.which = 3; e.jaxis.axis = 1; e.jaxis.value = -32768; }),
                  "[:rawjoystick_axis, 3, 1, -32768]"},
        EventCase{"joystick_hat", make(SDL_JOYHATMOTION, [](SDL_Event &e) { e.jhat.which = 3; e.jhat.value = SDL_HAT_LEFTUP; }),
                  "[:rawjoystick_hat, 3, 0, 9]"},
        EventCase{"joystick_button", make(SDL_JOYBUTTONDOWN, [](SDL_Event &e) { e.jbutton.button = 4; e.jbutton.state = SDL_PRESSED; }),
                  "[:rawjoystick_button, 0, 4, true]"},
        EventCase{"joystick_removed", make(SDL_JOYDEVICEREMOVED, [](SDL_Event &e) { e.jdevice.which = 5; }), "[:rawjoystick_disconnected, 5]"},
        EventCase{"focus_gained", make(SDL_WINDOWEVENT, [](SDL_Event &e) { e.window.windowID = 7; e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED; }),
                  "[:window_keyboard_focus_changed, true]"},
        EventCase{"mouse_left", make(SDL_WINDOWEVENT, [](SDL_Event &e) { e.window.windowID = 7; e.window.event = SDL_WINDOWEVENT_LEAVE; }),
                  "[:window_mouse_focus_changed, false]"},
        EventCase{"other_window", make(SDL_WINDOWEVENT, [](SDL_Event &e) { e.window.windowID = 8; e.window.event = SDL_WINDOWEVENT_LEAVE; }), ""},
        EventCase{"mouse_finger_ignored", make(SDL_FINGERDOWN, [](SDL_Event &e) { e.tfinger.touchId = SDL_MOUSE_TOUCHID; }), ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimTick, QuitStopsTheTick) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    handle(e);
    EXPECT_EQ(engine_context.window_quit, 1);
}

// The sizes that travel with a batch are the ones its events are converted
// with, and the ones the packers pick texture tiers by; a broken batch
// changes nothing.
TEST_F(SimTick, AnEventBatchBringsTheSizesItsEventsAreConvertedWith) {
    CanvasSizes hd = plain_sizes();
    hd.generation = 2;
    hd.scale = 2.0f;
    hd.letterbox_x = 160;
    hd.texture_scale = 200;
    Threadstream *batch = threadstream_allocate();
    ASSERT_EQ(eventbatch_begin(batch), 1);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    // Worked through: motion at (360, 40) minus the 160 letterbox is (200, 40), and halving that
    // at scale 2 gives the (100, 20) expected below.
    e.motion.x = 360;
    e.motion.y = 40;
    ASSERT_EQ(eventbatch_append(batch, &e), 1);
    // finish attaches the sizes to the batch, and taking the batch sets view_.sizes and
    // scene_view.texture_scale from them.
    eventbatch_finish(batch, &hd);
    simulation_take_event_batch(&engine_context, &view_, batch);
    EXPECT_EQ(calls(), "[:mouse_move_relative, 100, 20, 0, 0]");
    EXPECT_EQ(view_.sizes.generation, 2u);
    EXPECT_EQ(scene_view.texture_scale, 200);

    // The same batch is read again from the start, cut short and with a count it cannot satisfy.
    // Neither a call nor a size change may come of it.
    batch->size -= 10;  // cut into the event record
    batch->read_pos = 0;
    batch->data[0] = 9;  // and claim more events than it holds
    simulation_take_event_batch(&engine_context, &view_, batch);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(view_.sizes.generation, 2u);
    threadstream_free(batch);
}

// The tick's calls make their arguments (texts, Floats, large Integers)
// inside the call's protection: made before it, an allocation the starved
// interpreter refuses would raise with no Ruby frame and abort the process.
// Each case runs in a child, which must live through the call.
TEST_F(SimTick, CallsLiveThroughAnInterpreterOutOfMemory) {
    struct Case {
        const char *name;
        std::function<void()> starved;
    };
    const std::vector<Case> cases = {
        {"a text is typed",
         [&] {
             SDL_Event e;
             SDL_zero(e);
             e.type = SDL_TEXTINPUT;
             SDL_strlcpy(e.text.text, "hello", sizeof e.text.text);
             handle(e);
         }},
        {"a joystick button", [&] { handle(make(SDL_JOYBUTTONDOWN, [](SDL_Event &e) { e.jbutton.button = 2; })); }},
        {"sizes are reported",
         [&] {
             // A set grid and a new generation give the call something to report, so it really
             // runs while the interpreter is starved.
             scene_view.grid_set = 1;
             view_.sizes.generation = 9;
             simulation_report_sizes(&engine_context, &view_);
         }},
        {"log entries reach the runtime",
         [&] {
             mlk_test::LogScope log;
             log_info("Game", "a line for the runtime");
             simulation_deliver_logs();
         }},
    };
    // The runtime value is put back after the loop, so the rest of the test and TearDown see what
    // SetUp read.
    const mrb_value saved_runtime = engine_context.runtime;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mlk_test::expect_survives_starved_interpreter(mrb_, c.starved);
    }
    engine_context.runtime = saved_runtime;
}

TEST_F(SimTick, MousePositionsAreCanvasPoints) {
    const struct {
        float scale;
        int lx, ly;
        float x, y;
        int ex, ey;
    } cases[] = {{1.0f, 0, 0, 10, 20, 10, 20}, {2.0f, 0, 0, 10, 21, 5, 10}, {2.0f, 160, 0, 170, 10, 5, 5},
                 {0.5f, 0, 30, 100, 30, 200, 0}, {0.0f, 0, 0, 3, 4, 3, 4}};
    for (const auto &c : cases) {
        CanvasSizes z = plain_sizes();
        z.scale = c.scale;
        z.letterbox_x = c.lx;
        z.letterbox_y = c.ly;
        int x = -1, y = -1;
        simulation_window_to_canvas(&z, c.x, c.y, &x, &y);
        EXPECT_EQ(x, c.ex);
        EXPECT_EQ(y, c.ey);
    }
}

TEST_F(SimTick, TheFirstFingerActsAsTheMouse) {
    // Fingers are numbered 1, 2, 3 in the order they touch, whatever SDL's ids are (100, 200,
    // 300). Positions scale by the 1280x720 output, so 0.5 and 0.25 become 640 and 180. Only the
    // first finger also moves and presses the mouse.
    handle(finger(SDL_FINGERDOWN, 100, 0.5f, 0.25f));
    EXPECT_EQ(calls(), "[:finger_down, 1, 640, 180]\n[:mouse_move, 640, 180]\n[:mouse_button_pressed, 1]");
    handle(finger(SDL_FINGERDOWN, 200, 0.0f, 0.0f));
    EXPECT_EQ(calls(), "[:finger_down, 2, 0, 0]");
    handle(finger(SDL_FINGERMOTION, 200, 0.1f, 0.0f));
    EXPECT_EQ(calls(), "[:finger_move, 2, 128, 0]");
    // Moving the mouse finger sends mouse_move before finger_move.
    handle(finger(SDL_FINGERMOTION, 100, 0.5f, 0.5f));
    EXPECT_EQ(calls(), "[:mouse_move, 640, 360]\n[:finger_move, 1, 640, 360]");
    handle(finger(SDL_FINGERUP, 200, 0, 0));
    EXPECT_EQ(calls(), "[:finger_up, 2]");
    handle(finger(SDL_FINGERUP, 100, 0, 0));
    // Lifting the mouse finger releases the mouse button before finger_up.
    EXPECT_EQ(calls(), "[:mouse_button_up, 1]\n[:finger_up, 1]");
    handle(finger(SDL_FINGERUP, 100, 0, 0));
    EXPECT_EQ(calls(), "") << "an unknown finger is ignored";
    // Numbers are not reused. With no finger down, the next finger gets 3 and takes the mouse
    // again.
    handle(finger(SDL_FINGERDOWN, 300, 0, 0));
    EXPECT_EQ(calls(), "[:finger_down, 3, 0, 0]\n[:mouse_move, 0, 0]\n[:mouse_button_pressed, 1]");
    // Lifted so that no finger is left down when the test ends.
    handle(finger(SDL_FINGERUP, 300, 0, 0));
}

// Sizes are reported from the simulation thread's own copies: the sizes of
// the last event batch and the grid this thread last sent.
TEST_F(SimTick, AllscreenSizes) {
    scene_view.grid_set = 1;
    scene_view.grid_origin_x = 640;
    scene_view.grid_changes = 1;
    CanvasSizes &z = view_.sizes;
    z.generation = 5;
    z.scale = 2.0f;
    z.letterbox_x = 160;
    z.letterbox_y = 0;
    z.output_w = z.logical_w = 2880;
    z.output_h = z.logical_h = 1440;
    z.window_w = 1440;
    z.window_h = 720;
    z.texture_scale = 200;
    cvar_game_metadata_allscreen = 1;
    // All fourteen values are checked. Only the first and fourth follow the grid origin, as the
    // next expected list, with origin 0, shows.
    simulation_report_sizes(&engine_context, &view_);
    EXPECT_EQ(calls(), "[:device_and_render_sizes, -720, 1360, 720, -360, 1440, 720, 80, 0, 2880, 1440, 2.0, 200, 1440, 720]");
    simulation_report_sizes(&engine_context, &view_);
    EXPECT_EQ(calls(), "") << "reported once per change";
    scene_view.grid_origin_x = 0;
    scene_view.grid_changes = 2;
    simulation_report_sizes(&engine_context, &view_);
    EXPECT_EQ(calls(), "[:device_and_render_sizes, -80, 1360, 720, 0, 1440, 720, 80, 0, 2880, 1440, 2.0, 200, 1440, 720]")
        << "a new grid is news too";
    cvar_game_metadata_allscreen = 0;
    z.generation = 6;
    scene_view.grid_set = 0;
    simulation_report_sizes(&engine_context, &view_);
    EXPECT_EQ(calls(), "") << "nothing before the grid is set";
    scene_view.grid_set = 1;
    simulation_report_sizes(&engine_context, &view_);
    // With allscreen off, the first eight values are the plain 1280x720 canvas, while the last six
    // still match view_.sizes: 2880x1440, 2.0, 200 and 1440x720.
    EXPECT_EQ(calls(), "[:device_and_render_sizes, 0, 1280, 720, 0, 1280, 720, 0, 0, 2880, 1440, 2.0, 200, 1440, 720]");
    // Zeroed sizes carry generation 0, and even with a new grid change the expected result is no
    // call.
    view_.sizes = CanvasSizes{};
    view_.reported_sizes = 0;
    scene_view.grid_changes = 3;
    simulation_report_sizes(&engine_context, &view_);
    EXPECT_EQ(calls(), "") << "nothing before the render thread sent any sizes";
}

// Runs the scene walk over passes set up in Ruby and returns the packed pass headers and call log.
class SceneWalk : public SimTick {
protected:
    // Runs the setup Ruby, then begins one scene and walks it. The stream is taken out of
    // current_scene_stream, so the test owns it and must free it. Reading starts 8 bytes in, where
    // the passes tag is expected.
    Threadstream *collect(const char *setup) {
        mrb_load_string(mrb_, setup);
        EXPECT_EQ(mrb_->exc, nullptr);
        renderstream_begin_scene();
        simulation_collect_scene(&engine_context);
        Threadstream *s = current_scene_stream;
        current_scene_stream = nullptr;
        s->read_pos = 8;
        return s;
    }
};

TEST_F(SceneWalk, APassHeaderCarriesColourTargetAndFlags) {
    Threadstream *s = collect(R"RUBY(
        p = Pass.new; p.background_color = [1, 2, 3]; p.clear_before_render = true; p.target = "rt"
        $runtime.frame_passes = [p, nil]
    )RUBY");
    EXPECT_EQ(threadstream_unpack_int(s), SCENE_TAG_PASSES);
    ScenePasses block;
    ASSERT_EQ(scene_read_Passes(s, &block), 1);
    // Two passes: the nil in frame_passes still counts.
    EXPECT_EQ(block.pass_count, 2);
    ScenePass pass;
    ASSERT_EQ(scene_read_Pass(s, &pass), 1);
    EXPECT_EQ(pass.r, 1);
    EXPECT_EQ(pass.b, 3);
    EXPECT_EQ(pass.a, 0) << "a three-element colour packs alpha 0";
    ASSERT_NE(pass.target.bytes, nullptr);
    EXPECT_STREQ(pass.target.bytes, "rt");
    EXPECT_EQ(pass.clear_before_render, 1);
    EXPECT_EQ(threadstream_unpack_int(s), SCENE_TAG_END_PASS);
    ASSERT_EQ(scene_read_Pass(s, &pass), 1) << "a missing pass still has a header";
    EXPECT_EQ(pass.target.bytes, nullptr);
    EXPECT_EQ(threadstream_unpack_int(s), SCENE_TAG_END_PASS);
    // Nothing follows the last pass's end tag.
    EXPECT_TRUE(threadstream_eos(s));
    threadstream_free(s);
}

// Every element is packed natively by the kind its collection gives it, or in
// a mixed collection by its own; what the native side cannot pack goes to the
// runtime: an element naming no kind to draw_primitive, one whose readers fail
// to __primitive_failed__ with its kind. Debug drawing stays out of production.
TEST_F(SceneWalk, CollectionsPackByKindAndHandOnlyFailuresToTheRuntime) {
    const char *setup = R"RUBY(
        $broken = Broken.new
        p = Pass.new
        p.solids << {x: 1, w: 1, h: 1}; p.borders << {x: 2}; p.sprites << {x: 3, w: 1, h: 1}
        p.labels << {x: 4, text: 'a'}; p.lines << {x: 5}
        p.primitives << {x: 6, w: 1, h: 1, primitive_marker: :solid}; p.primitives << :no_kind
        p.static_sprites << nil; p.static_sprites << $broken
        p.debug << {x: 7, x2: 1}; p.static_reserved << {x: 8, path: 'p'}
        $runtime.frame_passes = [p]
    )RUBY";
    // The same scene is walked outside and inside production; only the debug line may differ
    // between the two.
    for (int production : {0, 1}) {
        engine_context.production = production;
        Threadstream *s = collect(setup);
        EXPECT_EQ(threadstream_unpack_int(s), SCENE_TAG_PASSES);
        ScenePasses block;
        ScenePass pass;
        ASSERT_EQ(scene_read_Passes(s, &block), 1);
        ASSERT_EQ(scene_read_Pass(s, &pass), 1);
        std::string packed;
        // Reads tags until the pass ends or the stream reports an error. An unknown tag sets the
        // error itself, which stops the loop.
        for (int32_t tag = threadstream_unpack_int(s); tag != SCENE_TAG_END_PASS && !s->error;
             tag = threadstream_unpack_int(s)) {
            float x = -1;
            switch (tag) {
            case SCENE_TAG_SOLID: { SceneSolid c; scene_read_Solid(s, &c); x = c.x; packed += "solid"; break; }
            case SCENE_TAG_BORDER: { SceneBorder c; scene_read_Border(s, &c); x = c.x; packed += "border"; break; }
            case SCENE_TAG_SPRITE: { SceneSprite c; scene_read_Sprite(s, &c); x = c.x; packed += "sprite"; break; }
            case SCENE_TAG_LABEL: { SceneLabel c; scene_read_Label(s, &c); x = c.x; packed += "label"; break; }
            case SCENE_TAG_LINE: { SceneLine c; scene_read_Line(s, &c); x = c.x; packed += "line"; break; }
            default: ADD_FAILURE() << "tag " << tag; s->error = 1; break;
            }
            packed += " " + std::to_string(static_cast<int>(x)) + "\n";
        }
        threadstream_free(s);
        // The expected list fixes the packing order: solids, sprites, primitives, labels, lines,
        // borders, then debug and static reserved, whatever order the setup filled them in. The
        // primitive marked :solid packs as a solid, the debug entry as a line and the reserved
        // entry as a sprite. The nil in static_sprites is skipped without a call.
        std::string expected = "solid 1\nsprite 3\nsolid 6\nlabel 4\nline 5\nborder 2\n";
        if (!production) expected += "line 7\n";
        expected += "sprite 8\n";
        EXPECT_EQ(packed, expected) << "production " << production;
        // The runtime calls are the same in both modes. pixel_arrays comes first, then Broken's
        // failure as a :sprite with the NoMethodError its missing readers raise, then :no_kind,
        // which has no kind, handed to draw_primitive.
        EXPECT_EQ(calls(), "[:pixel_arrays]\n[:__primitive_failed__, broken, :sprite, NoMethodError]\n[:draw_primitive, :no_kind]")
            << "production " << production;
    }
}

}  // namespace
