/*
 * Runs scene streams from the simulation thread on an SDL renderer. draw_render polls events and
 * queues them as a batch, then drains the scene queue: every scene but the newest runs in catch-up
 * mode. With no new scene, the retained one is drawn again in redraw mode. draw_execute_scene
 * reads top-level commands, and a passes block runs its passes one by one, each choosing a target
 * and drawing primitives through a DrawBackend. The backend may batch, so flush comes before every
 * target, logical-size or clip change and every pixel read. Render targets drawn in a frame then
 * get a CPU copy in managed_pixels.
 */
#include "render/draw.h"

#include <math.h>

#include <string>

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"
#include "render/draw_backend.h"
#include "render/font_atlas.h"
#include "render/image.h"
#include "render/measure.h"
#include "render/sizes.h"
#include "render/thread_flags.h"
#include "stream/event_batch.h"
#include "stream/scene_format.h"
#include "util/convert.h"
#include "util/fileutil.h"

namespace {

// The smallest a pass can be in a stream: its header words and the end tag.
constexpr uint64_t kMinPassBytes = 10 * 4;

// The state of one scene run, passed by reference to every drawing helper.
struct Exec {
    RenderContext *ctx;
    Threadstream *s;
    const DrawBackend *b;
    // The scene is older than the newest queued one. Window passes are skipped unless a screenshot
    // needs them, and so are transient passes that clear or draw to the window.
    bool catch_up;
    // The retained scene is being drawn again. Top-level side effects, the screenshot capture,
    // pixel uploads and passes onto targets that accumulate are all skipped.
    bool redraw;
    // Per pass:
    bool skip;           // read the primitives but draw nothing
    bool screen;         // the target is the window or its capture: letterbox offsets apply
};

// What a batching backend gathered must reach the renderer before the target,
// the logical size or the clip change, before pixels are read, and before a
// texture it refers to is changed or destroyed.
void flush(const RenderContext *c) {
    const DrawBackend *b = c->backend;
    if (b && b->flush) {
        b->flush(b->userdata, c->renderer);
    }
}

SDL_Color color_of(int32_t r, int32_t g, int32_t b, int32_t a) {
    return SDL_Color{mlk_channel(r), mlk_channel(g), mlk_channel(b), mlk_channel(a)};
}

// The rectangle of a solid, border or sprite on the current target, before anchoring.
struct Box {
    float left, top, w, h;
};

// Maps scene points (y up, relative to the pass origin) to target pixels (y down). With scale 2,
// pass origin (0, 720) and a box at x 10, y 20, w 30, h 40, the result is left 20, top
// (720-20-40)*2 = 1320, w 60, h 80. A negative width extends the box to the left of x. A positive
// height raises the top, because y is flipped. Before a grid is set, every box is empty.
Box transform_box(const Exec &x, float px, float py, float pw, float ph) {
    const RenderContext *c = x.ctx;
    if (!c->grid_set) {
        return Box{0, 0, 0, 0};
    }
    const float s = c->sizes.scale;
    Box b;
    b.left = (px + c->pass_origin_x + (pw < 0 ? pw : 0)) * s;
    b.top = (c->pass_origin_y - py - (ph > 0 ? ph : 0)) * s;
    b.w = fabsf(pw) * s;
    b.h = fabsf(ph) * s;
    if (x.screen) {
        b.left += static_cast<float>(c->sizes.letterbox_x);
        b.top += static_cast<float>(c->sizes.letterbox_y);
    }
    return b;
}

// Anchor 0 leaves (x, y) at the box's left or bottom edge. Anchor 1 moves it to the right or top
// edge: the rectangle shifts left by the width, or down the screen by the height.
SDL_FRect anchored(const Box &b, float anchor_x, float anchor_y) {
    return SDL_FRect{b.left - anchor_x * b.w, b.top + anchor_y * b.h, b.w, b.h};
}

void draw_rect(Exec &x, const SceneSolid &r, int fill) {
    if (x.skip) {
        return;
    }
    const Box box = transform_box(x, r.x, r.y, r.w, r.h);
    const SDL_FRect rect = anchored(box, r.anchor_x, r.anchor_y);
    x.b->rect(x.b->userdata, x.ctx->renderer, &rect, color_of(r.r, r.g, r.b, r.a), draw_blend_mode(r.blendmode_enum), fill);
}

// Uses the same mapping as transform_box, without size terms. The end points are rounded to whole
// pixels with mlk_f2i for the backend.
void draw_line(Exec &x, const SceneLine &l) {
    if (x.skip) {
        return;
    }
    const RenderContext *c = x.ctx;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (c->grid_set) {
        const float s = c->sizes.scale;
        const float lx = x.screen ? static_cast<float>(c->sizes.letterbox_x) : 0.0f;
        const float ly = x.screen ? static_cast<float>(c->sizes.letterbox_y) : 0.0f;
        x1 = (l.x + c->pass_origin_x) * s + lx;
        y1 = (c->pass_origin_y - l.y) * s + ly;
        x2 = (l.x2 + c->pass_origin_x) * s + lx;
        y2 = (c->pass_origin_y - l.y2) * s + ly;
    }
    x.b->line(x.b->userdata, x.ctx->renderer, mlk_f2i(x1), mlk_f2i(y1), mlk_f2i(x2), mlk_f2i(y2),
              color_of(l.r, l.g, l.b, l.a), draw_blend_mode(l.blendmode_enum));
}

// Turns scene source coordinates into texture pixels. Render targets were created at the current
// scale (see render_target_for), so their sources scale with it. Other textures use their
// scale_enum percentage, so 150 gives 1.5, and any value outside the list falls back to the
// current scale.
float source_multiplier(const RenderContext *c, int32_t kind, int32_t scale_enum) {
    if (kind == TEXTURE_KIND_RENDER_TARGET) {
        return c->sizes.scale;
    }
    switch (scale_enum) {
    case 100: return 1.0f;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 200: return 2.0f;
    case 250: return 2.5f;
    case 300: return 3.0f;
    case 400: return 4.0f;
    default: return c->sizes.scale;
    }
}

void draw_sprite(Exec &x, const SceneSprite &sp) {
    if (x.skip) {
        return;
    }
    RenderContext *c = x.ctx;
    const Box box = transform_box(x, sp.x, sp.y, sp.w, sp.h);
    // A sprite with no path draws the "pixel" texture.
    const char *path = sp.path.bytes ? sp.path.bytes : "pixel";
    const TextureRef t = lookup_texture(c, path);
    const float tw = static_cast<float>(t.width);
    const float th = static_cast<float>(t.height);
    if (!t.texture || t.width == 0 || t.height == 0) {
        return;
    }
    const float m = source_multiplier(c, t.kind, sp.scale_enum);
    float sx, sy, sw, sh;
    // The tile fields at their defaults (0, 0, -1, -1) mean that the source fields describe the
    // rectangle.
    const bool tile_unused = sp.tile_x == 0 && sp.tile_y == 0 && sp.tile_w == -1 && sp.tile_h == -1;
    if (tile_unused) {
        sx = sp.source_x * m;
        sy = sp.source_y * m;
        sw = sp.source_w == -1 ? -1 : sp.source_w * m;
        sh = sw == -1 ? sp.source_h : sp.source_h * m;
        // Source rectangles count rows from the bottom of the image, and SDL counts from the top.
        // With th 100, source_y 10 and source_h 20 at multiplier 1, sy becomes 100-10-20 = 70. The
        // default whole-image source (sy 0, sh -1) needs no flip.
        if (!(sy == 0 && sh == -1)) {
            if (sw < 0) sw = tw;
            if (sh < 0) sh = th;
            sy = th - sy - sh;
        }
    } else {
        // Tile coordinates are used without the bottom-up flip that source coordinates get.
        sx = sp.tile_x * m;
        sy = sp.tile_y * m;
        sw = sp.tile_w == -1 ? -1 : sp.tile_w * m;
        sh = sw == -1 ? sp.tile_h : sp.tile_h * m;
    }
    // A width or height of -1 means the whole texture in that direction.
    if (sh < 0) sh = th;
    if (sw < 0) sw = tw;
    // Nothing is drawn when the source starts at or beyond the texture's edge or any size is zero.
    // The negated comparisons also reject NaN coordinates.
    if (!(sx < tw) || box.w == 0 || box.h == 0 || !(sy < th) || sh == 0 || sw == 0) {
        return;
    }
    // Each texture entry gets this warning once, the first time a source rectangle runs past its
    // edges.
    if (t.entry && !t.entry->warned_out_of_bounds && (th < sy + sh || tw < sx + sw)) {
        log_warn("Render",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\nThis will cause stretching of the sprite.\n"
                 "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\nThe ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
                 path, path, t.width, t.height, static_cast<double>(sx), static_cast<double>(sy), static_cast<double>(sw),
                 static_cast<double>(sh));
        t.entry->warned_out_of_bounds = 1;
    }
    const SDL_Rect src{mlk_f2i(sx), mlk_f2i(sy), mlk_f2i(sw), mlk_f2i(sh)};
    const SDL_FRect dst = anchored(box, sp.anchor_x, sp.anchor_y);
    // SDL measures the rotation centre from the destination's top-left corner, so angle_anchor_y
    // is flipped: 0 pivots at the bottom edge.
    const SDL_FPoint center{sp.angle_anchor_x * box.w, (1.0f - sp.angle_anchor_y) * box.h};
    int flip = SDL_FLIP_NONE;
    if (sp.flip_horizontally) flip |= SDL_FLIP_HORIZONTAL;
    if (sp.flip_vertically) flip |= SDL_FLIP_VERTICAL;
    // SDL rotates clockwise, so a scene angle of 90 becomes 270. An angle of exactly 0 stays 0
    // rather than becoming 360.
    const double angle = sp.angle == 0.0f ? 0.0 : 360.0 - static_cast<double>(sp.angle);
    x.b->copy(x.b->userdata, c->renderer, t.texture, &src, &dst, angle, &center, static_cast<SDL_RendererFlip>(flip),
              color_of(sp.r, sp.g, sp.b, sp.a), draw_blend_mode(sp.blendmode_enum));
}

void draw_label(Exec &x, const SceneLabel &l) {
    if (x.skip || !l.text.bytes) {
        return;
    }
    RenderContext *c = x.ctx;
    FontAtlas *font = lookup_font(c, l.font.bytes);
    if (!font) {
        return;
    }
    float X = 0.0f;
    float Y = 0.0f;
    if (c->grid_set) {
        X = (c->pass_origin_x + l.x) * c->sizes.scale;
        Y = (c->pass_origin_y - l.y) * c->sizes.scale;
        if (x.screen) {
            X += static_cast<float>(c->sizes.letterbox_x);
            Y += static_cast<float>(c->sizes.letterbox_y);
        }
    }
    // An explicit pixel size wins. Otherwise size_enum 0 gives 22 points, and each step adds 2
    // (size_enum 3 gives 28).
    const float p = l.size_px > 0 ? l.size_px : static_cast<float>(static_cast<int64_t>(mlk_f2i(l.size_enum * 2.0f)) + 22);
    float fx;
    if (l.has_anchor_x) {
        fx = l.anchor_x;
    } else {
        // Without an explicit anchor, alignment 2 right-aligns the text at x (anchor 1), alignment
        // 1 centres it, and any other value left-aligns it.
        fx = l.alignment_enum == 2 ? 1.0f : (l.alignment_enum == 1 ? 0.5f : 0.0f);
    }
    float fy;
    if (l.has_anchor_y) {
        fy = l.anchor_y;
    } else {
        // Vertical alignment 0 anchors at 1, 1 at the middle, and any other value at 0.
        fy = l.vertical_alignment_enum == 0 ? 1.0f : (l.vertical_alignment_enum == 1 ? 0.5f : 0.0f);
    }
    const SDL_Color color = color_of(l.r, l.g, l.b, l.a);
    const SDL_BlendMode blend = draw_blend_mode(l.blendmode_enum);

    const float k = fontatlas_get_scale(font, p);
    const float text_w = fontatlas_text_width(font, l.text.bytes, p);

    float rsx = 1.0f;
    float rsy = 1.0f;
    SDL_Rect viewport;
    int logical_w = 0;
    int logical_h = 0;
    SDL_RenderGetScale(c->renderer, &rsx, &rsy);
    SDL_RenderGetViewport(c->renderer, &viewport);
    SDL_RenderGetLogicalSize(c->renderer, &logical_w, &logical_h);
    // The glyph size in output pixels: the point size times the renderer's vertical scale times
    // the game scale.
    const float p2 = p * rsy * c->sizes.scale;
    // Glyphs are drawn in output pixels, so text stays sharp at any window size.
    flush(c);
    // Clearing the logical size makes coordinates raw output pixels. The clip is the old viewport
    // in those pixels, so text cannot spill into the letterbox bars.
    SDL_RenderSetLogicalSize(c->renderer, 0, 0);
    const SDL_Rect clip{mlk_f2i(viewport.x * rsx), mlk_f2i(viewport.y * rsy), mlk_f2i(viewport.w * rsx), mlk_f2i(viewport.h * rsy)};
    SDL_RenderSetClipRect(c->renderer, &clip);

    float line_h = 0.0f;
    // The line height of "W" at the output size, used only for the vertical anchor shift.
    fontatlas_calcstringrect(font, "W", nullptr, &line_h, p2);
    const float ascent = fontatlas_get_ascent(font, k);
    // The top of the text sits at Y, so the baseline is one rounded ascent below it. The whole
    // value is converted to output pixels inside the viewport.
    const float baseline = static_cast<float>(viewport.y) * rsy + rsy * (Y + static_cast<float>(mlk_f2i(ascent)) * c->sizes.scale);
    // The pen starts left of X by the anchor fraction of the measured width.
    const float start = static_cast<float>(viewport.x) * rsx + rsx * (X - fx * text_w * c->sizes.scale);
    // Lifts the glyphs by fy of a rounded line height. At fy 1 the line sits above the point; at
    // fy 0 it hangs below it.
    const float v = static_cast<float>(mlk_f2i(fy * -static_cast<float>(mlk_f2i(line_h))));

    // The pen walks the advances the width summed, at the text's own size,
    // and only then goes to output pixels: the glyphs' own advances at p2 (and
    // kerning left at p) would end the text off its measured width.
    const float to_output = rsx * c->sizes.scale;
    float advanced = 0.0f;
    const char *cursor = l.text.bytes;
    // The loop reads one code point ahead, so the pen advance can include kerning with the next
    // glyph. It stops at the terminating 0.
    uint32_t cp = utf8codepoint(&cursor);
    int glyph = fontatlas_glyph_index(font, cp);
    while (cp != 0) {
        const uint32_t next = utf8codepoint(&cursor);
        const int next_glyph = fontatlas_glyph_index(font, next);
        const float at = start + to_output * advanced;
        advanced += fontatlas_pen_advance(font, glyph, next_glyph, k);
        // Glyph index 0 still advances the pen but draws nothing.
        const Glyph *g = glyph ? fontatlas_getglyph(font, cp, p2) : nullptr;
        if (g && g->texture) {
            const SDL_FRect dst{at + g->x0, baseline + g->y0 + v, static_cast<float>(g->rect.w), static_cast<float>(g->rect.h)};
            x.b->copy(x.b->userdata, c->renderer, g->texture, &g->rect, &dst, 0.0, nullptr, SDL_FLIP_NONE, color, blend);
        }
        cp = next;
        glyph = next_glyph;
    }
    // Queued glyph copies must reach the renderer while the raw-pixel settings are still in place,
    // before the clip and logical size are restored.
    flush(c);
    SDL_RenderSetClipRect(c->renderer, nullptr);
    SDL_RenderSetLogicalSize(c->renderer, logical_w, logical_h);
}

// Reads one primitive (its tag already read) and draws it. 0 at tag 9.
int run_primitive(Exec &x, int32_t tag) {
    switch (tag) {
    case SCENE_TAG_SOLID:
    case SCENE_TAG_BORDER: {
        SceneSolid r;
        if (scene_read_Solid(x.s, &r)) {
            draw_rect(x, r, tag == SCENE_TAG_SOLID);
        }
        return 1;
    }
    case SCENE_TAG_SPRITE: {
        SceneSprite sp;
        if (scene_read_Sprite(x.s, &sp)) {
            draw_sprite(x, sp);
        }
        return 1;
    }
    case SCENE_TAG_LABEL: {
        SceneLabel l;
        if (scene_read_Label(x.s, &l)) {
            draw_label(x, l);
        }
        return 1;
    }
    case SCENE_TAG_LINE: {
        SceneLine l;
        if (scene_read_Line(x.s, &l)) {
            draw_line(x, l);
        }
        return 1;
    }
    case SCENE_TAG_END_PASS:
        return 0;
    default:
        return 1;  // anything else inside a pass is a one-word no-op
    }
}

// Draws the backend batched so far belong to the old target, so they are flushed before the
// switch.
bool set_target(RenderContext *c, SDL_Texture *target) {
    flush(c);
    return SDL_SetRenderTarget(c->renderer, target) == 0;
}

// A render target of the pass's size for a named entry; null when it cannot be had.
SDL_Texture *render_target_for(RenderContext *c, TextureEntry *e, int32_t width, int32_t height) {
    const int32_t pw = mlk_f2i(static_cast<double>(width) * c->sizes.scale);
    const int32_t ph = mlk_f2i(static_cast<double>(height) * c->sizes.scale);
    if (e->texture && e->kind == TEXTURE_KIND_RENDER_TARGET && e->width == pw && e->height == ph) {
        int access = 0;
        if (SDL_QueryTexture(e->texture, nullptr, &access, nullptr, nullptr) == 0 && access == SDL_TEXTUREACCESS_TARGET) {
            return e->texture;
        }
    }
    // Compared before the fields change. A same-size entry keeps its managed copy, so after a
    // device reset the new texture can be filled from it at 529.
    const bool same_size = e->width == pw && e->height == ph;
    if (e->texture) {
        SDL_DestroyTexture(e->texture);
        e->texture = nullptr;
    }
    if (e->managed_pixels && !same_size) {
        SDL_free(e->managed_pixels);
        e->managed_pixels = nullptr;
        e->managed_capacity = 0;
    }
    // A target the renderer cannot hold is missing, rather than an attempt
    // to allocate gigabytes for a mistyped size.
    if (pw <= 0 || ph <= 0 || pw > c->max_texture_w || ph > c->max_texture_h) {
        // A zero or negative size returns null without a log. Only sizes over the renderer's limit
        // are reported, rate-limited through this counter.
        static uint32_t too_large_counter = 0;
        if (pw > c->max_texture_w || ph > c->max_texture_h) {
            log_limited(&too_large_counter, "Render", LOG_LEVEL_ERROR,
                        "Render target '%s' of %dx%d pixels is larger than the renderer allows (%dx%d); its pass is skipped.",
                        e->node.name, pw, ph, c->max_texture_w, c->max_texture_h);
        }
        return nullptr;
    }
    SDL_Texture *t = SDL_CreateTexture(c->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, pw, ph);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    e->texture = t;
    e->kind = TEXTURE_KIND_RENDER_TARGET;
    e->width = pw;
    e->height = ph;
    measure_sprite_register(e->node.name, pw, ph);
    if (e->managed_pixels && SDL_UpdateTexture(t, nullptr, e->managed_pixels, pw * 4) == 0) {
        log_spam("Render", "Reuploaded render target '%s' after device reset", e->node.name);
    }
    return t;
}

// The capture target for screenshots has the output's size. It is rebuilt whenever the output size
// differs, and stays null while the output has no area.
SDL_Texture *ensure_screen_target(RenderContext *c) {
    if (c->screen_target && (c->screen_target_w != c->sizes.output_w || c->screen_target_h != c->sizes.output_h)) {
        SDL_DestroyTexture(c->screen_target);
        c->screen_target = nullptr;
    }
    if (!c->screen_target && c->sizes.output_w > 0 && c->sizes.output_h > 0) {
        c->screen_target = SDL_CreateTexture(c->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, c->sizes.output_w, c->sizes.output_h);
        c->screen_target_w = c->sizes.output_w;
        c->screen_target_h = c->sizes.output_h;
    }
    return c->screen_target;
}

// Covers the left, top, right and bottom bars in the pass's colour, fully opaque and with blending
// off, so they overwrite anything drawn there. A bar with zero width or height, such as the side
// bars when letterbox_x is 0, is skipped.
void paint_letterbox(Exec &x, const ScenePass &p) {
    const RenderContext *c = x.ctx;
    if (cvar_game_metadata_allscreen || (c->sizes.letterbox_x <= 0 && c->sizes.letterbox_y <= 0)) {
        return;
    }
    const SDL_Color color = color_of(p.r, p.g, p.b, 255);
    const float lx = static_cast<float>(c->sizes.letterbox_x);
    const float ly = static_cast<float>(c->sizes.letterbox_y);
    const float ow = static_cast<float>(c->sizes.output_w);
    const float oh = static_cast<float>(c->sizes.output_h);
    const SDL_FRect bars[4] = {{0, 0, lx, oh}, {0, 0, ow, ly}, {ow - lx, 0, lx, oh}, {0, oh - ly, ow, ly}};
    for (const SDL_FRect &r : bars) {
        if (r.w > 0 && r.h > 0) {
            x.b->rect(x.b->userdata, c->renderer, &r, color, SDL_BLENDMODE_NONE, 1);
        }
    }
}

enum class PassMode { Normal, Capture };

// Runs one pass from its header (already read). Returns 0 if the stream broke.
int run_pass(Exec &x, const ScenePass &p, PassMode mode, bool take_screenshot, uint32_t *saved_count) {
    RenderContext *c = x.ctx;
    flush(c);
    SDL_Texture *target = nullptr;
    TextureEntry *entry = nullptr;
    bool missing = false;
    const bool window = !p.target.bytes;
    if (mode == PassMode::Capture) {
        target = ensure_screen_target(c);
        missing = !target;
    } else if (!window) {
        entry = lookup_texture_no_fallback(c, p.target.bytes);
        target = entry ? render_target_for(c, entry, p.width, p.height) : nullptr;
        missing = !target;
    }
    bool skip = missing;
    // In catch-up, window passes are skipped unless this frame takes a screenshot, and so are
    // transient passes that draw to the window or clear first.
    if (!skip && x.catch_up) {
        if (window && !take_screenshot) {
            skip = true;
        }
        if (p.transient && (window || p.clear_before_render)) {
            skip = true;
        }
    }
    // Redrawing must not change the picture: a target that accumulates keeps what it has.
    if (!skip && x.redraw && !window && !p.clear_before_render) {
        skip = true;
    }
    // The target is switched only when it differs from the current one. A failed switch skips the
    // pass.
    if (!skip && SDL_GetRenderTarget(c->renderer) != target && !set_target(c, target)) {
        // Never draw a pass onto whatever target happens to be current.
        skip = true;
    }
    if (!skip && !window) {
        // Render targets have their own bottom-left (or centred) origin.
        c->pass_origin_x = static_cast<float>(c->grid_origin_x);
        // For a target of height 720, the origin y is 720, or 360 when the grid origin is centred.
        c->pass_origin_y = static_cast<float>(c->origin_centered ? p.height / 2 : p.height);
    }
    x.skip = skip;
    x.screen = window;
    if (!skip) {
        // Normal passes onto named, non-transient targets are queued for a managed copy, each
        // entry once. The list's capacity is at least the pass count (see run_passes), so it
        // cannot overflow.
        if (!p.transient && entry && mode == PassMode::Normal) {
            bool present = false;
            for (uint32_t i = 0; i < *saved_count; ++i) {
                present = present || c->targets_to_save[i] == entry;
            }
            if (!present && *saved_count < c->targets_to_save_capacity) {
                c->targets_to_save[(*saved_count)++] = entry;
            }
        }
        const SDL_Color bg{static_cast<Uint8>(p.r), static_cast<Uint8>(p.g), static_cast<Uint8>(p.b), static_cast<Uint8>(p.a)};
        if (window && mode == PassMode::Normal) {
            // Tells draw_render that the window was cleared this frame. The colour is remembered
            // for frames where no window pass clears.
            c->needs_clear = 0;
            c->clear_r = bg.r;
            c->clear_g = bg.g;
            c->clear_b = bg.b;
            x.b->clear(x.b->userdata, c->renderer, bg);
        } else if (window) {
            // The capture of the screen pass starts as the window does, so the
            // screenshot shows what the screen shows and nothing of an earlier capture.
            x.b->clear(x.b->userdata, c->renderer, bg);
        } else if (p.clear_before_render) {
            x.b->clear(x.b->userdata, c->renderer, bg);
        }
    }
    // Reads tags until the end-of-pass tag, and stops the whole run as soon as the stream reports
    // an error.
    for (;;) {
        const int32_t tag = threadstream_unpack_int(x.s);
        if (x.s->error) {
            return 0;
        }
        if (!run_primitive(x, tag)) {
            break;
        }
        if (x.s->error) {
            return 0;
        }
    }
    // The bars are painted after the primitives, so nothing drawn overlaps the letterbox.
    if (!skip && window && mode == PassMode::Normal) {
        paint_letterbox(x, p);
    }
    return 1;
}

// Reads each render target queued this frame back into managed_pixels, restoring the previous
// target afterwards. On any failure the copy is freed, so outdated pixels are not uploaded later.
void save_managed_copies(Exec &x, uint32_t count) {
    RenderContext *c = x.ctx;
    static uint32_t oom_counter = 0;
    static uint32_t read_counter = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TextureEntry *e = c->targets_to_save[i];
        if (!e->texture) {
            continue;
        }
        const int32_t frame = static_cast<int32_t>(c->frame_counter);
        // An entry saved on the frame right after its last save is warned about, once per entry.
        // "pixel" is exempt.
        if (SDL_strcmp(e->node.name, "pixel") != 0 && !e->warned_not_transient && e->last_frame == frame - 1) {
            log_warn("Render", "* WARNING: You are rendering to a non-transient render target multiple");
            log_warn("Render", "frames in a row. This is a performance hit. If you intend to draw to a");
            log_warn("Render", "render target that is only used later in the same frame, mark it as");
            log_warn("Render", "transient ~outputs[:%s].transient! # sets render_target transient = true~ (so we know NOT to cache it).", e->node.name);
            log_warn("Render", "If you have recently reset your game via $vex.reset, then ignore this warning.");
            log_warn("Render", "Render target's name: '%s'", e->node.name);
            e->warned_not_transient = 1;
        }
        e->last_frame = frame;
        const uint64_t bytes = static_cast<uint64_t>(e->width) * static_cast<uint64_t>(e->height) * 4u;
        // managed_capacity is 32 bits wide, so targets over UINT32_MAX bytes get no copy.
        if (e->width <= 0 || e->height <= 0 || bytes > UINT32_MAX) {
            continue;
        }
        if (e->managed_capacity < bytes) {
            void *grown = SDL_realloc(e->managed_pixels, static_cast<size_t>(bytes));
            if (!grown) {
                SDL_free(e->managed_pixels);
                e->managed_pixels = nullptr;
                e->managed_capacity = 0;
                log_limited(&oom_counter, "Render", LOG_LEVEL_ERROR, "Out of memory for render target '%s'! Can't save a managed copy!", e->node.name);
                continue;
            }
            e->managed_pixels = static_cast<uint8_t *>(grown);
            e->managed_capacity = static_cast<uint32_t>(bytes);
        }
        SDL_Texture *previous = SDL_GetRenderTarget(c->renderer);
        bool ok = set_target(c, e->texture) &&
                  SDL_RenderReadPixels(c->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, e->managed_pixels, e->width * 4) == 0;
        if (!ok) {
            log_limited(&read_counter, "Render", LOG_LEVEL_ERROR, "Failed to read pixels for render target '%s'! Can't save a managed copy! (%s)",
                        e->node.name, SDL_GetError());
            SDL_free(e->managed_pixels);
            e->managed_pixels = nullptr;
            e->managed_capacity = 0;
        }
        set_target(c, previous);
    }
}

