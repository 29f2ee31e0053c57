// Arbitrary bytes as a command line: the arguments are the pieces between
// zero bytes. The parser reads whatever it is given without reading past an
// argument; what it hands back (the game folder, an unknown switch) is one of
// the arguments themselves, screenshot paths come back absolute, and a line
// that asks for help or the version sets nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "host/cmdline.h"
#include "render/render_context.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool is_argument(const std::vector<char *> &argv, const char *p) {
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == p) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args{"marrowlark"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    cvar_init();
    register_renderer_cvars();
    CommandLine cmd;
    cmdline_parse(static_cast<int>(argv.size()), argv.data(), &cmd);
    check(cmd.action >= CMDLINE_RUN && cmd.action <= CMDLINE_BAD_VALUE);
    check(!cmd.game_dir || is_argument(argv, cmd.game_dir));
    check((cmd.action == CMDLINE_UNKNOWN_SWITCH) == (cmd.unknown != nullptr));
    check(!cmd.unknown || (is_argument(argv, cmd.unknown) && cmd.unknown[0] == '-'));
    check((cmd.action == CMDLINE_BAD_VALUE) == (cmd.problem != nullptr));
    check(cmd.screenshot_count >= 0 && cmd.screenshot_count <= CMDLINE_MAX_SCREENSHOTS);
    for (int i = 0; i < cmd.screenshot_count; ++i) {
        check(cmd.screenshot_paths[i] && cmd.screenshot_paths[i][0] == '/' && cmd.screenshot_frames[i] >= 0);
    }
    if (cmd.action == CMDLINE_HELP || cmd.action == CMDLINE_VERSION) {
        check(cvar_renderer_fullscreen == 0 && cvar_renderer_start_headless == 0 && !cmd.game_dir);
    }
    cmdline_free(&cmd);
    cvar_quit();
    return 0;
}
