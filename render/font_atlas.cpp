/*
 * Loads a TrueType font through PhysicsFS, checks the structures stb_truetype will read, and
 * caches rasterised glyphs on texture pages keyed by code point and size. fontatlas_new loads and
 * checks the file, then creates a GlyphCache whose page size follows the renderer's texture limit.
 * fontatlas_cacheglyphs looks up each glyph not yet cached, checks its outline, measures and
 * rasterises it, sorts the batch tallest first and passes each one to glyphcache_insert.
 * glyphcache_insert places the bitmap with a skyline packer on an existing page or a new one and
 * links it into a hash bucket. The measuring functions use the same single-precision products the
 * cache stores, so measured widths match drawn text.
 */
#include "render/font_atlas.h"

#include <math.h>
#include <physfs.h>

#include "util/convert.h"
#include "util/fileutil.h"

// stb_truetype trusts every offset and count in the file. A game may ship any
// file under a font name, so the structures it reads are checked here first:
// at load time for the tables (directory, metrics, character map, kerning),
// and before each glyph's outline is parsed. Fonts that fail a check are
// rejected as corrupt; a single bad glyph is never rasterised, so it draws
// nothing, though it still measures and moves the pen by its advance.

namespace {

// Sizes are keyed at a resolution of 0.0001: size 12.5 gives the product 125000, and sizes closer
// than that can share a key.
constexpr float kSizeKeyFactor = 10000.0f;
// Exclusive upper bound of size * 10000 so that its truncation fits the
// 32-bit size part of a glyph key (and mlk_f2i never saturates on it).
constexpr float kSizeKeyLimit = 2147483648.0f;
// Nested component glyphs deeper than this, or more components than this in
// total, are treated as broken (a glyph that includes itself never ends).
constexpr int kMaxComponentDepth = 8;
constexpr int kMaxComponents = 512;

// ---- font structure checks ----------------------------------------------------

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Location of one table as its directory record gives it. directory_valid has already checked that
// offset plus length of every record stays within the file.
struct Table {
    uint64_t off = 0;
    uint64_t len = 0;
    bool present = false;
};

// A view of one table: every read is checked against its end.
struct Span {
    const uint8_t *base;
    uint64_t len;
    // Tests off against len first and then n against len - off, so the check never overflows. With
    // len 10, has(8, 4) is false and has(10, 0) is true.
    bool has(uint64_t off, uint64_t n) const { return off <= len && n <= len - off; }
    uint16_t u16(uint64_t off) const { return be16(base + off); }
};

// Checks that the 12-byte header and every 16-byte table record fit, and that each record's offset
// plus length stays inside the file. The sum is taken in 64 bits, so two large 32-bit fields
// cannot wrap.
bool directory_valid(const uint8_t *d, uint64_t len) {
    if (len < 12) {
        return false;
    }
    const uint64_t count = be16(d + 4);
    if (12 + 16 * count > len) {
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t *rec = d + 12 + 16 * i;
        if (static_cast<uint64_t>(be32(rec + 8)) + be32(rec + 12) > len) {
            return false;
        }
    }
    return true;
}

// The first record with the tag, as the parser itself picks it.
Table find_table(const uint8_t *d, const char *tag) {
    // A linear scan that relies on directory_valid having passed, so every record it reads is in
    // bounds. When the tag is absent, present stays false and off and len stay zero.
    Table t;
    const uint32_t count = be16(d + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *rec = d + 12 + 16 * i;
        if (SDL_memcmp(rec, tag, 4) == 0) {
            t.off = be32(rec + 8);
            t.len = be32(rec + 12);
            t.present = true;
            return t;
        }
    }
    return t;
}

// An absent table gives an empty span at the start of the file, so every check on it fails except
// for zero-length reads.
Span span_of(const uint8_t *d, const Table &t) { return Span{d + t.off, t.len}; }

// The character-map subtable the parser chose, for the formats it reads.
bool cmap_subtable_valid(const uint8_t *d, const Table &cmap, uint64_t index_map) {
    // index_map is the subtable offset the parser picked, and it must lie inside cmap. The span
    // runs to the end of cmap because subtable lengths are not trusted.
    if (index_map < cmap.off || index_map >= cmap.off + cmap.len) {
        return false;
    }
    const Span s{d + index_map, cmap.off + cmap.len - index_map};
    if (!s.has(0, 4)) {
        return false;
    }
    switch (s.u16(0)) {
    case 0:
        return s.has(0, 6) && s.has(0, s.u16(2));
    case 6:
        // Format 6 has an entry count at offset 8, followed by two bytes per glyph id after a
        // 10-byte header.
        return s.has(0, 10) && s.has(10, 2ull * s.u16(8));
    case 4: {
        if (!s.has(0, 14)) {
            return false;
        }
        // The segment count and the search fields are stored doubled, so each is halved to count
        // segments.
        const uint64_t segs = s.u16(6) >> 1;
        const uint64_t search_range = s.u16(8) >> 1;
        const uint64_t range_shift = s.u16(12) >> 1;
        // The binary search lands on segment range_shift + search_range - 1 at most.
        if (segs == 0 || range_shift + (search_range ? search_range : 1) > segs) {
            return false;
        }
        // End codes, a padding word, start codes, deltas and range offsets follow the 14-byte
        // header, taking 16 + 8*segs bytes in all.
        if (!s.has(0, 16 + 8 * segs)) {
            return false;
        }
        const uint64_t ends = 14, starts = 16 + 2 * segs, range_offsets = 16 + 6 * segs;
        for (uint64_t i = 0; i < segs; ++i) {
            const uint32_t end = s.u16(ends + 2 * i);
            const uint32_t start = s.u16(starts + 2 * i);
            const uint32_t ro = s.u16(range_offsets + 2 * i);
            // A nonzero range offset is relative to its own slot and indexes one glyph word per
            // code in start..end. With ro 40 and a segment of 3 codes, 6 bytes from that slot + 40
            // must lie inside the subtable.
            if (ro != 0 && start <= end && !s.has(range_offsets + 2 * i + ro, 2ull * (end - start) + 2)) {
                return false;
            }
        }
        return true;
    }
    case 12:
    case 13:
        // Formats 12 and 13 hold a group count at offset 12, followed by 12 bytes per group after
        // a 16-byte header.
        return s.has(0, 16) && s.has(16, 12ull * be32(s.base + 12));
    default:
        // The parser has no reader for the other formats and stops the process on them.
        return false;
    }
}

// Checks only the first subtable. Its coverage word at offset 8 must equal 1 for the pairs to be
// read, and then the count at offset 10 gives 6-byte pairs starting at offset 18. Any other
// coverage value needs nothing more.
bool kern_usable(const Span &k) {
    if (!k.has(0, 4)) {
        return false;
    }
    if (k.u16(2) < 1) {
        return true;  // no subtable: nothing beyond the header is read
    }
    if (!k.has(0, 12)) {
        return false;
    }
    if (k.u16(8) != 1) {
        return true;
    }
    return k.has(18, 6ull * k.u16(10));
}

// Checks a coverage table and reports the highest coverage index it can produce, which bounds the
// pair-set array in gpos_usable. Format 1 with 5 glyphs gives indices 0..4. In format 2 a range
// 10..14 whose start index is 3 reaches 7. Unknown formats pass with max_index 0.
bool coverage_valid(const Span &s, uint64_t off, uint64_t *max_index) {
    if (!s.has(off, 4)) {
        return false;
    }
    const uint64_t n = s.u16(off + 2);
    *max_index = 0;
    switch (s.u16(off)) {
    case 1:
        *max_index = n ? n - 1 : 0;
        return s.has(off + 4, 2 * n);
    case 2:
        if (!s.has(off + 4, 6 * n)) {
            return false;
        }
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t r = off + 4 + 6 * i;
            const uint32_t first = s.u16(r), last = s.u16(r + 2);
            if (last >= first) {
                *max_index = SDL_max(*max_index, static_cast<uint64_t>(s.u16(r + 4)) + (last - first));
            }
        }
        return true;
    default:
        return true;
    }
}