// The passes block; returns 0 if the stream broke.
int run_passes(Exec &x) {
    RenderContext *c = x.ctx;
    ScenePasses block;
    if (!scene_read_Passes(x.s, &block)) {
        return 0;
    }
    const uint64_t remaining = x.s->size - x.s->read_pos;
    // Each pass needs at least 40 bytes, so a count above the remaining bytes divided by 40 marks
    // the stream corrupt before anything is allocated. With 400 bytes left, at most 10 passes are
    // accepted.
    if (block.pass_count < 0 || static_cast<uint64_t>(block.pass_count) > remaining / kMinPassBytes) {
        x.s->error = 1;
        return 0;
    }
    const uint32_t count = static_cast<uint32_t>(block.pass_count);
    if (count > c->targets_to_save_capacity) {
        void *grown = SDL_realloc(c->targets_to_save, count * sizeof(TextureEntry *));
        if (!grown) {
            log_error("Render", "Out of memory for render_targets_to_save in render_passes!");
            return 0;
        }
        c->targets_to_save = static_cast<TextureEntry **>(grown);
        c->targets_to_save_capacity = count;
    }
    uint32_t saved = 0;
    bool take_screenshot = block.take_screenshot != 0;
    for (uint32_t i = 0; i < count; ++i) {
        // run_pass overwrites the origin for target passes, so every pass starts from the grid
        // origin.
        c->pass_origin_x = static_cast<float>(c->grid_origin_x);
        c->pass_origin_y = static_cast<float>(c->grid_origin_y);
        const uint64_t start = x.s->read_pos;
        ScenePass p;
        if (!scene_read_Pass(x.s, &p)) {
            return 0;
        }
        const bool last = i + 1 == count;
        // A screenshot frame's last pass is first drawn into the capture target. The stream is
        // then rewound to the pass's start and read again for the normal run. If the capture
        // target cannot be made, take_screenshot stays set, so a catch-up window pass is still
        // drawn.
        if (take_screenshot && last && !x.redraw) {
            if (ensure_screen_target(c)) {
                if (!run_pass(x, p, PassMode::Capture, true, &saved)) {
                    return 0;
                }
                x.s->read_pos = start;
                take_screenshot = false;
                if (!scene_read_Pass(x.s, &p)) {
                    return 0;
                }
                set_target(c, nullptr);
                c->pass_origin_x = static_cast<float>(c->grid_origin_x);
                c->pass_origin_y = static_cast<float>(c->grid_origin_y);
            }
        }
        if (!run_pass(x, p, PassMode::Normal, take_screenshot, &saved)) {
            return 0;
        }
    }
    // Goes back to the window target and its origin, which take_screenshot and later frames rely
    // on.
    if (SDL_GetRenderTarget(c->renderer) != nullptr) {
        set_target(c, nullptr);
        c->pass_origin_x = static_cast<float>(c->grid_origin_x);
        c->pass_origin_y = static_cast<float>(c->origin_centered ? c->sizes.logical_h / 2 : c->sizes.logical_h);
    }
    save_managed_copies(x, saved);
    return 1;
}

