// The real engine in a forked child: start-up as the executable runs it, then
// the render loop in steps that the test drives, pushing SDL events between
// them. The game tells the test what it sees by writing a report file, which
// the child reads to know when to go on and the parent reads to judge.
#ifndef MLK_TESTS_SUPPORT_ENGINE_CHILD_H
#define MLK_TESTS_SUPPORT_ENGINE_CHILD_H

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace mlk_test {

// The driver a child's script gets once the render loop has begun.
class EngineChild {
public:
    explicit EngineChild(std::string report_path) : report_path_(std::move(report_path)) {}

    // One render iteration (events polled and queued for the simulation, scenes drawn).
    void frame();
    // Render iterations until done(report) holds; false when the engine
    // stopped or the bound of iterations passed first.
    bool frames_until(const std::function<bool(const std::string &)> &done, int max_frames = 3000);
    // The same until the report holds the needle.
    bool frames_until(const std::string &needle, int max_frames = 3000);
    // One render iteration (which hands queued events to the simulation),
    // then more until the report has grown by `lines` lines after it.
    bool frames_for_lines(int lines, int max_frames = 3000);
    // Queues an SDL event, as the window system would.
    void push(const SDL_Event &event);
    // The report as written so far.
    std::string report() const;

private:
    std::string report_path_;
};

// Everything a child run needs: the game folder (with app/main.rb written),
// command-line arguments after it, environment entries "NAME=value", work to
// do in the child before start-up, and the script that runs after the render
// loop began. The script returns the child's exit status (0 when all went as
// expected); the child then quits the game through the window's close event.
struct EngineChildRun {
    std::string game_dir;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::function<void()> before_startup;
    std::function<int(EngineChild &)> script;
};

// Forks, runs the engine in the child and waits for it; the child's standard
// output and error go to report_path + ".out". Returns the child's exit
// status, or 128 + signal when it died of one.
int run_engine_child(const EngineChildRun &run, const std::string &report_path);

// A key press or release as the window system queues it (scancode from the key).
SDL_Event key_event(Uint32 type, SDL_Keycode sym, Uint16 mod = 0);

// The renderer's output as drawn so far, read back before it is presented
// (at output size, whatever the logical size).
Image read_window(SDL_Renderer *renderer);

}  // namespace mlk_test

#endif
