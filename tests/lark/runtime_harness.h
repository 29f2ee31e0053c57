// A runtime booted the way start-up boots it, in-process, over a temporary
// game folder that is also the write directory. Tests drive __sdl_tick__
// with chosen millisecond values, one engine tick at a time, and inspect the
// runtime with small Ruby snippets.
#ifndef MLK_TESTS_LARK_RUNTIME_HARNESS_H
#define MLK_TESTS_LARK_RUNTIME_HARNESS_H

#include <gtest/gtest.h>
#include <mruby.h>

#include <memory>
#include <string>
#include <vector>

#include "host/engine.h"
#include "tests/support/support.h"

namespace mlk_test {

class RuntimeHarness : public ::testing::Test {
public:
    // The game every test gets unless it writes its own app/main.rb before
    // boot(): tick records what it saw in $ticks and runs $on_tick when set.
    static const char *const kRecordingGame;

protected:
    void TearDown() override;

    // Start-up: interpreter, runtime library, bindings, Draw class, a current
    // scene, the runtime object, the default tick. extra_args follow the game
    // folder on the command line the runtime sees.
    void boot(const std::vector<std::string> &extra_args = {});

    // A fresh interpreter and runtime over the same game folder, as a new
    // run of the program would be (what the last run wrote stays).
    void reboot(const std::vector<std::string> &extra_args = {});

    // Evaluates Ruby at the top level; the result's inspect text, or
    // "raised: " and the exception's inspect text.
    std::string ruby(const std::string &code);

    // One engine tick: the reload list, __sdl_tick__(ms), reload_complete when
    // something was loaded, and the walk of the frame's passes into a scene.
    void frame(int ms);
    // Frames on the engine's grid, round(k * 1000 / 60) ms after the last
    // frame (16, 33, 50, 67, ...), as the engine's whole-millisecond clock
    // reports its 60 Hz ticks; a frame at a chosen time starts the grid anew.
    void frames(int count);
    // Boots (if needed) and runs frames until the game's tick has run once
    // (tick_count 0); fails the test if that never happens.
    void start_game(const std::vector<std::string> &extra_args = {});

    // The scene text of the last frame (the start-up scene after boot()).
    const std::string &last_scene() const { return last_scene_; }
    // Messages logged since the last call.
    std::vector<std::string> take_log();
    // How many of the messages logged since the last call contain the needle.
    int count_log(const std::string &needle);

    // Sets a file's modification time to `seconds` after the epoch.
    void set_mtime(const std::string &relative, long seconds);

    TempDir game_;
    int now_ms_ = 1000;
    // The tick of the engine's grid that `k` frames after `origin_ms` falls on.
    static int grid_ms(int origin_ms, int k) { return origin_ms + (k * 1000 + 30) / 60; }

private:
    void end_scene();

    mrb_state *mrb_ = nullptr;
    EngineContext saved_{};
    bool booted_ = false;
    std::unique_ptr<LogScope> log_;
    std::unique_ptr<VfsScope> vfs_;
    std::vector<std::string> argv_storage_;
    std::string last_scene_;
    uint32_t devserver_port_ = 0;
    int grid_origin_ms_ = 1000;
    int grid_step_ = 0;
};

}  // namespace mlk_test

#endif