// Screenshots are written through the operating system, outside the virtual
// file system: a path may not leave the game's folder.
bool screenshot_path_allowed(const char *path) {
    if (!path || !*path || path[0] == '/') {
        return false;
    }
    for (const char *p = path; *p;) {
        const char *end = p;
        while (*end && *end != '/') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            return false;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

// The command line's path a request names, or null.
const char *command_line_shot(const RenderContext *c, const char *path) {
    const size_t prefix = sizeof DRAW_COMMAND_LINE_SCREENSHOT - 1;
    if (SDL_strncmp(path, DRAW_COMMAND_LINE_SCREENSHOT, prefix) != 0) {
        return nullptr;
    }
    const char *digits = path + prefix;
    int32_t index = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9' || p - digits > 6) {
            return nullptr;
        }
        index = index * 10 + (*p - '0');
    }
    if (!*digits || index >= c->command_line_shot_count) {
        return nullptr;
    }
    return c->command_line_shots[index];
}

// Writes a PNG to `path`: relative ones under the screenshot folder, a command
// line's absolute one where it says.
void write_screenshot(const RenderContext *c, const char *path, const uint8_t *png, int64_t png_len,
                      bool from_command_line) {
    static uint32_t failed_counter = 0;
    int ok = 0;
    if (from_command_line) {
        const char *slash = SDL_strrchr(path, '/');
        const std::string dir(path, static_cast<size_t>(slash - path));
        ok = storefile_write_override(dir.empty() ? "/" : dir.c_str(), slash + 1, png, png_len);
        if (ok) {
            log_info("Render", "Screenshot written to %s", path);
        }
    } else {
        ok = storefile_write_override(c->screenshot_dir ? c->screenshot_dir : ".", path, png, png_len);
    }
    if (!ok) {
        log_limited(&failed_counter, "Render", LOG_LEVEL_ERROR, "Screenshot '%s' could not be written: %s", path,
                    SDL_GetError());
    }
}

