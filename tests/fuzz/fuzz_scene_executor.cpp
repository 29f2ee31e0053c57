// Arbitrary bytes after a valid scene header, executed against a headless
// render context. The drawing calls go to the null backend; everything
// before them (decoding, lookups, transforms, render targets, pixel arrays,
// screenshots, glyph caching) runs for real. Nothing may read outside the
// stream or crash.
#include <SDL.h>
#include <physfs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "render/draw.h"
#include "render/draw_backend.h"
#include "render/render_context.h"
#include "stream/scene_format.h"
#include "stream/threadstream.h"
#include "util/fileutil.h"

extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

namespace {

RenderContext *ctx = nullptr;
char dir[] = "/tmp/mlk-fuzz-scene-XXXXXX";

// The render context keeps every texture, render target, pixel array and
// glyph page it was ever asked for, as a game's does for its whole run. A
// fuzzer names new ones on nearly every input, so over a long run that alone
// would exhaust memory; a fresh context every so many inputs keeps the run
// about the inputs.
constexpr int kInputsPerContext = 5000;
int inputs_on_context = 0;

void make_context() {
    ctx = render_context_new();
    if (!ctx) {
        abort();
    }
    ctx->backend = &draw_backend_null;
    draw_init(ctx, dir);
}

void copy_font(const char *to) {
    FILE *in = fopen(MLK_DEFAULT_FONT, "rb");
    FILE *out = fopen(to, "wb");
    if (!in || !out) {
        abort();
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        fwrite(buf, 1, n, out);
    }
    fclose(in);
    fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // An open-URL command must not start programs.
    setenv("PATH", "", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !threadstream_init()) {
        abort();
    }
    if (!mkdtemp(dir)) {
        abort();
    }
    copy_font((std::string(dir) + "/font.ttf").c_str());
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir, nullptr, 0);
    PHYSFS_setWriteDir(dir);
    cvar_renderer_start_headless = 1;
    cvar_renderer_vsync = 0;
    make_context();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (++inputs_on_context > kInputsPerContext) {
        render_context_delete(ctx);
        make_context();
        inputs_on_context = 1;
    }
    Threadstream *s = threadstream_allocate();
    scene_write_header(s, 0);
    if (threadstream_claim_space(s, size)) {
        memcpy(s->data + s->size, data, size);
        s->size += size;
    }
    // Each input runs as a new scene, then as the retained scene drawn again.
    draw_execute_scene(ctx, s, 0, 0);
    s->read_pos = 0;
    draw_execute_scene(ctx, s, 0, 1);
    s->read_pos = 0;
    draw_execute_scene(ctx, s, 1, 0);
    threadstream_free(s);
    return 0;
}
