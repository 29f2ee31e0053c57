// A headless render context for tests: a chosen video driver, a game folder
// with the default font and a few generated sprites, and helpers to run text
// scenes and read the window back.
#ifndef MLK_TESTS_RENDER_RENDER_FIXTURE_H
#define MLK_TESTS_RENDER_RENDER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/render_context.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace mlk_test {

// Options that must be set before the render context exists.
struct RenderOptions {
    std::string driver = "dummy";
    bool hd = false;
    int window_w = 0;   // resize the window after creation (0: keep)
    int window_h = 0;
};

class RenderHarness {
public:
    explicit RenderHarness(const RenderOptions &options = {});
    ~RenderHarness();
    RenderHarness(const RenderHarness &) = delete;
    RenderHarness &operator=(const RenderHarness &) = delete;

    bool ok() const { return ctx_ != nullptr; }
    RenderContext *ctx() const { return ctx_; }
    const TempDir &game() const { return game_; }

    // Assembles a text scene (failing the test on a syntax error).
    Threadstream *assemble(const std::string &text);
    // Queues a scene and runs one render iteration up to presenting.
    void render_scene(const std::string &text);
    // Queues the given scenes and runs one render iteration up to presenting.
    int render_scenes(const std::vector<std::string> &texts);
    // One render iteration with nothing new queued (the retained scene is redrawn).
    void render_again();
    // The window as it is now.
    Image read_window() const;

private:
    TempDir game_;
    std::unique_ptr<VfsScope> vfs_;
    RenderContext *ctx_ = nullptr;
};

// The video drivers render tests run under.
std::vector<std::string> render_drivers();

}  // namespace mlk_test

#endif