// Reads a rectangle of the capture made in run_passes, optionally applies a colour key, encodes it
// as PNG and writes it.
void take_screenshot(Exec &x, const SceneScreenshot &shot) {
    RenderContext *c = x.ctx;
    static uint32_t refused_counter = 0;
    if (!c->screen_target || !shot.path.bytes) {
        return;
    }
    // A path whose length field differs from its C string length, meaning it holds an embedded
    // NUL, is never matched and is refused.
    const char *command_line_path =
        SDL_strlen(shot.path.bytes) == shot.path.length ? command_line_shot(c, shot.path.bytes) : nullptr;
    if (!command_line_path &&
        (!screenshot_path_allowed(shot.path.bytes) || SDL_strlen(shot.path.bytes) != shot.path.length)) {
        log_limited(&refused_counter, "Render", LOG_LEVEL_ERROR,
                    "Screenshot path '%s' is refused: it must stay inside the game's folder (no absolute path, no '..').",
                    shot.path.bytes);
        return;
    }
    // This is the same mapping as transform_box, with the letterbox always added, because the
    // capture has the window's layout.
    int32_t rx = 0, ry = 0, rw = 0, rh = 0;
    if (c->grid_set) {
        const float s = c->sizes.scale;
        const float ox = c->pass_origin_x;
        const float oy = c->pass_origin_y;
        rx = mlk_f2i(static_cast<float>(c->sizes.letterbox_x) + (shot.x + ox + (shot.w < 0 ? shot.w : 0)) * s);
        ry = mlk_f2i(static_cast<float>(c->sizes.letterbox_y) + (oy - shot.y - (shot.h > 0 ? shot.h : 0)) * s);
        rw = mlk_f2i(fabsf(shot.w) * s);
        rh = mlk_f2i(fabsf(shot.h) * s);
    }
    // Only what lies inside the captured screen can be read.
    if (rx < 0) { rw += rx; rx = 0; }
    if (ry < 0) { rh += ry; ry = 0; }
    if (static_cast<int64_t>(rx) + rw > c->screen_target_w) rw = c->screen_target_w - rx;
    if (static_cast<int64_t>(ry) + rh > c->screen_target_h) rh = c->screen_target_h - ry;
    if (rw <= 0 || rh <= 0) {
        return;
    }
    const uint64_t bytes = static_cast<uint64_t>(rw) * static_cast<uint64_t>(rh) * 4u;
    auto *pixels = static_cast<uint8_t *>(SDL_malloc(static_cast<size_t>(bytes)));
    if (!pixels) {
        return;
    }
    SDL_Texture *previous = SDL_GetRenderTarget(c->renderer);
    const SDL_Rect rect{rx, ry, rw, rh};
    const bool ok = set_target(c, c->screen_target) &&
                    SDL_RenderReadPixels(c->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, rw * 4) == 0;
    set_target(c, previous);
    if (!ok) {
        SDL_free(pixels);
        return;
    }
    // An alpha other than 255 turns on a colour key. Each pixel whose first three bytes (R, G, B
    // in this format's byte order) are all within tolerance of the key gets that alpha.
    if (shot.a != 255) {
        const int32_t tol = shot.tolerance;
        const int32_t kr = mlk_channel(shot.r), kg = mlk_channel(shot.g), kb = mlk_channel(shot.b);
        const uint8_t alpha = mlk_channel(shot.a);
        for (uint64_t i = 0; i < bytes; i += 4) {
            if (SDL_abs(pixels[i] - kr) <= tol && SDL_abs(pixels[i + 1] - kg) <= tol && SDL_abs(pixels[i + 2] - kb) <= tol) {
                pixels[i + 3] = alpha;
            }
        }
    }
    int64_t png_len = 0;
    uint8_t *png = encode_png(pixels, rw, rh, 0, 0, &png_len);
    SDL_free(pixels);
    if (png) {
        write_screenshot(c, command_line_path ? command_line_path : shot.path.bytes, png, png_len,
                         command_line_path != nullptr);
        SDL_free(png);
    }
}

