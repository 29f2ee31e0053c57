// The render context: the render thread's window, renderer, canvas and its
// scaling, the two queues it shares with the simulation thread, the resource
// maps and the fallbacks used when something is missing. Everything in it
// belongs to the render thread; what the simulation thread needs of it
// travels in the event batches (the sizes) and the render frame rate is an
// atomic.
#ifndef MLK_RENDER_RENDER_CONTEXT_H
#define MLK_RENDER_RENDER_CONTEXT_H

// The game folder's (or the engine's) default font. A label that names it
// explicitly draws with the default atlas instead of loading a second copy.
#define RENDER_DEFAULT_FONT "font.ttf"

#include <SDL.h>
#include <stdint.h>

#include "render/resource_maps.h"
#include "stream/event_batch.h"
#include "stream/queue.h"
#include "util/fps_counter.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FontAtlas;
struct DrawBackend;

typedef struct RenderContext {
    ThreadstreamQueue *scene_queue;   // scenes from the simulation thread
    ThreadstreamQueue *event_queue;   // event batches to the simulation thread
    Threadstream *retained_scene;     // last executed scene, redrawn when nothing new arrives
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *fallback_texture;    // 256x256 checkerboard for missing sprites
    SDL_Texture *screen_target;       // copy of the screen pass for screenshots; made on demand
    int32_t screen_target_w, screen_target_h;
    NameMap cursor_map;               // CursorEntry; buckets made on first use
    NameMap texture_map;              // TextureEntry; buckets made on first use
    // The entry the last texture lookup found: sprites of one texture come in
    // runs, and comparing one name is cheaper than hashing it. Entries live
    // as long as the map (what they hold may change), so only deleting the
    // map forgets it.
    TextureEntry *last_texture_entry;
    struct FontAtlas *default_font;   // RENDER_DEFAULT_FONT
    NameMap font_map;                 // FontEntry; buckets made with the context
    uint32_t window_id;
    SDL_threadID owner_thread;  // the render thread, which made the context
    // The canvas sizes, scale, letterbox and texture tier. The simulation
    // thread never reads them here: each event batch carries a copy.
    CanvasSizes sizes;
    uint32_t published_sizes;  // the generation the last event batch carried
    int32_t created_w, created_h;
    int32_t canvas_w, canvas_h;
    int32_t max_texture_w, max_texture_h;
    int32_t keyboard_focus;   // from the window events this thread polls
    int32_t mouse_focus;
    int32_t needs_clear;
    int32_t landscape;
    uint8_t clear_r, clear_g, clear_b;
    int32_t grid_origin_x, grid_origin_y;
    float pass_origin_x, pass_origin_y;
    int32_t grid_set;
    int32_t origin_centered;
    FpsCounter fps_counter;   // the render thread's frame rate
    SDL_atomic_t render_fps;  // published for the simulation thread
    uint64_t frame_counter;   // render iterations so far
    char *screenshot_dir;     // screenshots are written under it
    // Screenshots asked for on the command line: absolute paths, named in a
    // screenshot request by DRAW_COMMAND_LINE_SCREENSHOT and their index.
    char **command_line_shots;
    int32_t command_line_shot_count;
    const struct DrawBackend *backend;  // the final drawing calls
    struct DrawBackend *owned_backend;  // a batching backend made for this renderer, or null
    // Scratch kept between iterations so a steady scene allocates nothing.
    TextureEntry **targets_to_save;
    uint32_t targets_to_save_capacity;
    uint64_t last_present_counter;
    uint32_t last_render_us;  // the last iteration's work up to presenting (diagnostics, benchmarks)
    // SDL_GetTicks() (at least 1) when this thread first polled SDL_QUIT (a
    // closed window, SIGTERM), 0 before: how long the simulation takes to stop.
    uint32_t quit_polled_at;
    // A message of this thread's own drawn over the scene (a stalled game), or null.
    char *overlay_text;
} RenderContext;

// Storage of the renderer cvars.
extern int32_t cvar_renderer_fullscreen;
extern int32_t cvar_renderer_borderless;
extern int32_t cvar_renderer_start_headless;
extern int32_t cvar_renderer_vsync;
extern uint32_t cvar_renderer_background_sleep;

// Registers the five renderer cvars; 0 at the first failure.
int register_renderer_cvars(void);
// Creates the window, renderer, queues, fallbacks and default font; null (SDL error set) on failure.
RenderContext *render_context_new(void);
// Recomputes the size, scale and letterbox fields and the renderer's logical size.
void render_context_update_sizes(RenderContext *ctx);
// Destroys every render-target texture (entries stay; they are recreated on next use).
void render_context_recover_render_targets(RenderContext *ctx);
// Rebuilds the fallback texture, default font and font map and drops image textures.
void render_context_recover_textures(RenderContext *ctx);
// Frees everything the context owns; null is ignored.
void render_context_delete(RenderContext *ctx);
// The 256x256 checkerboard with a red frame; null on failure.
SDL_Texture *render_context_make_fallback_texture(SDL_Renderer *renderer);

#ifdef __cplusplus
}
#endif

#endif
