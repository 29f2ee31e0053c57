/*
 * Runs the engine in a forked child and lets a test script drive its render loop one step at a
 * time. EngineChild wraps render_loop_step with a short sleep. Its wait methods re-read the report
 * file between steps and give up once engine_context.stop_simulation is set. run_engine_child sets
 * a headless environment, runs before_startup, and starts the engine with an argv built from
 * game_dir and args. It then runs the script, pushes SDL_QUIT and steps until the loop ends before
 * shutting down. The parent only waits and turns the child's end into a status number.
 */
#include "tests/support/engine_child.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/engine.h"
#include "host/pacing.h"
#include "tests/support/support.h"

namespace mlk_test {

namespace {

// Counts newline characters only, so a last line without '\n' is not counted: "a\nb" gives 1.
int count_lines(const std::string &text) {
    int n = 0;
    for (char c : text) {
        if (c == '\n') ++n;
    }
    return n;
}

}  // namespace

void EngineChild::frame() {
    render_loop_step();
    // The dummy driver presents without waiting; leave the simulation thread its share.
    SDL_Delay(2);
}

// The report is checked before each step, so a condition that already holds returns true without
// drawing a frame. After max_frames steps it is checked once more.
bool EngineChild::frames_until(const std::function<bool(const std::string &)> &done, int max_frames) {
    for (int i = 0; i < max_frames; ++i) {
        if (done(report())) {
            return true;
        }
        if (SDL_AtomicGet(&engine_context.stop_simulation) != 0) {
            return false;
        }
        frame();
    }
    return done(report());
}

bool EngineChild::frames_until(const std::string &needle, int max_frames) {
    return frames_until([&needle](const std::string &text) { return text.find(needle) != std::string::npos; }, max_frames);
}

// Returns false when the stop flag is set or the report has not grown enough within the bound.
bool EngineChild::frames_for_lines(int lines, int max_frames) {
    // One render iteration first, so that events pushed before the call are
    // handed to the simulation before the lines are counted: otherwise lines
    // the game wrote meanwhile could end the wait before the events were even
    // polled, and a key's press and release would reach the same frame.
    frame();
    // The target is taken after the first frame, so lines written before the events were polled do
    // not count toward `lines`.
    const int target = count_lines(report()) + lines;
    // Starts at 1 because the frame above already used one of max_frames: with 3000, that frame
    // plus at most 2999 more.
    for (int i = 1; i < max_frames; ++i) {
        if (count_lines(report()) >= target) {
            return true;
        }
        if (SDL_AtomicGet(&engine_context.stop_simulation) != 0) {
            return false;
        }
        frame();
    }
    return false;
}

void EngineChild::push(const SDL_Event &event) {
    // SDL_PushEvent takes a non-const pointer, so the caller's const event is copied first.
    SDL_Event copy = event;
    SDL_PushEvent(&copy);
}

// The whole file is read on every call. A report that does not exist yet reads as "", so waits
// simply keep stepping.
std::string EngineChild::report() const {
    FILE *f = fopen(report_path_.c_str(), "rb");
    if (!f) {
        return "";
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
    }
    fclose(f);
    return text;
}

int run_engine_child(const EngineChildRun &run, const std::string &report_path) {
    // Flushing before fork keeps buffered text from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // The engine's own output goes beside the report, out of the test's.
        if (!freopen((report_path + ".out").c_str(), "w", stdout) || dup2(fileno(stdout), fileno(stderr)) < 0) {
            // Status 121 marks a child that could not redirect its output, before the engine ever
            // starts.
            _exit(121);
        }
        // The headless defaults are set before run.env, so an entry there can override any of
        // them.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        unsetenv("DISPLAY");
        for (const std::string &entry : run.env) {
            const size_t eq = entry.find('=');
            // An entry without '=' is taken whole as the name and set to an empty value.
            setenv(entry.substr(0, eq).c_str(), eq == std::string::npos ? "" : entry.substr(eq + 1).c_str(), 1);
        }
        if (run.before_startup) {
            run.before_startup();
        }
        // The argv looks as the executable receives it: program name, game folder, then the extra
        // args. storage owns the strings that argv points into, so it must not grow after the
        // pointers are taken.
        std::vector<std::string> storage{"marrowlark", run.game_dir};
        storage.insert(storage.end(), run.args.begin(), run.args.end());
        std::vector<char *> argv;
        for (std::string &a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        engine_startup(static_cast<int>(storage.size()), argv.data());
        render_loop_begin();
        EngineChild child(report_path);
        // With no script the child's status is 0.
        const int status = run.script ? run.script(child) : 0;
        // Closing the window ends the simulation; the engine then shuts down in order.
        SDL_Event quit;
        SDL_zero(quit);
        quit.type = SDL_QUIT;
        child.push(quit);
        // At most 3000 steps of about 2 ms; the loop stops as soon as render_loop_step returns
        // false.
        for (int i = 0; i < 3000 && render_loop_step(); ++i) {
            SDL_Delay(2);
        }
        if (SDL_AtomicGet(&engine_context.stop_simulation) == 0) {
            // If the simulation never stopped, the child exits without the orderly shutdown. It
            // keeps the script's status, or uses 120 when the script reported success.
            _exit(status ? status : 120);
        }
        render_loop_end();
        engine_shutdown();
        fflush(stdout);
        // _exit skips atexit handlers and static destructors, so stdout is flushed first to
        // complete the .out file.
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        // A signal death maps to 128 + signal, e.g. SIGSEGV (11) gives 139.
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SDL_Event key_event(Uint32 type, SDL_Keycode sym, Uint16 mod) {
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    // Any type other than SDL_KEYDOWN is marked released.
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    return e;
}

Image read_window(SDL_Renderer *renderer) {
    Image img;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    // Clearing the logical size makes the read cover the full output in pixels; the old size is
    // restored right after. ABGR8888 lays bytes out as R G B A in memory on little-endian hosts,
    // the order Image expects.
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, img.rgba.data(), w * 4);
    SDL_RenderSetLogicalSize(renderer, lw, lh);
    return img;
}

}  // namespace mlk_test