// Skipped on redraw because the first run already uploaded the pixels. The pixel bytes must be
// exactly width×height×4, and the name must belong to an existing entry.
void upload_pixel_array(Exec &x, const ScenePixelArray &pa) {
    RenderContext *c = x.ctx;
    static uint32_t oom_counter = 0;
    if (x.redraw || !pa.name.bytes || !pa.pixels.bytes || pa.name.length == 0 || pa.width <= 0 || pa.height <= 0) {
        return;
    }
    const uint64_t size = static_cast<uint64_t>(pa.width) * static_cast<uint64_t>(pa.height) * 4u;
    if (size != pa.pixels.length) {
        return;
    }
    TextureEntry *e = lookup_texture_no_fallback(c, pa.name.bytes);
    if (!e) {
        return;
    }
    // A texture of another size is replaced by a static one. The size is registered only when a
    // texture is created.
    if (e->texture && (e->width != pa.width || e->height != pa.height)) {
        SDL_DestroyTexture(e->texture);
        e->texture = nullptr;
    }
    if (!e->texture) {
        e->texture = SDL_CreateTexture(c->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, pa.width, pa.height);
        if (!e->texture) {
            return;
        }
        e->width = pa.width;
        e->height = pa.height;
        measure_sprite_register(e->node.name, pa.width, pa.height);
        e->kind = TEXTURE_KIND_IMAGE;
        SDL_SetTextureBlendMode(e->texture, SDL_BLENDMODE_BLEND);
    }
    SDL_UpdateTexture(e->texture, nullptr, pa.pixels.bytes, pa.width * 4);
    // A CPU copy of the pixels is kept in managed_pixels, grown as needed. If growing fails, the
    // copy is dropped while the texture keeps the new pixels.
    if (e->managed_capacity < size) {
        void *grown = SDL_realloc(e->managed_pixels, static_cast<size_t>(size));
        if (!grown) {
            SDL_free(e->managed_pixels);
            e->managed_pixels = nullptr;
            e->managed_capacity = 0;
            log_limited(&oom_counter, "Render", LOG_LEVEL_ERROR, "Out of memory for pixel array '%s'! Can't save a managed copy!", pa.name.bytes);
        } else {
            e->managed_pixels = static_cast<uint8_t *>(grown);
            e->managed_capacity = static_cast<uint32_t>(size);
        }
    }
    if (e->managed_pixels) {
        SDL_memcpy(e->managed_pixels, pa.pixels.bytes, static_cast<size_t>(size));
    }
}

