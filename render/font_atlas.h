// Font atlases: one font file turned into drawable glyphs at any pixel size.
// Each (code point, size) pair is rasterised once, on first use, packed into
// a shared page texture by a skyline packer and kept in a small hash table.
// Text widths come from the font's tables alone, so a text measures the same
// with or without its glyphs cached.
//
// Everything except the measuring functions (fontatlas_glyph_index,
// fontatlas_pen_advance, fontatlas_text_width, fontatlas_calcstringrect_uncached
// and the scale, ascent and kerning queries) belongs to the render thread. Those read only
// the immutable font data and the metric fields, so another thread may call
// them while the atlas lives.
#ifndef MLK_RENDER_FONT_ATLAS_H
#define MLK_RENDER_FONT_ATLAS_H

#include <SDL.h>
#include <stdint.h>

#include <stb/stb_truetype.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLYPHCACHE_BUCKETS 32
// Upper bound of a page side: every renderer can hold a texture this large.
#define GLYPHCACHE_MAX_PAGE_SIDE 1024
// What a malformed UTF-8 sequence decodes to; no font has a glyph for it.
#define UTF8_INVALID 0xFFFFFFFFu

// One span of a page's skyline: `y` rows from the top are used above x..x+width.
typedef struct SkylineNode {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    struct SkylineNode *next;
} SkylineNode;

typedef struct GlyphPage {
    SDL_Texture *texture;  // ARGB8888, static, blended; null if it could not be created
    SkylineNode *skyline;  // ordered by x, covering the page width
    struct GlyphPage *next;
} GlyphPage;

// A cached glyph. Offsets are pixels at the glyph's size, relative to the pen
// on the baseline, y growing downwards.
typedef struct Glyph {
    SDL_Texture *texture;  // the page holding the bitmap; null when it has none (too large, empty, no renderer)
    SDL_Rect rect;         // source rectangle in the page; (0, 0, w, h) without a texture
    float advance;
    float left_side_bearing;
    float x0, y0;          // top-left corner of the bitmap box
    float x1, y1;          // bottom-right corner of the bitmap box
} Glyph;

typedef struct GlyphEntry {
    uint64_t key;
    Glyph *glyph;
    struct GlyphEntry *next;
} GlyphEntry;

typedef struct GlyphCache {
    SDL_Renderer *renderer;  // may be null: glyphs are then packed and measured but never uploaded
    int32_t page_width;
    int32_t page_height;
    GlyphPage *pages;        // newest first
    GlyphEntry *buckets[GLYPHCACHE_BUCKETS];
} GlyphCache;

typedef struct FontAtlas {
    stbtt_fontinfo info;   // parsed over `data`
    uint8_t *data;         // the whole font file, owned
    int64_t data_length;
    GlyphCache *cache;
    float ascent;          // font units, from the horizontal header
    float descent;         // font units, negative for most fonts
    float line_gap;        // font units
    int32_t num_glyphs;    // glyph indices at or above this are treated as missing
    uint32_t glyf_length;  // outline table length, for checking each glyph before it is parsed
} FontAtlas;

// A rasterised glyph waiting to be packed. `pixels` (w x h ARGB8888 values)
// stays owned by the caller; a glyph without pixels takes no page space.
typedef struct PendingGlyph {
    int32_t w, h;
    uint64_t key;
    const uint32_t *pixels;
    float advance;
    float left_side_bearing;
    float x0, y0, x1, y1;
} PendingGlyph;

// ---- atlas ------------------------------------------------------------------

// Loads a font through the virtual file system; null (SDL error set) on failure.
// A null renderer gives an atlas that caches and measures but creates no textures.
FontAtlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
// Frees the atlas with its pages, textures and glyphs; null is ignored.
void fontatlas_delete(FontAtlas *atlas);
// Scale from font units to pixels for a pixel size: size / (ascent - descent).
float fontatlas_get_scale(const FontAtlas *atlas, float size);
// The font's ascent in pixels at a scale.
float fontatlas_get_ascent(const FontAtlas *atlas, float scale);
// Kerning between two code points in pixels at a scale; 0 without kerning data or for code point 0.
float fontatlas_get_kerningadvance(const FontAtlas *atlas, uint32_t cp1, uint32_t cp2, float scale);
// Rasterises and caches code points at a size; 0 (SDL error set) if memory ran out or the size is rejected.
int fontatlas_cacheglyphs(FontAtlas *atlas, const uint32_t *codepoints, int count, float size);
// The glyph for a code point at a size, cached on first use; null for 0, missing glyphs and rejected sizes.
Glyph *fontatlas_getglyph(FontAtlas *atlas, uint32_t codepoint, float size);
// The glyph index a code point is measured with; 0 when the font has none (also for code point 0).
int fontatlas_glyph_index(const FontAtlas *atlas, uint32_t codepoint);
// How far a glyph moves the pen at a scale when next_glyph follows it (0: the
// end of the text or a code point without a glyph): its advance plus the
// kerning between the two, from the font's tables. 0 for glyph 0.
float fontatlas_pen_advance(const FontAtlas *atlas, int glyph, int next_glyph, float scale);
// The width of a text at a pixel size: the sum of its pen advances, from the
// font's tables alone (neither cache nor renderer). The one width that label
// layout, label drawing and text measurement all use. 0 for unusable sizes.
float fontatlas_text_width(const FontAtlas *atlas, const char *text, float size);
// Measures a text: its width as fontatlas_text_width, the line height at the size. Outputs may be null.
void fontatlas_calcstringrect(const FontAtlas *atlas, const char *text, float *w, float *h, float size);
// As fontatlas_calcstringrect, the height truncated to hundredths of a pixel; touches neither cache nor renderer.
void fontatlas_calcstringrect_uncached(const FontAtlas *atlas, const char *text, float *w, float *h, float size);

// ---- keys, cache and packer (exposed for tests and tools) --------------------

// 1 and the key ((code point << 32) | trunc(size * 10000)) for a usable size;
// 0 for sizes <= 0, NaN, or too large for the 32-bit size part.
int fontatlas_glyph_key(uint32_t codepoint, float size, uint64_t *key);
// Hash bucket (0..31) of a glyph key.
uint32_t fontatlas_glyph_bucket(uint64_t key);
// Page side for a renderer's reported maximum texture side (0 or less: no limit stated).
int32_t fontatlas_page_extent(int32_t reported_max);
// An empty cache with the given page size; null (SDL error set) on failure.
GlyphCache *glyphcache_new(SDL_Renderer *renderer, int32_t page_width, int32_t page_height);
// Frees every page, texture, node, entry and glyph; null is ignored.
void glyphcache_delete(GlyphCache *cache);
// The cached glyph for a key, or null.
Glyph *glyphcache_find(const GlyphCache *cache, uint64_t key);
// Packs one glyph (new pages as needed) and adds its entry; 0 (SDL error set) on allocation failure.
int glyphcache_insert(GlyphCache *cache, const PendingGlyph *pending);
// Reserves w x h pixels plus one pixel of padding on each side in a page's
// skyline: 1 with the bitmap's top-left in x/y, 0 if the page has no room,
// -1 (SDL error set) if memory ran out.
int glyphpage_insert(GlyphPage *page, uint32_t page_width, uint32_t page_height, uint32_t w, uint32_t h,
                     int32_t *x, int32_t *y);

// ---- text --------------------------------------------------------------------

// Decodes the UTF-8 code point at *cursor and advances it; 0 at the end of the
// text (cursor kept), UTF8_INVALID for a malformed sequence.
uint32_t utf8codepoint(const char **cursor);

#ifdef __cplusplus
}
#endif

#endif