// Format 1 has a start glyph and a count at offsets 2 and 4, then one class word per glyph. Format
// 2 has a range count at offset 2, then 6-byte ranges. Other formats pass unread.
bool classdef_valid(const Span &s, uint64_t off) {
    if (!s.has(off, 2)) {
        return false;
    }
    switch (s.u16(off)) {
    case 1:
        return s.has(off, 6) && s.has(off + 6, 2ull * s.u16(off + 4));
    case 2:
        return s.has(off, 4) && s.has(off + 4, 6ull * s.u16(off + 2));
    default:
        return true;
    }
}

// Walks the pair-adjustment lookups exactly as the kerning reader does.
bool gpos_usable(const Span &g) {
    if (!g.has(0, 10)) {
        return false;
    }
    // Only version 1.0 is walked; a table of any other version is kept without further checks.
    if (g.u16(0) != 1 || g.u16(2) != 0) {
        return true;
    }
    // The lookup list offset sits at byte 8. Its count and its offsets must fit, and each lookup
    // offset is taken relative to the list.
    const uint64_t list = g.u16(8);
    if (!g.has(list, 2) || !g.has(list + 2, 2ull * g.u16(list))) {
        return false;
    }
    const uint32_t lookups = g.u16(list);
    for (uint32_t i = 0; i < lookups; ++i) {
        const uint64_t lookup = list + g.u16(list + 2 + 2 * i);
        if (!g.has(lookup, 6)) {
            return false;
        }
        const uint32_t subtables = g.u16(lookup + 4);
        // Only lookup type 2 is walked further; for lookups of other types only the 6-byte header
        // is checked.
        if (g.u16(lookup) != 2) {
            continue;
        }
        if (!g.has(lookup + 6, 2ull * subtables)) {
            return false;
        }
        for (uint32_t j = 0; j < subtables; ++j) {
            const uint64_t t = lookup + g.u16(lookup + 6 + 2 * j);
            uint64_t max_cov = 0;
            if (!g.has(t, 8) || !coverage_valid(g, t + g.u16(t + 2), &max_cov)) {
                return false;
            }
            // A subtable whose value formats are not 4 and 0 is checked no further than its
            // coverage.
            if (g.u16(t + 4) != 4 || g.u16(t + 6) != 0) {
                continue;
            }
            if (g.u16(t) == 1) {
                // The offset and count of a pair set are read before its index is checked.
                if (!g.has(t + 10, 2 * (max_cov + 1))) {
                    return false;
                }
                const uint32_t sets = g.u16(t + 8);
                for (uint64_t c = 0; c <= max_cov; ++c) {
                    const uint64_t set = t + g.u16(t + 10 + 2 * c);
                    // Every pair set must hold its count word; only sets whose index is below the
                    // declared set count must also hold their 4-byte records.
                    if (!g.has(set, 2) || (c < sets && !g.has(set + 2, 4ull * g.u16(set)))) {
                        return false;
                    }
                }
            } else if (g.u16(t) == 2) {
                // Format 2 places two class definitions at offsets 8 and 10, then class1 count
                // times class2 count records of two bytes each from t+16.
                if (!g.has(t, 16) || !classdef_valid(g, t + g.u16(t + 8)) || !classdef_valid(g, t + g.u16(t + 10))) {
                    return false;
                }
                if (!g.has(t + 16, 2ull * g.u16(t + 12) * g.u16(t + 14))) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Checks the tables, then lets stb_truetype parse the font; false for anything it could not read safely.
bool init_font(stbtt_fontinfo *info, const uint8_t *d, int64_t length, uint32_t *glyf_length) {
    // The length must fit an int, and the directory must be in bounds, before any table is looked
    // up.
    if (length <= 0 || length > INT32_MAX || !directory_valid(d, static_cast<uint64_t>(length))) {
        return false;
    }
    const Table head = find_table(d, "head"), hhea = find_table(d, "hhea"), maxp = find_table(d, "maxp");
    const Table hmtx = find_table(d, "hmtx"), cmap = find_table(d, "cmap"), loca = find_table(d, "loca");
    const Table glyf = find_table(d, "glyf"), cff = find_table(d, "CFF ");
    // The minimum lengths cover the fixed fields read here and at load: head's offset format at
    // byte 50, hhea's metric count at byte 34, and maxp's glyph count at byte 4.
    if (!head.present || head.len < 54 || !hhea.present || hhea.len < 36 || !maxp.present || maxp.len < 6 ||
        !hmtx.present || !cmap.present || cmap.len < 4) {
        return false;
    }
    const uint64_t num_glyphs = be16(d + maxp.off + 4);
    const uint64_t long_metrics = be16(d + hhea.off + 34);
    const int ascender = static_cast<int16_t>(be16(d + hhea.off + 4));
    const int descender = static_cast<int16_t>(be16(d + hhea.off + 6));
    // The pixel scale divides by ascender - descender; zero or a negative
    // value would turn every glyph inside out.
    if (long_metrics == 0 || ascender <= descender) {
        return false;
    }
    // hmtx holds 4 bytes per long metric and 2 per remaining glyph, so 100 glyphs with 90 long
    // metrics need 380 bytes.
    if (4 * long_metrics + (num_glyphs > long_metrics ? 2 * (num_glyphs - long_metrics) : 0) > hmtx.len) {
        return false;
    }
    // Every 8-byte cmap encoding record after the 4-byte header must fit.
    if (4 + 8ull * be16(d + cmap.off + 2) > cmap.len) {
        return false;
    }
    if (glyf.present) {
        const uint16_t loc_format = be16(d + head.off + 50);
        // TrueType outlines need one loca entry past the last glyph, 2 or 4 bytes each by the head
        // format. Without glyf, the font must have CFF outlines.
        if (!loca.present || loc_format > 1 || (num_glyphs + 1) * (loc_format ? 4 : 2) > loca.len) {
            return false;
        }
    } else if (!cff.present) {
        return false;
    }
    // The parser runs only after these checks. The cmap subtable can be checked only afterwards,
    // once the parser has picked it.
    if (!stbtt_InitFont(info, d, 0)) {
        return false;
    }
    if (!cmap_subtable_valid(d, cmap, static_cast<uint64_t>(info->index_map))) {
        return false;
    }
    // Broken kerning data only loses kerning, not the font.
    if (info->kern && !kern_usable(span_of(d, find_table(d, "kern")))) {
        info->kern = 0;
    }
    if (info->gpos && !gpos_usable(span_of(d, find_table(d, "GPOS")))) {
        info->gpos = 0;
    }
    *glyf_length = glyf.present ? static_cast<uint32_t>(glyf.len) : 0;
    return true;
}

// The glyph's byte range inside the outline table; false if the index table points outside it.
bool glyph_range(const FontAtlas *a, int gi, uint64_t *start, uint64_t *end) {
    // Short offsets are stored halved, so a loca word of 12 means byte 24. The entry at gi + 1
    // ends the glyph; the load checks guarantee num_glyphs + 1 entries, so gi must be below
    // num_glyphs.
    const uint8_t *loca = a->data + a->info.loca;
    if (a->info.indexToLocFormat == 0) {
        *start = 2ull * be16(loca + 2 * gi);
        *end = 2ull * be16(loca + 2 * gi + 2);
    } else {
        *start = be32(loca + 4 * gi);
        *end = be32(loca + 4 * gi + 4);
    }
    return *start <= *end && *end <= a->glyf_length;
}

// Mirrors the outline reader's walk over one glyph so that it never leaves the glyph's bytes.
bool outline_valid(const FontAtlas *a, int gi, int depth, int *budget) {
    // The budget is shared across the whole component tree of one glyph, so a component used
    // several times counts each time.
    if (gi < 0 || gi >= a->num_glyphs) {
        return false;
    }
    if (a->info.cff.size) {
        return true;  // compact outlines are read through the parser's own bounded buffers
    }
    uint64_t start = 0, end = 0;
    if (!glyph_range(a, gi, &start, &end)) {
        return false;
    }
    if (start == end) {
        return true;  // no outline
    }
    const Span g{a->data + a->info.glyf + start, end - start};
    if (!g.has(0, 10)) {
        return false;
    }
    // The header holds a contour count, then the bounding box. A positive count means a simple
    // glyph, a negative one a composite, and zero an empty one.
    const int contours = static_cast<int16_t>(g.u16(0));
    if (contours > 0) {
        const uint64_t nc = static_cast<uint64_t>(contours);
        // The contour end points and the instruction length word that follows them must fit.
        if (!g.has(10, 2 * nc + 2)) {
            return false;
        }
        int64_t previous = -1, last_start = 0;
        for (uint64_t j = 0; j < nc; ++j) {
            const int64_t e = g.u16(10 + 2 * j);
            // End points must strictly increase, and the last one plus one is the point count:
            // ends 3 and 7 give 8 points.
            if (e <= previous) {
                return false;
            }
            last_start = previous + 1;
            previous = e;
        }
        const uint64_t points = static_cast<uint64_t>(previous) + 1;
        // Flags start after the end points, the length word and the instruction bytes that word
        // counts.
        uint64_t off = 12 + 2 * nc + g.u16(10 + 2 * nc);
        uint64_t coords = 0;
        uint8_t flags = 0, repeat = 0;
        for (uint64_t i = 0; i < points; ++i) {
            // Walks the flags as the reader does: flag bit 8 means the next byte repeats the flag
            // that many more times. Each point adds 0, 1 or 2 bytes for x (bits 2 and 16) and for
            // y (bits 4 and 32). A short coordinate takes one byte, a repeated one none, and any
            // other two.
            if (repeat == 0) {
                if (!g.has(off, 1)) {
                    return false;
                }
                flags = g.base[off++];
                if (flags & 8) {
                    if (!g.has(off, 1)) {
                        return false;
                    }
                    repeat = g.base[off++];
                }
            } else {
                --repeat;
            }
            coords += (flags & 2) ? 1 : ((flags & 16) ? 0 : 2);
            coords += (flags & 4) ? 1 : ((flags & 32) ? 0 : 2);
        }
        // A contour that starts off the curve makes the reader look at the
        // point after it, which for a one-point last contour does not exist.
        if (static_cast<uint64_t>(last_start) == points - 1 && !(flags & 1)) {
            return false;
        }
        // The x and y coordinates follow the flags, and their total length is known only after
        // every flag has been read.
        return g.has(off, coords);
    }
    if (contours < 0) {
        uint64_t off = 10;
        uint16_t flags = 0;
        do {
            if (!g.has(off, 4)) {
                return false;
            }
            // Each component record holds flags and a glyph index, then arguments of 2 or 4 bytes
            // chosen by bit 1, then an optional scale of 2, 4 or 8 bytes chosen by bits 8, 0x40
            // and 0x80.
            flags = g.u16(off);
            const int component = g.u16(off + 2);
            off += 4;
            if (!(flags & 2)) {
                return false;  // components placed by matching points are not supported by the reader
            }
            off += (flags & 1) ? 4 : 2;
            off += (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
            // The whole record must fit before its component is followed. The depth limit and the
            // shared budget stop self-including or very wide trees.
            if (!g.has(0, off) || depth >= kMaxComponentDepth || --*budget < 0) {
                return false;
            }
            if (!outline_valid(a, component, depth + 1, budget)) {
                return false;
            }
        } while (flags & 0x20);
    }
    return true;
}

// The glyph index for a code point; 0 when the font has none (or the glyph is unusable).
int glyph_index(const FontAtlas *a, uint32_t cp) {
    // Zero and code points beyond 0x10FFFF map to glyph 0, and so do indices from the parser that
    // fall outside the font's glyph count.
    if (cp == 0 || cp > 0x10FFFF) {
        return 0;
    }
    const int gi = stbtt_FindGlyphIndex(&a->info, static_cast<int>(cp));
    return gi > 0 && gi < a->num_glyphs ? gi : 0;
}

// Kerning between two glyphs in pixels at a scale; 0 unless both exist and the font has kerning data.
float kerning(const FontAtlas *a, int g1, int g2, float scale) {
    // A missing glyph, or a font whose kern and GPOS tables were both dropped at load, gets no
    // kerning; otherwise the result is font units times scale.
    if (!g1 || !g2 || (!a->info.kern && !a->info.gpos)) {
        return 0.0f;
    }
    return static_cast<float>(stbtt_GetGlyphKernAdvance(&a->info, g1, g2)) * scale;
}

// ---- glyph cache ----------------------------------------------------------------

void free_skyline(SkylineNode *n) {
    while (n) {
        SkylineNode *next = n->next;
        SDL_free(n);
        n = next;
    }
}

// New textures have undefined contents on some back ends; the padding around
// each glyph must read as transparent when the page is sampled with filtering.
void clear_texture(SDL_Texture *texture, int32_t w, int32_t h) {
    // Uploads zeros in bands of at most 64 rows to keep the buffer small: a 1024-row page takes 16
    // uploads. If the buffer cannot be allocated, the page stays as it was created.
    const int32_t rows = SDL_min(h, 64);
    void *zeros = SDL_calloc(static_cast<size_t>(rows), static_cast<size_t>(w) * 4);
    if (!zeros) {
        return;
    }
    for (int32_t y = 0; y < h; y += rows) {
        SDL_Rect r = {0, y, w, SDL_min(rows, h - y)};
        SDL_UpdateTexture(texture, &r, zeros, w * 4);
    }
    SDL_free(zeros);
}

// A page starts as one skyline node at height 0 spanning the full width. Without a renderer it has
// no texture but still tracks space. New pages go to the front of the list, so glyphcache_insert
// tries the newest page first.
GlyphPage *new_page(GlyphCache *cache) {
    GlyphPage *page = static_cast<GlyphPage *>(SDL_calloc(1, sizeof(GlyphPage)));
    SkylineNode *node = static_cast<SkylineNode *>(SDL_calloc(1, sizeof(SkylineNode)));
    if (!page || !node) {
        SDL_free(page);
        SDL_free(node);
        SDL_OutOfMemory();
        return nullptr;
    }
    node->width = static_cast<uint32_t>(cache->page_width);
    page->skyline = node;
    if (cache->renderer) {
        page->texture = SDL_CreateTexture(cache->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                          cache->page_width, cache->page_height);
        if (page->texture) {
            SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
            clear_texture(page->texture, cache->page_width, cache->page_height);
        }
    }
    page->next = cache->pages;
    cache->pages = page;
    return page;
}

// A measured glyph waiting to be packed. pixels is the same buffer as glyph.pixels, and
// fontatlas_cacheglyphs frees it after insertion.
struct Pending {
    PendingGlyph glyph;
    uint32_t *pixels;  // owned
};

// Orders by height, tallest first, then by width, widest first; glyphs of equal size compare
// equal, so qsort may leave them in any order.
int compare_pending(const void *pa, const void *pb) {
    const Pending *a = *static_cast<const Pending *const *>(pa);
    const Pending *b = *static_cast<const Pending *const *>(pb);
    if (a->glyph.h != b->glyph.h) {
        return a->glyph.h > b->glyph.h ? -1 : 1;
    }
    if (a->glyph.w != b->glyph.w) {
        return a->glyph.w > b->glyph.w ? -1 : 1;
    }
    return 0;
}

// Measures and, when it will go on a page, rasterises one glyph. 0 only when memory ran out.
int prepare_glyph(const FontAtlas *a, int gi, uint64_t key, float k, Pending *out) {
    // The advance and the bearing are taken for every glyph, including those with no bitmap, so
    // they still move the pen.
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&a->info, gi, &adv, &lsb);
    int gx0 = 0, gy0 = 0, gx1 = 0, gy1 = 0;
    int32_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    if (stbtt_GetGlyphBox(&a->info, gi, &gx0, &gy0, &gx1, &gy1)) {
        // The same single-precision products the rasteriser uses, so bitmap and box agree.
        bx0 = mlk_f2i(floorf(static_cast<float>(gx0) * k));
        by0 = mlk_f2i(floorf(static_cast<float>(-gy1) * k));
        bx1 = mlk_f2i(ceilf(static_cast<float>(gx1) * k));
        by1 = mlk_f2i(ceilf(static_cast<float>(-gy0) * k));
    }
    // The pixel box gives the size. With gx0 -3 and gx1 500 at k 0.02, bx0 is -1 and bx1 is 10, so
    // w is 11. Y is negated because font units grow upward and bitmap rows grow downward.
    const int64_t w64 = static_cast<int64_t>(bx1) - bx0;
    const int64_t h64 = static_cast<int64_t>(by1) - by0;
    PendingGlyph &p = out->glyph;
    p.w = w64 > 0 && w64 <= INT32_MAX ? static_cast<int32_t>(w64) : 0;
    p.h = h64 > 0 && h64 <= INT32_MAX ? static_cast<int32_t>(h64) : 0;
    // A box that is empty in either direction counts as empty in both, so the glyph gets neither a
    // bitmap nor page space.
    if (p.w == 0 || p.h == 0) {
        p.w = p.h = 0;
    }
    p.key = key;
    p.advance = static_cast<float>(adv) * k;
    p.left_side_bearing = static_cast<float>(lsb) * k;
    p.x0 = static_cast<float>(bx0);
    p.y0 = static_cast<float>(by0);
    p.x1 = static_cast<float>(bx1);
    p.y1 = static_cast<float>(by1);
    p.pixels = nullptr;
    out->pixels = nullptr;
    // A glyph that cannot go on a page is never drawn, so it is not rasterised:
    // at huge sizes its bitmap would not even fit in memory.
    if (p.w == 0 || !a->cache->renderer || static_cast<int64_t>(p.w) + 2 > a->cache->page_width ||
        static_cast<int64_t>(p.h) + 2 > a->cache->page_height) {
        return 1;
    }
    stbtt_vertex *vertices = nullptr;
    const int count = stbtt_GetGlyphShape(&a->info, gi, &vertices);
    // A glyph without an outline keeps its metrics and returns with no pixels.
    if (count <= 0) {
        stbtt_FreeShape(&a->info, vertices);
        return 1;
    }
    // Outlines may reach above the box their header declares (scaled
    // components, broken fonts). The rasteriser clips such edges except when
    // the bitmap's top row is row 0, where it stops the process instead; one
    // extra row above, dropped afterwards, keeps it on the clipping path.
    const int extra = by0 == 0 ? 1 : 0;
    const size_t area = static_cast<size_t>(p.w) * static_cast<size_t>(p.h);
    // Only the coverage buffer holds the extra row; the upload buffer is exactly the glyph's size.
    uint8_t *coverage = static_cast<uint8_t *>(SDL_calloc(area + static_cast<size_t>(p.w) * extra, 1));
    uint32_t *pixels = static_cast<uint32_t *>(SDL_malloc(area * 4));
    if (!coverage || !pixels) {
        SDL_free(coverage);
        SDL_free(pixels);
        stbtt_FreeShape(&a->info, vertices);
        SDL_OutOfMemory();
        return 0;
    }
    // What stb_truetype's whole-glyph rendering does, with the outline already in hand.
    stbtt__bitmap bitmap;
    bitmap.w = p.w;
    bitmap.h = p.h + extra;
    bitmap.stride = p.w;
    bitmap.pixels = coverage;
    // Flatness 0.35 pixels, the same scale on both axes, no shift, the box corner less the extra
    // row as origin, and y inverted.
    stbtt_Rasterize(&bitmap, 0.35f, vertices, count, k, k, 0.0f, 0.0f, bx0, by0 - extra, 1, a->info.userdata);
    stbtt_FreeShape(&a->info, vertices);
    const uint8_t *rows = coverage + static_cast<size_t>(p.w) * extra;
    // Each coverage byte becomes the alpha of a white ARGB8888 pixel, so colour comes from
    // modulation at draw time: coverage 128 gives 0x80FFFFFF.
    for (size_t i = 0; i < area; ++i) {
        pixels[i] = (static_cast<uint32_t>(rows[i]) << 24) | 0x00FFFFFFu;
    }
    SDL_free(coverage);
    out->pixels = pixels;
    p.pixels = pixels;
    return 1;
}

// A size passes when it is positive and its product stays below the key limit: 12.5 passes with
// part 125000, while 300000 fails because 3e9 reaches the limit. The negated comparisons also
// reject NaN.
bool size_usable(float size, uint32_t *part) {
    if (!(size > 0.0f)) {
        return false;  // also NaN
    }
    const float product = size * kSizeKeyFactor;
    if (!(product < kSizeKeyLimit)) {
        return false;
    }
    *part = static_cast<uint32_t>(mlk_f2i(product));
    return true;
}

}  // namespace

extern "C" {

// ---- keys -------------------------------------------------------------------------

int fontatlas_glyph_key(uint32_t codepoint, float size, uint64_t *key) {
    // The code point fills the high 32 bits and the size part the low 32, so code point 0x41 at
    // 12.5 gives (0x41 << 32) | 125000. key may be null, which only tests the size.
    uint32_t part = 0;
    if (!size_usable(size, &part)) {
        return 0;
    }
    if (key) {
        *key = (static_cast<uint64_t>(codepoint) << 32) | part;
    }
    return 1;
}

uint32_t fontatlas_glyph_bucket(uint64_t key) {
    // Only the low 16 bits of each half feed the hash. The mixing steps spread those bits before
    // the mask, which acts as a modulus only when GLYPHCACHE_BUCKETS is a power of two.
    const uint32_t cp = static_cast<uint32_t>(key >> 32);
    const uint32_t part = static_cast<uint32_t>(key);
    uint32_t a = ((cp & 0xFFFFu) << 16) | (part & 0xFFFFu);
    a = (a ^ 61u) ^ (a >> 16);
    a = a * 9u;
    a = a ^ (a >> 4);
    a = a * 0x27D4EB2Du;
    a = a ^ (a >> 15);
    return a & (GLYPHCACHE_BUCKETS - 1);
}

// The page side for one axis: the renderer's limit, capped at GLYPHCACHE_MAX_PAGE_SIDE.
int32_t fontatlas_page_extent(int32_t reported_max) {
    // Software renderers report 0: no limit stated, not "no texture possible".
    if (reported_max <= 0) {
        return GLYPHCACHE_MAX_PAGE_SIDE;
    }
    return SDL_min(reported_max, GLYPHCACHE_MAX_PAGE_SIDE);
}

// ---- cache and packer ---------------------------------------------------------------

GlyphCache *glyphcache_new(SDL_Renderer *renderer, int32_t page_width, int32_t page_height) {
    if (page_width <= 0 || page_height <= 0) {
        SDL_SetError("Glyph page size %dx%d is not positive", page_width, page_height);
        return nullptr;
    }
    GlyphCache *cache = static_cast<GlyphCache *>(SDL_calloc(1, sizeof(GlyphCache)));
    if (!cache) {
        SDL_OutOfMemory();
        return nullptr;
    }
    // renderer may be null. Pages then have no texture and glyphs are never rasterised.
    cache->renderer = renderer;
    cache->page_width = page_width;
    cache->page_height = page_height;
    return cache;
}

void glyphcache_delete(GlyphCache *cache) {
    if (!cache) {
        return;
    }
    // Pages go first with their textures and skylines, then every entry with its glyph. A glyph
    // refers to its page texture by pointer only, so the texture is destroyed once.
    GlyphPage *page = cache->pages;
    while (page) {
        GlyphPage *next = page->next;
        if (page->texture) {
            SDL_DestroyTexture(page->texture);
        }
        free_skyline(page->skyline);
        SDL_free(page);
        page = next;
    }
    for (GlyphEntry *&head : cache->buckets) {
        GlyphEntry *e = head;
        while (e) {
            GlyphEntry *next = e->next;
            SDL_free(e->glyph);
            SDL_free(e);
            e = next;
        }
        head = nullptr;
    }
    SDL_free(cache);
}

Glyph *glyphcache_find(const GlyphCache *cache, uint64_t key) {
    if (!cache) {
        return nullptr;
    }
    // Searches one chain, newest entry first, and returns the first entry whose key matches.
    for (GlyphEntry *e = cache->buckets[fontatlas_glyph_bucket(key)]; e; e = e->next) {
        if (e->key == key) {
            return e->glyph;
        }
    }
    return nullptr;
}

// Skyline packing: a page's upper edge is a left-to-right list of spans, each at a height y. Each
// glyph gets a one-pixel border, so a 10x12 glyph needs 12x14. Returns 1 with the inner position
// in x and y, 0 when the glyph fits nowhere on this page, and -1 when a node cannot be allocated.
int glyphpage_insert(GlyphPage *page, uint32_t page_width, uint32_t page_height, uint32_t w, uint32_t h,
                     int32_t *x, int32_t *y) {
    if (!page) {
        return 0;
    }
    const uint64_t need_w = static_cast<uint64_t>(w) + 2;
    const uint64_t need_h = static_cast<uint64_t>(h) + 2;
    if (need_w > page_width || need_h > page_height) {
        return 0;
    }
    SkylineNode *best = nullptr, *best_prev = nullptr;
    uint64_t best_bottom = 0, best_top = 0;
    SkylineNode *prev = nullptr;
    // From each starting node, the spans of that node and the nodes after it must reach need_w;
    // the glyph then sits on the highest of their tops.
    for (SkylineNode *n = page->skyline; n; prev = n, n = n->next) {
        if (n->x + need_w > page_width) {
            continue;
        }
        uint64_t top = 0, covered = 0;
        bool fits = false;
        for (SkylineNode *m = n; m; m = m->next) {
            top = SDL_max(top, static_cast<uint64_t>(m->y));
            if (top + need_h > page_height) {
                break;
            }
            covered += m->width;
            if (covered >= need_w) {
                fits = true;
                break;
            }
        }
        if (!fits) {
            continue;
        }
        const uint64_t bottom = top + need_h;
        // Lowest resulting edge first, then the narrowest span; the earlier node keeps a tie.
        if (!best || bottom < best_bottom || (bottom == best_bottom && n->width < best->width)) {
            best = n;
            best_prev = prev;
            best_bottom = bottom;
            best_top = top;
        }
    }
    if (!best) {
        return 0;
    }
    SkylineNode *node = static_cast<SkylineNode *>(SDL_malloc(sizeof(SkylineNode)));
    if (!node) {
        SDL_OutOfMemory();
        return -1;
    }
    // The new node, at the glyph's lower edge, is linked in before best, and the spans it
    // overhangs are then trimmed or removed.
    const uint32_t left = best->x;
    node->x = left;
    node->y = static_cast<uint32_t>(best_bottom);
    node->width = static_cast<uint32_t>(need_w);
    node->next = best;
    if (best_prev) {
        best_prev->next = node;
    } else {
        page->skyline = node;
    }
    // The new span covers left..right; whatever it shadows is cut away.
    const uint64_t right = left + need_w;
    while (node->next && node->next->x <= right) {
        SkylineNode *n = node->next;
        const uint64_t n_end = static_cast<uint64_t>(n->x) + n->width;
        // A span from 20 to 40 under a new span ending at 30 shrinks to 30..40; a span ending at
        // or before 30 is dropped.
        if (n_end > right) {
            n->width = static_cast<uint32_t>(n_end - right);
            n->x = static_cast<uint32_t>(right);
            break;
        }
        node->next = n->next;
        SDL_free(n);
    }
    // Neighbouring spans at the same height merge, which keeps the list short: 0..12 and 12..40,
    // both at 14, become 0..40.
    for (SkylineNode *n = page->skyline; n && n->next;) {
        if (n->y == n->next->y) {
            SkylineNode *gone = n->next;
            n->width += gone->width;
            n->next = gone->next;
            SDL_free(gone);
        } else {
            n = n->next;
        }
    }
    *x = static_cast<int32_t>(left + 1);
    *y = static_cast<int32_t>(best_top + 1);
    return 1;
}

// Copies the metrics into a new Glyph, places and uploads the bitmap when it can take a page, and
// links the entry at the head of its bucket. A glyph without page space keeps a rect at 0,0 of its
// size and a null texture.
int glyphcache_insert(GlyphCache *cache, const PendingGlyph *p) {
    if (!cache || !p) {
        SDL_InvalidParamError(cache ? "pending" : "cache");
        return 0;
    }
    Glyph *glyph = static_cast<Glyph *>(SDL_calloc(1, sizeof(Glyph)));
    GlyphEntry *entry = static_cast<GlyphEntry *>(SDL_calloc(1, sizeof(GlyphEntry)));
    if (!glyph || !entry) {
        SDL_free(glyph);
        SDL_free(entry);
        SDL_OutOfMemory();
        return 0;
    }
    glyph->advance = p->advance;
    glyph->left_side_bearing = p->left_side_bearing;
    glyph->x0 = p->x0;
    glyph->y0 = p->y0;
    glyph->x1 = p->x1;
    glyph->y1 = p->y1;
    const int32_t w = SDL_max(p->w, 0), h = SDL_max(p->h, 0);
    glyph->rect = SDL_Rect{0, 0, w, h};
    // Glyphs without a bitmap (spaces, glyphs larger than a page, atlases
    // without a renderer) take no page space: they only advance the pen.
    const bool placeable = p->pixels && w > 0 && h > 0 && static_cast<int64_t>(w) + 2 <= cache->page_width &&
                           static_cast<int64_t>(h) + 2 <= cache->page_height;
    if (placeable) {
        GlyphPage *target = nullptr;
        int32_t x = 0, y = 0;
        // Existing pages are tried first, newest first. An allocation failure inside the packer
        // abandons the glyph.
        for (GlyphPage *page = cache->pages; page && !target; page = page->next) {
            const int r = glyphpage_insert(page, static_cast<uint32_t>(cache->page_width),
                                           static_cast<uint32_t>(cache->page_height), static_cast<uint32_t>(w),
                                           static_cast<uint32_t>(h), &x, &y);
            if (r < 0) {
                SDL_free(glyph);
                SDL_free(entry);
                return 0;
            }
            if (r > 0) {
                target = page;
            }
        }
        // A glyph already known to fit the page size always fits on an empty page, so any result
        // other than 1 there means an allocation failed.
        if (!target) {
            GlyphPage *page = new_page(cache);
            if (!page || glyphpage_insert(page, static_cast<uint32_t>(cache->page_width),
                                          static_cast<uint32_t>(cache->page_height), static_cast<uint32_t>(w),
                                          static_cast<uint32_t>(h), &x, &y) != 1) {
                SDL_free(glyph);
                SDL_free(entry);
                return 0;
            }
            target = page;
        }
        glyph->rect = SDL_Rect{x, y, w, h};
        glyph->texture = target->texture;
        // Only the glyph's own pixels are uploaded; its border stays as the page was cleared.
        if (target->texture && p->pixels) {
            SDL_UpdateTexture(target->texture, &glyph->rect, p->pixels, w * 4);
        }
    }
    const uint32_t bucket = fontatlas_glyph_bucket(p->key);
    entry->key = p->key;
    entry->glyph = glyph;
    entry->next = cache->buckets[bucket];
    cache->buckets[bucket] = entry;
    return 1;
}

// ---- atlas ----------------------------------------------------------------------------

FontAtlas *fontatlas_new(SDL_Renderer *renderer, const char *path) {
    // Loads the whole file. The atlas owns the buffer, since stb_truetype reads glyph data from it
    // long after loading.
    if (!path) {
        SDL_InvalidParamError("path");
        return nullptr;
    }
    int64_t length = 0;
    uint8_t *data = static_cast<uint8_t *>(loadfile(path, &length));
    if (!data) {
        char reason[256];
        // The message uses PhysicsFS's last error, or SDL's error when PhysicsFS reports none.
        const PHYSFS_ErrorCode code = PHYSFS_isInit() ? PHYSFS_getLastErrorCode() : PHYSFS_ERR_NOT_INITIALIZED;
        SDL_strlcpy(reason, code != PHYSFS_ERR_OK ? PHYSFS_getErrorByCode(code) : SDL_GetError(), sizeof(reason));
        SDL_SetError("Couldn't load '%s': %s", path, reason);
        return nullptr;
    }
    FontAtlas *atlas = static_cast<FontAtlas *>(SDL_calloc(1, sizeof(FontAtlas)));
    if (!atlas) {
        SDL_free(data);
        SDL_OutOfMemory();
        return nullptr;
    }
    atlas->data = data;
    atlas->data_length = length;
    if (!init_font(&atlas->info, data, length, &atlas->glyf_length)) {
        SDL_free(data);
        SDL_free(atlas);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    // The header fields are read directly; init_font has already checked that hhea and maxp exist
    // and are long enough.
    const uint8_t *hhea = data + find_table(data, "hhea").off;
    atlas->ascent = static_cast<int16_t>(be16(hhea + 4));
    atlas->descent = static_cast<int16_t>(be16(hhea + 6));
    atlas->line_gap = static_cast<int16_t>(be16(hhea + 8));
    atlas->num_glyphs = be16(data + find_table(data, "maxp").off + 4);

    // Without a renderer or its info, both limits stay 0, which fontatlas_page_extent turns into
    // the largest page side.
    int32_t max_w = 0, max_h = 0;
    SDL_RendererInfo info;
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) {
        max_w = info.max_texture_width;
        max_h = info.max_texture_height;
    }
    atlas->cache = glyphcache_new(renderer, fontatlas_page_extent(max_w), fontatlas_page_extent(max_h));
    if (!atlas->cache) {
        SDL_free(data);
        SDL_free(atlas);
        return nullptr;
    }
    return atlas;
}

void fontatlas_delete(FontAtlas *atlas) {
    if (!atlas) {
        return;
    }
    glyphcache_delete(atlas->cache);
    SDL_free(atlas->data);
    SDL_free(atlas);
}

// Pixels per font unit, mapping the span from ascent to descent onto size: with ascent 800 and
// descent -200, size 20 gives 0.02. init_font rejects fonts where this divisor would not be
// positive.
float fontatlas_get_scale(const FontAtlas *atlas, float size) {
    if (!atlas) {
        return 0.0f;
    }
    return size / (atlas->ascent - atlas->descent);
}

float fontatlas_get_ascent(const FontAtlas *atlas, float scale) { return atlas ? atlas->ascent * scale : 0.0f; }

float fontatlas_get_kerningadvance(const FontAtlas *atlas, uint32_t cp1, uint32_t cp2, float scale) {
    // A zero code point kerns by nothing. A code point the font lacks maps to glyph 0, which
    // kerning also treats as none.
    if (!atlas || cp1 == 0 || cp2 == 0) {
        return 0.0f;
    }
    return kerning(atlas, glyph_index(atlas, cp1), glyph_index(atlas, cp2), scale);
}

// Returns 1 when there is nothing to do, and 0 on an unusable size or any allocation failure.
// Glyphs with no index, or whose outline fails its check, are skipped without error, so they are
// never cached and are looked up again on each request.
int fontatlas_cacheglyphs(FontAtlas *atlas, const uint32_t *codepoints, int count, float size) {
    if (!atlas || !codepoints || count <= 0) {
        return 1;
    }
    uint32_t part = 0;
    if (!size_usable(size, &part)) {
        SDL_SetError("Glyph size %g is out of range", static_cast<double>(size));
        return 0;
    }
    const float k = fontatlas_get_scale(atlas, size);
    const size_t n = static_cast<size_t>(count);
    Pending *pending = static_cast<Pending *>(SDL_calloc(n, sizeof(Pending)));
    Pending **order = static_cast<Pending **>(SDL_calloc(n, sizeof(Pending *)));
    if (!pending || !order) {
        SDL_free(pending);
        SDL_free(order);
        SDL_OutOfMemory();
        return 0;
    }
    int ok = 1;
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t cp = codepoints[i];
        // The same key fontatlas_glyph_key builds, from the size part already checked.
        const uint64_t key = (static_cast<uint64_t>(cp) << 32) | part;
        if (cp == 0 || glyphcache_find(atlas->cache, key)) {
            continue;
        }
        // A code point repeated within one request is matched against the glyphs prepared so far,
        // so each key is inserted once.
        bool repeated = false;
        for (size_t j = 0; j < used && !repeated; ++j) {
            repeated = pending[j].glyph.key == key;
        }
        const int gi = repeated ? 0 : glyph_index(atlas, cp);
        int budget = kMaxComponents;
        if (!gi || !outline_valid(atlas, gi, 0, &budget)) {
            continue;
        }
        // After a memory failure the slot is not counted and the rest of the request continues,
        // but the call then returns 0.
        if (!prepare_glyph(atlas, gi, key, k, &pending[used])) {
            ok = 0;
            continue;
        }
        ++used;
    }
    for (size_t i = 0; i < used; ++i) {
        order[i] = &pending[i];
    }
    // Tallest first packs a skyline most tightly.
    if (used > 1) {
        SDL_qsort(order, used, sizeof(Pending *), compare_pending);
    }
    for (size_t i = 0; i < used; ++i) {
        if (!glyphcache_insert(atlas->cache, &order[i]->glyph)) {
            ok = 0;
            break;
        }
    }
    // The cache has already copied every placed bitmap into a texture, so the pixel buffers are
    // freed here on every path.
    for (size_t i = 0; i < used; ++i) {
        SDL_free(pending[i].pixels);
    }
    SDL_free(pending);
    SDL_free(order);
    return ok;
}

// Looks up the glyph, caches it on a miss and looks again. Returns null when the size is unusable
// or the glyph could not be cached.
Glyph *fontatlas_getglyph(FontAtlas *atlas, uint32_t codepoint, float size) {
    uint64_t key = 0;
    if (!atlas || codepoint == 0 || !fontatlas_glyph_key(codepoint, size, &key)) {
        return nullptr;
    }
    Glyph *glyph = glyphcache_find(atlas->cache, key);
    if (glyph) {
        return glyph;
    }
    fontatlas_cacheglyphs(atlas, &codepoint, 1, size);
    return glyphcache_find(atlas->cache, key);
}

int fontatlas_glyph_index(const FontAtlas *atlas, uint32_t codepoint) { return atlas ? glyph_index(atlas, codepoint) : 0; }

float fontatlas_pen_advance(const FontAtlas *atlas, int glyph, int next_glyph, float scale) {
    // Glyph 0 gets no advance, and kerning applies only when a valid next glyph follows.
    if (!atlas || glyph <= 0 || glyph >= atlas->num_glyphs) {
        return 0.0f;
    }
    int units = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&atlas->info, glyph, &units, &lsb);
    // The product the glyph cache stores as the glyph's advance.
    const float advance = static_cast<float>(units) * scale;
    return next_glyph > 0 && next_glyph < atlas->num_glyphs ? advance + kerning(atlas, glyph, next_glyph, scale) : advance;
}

float fontatlas_text_width(const FontAtlas *atlas, const char *text, float size) {
    uint32_t part = 0;
    if (!atlas || !text || !size_usable(size, &part)) {
        return 0.0f;
    }
    const float k = fontatlas_get_scale(atlas, size);
    // Summed in single precision in text order, as label drawing walks the
    // pen, so the pen ends at exactly this width.
    float width = 0.0f;
    const char *cursor = text;
    uint32_t c = utf8codepoint(&cursor);
    // Walks one code point ahead so each glyph is kerned with its successor. The last glyph is
    // paired with the terminator, whose index is 0, so it gets no kerning.
    int glyph = glyph_index(atlas, c);
    while (c != 0) {
        const uint32_t d = utf8codepoint(&cursor);
        const int next_glyph = glyph_index(atlas, d);
        width += fontatlas_pen_advance(atlas, glyph, next_glyph, k);
        c = d;
        glyph = next_glyph;
    }
    return width;
}

void fontatlas_calcstringrect(const FontAtlas *atlas, const char *text, float *w, float *h, float size) {
    uint32_t part = 0;
    if (!atlas || !size_usable(size, &part)) {
        if (w) *w = 0.0f;
        if (h) *h = 0.0f;
        return;
    }
    // The height is the line height (ascent to descent plus line gap) in pixels and does not
    // depend on the text.
    if (h) {
        *h = (atlas->ascent - atlas->descent + atlas->line_gap) * fontatlas_get_scale(atlas, size);
    }
    if (w) {
        *w = fontatlas_text_width(atlas, text ? text : "", size);
    }
}

void fontatlas_calcstringrect_uncached(const FontAtlas *atlas, const char *text, float *w, float *h, float size) {
    uint32_t part = 0;
    if (!atlas || !size_usable(size, &part)) {
        if (w) *w = 0.0f;
        if (h) *h = 0.0f;
        return;
    }
    if (h) {
        // Matches fontatlas_calcstringrect except that the height goes through mlk_f2i at
        // hundredths, so it lands on a multiple of 0.01.
        const float k = fontatlas_get_scale(atlas, size);
        *h = static_cast<float>(mlk_f2i((atlas->ascent - atlas->descent + atlas->line_gap) * k * 100.0f)) / 100.0f;
    }
    if (w) {
        *w = fontatlas_text_width(atlas, text ? text : "", size);
    }
}

// ---- text ------------------------------------------------------------------------------

uint32_t utf8codepoint(const char **cursor) {
    // Decodes one sequence and moves cursor past it. At the terminator it returns 0 and leaves
    // cursor in place, so repeated calls keep returning 0. A stray continuation byte or a broken
    // sequence advances one byte and returns UTF8_INVALID.
    if (!cursor || !*cursor) {
        return 0;
    }
    const uint8_t *s = reinterpret_cast<const uint8_t *>(*cursor);
    const uint8_t lead = s[0];
    if (lead == 0) {
        return 0;
    }
    if (lead < 0x80) {
        *cursor += 1;
        return lead;
    }
    if (lead < 0xC0) {
        *cursor += 1;
        return UTF8_INVALID;
    }
    int extra;
    uint32_t value;
    // The lead byte gives the number of continuation bytes and its own payload bits: 0xC3 means
    // one more byte, with payload 3.
    if (lead < 0xE0) {
        extra = 1;
        value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        extra = 2;
        value = lead & 0x0Fu;
    } else if (lead < 0xF8) {
        extra = 3;
        value = lead & 0x07u;
    } else {
        // Leads of 0xF8 and above still have their continuation bytes consumed, but their result
        // is always UTF8_INVALID.
        extra = lead < 0xFC ? 4 : 5;
        value = 0;
    }
    // Stops at the first byte that is not a continuation, so the terminator is never passed.
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *cursor += 1;
            return UTF8_INVALID;
        }
        value = (value << 6) | (s[i] & 0x3Fu);
    }
    *cursor += 1 + extra;
    // Overlong forms and values beyond 0x10FFFF are refused, and three-byte forms above 0xFFFD are
    // refused too. C3 A9 gives 0xE9, while C1 81 would give 0x41 and is refused as overlong.
    switch (extra) {
    case 1:
        return value < 0x80 ? UTF8_INVALID : value;
    case 2:
        if (value < 0x800 || value > 0xFFFD) {
            return UTF8_INVALID;
        }
        switch (value) {
        case 0xD800: case 0xDB7F: case 0xDB80: case 0xDBFF: case 0xDC00: case 0xDF80: case 0xDFFF:
            return UTF8_INVALID;
        default:
            return value;
        }
    case 3:
        return value < 0x10000 || value > 0x10FFFF ? UTF8_INVALID : value;
    default:
        return UTF8_INVALID;
    }
}

}  // extern "C"