// The origin counts as centred when its y is 360 in landscape or 640 in portrait. That changes how
// target passes and the window place their origin.
void set_grid(RenderContext *c, const SceneSetGrid &g) {
    c->grid_origin_x = mlk_f2i(g.origin_x);
    c->grid_origin_y = mlk_f2i(g.origin_y);
    c->origin_centered = c->grid_origin_y == (c->landscape ? 360 : 640);
    c->grid_set = 1;
}

// Only "arrow", "ibeam", "wait" and "hand" are recognised; other names leave the cursor unchanged.
void system_cursor(RenderContext *c, const SceneSystemCursor &sc) {
    if (!sc.name.bytes) {
        return;
    }
    int id = -1;
    if (SDL_strcmp(sc.name.bytes, "arrow") == 0) id = SDL_SYSTEM_CURSOR_ARROW;
    else if (SDL_strcmp(sc.name.bytes, "ibeam") == 0) id = SDL_SYSTEM_CURSOR_IBEAM;
    else if (SDL_strcmp(sc.name.bytes, "wait") == 0) id = SDL_SYSTEM_CURSOR_WAIT;
    else if (SDL_strcmp(sc.name.bytes, "hand") == 0) id = SDL_SYSTEM_CURSOR_HAND;
    if (id >= 0) {
        SDL_SetCursor(lookup_system_cursor(c, id));
    }
}

// Mode 0 frees the mouse, 1 confines it to the window, and 2 switches to relative mode, with the
// grab released first.
void mouse_grab(RenderContext *c, int32_t mode) {
    static uint32_t counter = 0;
    switch (mode) {
    case 0:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (c->window) SDL_SetWindowGrab(c->window, SDL_FALSE);
        break;
    case 1:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (c->window) SDL_SetWindowGrab(c->window, SDL_TRUE);
        break;
    case 2:
        if (c->window) SDL_SetWindowGrab(c->window, SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    default:
        log_limited(&counter, "Engine", LOG_LEVEL_ERROR, "App tried to set an invalid mouse grab value of %d, ignoring", mode);
        break;
    }
}

// Reads and acts on one top-level command. 0 when the scene ends here.
int run_top_level(Exec &x, int32_t tag) {
    RenderContext *c = x.ctx;
    if (tag != SCENE_TAG_NOOP && tag != SCENE_TAG_SET_GRID && tag != SCENE_TAG_PASSES) {
        flush(c);
    }
    // On redraw, one-shot effects such as cursors, URLs and window changes are skipped, so they
    // happen once per scene.
    const bool act = !x.redraw;
    switch (tag) {
    case SCENE_TAG_NOOP:
        return 1;
    case SCENE_TAG_SET_GRID: {
        SceneSetGrid g;
        if (scene_read_SetGrid(x.s, &g)) set_grid(c, g);
        return 1;
    }
    case SCENE_TAG_PASSES:
        return run_passes(x);
    case SCENE_TAG_SCREENSHOT: {
        SceneScreenshot shot;
        if (scene_read_Screenshot(x.s, &shot) && act) take_screenshot(x, shot);
        return 1;
    }
    case SCENE_TAG_UNLOAD_SPRITE: {
        SceneUnloadSprite u;
        if (scene_read_UnloadSprite(x.s, &u) && act && u.path.bytes && u.path.length > 0) {
            TextureEntry *e = lookup_texture_no_fallback(c, u.path.bytes);
            if (e && e->texture) {
                SDL_DestroyTexture(e->texture);
                e->texture = nullptr;
                measure_sprite_forget(e->node.name);
            }
        }
        return 1;
    }
    case SCENE_TAG_SHOW_CURSOR: {
        SceneShowCursor sc;
        if (scene_read_ShowCursor(x.s, &sc) && act) SDL_ShowCursor(sc.show != 0 ? SDL_ENABLE : SDL_DISABLE);
        return 1;
    }
    case SCENE_TAG_FULLSCREEN: {
        SceneFullscreen f;
        if (scene_read_Fullscreen(x.s, &f) && act && c->window) {
            SDL_SetWindowFullscreen(c->window, f.on != 0 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        }
        return 1;
    }
    case SCENE_TAG_WINDOW_SCALE: {
        SceneWindowScale ws;
        if (scene_read_WindowScale(x.s, &ws) && act && c->window) {
            const float q = render_quantize_window_scale(ws.scale);
            SDL_SetWindowSize(c->window, mlk_f2i(static_cast<float>(c->canvas_w) * q), mlk_f2i(static_cast<float>(c->canvas_h) * q));
            render_context_update_sizes(c);
        }
        return 1;
    }
    case SCENE_TAG_PIXEL_ARRAY: {
        ScenePixelArray pa;
        if (scene_read_PixelArray(x.s, &pa)) upload_pixel_array(x, pa);
        return 1;
    }
    case SCENE_TAG_OPEN_URL: {
        SceneOpenUrl u;
        if (scene_read_OpenUrl(x.s, &u) && act && u.url.bytes) SDL_OpenURL(u.url.bytes);
        return 1;
    }
    case SCENE_TAG_SET_CURSOR: {
        SceneSetCursor sc;
        if (scene_read_SetCursor(x.s, &sc) && act) SDL_SetCursor(lookup_cursor(c, sc.path.bytes, sc.hot_x, sc.hot_y));
        return 1;
    }
    case SCENE_TAG_SYSTEM_CURSOR: {
        SceneSystemCursor sc;
        if (scene_read_SystemCursor(x.s, &sc) && act) system_cursor(c, sc);
        return 1;
    }
    case SCENE_TAG_MOUSE_GRAB: {
        SceneMouseGrab g;
        if (scene_read_MouseGrab(x.s, &g) && act) mouse_grab(c, g.mode);
        return 1;
    }
    default:
        // A primitive at top level ends the scene without setting the stream error.
        return 0;  // primitives and unknown tags end the scene at top level
    }
}

// A message of the render thread's own (overlay_text, lines split at "\n"),
// white on a dark band across the top of the canvas, over whatever the game
// drew last: the game cannot draw while its tick does not return.
void draw_overlay(RenderContext *c) {
    if (!c->overlay_text || !c->overlay_text[0]) {
        return;
    }
    Exec x{};
    x.ctx = c;
    x.b = c->backend ? c->backend : &draw_backend_sdl;
    x.screen = true;
    set_target(c, nullptr);
    const float saved_x = c->pass_origin_x;
    const float saved_y = c->pass_origin_y;
    c->pass_origin_x = static_cast<float>(c->grid_origin_x);
    c->pass_origin_y = static_cast<float>(c->grid_origin_y);
    // A canvas without a size is treated as 1280 by 720.
    const float canvas_w = static_cast<float>(c->canvas_w > 0 ? c->canvas_w : 1280);
    const float canvas_h = static_cast<float>(c->canvas_h > 0 ? c->canvas_h : 720);
    const float line_h = 30.0f;
    int lines = 1;
    for (const char *p = c->overlay_text; *p; ++p) lines += *p == '\n';
    // Canvas points with the origin at the grid's, y up.
    const float left = -static_cast<float>(c->grid_origin_x);
    const float top = c->origin_centered ? canvas_h / 2 : canvas_h;
    SceneSolid band{};
    band.x = left;
    band.w = canvas_w;
    // Each line is 30 points and the band has 20 points of padding, so two lines give a band 80
    // points tall.
    band.h = line_h * static_cast<float>(lines) + 20.0f;
    band.y = top - band.h;
    band.r = 40;
    band.g = 0;
    band.b = 0;
    band.a = 230;
    band.blendmode_enum = 1;
    draw_rect(x, band, 1);
    const char *line = c->overlay_text;
    for (int i = 0; i < lines && line; ++i) {
        const char *end = SDL_strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) : SDL_strlen(line);
        // Lines longer than 511 bytes are cut to fit this buffer.
        char text[512];
        const size_t n = len < sizeof text - 1 ? len : sizeof text - 1;
        SDL_memcpy(text, line, n);
        text[n] = '\0';
        SceneLabel l{};
        l.x = left + 16.0f;
        l.y = top - 10.0f - line_h * static_cast<float>(i);
        l.text.bytes = text;
        l.text.length = static_cast<uint32_t>(n);
        l.r = l.g = l.b = l.a = 255;
        l.vertical_alignment_enum = 2;
        l.blendmode_enum = 1;
        l.size_px = 20.0f;
        draw_label(x, l);
        line = end ? end + 1 : nullptr;
    }
    flush(c);
    c->pass_origin_x = saved_x;
    c->pass_origin_y = saved_y;
}

void on_polled_event(const SDL_Event *e, void *ud) {
    auto *ctx = static_cast<RenderContext *>(ud);
    static uint32_t targets_counter = 0;
    static uint32_t device_counter = 0;
    render_handle_app_event(e);
    switch (e->type) {
    case SDL_QUIT:
        // Records the first quit request only. A tick value of 0 is stored as 1, because 0 means
        // no quit yet.
        if (ctx->quit_polled_at == 0) {
            const uint32_t now = SDL_GetTicks();
            ctx->quit_polled_at = now ? now : 1;
        }
        break;
    case SDL_WINDOWEVENT:
        // Events for any other window are ignored.
        if (e->window.windowID != ctx->window_id) {
            break;
        }
        switch (e->window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            SDL_AtomicSet(&atomic_resize_occurred, 1);
            render_context_update_sizes(ctx);
            break;
        // The focus decides the background sleep; this thread follows it from
        // the events it polls, the simulation thread from the same events.
        case SDL_WINDOWEVENT_FOCUS_GAINED: ctx->keyboard_focus = 1; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: ctx->keyboard_focus = 0; break;
        case SDL_WINDOWEVENT_ENTER: ctx->mouse_focus = 1; break;
        case SDL_WINDOWEVENT_LEAVE: ctx->mouse_focus = 0; break;
        default: break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
        log_limited(&targets_counter, "Render", LOG_LEVEL_WARN, "The system has reset all of our render targets! :(   Recovering...");
        render_context_recover_render_targets(ctx);
        break;
    case SDL_RENDER_DEVICE_RESET:
        log_limited(&device_counter, "Render", LOG_LEVEL_WARN,
                    "The system has reset the render device! All textures and render targets need to be rebuilt! :( :( :(  Recovering...");
        render_context_recover_textures(ctx);
        render_context_recover_render_targets(ctx);
        break;
    default:
        break;
    }
}

// Presenting paces the loop only where something waits for a vertical blank.
// Where nothing does (no display, vsync refused or off) the loop would spin a
// core redrawing the same picture, so it waits out the rest of a display
// refresh instead. Where presenting did wait, that time has already passed.
void limit_frame_rate(RenderContext *ctx) {
    // At 60 Hz with a frequency of 1,000,000, the interval is 16,666 counts. With 6,000 counts
    // gone, the wait is 10,666×1000/1,000,000 = 10 ms, and the delay is 9 ms, one less. The first
    // frame (counter 0) never waits.
    const uint64_t freq = SDL_GetPerformanceFrequency();
    int refresh = 60;
    SDL_DisplayMode mode;
    if (ctx->window && SDL_GetWindowDisplayMode(ctx->window, &mode) == 0 && mode.refresh_rate > 0) {
        refresh = mode.refresh_rate;
    }
    const uint64_t interval = freq / static_cast<uint64_t>(refresh);
    const uint64_t now = SDL_GetPerformanceCounter();
    // The refresh rate falls back to 60 when the display mode is unknown.
    if (ctx->last_present_counter != 0 && now - ctx->last_present_counter < interval) {
        const uint64_t wait_ms = (interval - (now - ctx->last_present_counter)) * 1000 / freq;
        if (wait_ms > 1) {
            SDL_Delay(static_cast<Uint32>(wait_ms - 1));
        }
    }
    ctx->last_present_counter = SDL_GetPerformanceCounter();
}

}  // namespace

extern "C" {

// Any value outside the four listed modes gives alpha blending.
SDL_BlendMode draw_blend_mode(int32_t v) {
    switch (v) {
    case SCENE_BLEND_NONE: return SDL_BLENDMODE_NONE;
    case SCENE_BLEND_ADD: return SDL_BLENDMODE_ADD;
    case SCENE_BLEND_MOD: return SDL_BLENDMODE_MOD;
    case SCENE_BLEND_MUL: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}

// Keeps its own copy of base_dir. The grid is cleared, so every box is empty until a SetGrid
// command arrives.
void draw_init(RenderContext *ctx, const char *base_dir) {
    if (!ctx) {
        return;
    }
    SDL_free(ctx->screenshot_dir);
    ctx->screenshot_dir = base_dir ? SDL_strdup(base_dir) : nullptr;
    ctx->grid_set = 0;
}

// The count grows after each copy, so on failure it covers only the paths copied so far. A null
// path is stored as an empty string.
int draw_set_command_line_screenshots(RenderContext *ctx, char *const *paths, int count) {
    if (!ctx || count <= 0) {
        return 1;
    }
    ctx->command_line_shots = static_cast<char **>(SDL_calloc(static_cast<size_t>(count), sizeof(char *)));
    if (!ctx->command_line_shots) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        ctx->command_line_shots[i] = SDL_strdup(paths[i] ? paths[i] : "");
        if (!ctx->command_line_shots[i]) {
            return 0;
        }
        ctx->command_line_shot_count = i + 1;
    }
    return 1;
}

// Returns 0 when the header fails or the stream breaks. Reading stops at the end of the stream, at
// a stream error, or at a top-level command that ends the scene.
int draw_execute_scene(RenderContext *ctx, Threadstream *scene, int catch_up, int redraw) {
    static uint32_t corrupt_counter = 0;
    if (!ctx || !scene) {
        return 1;
    }
    Exec x{};
    x.ctx = ctx;
    x.s = scene;
    x.b = ctx->backend ? ctx->backend : &draw_backend_sdl;
    x.catch_up = catch_up != 0;
    x.redraw = redraw != 0;
    // A retained scene that broke is drawn again up to where it broke, quietly.
    scene->error = 0;
    // The header is read only from the start of the stream; draw_render rewinds retained scenes to
    // 0 before each use.
    if (scene->read_pos == 0 && !scene_read_header(scene, nullptr)) {
        return 0;
    }
    while (!threadstream_eos(scene)) {
        const int32_t tag = threadstream_unpack_int(scene);
        if (scene->error || !run_top_level(x, tag)) {
            break;
        }
    }
    flush(ctx);
    if (scene->error) {
        // On redraw the error is not logged again, because the first run of the same scene already
        // reported it.
        if (!x.redraw) {
            log_limited(&corrupt_counter, "Render", LOG_LEVEL_ERROR,
                        "A scene is cut short at byte %llu of %llu: the rest of it is dropped.",
                        static_cast<unsigned long long>(scene->read_pos), static_cast<unsigned long long>(scene->size));
        }
        return 0;
    }
    return 1;
}

// Returns how many older scenes ran in catch-up mode this frame.
int draw_render(RenderContext *ctx) {
    if (!ctx) {
        return 0;
    }
    // The batch carries the sizes as they stand after its events were seen,
    // and goes out even without events when the sizes are news.
    Threadstream *batch = eventbatch_poll(on_polled_event, ctx, &ctx->sizes, ctx->published_sizes);
    if (batch) {
        ctx->published_sizes = ctx->sizes.generation;
        threadstreamqueue_putitem(ctx->event_queue, batch);
    }

    // Only the scenes counted here are taken. Each one but the last runs in catch-up and is freed,
    // and the last becomes the frame's scene.
    const int n = threadstreamqueue_getcount(ctx->scene_queue);
    SDL_AtomicSet(&atomic_draw_occurred, 1);
    SDL_SetRenderTarget(ctx->renderer, nullptr);

    int catch_up = 0;
    Threadstream *scene = nullptr;
    bool redraw = false;
    if (n > 0) {
        // A new scene replaces the retained one, so the old scene is freed first.
        threadstream_free(ctx->retained_scene);
        ctx->retained_scene = nullptr;
        for (int i = 0; i < n; ++i) {
            Threadstream *s = threadstreamqueue_getitem(ctx->scene_queue);
            if (!s) {
                break;
            }
            if (scene) {
                draw_execute_scene(ctx, scene, 1, 0);
                threadstream_free(scene);
                ++catch_up;
            }
            scene = s;
        }
    } else if (ctx->retained_scene) {
        scene = ctx->retained_scene;
        scene->read_pos = 0;
        redraw = true;
    }
    if (scene) {
        // If no normal window pass cleared during the run, the window is cleared afterwards with
        // the last remembered colour, always opaque.
        ctx->needs_clear = 1;
        draw_execute_scene(ctx, scene, 0, redraw ? 1 : 0);
        if (ctx->needs_clear) {
            ctx->backend->clear(ctx->backend->userdata, ctx->renderer, SDL_Color{ctx->clear_r, ctx->clear_g, ctx->clear_b, 255});
        }
        // The scene is kept, rewound, to be drawn again in redraw mode while no new scene arrives.
        scene->read_pos = 0;
        ctx->retained_scene = scene;
    } else {
        // With no scene yet, the window is cleared to black.
        ctx->backend->clear(ctx->backend->userdata, ctx->renderer, SDL_Color{0, 0, 0, 255});
    }
    draw_overlay(ctx);
    return catch_up;
}

// Times rendering plus presenting in microseconds. An unfocused window sleeps for the background
// cvar when it is nonzero, and otherwise the frame limiter runs. The frame counter advances after
// presenting, which save_managed_copies uses to spot consecutive saves.
int draw_iteration(RenderContext *ctx) {
    if (!ctx) {
        return 0;
    }
    const uint64_t start = SDL_GetPerformanceCounter();
    const int catch_up = draw_render(ctx);
    SDL_RenderPresent(ctx->renderer);
    ctx->last_render_us = static_cast<uint32_t>((SDL_GetPerformanceCounter() - start) * 1000000 / SDL_GetPerformanceFrequency());
    const uint32_t background_sleep = cvar_load_u32(&cvar_renderer_background_sleep);
    if (ctx->keyboard_focus == 0 && background_sleep != 0) {
        SDL_Delay(background_sleep);
    } else {
        limit_frame_rate(ctx);
    }
    ctx->frame_counter += 1;
    SDL_AtomicSet(&ctx->render_fps, static_cast<int>(fps_iteration(&ctx->fps_counter)));
    return catch_up;
}

}  // extern "C"
