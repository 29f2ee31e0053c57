/*
 * Exercises the font atlas against a TrueType font copied into a temporary mounted folder: UTF-8
 * decoding, glyph keys and buckets, page sizing, the skyline packer, the glyph cache, rasterising
 * and measuring, and loading. The skyline packer places padded rectangles on one page. The glyph
 * cache spreads glyphs over a list of such pages and keeps glyphs that fit nowhere without a
 * texture. The atlas keys glyphs by code point and size and fills the cache, while measuring reads
 * the font's tables and caches nothing. Corrupt fonts are made by patching big-endian fields of
 * the good font's bytes, and allocation failure is forced step by step to check that nothing
 * half-made is kept.
 */
#include "render/font_atlas.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/alloc_failure.h"
#include "tests/support/support.h"

namespace {

using mlk_test::TempDir;
using mlk_test::VfsScope;

// The atlas loads the font by this name from the mounted folder; kFontSource is only where the
// bytes are copied from.
const char kFontName[] = "DejaVuSans.ttf";
const char kFontSource[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Sizes that both glyph keys and measuring must refuse.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct AtlasDeleter {
    void operator()(FontAtlas *a) const { fontatlas_delete(a); }
};
using AtlasPtr = std::unique_ptr<FontAtlas, AtlasDeleter>;

struct CacheDeleter {
    void operator()(GlyphCache *c) const { glyphcache_delete(c); }
};
using CachePtr = std::unique_ptr<GlyphCache, CacheDeleter>;

// A window and the software renderer under the dummy video driver, which
// reports a maximum texture size of 0.
class DummyRenderer {
public:
    // setenv overwrites any inherited value, so the dummy driver is used whatever the environment
    // says; failures are recorded without throwing so the destructor still runs on what was made.
    DummyRenderer() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            ADD_FAILURE() << SDL_GetError();
            return;
        }
        window_ = SDL_CreateWindow("font atlas", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        // The renderer is only attempted when the window exists, so a null renderer_ covers both
        // failures.
        renderer_ = window_ ? SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        if (!renderer_) {
            ADD_FAILURE() << SDL_GetError();
        }
    }
    ~DummyRenderer() {
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    DummyRenderer(const DummyRenderer &) = delete;
    DummyRenderer &operator=(const DummyRenderer &) = delete;
    SDL_Renderer *get() const { return renderer_; }

private:
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
};

std::string font_bytes() { return mlk_test::read_file(kFontSource); }

// Walks every bucket chain, so it counts all cached entries, on a page or not, with or without a
// texture.
int count_entries(const GlyphCache *cache) {
    int n = 0;
    for (const GlyphEntry *head : cache->buckets) {
        for (const GlyphEntry *e = head; e; e = e->next) ++n;
    }
    return n;
}

// Pages form a singly linked list whose head is the newest page, as the page-order test relies on.
int count_pages(const GlyphCache *cache) {
    int n = 0;
    for (const GlyphPage *p = cache->pages; p; p = p->next) ++n;
    return n;
}

using Span3 = std::array<uint32_t, 3>;  // x, y, width

// Emits the skyline as x, y, width triples in list order, which the packer tests expect to run
// from left to right.
std::vector<Span3> skyline_of(const GlyphPage *page) {
    std::vector<Span3> out;
    for (const SkylineNode *n = page->skyline; n; n = n->next) out.push_back({n->x, n->y, n->width});
    return out;
}

// The font copied into a mounted folder, a renderer, and atlas loading.
class FontAtlasTest : public ::testing::Test {
protected:
    // The font is copied before the folder is mounted, so the first load in any test can already
    // find it.
    FontAtlasTest() {
        mlk_test::copy_file(kFontSource, dir_ / kFontName);
        vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{dir_.path()});
    }
    // Returns null on failure, with the reason left in SDL_GetError as the loading tests check.
    AtlasPtr load(const char *name = kFontName) { return AtlasPtr(fontatlas_new(renderer_.get(), name)); }
    void write_font(const std::string &name, const std::string &bytes) { dir_.write(name, bytes); }

    TempDir dir_;
    DummyRenderer renderer_;
    std::unique_ptr<VfsScope> vfs_;
};

// ---- UTF-8 --------------------------------------------------------------------

TEST(Utf8Codepoint, DecodesAndAdvancesLikeTheTable) {
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t expected;
        long advance;
    };
    const uint32_t bad = UTF8_INVALID;
    // A truncated or broken sequence consumes one byte so decoding resumes at the byte that broke
    // it; a complete but forbidden form (overlong, the listed surrogates, FFFE, FFFF, above
    // 10FFFF, five or six bytes) consumes its full length; empty text returns 0 and does not move.
    const std::vector<Case> cases = {
        {"end of text", "", 0, 0},
        {"ascii", "A", 'A', 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"replacement character", "\xEF\xBF\xBD", 0xFFFD, 3},
        {"truncated two-byte form", "\xC3" "A", bad, 1},
        {"truncated at the end", "\xC3", bad, 1},
        {"truncated three-byte form", "\xE2\x82" "A", bad, 1},
        {"truncated four-byte form", "\xF0\x9F\x98", bad, 1},
        {"overlong two bytes C0", "\xC0\x80", bad, 2},
        {"overlong two bytes C1", "\xC1\xBF", bad, 2},
        {"overlong three bytes", "\xE0\x80\xAF", bad, 3},
        {"overlong four bytes", "\xF0\x80\x80\x80", bad, 4},
        {"surrogate D800", "\xED\xA0\x80", bad, 3},
        {"surrogate DB7F", "\xED\xAD\xBF", bad, 3},
        {"surrogate DB80", "\xED\xAE\x80", bad, 3},
        {"surrogate DBFF", "\xED\xAF\xBF", bad, 3},
        {"surrogate DC00", "\xED\xB0\x80", bad, 3},
        {"surrogate DF80", "\xED\xBE\x80", bad, 3},
        {"surrogate DFFF", "\xED\xBF\xBF", bad, 3},
        {"unlisted surrogate D801 passes", "\xED\xA0\x81", 0xD801, 3},
        {"unlisted surrogate DC01 passes", "\xED\xB0\x81", 0xDC01, 3},
        {"FFFE", "\xEF\xBF\xBE", bad, 3},
        {"FFFF", "\xEF\xBF\xBF", bad, 3},
        {"above 10FFFF", "\xF4\x90\x80\x80", bad, 4},
        {"F7 lead", "\xF7\xBF\xBF\xBF", bad, 4},
        {"five-byte form", "\xF8\x88\x80\x80\x80", bad, 5},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", bad, 6},
        {"six-byte form with FF", "\xFF\x80\x80\x80\x80\x80", bad, 6},
        {"incomplete five-byte form", "\xF8\x88\x80" "A", bad, 1},
        {"incomplete six-byte form", "\xFC\x80\x80\x80\x80", bad, 1},
        {"continuation byte as lead", "\x80" "A", bad, 1},
        {"last continuation byte as lead", "\xBF", bad, 1},
    };
    // c_str keeps the terminating NUL, so in the truncated-at-the-end case the terminator is the
    // byte that breaks the sequence.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *start = c.bytes.c_str();
        const char *cursor = start;
        EXPECT_EQ(utf8codepoint(&cursor), c.expected);
        EXPECT_EQ(cursor - start, c.advance);
    }
}

TEST(Utf8Codepoint, ResumesAtTheByteThatBrokeASequence) {
    // E2 starts a three-byte form that 'b' breaks, so only E2 is consumed and gives the first
    // UTF8_INVALID; 82 then stands alone as a continuation byte and gives the second.
    const char *cursor = "a\xE2\x82" "b\xC3\xA9";
    std::vector<uint32_t> got;
    for (uint32_t cp; (cp = utf8codepoint(&cursor)) != 0;) got.push_back(cp);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', UTF8_INVALID, UTF8_INVALID, 'b', 0xE9}));
    EXPECT_EQ(utf8codepoint(&cursor), 0u);  // stays at the end
    // A null cursor pointer returns 0 as well.
    EXPECT_EQ(utf8codepoint(nullptr), 0u);
}

// ---- keys ---------------------------------------------------------------------------

TEST(GlyphKey, SizePartIsTheSinglePrecisionProductTruncated) {
    struct Case {
        float size;
        bool usable;
        uint32_t part;
    };
    // The part is size × 10000 in single precision, truncated: 16.0001 gives 160000.98 and shares
    // 160000 with 16, while 16.001 gives 160010. 214748 rounds to 2147480064 and is usable, 214749
    // is refused, so the limit lies between the two; zero, negatives, NaN and infinities are
    // refused too.
    const std::vector<Case> cases = {
        {16.0f, true, 160000},
        {16.0001f, true, 160000},  // 160000.98 truncates to the same glyph
        {16.001f, true, 160010},
        {12.5f, true, 125000},
        {0.00001f, true, 0},
        {214748.0f, true, 2147480064u},  // the product rounds in single precision
        {214749.0f, false, 0},           // beyond the 32-bit part
        {std::numeric_limits<float>::max(), false, 0},
        {0.0f, false, 0},
        {-0.0f, false, 0},
        {-1.0f, false, 0},
        {kNaN, false, 0},
        {kInf, false, 0},
        {-kInf, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        uint64_t key = 0;
        // Returns 1 with the key written, or 0 for a size it cannot use.
        ASSERT_EQ(fontatlas_glyph_key(0x41, c.size, &key), c.usable ? 1 : 0);
        if (c.usable) {
            // The code point fills the high 32 bits and the size part the low 32.
            EXPECT_EQ(key, (uint64_t{0x41} << 32) | c.part);
        }
    }
}

TEST(GlyphKey, BucketIsTheIntegerHashOfTheLow16BitsOfBothParts) {
    struct Case {
        uint32_t codepoint;
        uint32_t part;
        uint32_t bucket;
    };
    // Expected buckets worked out by hand from the hash's definition.
    const std::vector<Case> cases = {
        {0x41, 160000, 4},
        {0x10041, 160000, 4},  // only the low 16 bits of the code point count
        {0x1F600, 160010, 11},
        {0x10FFFF, 2147480064u, 3},
        {0, 0, 10},
        {0x41, 1, 17},
    };
    // 0x41 and 0x10041 land in the same bucket, 4, because only the low 16 bits of the code point
    // enter the hash.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codepoint);
        EXPECT_EQ(fontatlas_glyph_bucket((uint64_t{c.codepoint} << 32) | c.part), c.bucket);
    }
}

// ---- page size ---------------------------------------------------------------------

TEST(PageExtent, ZeroMeansNoLimitAndLargerLimitsAreCapped) {
    // A limit of 0 or below means the renderer reports none and gives 1024; positive limits are
    // used as they are, up to 1024.
    const std::vector<std::array<int32_t, 2>> cases = {
        {0, 1024}, {-1, 1024}, {1, 1}, {512, 512}, {1024, 1024}, {16384, 1024},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fontatlas_page_extent(c[0]), c[1]) << c[0];
    }
}

TEST_F(FontAtlasTest, SoftwareRendererGetsFullPagesAndDrawableGlyphs) {
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer_.get(), &info), 0);
    // The dummy renderer reports a maximum of 0, which maps to full 1024-pixel pages instead of
    // pages of no size.
    ASSERT_EQ(info.max_texture_width, 0) << "the dummy driver's renderer no longer reports 0";
    AtlasPtr atlas = load();
    ASSERT_TRUE(atlas) << SDL_GetError();
    EXPECT_EQ(atlas->cache->page_width, 1024);
    EXPECT_EQ(atlas->cache->page_height, 1024);
    const Glyph *g = fontatlas_getglyph(atlas.get(), 'A', 20.0f);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->texture, nullptr);
}

// ---- the packer ----------------------------------------------------------------------

// A bare page with one skyline node spanning its width.
class TestPage {
public:
    // The skyline starts as one zeroed node at x 0 and height 0 spanning the whole width.
    explicit TestPage(uint32_t width) {
        page_.skyline = static_cast<SkylineNode *>(SDL_calloc(1, sizeof(SkylineNode)));
        page_.skyline->width = width;
    }
    // Inserts split the skyline into further nodes, so the whole list is freed, not only the first
    // node.
    ~TestPage() {
        for (SkylineNode *n = page_.skyline; n;) {
            SkylineNode *next = n->next;
            SDL_free(n);
            n = next;
        }
    }
    TestPage(const TestPage &) = delete;
    TestPage &operator=(const TestPage &) = delete;
    GlyphPage *get() { return &page_; }

private:
    GlyphPage page_{};
};

// result is what glyphpage_insert must return: 1 placed, 0 no room, −1 out of memory; x and y are
// compared only when the glyph was placed.
struct Placement {
    uint32_t w, h;
    int result;
    int32_t x, y;
};

// Every placement goes onto the same page in order, so each step sees the skyline the earlier
// steps left.
void place_all(GlyphPage *page, uint32_t pw, uint32_t ph, const std::vector<Placement> &steps) {
    for (const Placement &s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        int32_t x = -1, y = -1;
        ASSERT_EQ(glyphpage_insert(page, pw, ph, s.w, s.h, &x, &y), s.result);
        if (s.result == 1) {
            EXPECT_EQ(x, s.x);
            EXPECT_EQ(y, s.y);
        }
    }
}

// Each glyph is padded by one pixel on every side: 10×8 takes 12×10 from x 0 and is placed at
// (1,1), 6×8 takes 8×10 from x 12 and is placed at 13. Both spans end at height 10 and merge into
// {0,10,20}, leaving {20,0,44}.
TEST(GlyphPageInsert, SecondGlyphOfTheSameHeightSitsBesideTheFirstAndTheirSpansMerge) {
    TestPage page(64);
    place_all(page.get(), 64, 32, {{10, 8, 1, 1, 1}, {6, 8, 1, 13, 1}});  // 13 = w1 + 3
    EXPECT_EQ(skyline_of(page.get()), (std::vector<Span3>{{0, 10, 20}, {20, 0, 44}}));
}

// 4×6 pads to 6×8 at x 0; 4×2 pads to 6×4 and takes the lowest floor, x 6 at height 0, so it is
// placed at (7,1).
TEST(GlyphPageInsert, LowestPositionWinsAndWideGlyphsTrimTheSpansTheyCover) {
    TestPage page(16);
    place_all(page.get(), 16, 32, {{4, 6, 1, 1, 1}, {4, 2, 1, 7, 1}});
    EXPECT_EQ(skyline_of(page.get()), (std::vector<Span3>{{0, 8, 6}, {6, 4, 6}, {12, 0, 4}}));
    // The floor at the right edge is lowest; the new span then merges with its equal-height neighbour.
    place_all(page.get(), 16, 32, {{2, 2, 1, 13, 1}});
    EXPECT_EQ(skyline_of(page.get()), (std::vector<Span3>{{0, 8, 6}, {6, 4, 10}}));
    // 12 pixels wide only fit from x = 0, resting on the higher span; the lower one is cut back.
    place_all(page.get(), 16, 32, {{10, 2, 1, 1, 9}});
    EXPECT_EQ(skyline_of(page.get()), (std::vector<Span3>{{0, 12, 12}, {12, 4, 4}}));
}

// With padding, 15 in either direction needs 17 and is refused; 14×14 fills the 16×16 page
// exactly, after which even 1×1, 3×3 padded, has no room.
TEST(GlyphPageInsert, PaddedSizeMustFitThePage) {
    TestPage page(16);
    place_all(page.get(), 16, 16,
              {{15, 1, 0, 0, 0}, {1, 15, 0, 0, 0}, {14, 14, 1, 1, 1}, {1, 1, 0, 0, 0}});
}

// Placing into a single-span page needs an allocation, as the −1 shows; the failed insert must
// leave the skyline exactly as it was.
TEST(GlyphPageInsert, OutOfMemoryLeavesTheSkylineAlone) {
    TestPage page(32);
    const std::vector<Span3> before = skyline_of(page.get());
    int32_t x = 0, y = 0;
    {
        mlk_test::AllocFailure fail(0);
        EXPECT_EQ(glyphpage_insert(page.get(), 32, 32, 4, 4, &x, &y), -1);
    }
    EXPECT_EQ(skyline_of(page.get()), before);
}

// Opaque white pixels, enough for any glyph these tests pack.
const std::vector<uint32_t> kWhite(64 * 64, 0xFFFFFFFFu);

// Builds a glyph waiting to be inserted over the shared white pixels; the advance of 7.5 is a
// marker the cache must carry through.
PendingGlyph pending(uint64_t key, int32_t w, int32_t h) {
    PendingGlyph p{};
    p.key = key;
    p.w = w;
    p.h = h;
    p.pixels = kWhite.data();
    p.advance = 7.5f;
    return p;
}

class GlyphCacheTest : public ::testing::Test {
protected:
    // Square pages of the given side on the dummy renderer.
    CachePtr make(int32_t side) { return CachePtr(glyphcache_new(renderer_.get(), side, side)); }
    DummyRenderer renderer_;
};

// On a 16-pixel page 14×3 pads to 16×5 and is placed at (1,1); 15×3 and 3×15 pad to 17 in one
// direction and are kept with no texture at (0,0), as are a 0×0 glyph and one with null pixels.
// Every insert still returns 1 with size and advance kept, and only one page is made.
TEST_F(GlyphCacheTest, GlyphOfPageWidthMinusTwoFitsAndOneMoreIsKeptWithoutTexture) {
    CachePtr cache = make(16);
    ASSERT_TRUE(cache);
    struct Case {
        uint64_t key;
        int32_t w, h;
        bool with_pixels;
        bool on_page;
    };
    const std::vector<Case> cases = {
        {1, 14, 3, true, true},   {2, 15, 3, true, false}, {3, 3, 15, true, false},
        {4, 0, 0, true, false},   {5, 5, 5, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        PendingGlyph p = pending(c.key, c.w, c.h);
        if (!c.with_pixels) p.pixels = nullptr;
        ASSERT_EQ(glyphcache_insert(cache.get(), &p), 1);
        const Glyph *g = glyphcache_find(cache.get(), c.key);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->advance, 7.5f);
        if (c.on_page) {
            EXPECT_NE(g->texture, nullptr);
            EXPECT_EQ(g->rect.x, 1);
            EXPECT_EQ(g->rect.y, 1);
        } else {
            EXPECT_EQ(g->texture, nullptr);
            EXPECT_EQ(g->rect.x, 0);
            EXPECT_EQ(g->rect.y, 0);
        }
        EXPECT_EQ(g->rect.w, c.w);
        EXPECT_EQ(g->rect.h, c.h);
    }
    EXPECT_EQ(count_pages(cache.get()), 1);
}

TEST_F(GlyphCacheTest, NewestPageIsTriedFirstThenOlderPagesBeforeANewOne) {
    CachePtr cache = make(16);
    ASSERT_TRUE(cache);
    struct Step {
        uint64_t key;
        int32_t w, h;
        int pages_after;
        int page_from_head;  // 0 = newest
        int32_t x, y;
    };
    // Key 1 pads to 16×8 and fills the first page to height 8; key 2 needs 12 rows and 8 + 12 >
    // 16, so a second page is made; key 3 (4×4) fits the newest page at height 12, placed at
    // (1,13); key 4 (16×6) no longer fits there but fits the first page at height 8, placed at
    // (1,9); key 5 (16×16) needs a third page.
    const std::vector<Step> steps = {
        {1, 14, 6, 1, 0, 1, 1},
        {2, 14, 10, 2, 0, 1, 1},  // no room left on the first page
        {3, 2, 2, 2, 0, 1, 13},   // both pages have room: the newest takes it
        {4, 14, 4, 2, 1, 1, 9},   // only the older page has room
        {5, 14, 14, 3, 0, 1, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        const PendingGlyph p = pending(s.key, s.w, s.h);
        ASSERT_EQ(glyphcache_insert(cache.get(), &p), 1);
        ASSERT_EQ(count_pages(cache.get()), s.pages_after);
        const GlyphPage *page = cache->pages;
        for (int i = 0; i < s.page_from_head; ++i) page = page->next;
        const Glyph *g = glyphcache_find(cache.get(), s.key);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->texture, page->texture);
        EXPECT_EQ(g->rect.x, s.x);
        EXPECT_EQ(g->rect.y, s.y);
    }
}

// Each budget arms the allocation failure helper for one insert of a fresh 8×8 glyph; whatever
// happens, the glyph is findable exactly when the insert returned 1, and a failure leaves a
// non-empty SDL error.
TEST_F(GlyphCacheTest, OutOfMemoryAddsNothing) {
    CachePtr cache = make(64);
    ASSERT_TRUE(cache);
    for (int budget = 0; budget < 4; ++budget) {
        SCOPED_TRACE(budget);
        const PendingGlyph p = pending(100 + budget, 8, 8);
        int ok;
        {
            mlk_test::AllocFailure fail(budget);
            ok = glyphcache_insert(cache.get(), &p);
        }
        EXPECT_EQ(glyphcache_find(cache.get(), p.key) != nullptr, ok == 1);
        if (!ok) {
            EXPECT_STRNE(SDL_GetError(), "");
        }
    }
}

// ---- glyphs from a real font ------------------------------------------------------------

TEST_F(FontAtlasTest, SizesThatTruncateAlikeShareAGlyph) {
    AtlasPtr atlas = load();
    ASSERT_TRUE(atlas) << SDL_GetError();
    // 16 and 16.0001 share the size part 160000 and so one glyph; 16.001 has a part of its own,
    // making two entries.
    const Glyph *a = fontatlas_getglyph(atlas.get(), 'A', 16.0f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fontatlas_getglyph(atlas.get(), 'A', 16.0001f), a);
    const Glyph *b = fontatlas_getglyph(atlas.get(), 'A', 16.001f);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(count_entries(atlas->cache), 2);
}

TEST_F(FontAtlasTest, GlyphSizeIsCheckedBeforeRasterising) {
    AtlasPtr atlas = load();
    ASSERT_TRUE(atlas) << SDL_GetError();
    struct Case {
        float size;
        bool glyph;
        bool texture;
    };
    // 214748 is the largest usable size from the key test, so it still yields a glyph; 214749 and
    // the invalid sizes yield none.
    const std::vector<Case> cases = {
        {24.0f, true, true},
        {0.0f, false, false},
        {-3.0f, false, false},
        {kNaN, false, false},
        {kInf, false, false},
        {214749.0f, false, false},
        // Far larger than a page: measured and cached, never rasterised (its
        // bitmap would not fit in memory).
        {214748.0f, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const Glyph *g = fontatlas_getglyph(atlas.get(), 'A', c.size);
        ASSERT_EQ(g != nullptr, c.glyph);
        if (g) {
            EXPECT_EQ(g->texture != nullptr, c.texture);
            EXPECT_GT(g->advance, 0.0f);
        }
    }
    // The huge glyph comes back from the cache wider than 1022, the most a padded glyph can take
    // on a 1024 page, and is kept off-page at x 0.
    const Glyph *huge = fontatlas_getglyph(atlas.get(), 'A', 214748.0f);
    EXPECT_GT(huge->rect.w, 1022);
    EXPECT_EQ(huge->rect.x, 0);
    uint32_t cps[] = {'B'};
    // A batch with a NaN size fails as a whole and leaves a non-empty error.
    EXPECT_EQ(fontatlas_cacheglyphs(atlas.get(), cps, 1, kNaN), 0);
    EXPECT_STRNE(SDL_GetError(), "");
}

TEST_F(FontAtlasTest, EmptyGlyphsAreCachedAndMissingOnesAreNot) {
    AtlasPtr atlas = load();
    ASSERT_TRUE(atlas) << SDL_GetError();
    // A space has an advance but no bitmap: it is cached with no texture and zero size, and no
    // page is made for it.
    const Glyph *space = fontatlas_getglyph(atlas.get(), ' ', 20.0f);
    ASSERT_NE(space, nullptr);
    EXPECT_GT(space->advance, 0.0f);
    EXPECT_EQ(space->texture, nullptr);
    EXPECT_EQ(space->rect.w, 0);
    EXPECT_EQ(space->rect.h, 0);
    EXPECT_EQ(count_pages(atlas->cache), 0) << "an empty glyph takes no page space";

    const int before = count_entries(atlas->cache);
    // Code point 0, one the font lacks and the invalid marker all give null and add no cache
    // entry.
    for (uint32_t cp : {0u, 0x10FFFFu, UTF8_INVALID}) {
        EXPECT_EQ(fontatlas_getglyph(atlas.get(), cp, 20.0f), nullptr) << cp;
    }
    EXPECT_EQ(count_entries(atlas->cache), before);

    // Spaces in a batch do not stop the glyphs after them; repeats are cached once.
    const uint32_t batch[] = {' ', 'B', ' ', 'C', 0x10FFFF, 'B', 0};
    // The batch returns 1 despite 0x10FFFF and 0; it adds three entries because the space at size
    // 30 is new, and the repeated B is cached once.
    EXPECT_EQ(fontatlas_cacheglyphs(atlas.get(), batch, 7, 30.0f), 1);
    EXPECT_EQ(count_entries(atlas->cache), before + 3);
    for (uint32_t cp : {' ', 'B', 'C'}) {
        uint64_t key = 0;
        ASSERT_TRUE(fontatlas_glyph_key(cp, 30.0f, &key));
        EXPECT_NE(glyphcache_find(atlas->cache, key), nullptr) << cp;
    }
}

TEST_F(FontAtlasTest, PageHoldsWhiteGlyphsWithCoverageAsAlpha) {
    AtlasPtr atlas = load();
    ASSERT_TRUE(atlas) << SDL_GetError();
    struct Case {
        uint32_t cp;
        float size;
    };
    // The combining cedilla's box ends at the baseline, so its bitmap starts at row 0.
    const std::vector<Case> cases = {{'g', 24.0f}, {0x327, 24.0f}, {'W', 13.5f}, {0xE9, 31.0f}};
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case &c = cases[n];
        SCOPED_TRACE(c.cp);
        const Glyph *g = fontatlas_getglyph(atlas.get(), c.cp, c.size);
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->texture, nullptr);
        // Only the first glyph is known to land at the fixed corner (1,1) of a fresh page.
        if (n == 0) {
            EXPECT_EQ(g->rect.x, 1);  // first glyph on a fresh page
            EXPECT_EQ(g->rect.y, 1);
        }
        // The box and the coverage are computed directly with stb_truetype at the same scale and
        // compared with what the atlas cached.
        const float k = fontatlas_get_scale(atlas.get(), c.size);
        const int gi = stbtt_FindGlyphIndex(&atlas->info, static_cast<int>(c.cp));
        int bx0, by0, bx1, by1;
        stbtt_GetGlyphBitmapBox(&atlas->info, gi, k, k, &bx0, &by0, &bx1, &by1);
        EXPECT_EQ(g->x0, bx0);
        EXPECT_EQ(g->y0, by0);
        if (c.cp == 0x327) {
            EXPECT_EQ(by0, 0);
        }
        EXPECT_EQ(g->x1, bx1);
        EXPECT_EQ(g->y1, by1);
        const int w = bx1 - bx0, h = by1 - by0;
        ASSERT_EQ(g->rect.w, w);
        ASSERT_EQ(g->rect.h, h);
        std::vector<uint8_t> coverage(static_cast<size_t>(w * h));
        stbtt_MakeGlyphBitmap(&atlas->info, coverage.data(), w, h, w, k, k, gi);

        // Blended over opaque black, white with alpha a gives grey a.
        SDL_Renderer *r = renderer_.get();
        // The glyph is copied onto an opaque black target of its own size and read back, so its
        // alpha shows as grey.
        SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(SDL_SetRenderTarget(r, target), 0);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        ASSERT_EQ(SDL_RenderCopy(r, g->texture, &g->rect, nullptr), 0);
        std::vector<uint32_t> out(static_cast<size_t>(w * h));
        ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), w * 4), 0);
        SDL_SetRenderTarget(r, nullptr);
        SDL_DestroyTexture(target);
        int mismatches = 0, inked = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const int red = static_cast<int>((out[i] >> 16) & 0xFF);
            const int blue = static_cast<int>(out[i] & 0xFF);
            // A pixel matches when red is within 1 of the coverage and blue equals red, i.e. it is
            // grey; inked guards against a blank glyph passing.
            if (std::abs(red - coverage[i]) > 1 || red != blue) ++mismatches;
            if (coverage[i] > 0) ++inked;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(inked, 0);
    }
}

// With a null renderer the atlas still caches advance and box, but never makes a texture.
TEST_F(FontAtlasTest, AtlasWithoutRendererCachesMetricsOnly) {
    AtlasPtr atlas(fontatlas_new(nullptr, kFontName));
    ASSERT_TRUE(atlas) << SDL_GetError();
    const Glyph *g = fontatlas_getglyph(atlas.get(), 'A', 20.0f);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->texture, nullptr);
    EXPECT_GT(g->advance, 0.0f);
}

// ---- measuring ------------------------------------------------------------------------

class MeasureTest : public FontAtlasTest {
protected:
    void SetUp() override {
        atlas_ = load();
        ASSERT_TRUE(atlas_) << SDL_GetError();
    }
    // Outputs start at −1 so that an output the call leaves unwritten stays visible.
    float cached_w(const char *text, float size) {
        float w = -1, h = -1;
        fontatlas_calcstringrect(atlas_.get(), text, &w, &h, size);
        return w;
    }
    float uncached_w(const char *text, float size) {
        float w = -1, h = -1;
        fontatlas_calcstringrect_uncached(atlas_.get(), text, &w, &h, size);
        return w;
    }
    // The font's unscaled horizontal advance times the scale k.
    float table_advance(uint32_t cp, float k) {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&atlas_->info, static_cast<int>(cp), &adv, &lsb);
        return static_cast<float>(adv) * k;
    }
    AtlasPtr atlas_;
};

TEST_F(MeasureTest, ScaleAndHeightComeFromTheHorizontalHeader) {
    const float size = 20.0f;
    EXPECT_FLOAT_EQ(fontatlas_get_scale(atlas_.get(), size), stbtt_ScaleForPixelHeight(&atlas_->info, size));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&atlas_->info, &ascent, &descent, &gap);
    const float k = fontatlas_get_scale(atlas_.get(), size);
    EXPECT_FLOAT_EQ(fontatlas_get_ascent(atlas_.get(), k), static_cast<float>(ascent) * k);
    float w = -1, h = -1;
    fontatlas_calcstringrect(atlas_.get(), "", &w, &h, size);
    EXPECT_EQ(w, 0.0f);
    // Empty text measures zero wide and ascent − descent + line gap high, scaled by k.
    EXPECT_FLOAT_EQ(h, static_cast<float>(ascent - descent + gap) * k);
    float uw = -1, uh = -1;
    fontatlas_calcstringrect_uncached(atlas_.get(), "", &uw, &uh, size);
    EXPECT_EQ(uw, 0.0f);
    // Hundredths, truncated: at most 0.01 less (plus the float representation of 0.01).
    EXPECT_LE(uh, h + 1e-4f);
    EXPECT_GE(uh, h - 0.0101f);
}

TEST_F(MeasureTest, OnlyTheRequestedOutputIsWritten) {
    float w = 12345.0f, h = -1.0f;
    // Either output may be null; here only the height is asked for, and a call with null text and
    // both outputs null is accepted too.
    fontatlas_calcstringrect(atlas_.get(), "Hello", nullptr, &h, 20.0f);
    EXPECT_GT(h, 0.0f);
    fontatlas_calcstringrect_uncached(atlas_.get(), "Hello", nullptr, &h, 20.0f);
    EXPECT_GT(h, 0.0f);
    EXPECT_EQ(w, 12345.0f);
    fontatlas_calcstringrect(atlas_.get(), "Hello", &w, nullptr, 20.0f);
    EXPECT_GT(w, 0.0f);
    fontatlas_calcstringrect(atlas_.get(), nullptr, nullptr, nullptr, 20.0f);
}

TEST_F(MeasureTest, KerningIsAddedBetweenPairsOnly) {
    const float size = 40.0f;
    const float k = fontatlas_get_scale(atlas_.get(), size);
    const float kern = fontatlas_get_kerningadvance(atlas_.get(), 'A', 'V', k);
    ASSERT_LT(kern, 0.0f) << "DejaVu Sans kerns A and V together";
    EXPECT_NE(atlas_->info.gpos, 0) << "the font's own positioning table should pass the load checks";
    // A code point of 0 on either side of the pair gives no kerning.
    EXPECT_EQ(fontatlas_get_kerningadvance(atlas_.get(), 0, 'V', k), 0.0f);
    EXPECT_EQ(fontatlas_get_kerningadvance(atlas_.get(), 'A', 0, k), 0.0f);

    // Advances are not rounded: a label is drawn with them as they are.
    EXPECT_EQ(cached_w("A", size), table_advance('A', k));
    // AV measures as A's advance plus V's plus their negative kerning, with nothing rounded.
    EXPECT_FLOAT_EQ(cached_w("AV", size), table_advance('A', k) + table_advance('V', k) + kern);
    EXPECT_FLOAT_EQ(uncached_w("AV", size), uncached_w("A", size) + uncached_w("V", size) + kern);
}

TEST_F(MeasureTest, CachedAndUncachedMeasureTheSameWidth) {
    // The texts mix ASCII, multi-byte sequences and one broken sequence; all three measures must
    // agree exactly at every size.
    const char *const texts[] = {"Hello, World", "AVATAR", "\xC3\x9C" "nic\xC3\xB6" "de \xE2\x9C\x93", "a\xC3" "b"};
    for (float size : {9.5f, 17.3f, 64.0f}) {
        for (const char *text : texts) {
            SCOPED_TRACE(testing::Message() << text << " at " << size);
            EXPECT_EQ(cached_w(text, size), uncached_w(text, size));
            EXPECT_EQ(cached_w(text, size), fontatlas_text_width(atlas_.get(), text, size));
        }
    }
}

// A code point without a glyph (missing from the font, or a malformed
// sequence) moves the pen by nothing and breaks the kerning pair around it.
TEST_F(MeasureTest, TextWidthIsTheSumOfPenAdvances) {
    const float size = 30.0f;
    const float k = fontatlas_get_scale(atlas_.get(), size);
    auto width = [&](const char *text) { return fontatlas_text_width(atlas_.get(), text, size); };
    // The font must lack U+6F22, so it maps to glyph index 0.
    ASSERT_EQ(stbtt_FindGlyphIndex(&atlas_->info, 0x6F22), 0) << "U+6F22 must be missing from the font";
    ASSERT_LT(fontatlas_get_kerningadvance(atlas_.get(), 'A', 'V', k), 0.0f);
    // A missing or broken code point adds nothing and leaves no pair, so "A, missing, V" measures
    // A + V without the A–V kerning.
    const struct {
        const char *text;
        float expected;
    } cases[] = {
        {"", 0.0f},
        {"\xE6\xBC\xA2", 0.0f},
        {"\xC3", 0.0f},
        {"AV", table_advance('A', k) + fontatlas_get_kerningadvance(atlas_.get(), 'A', 'V', k) + table_advance('V', k)},
        {"A\xE6\xBC\xA2V", table_advance('A', k) + table_advance('V', k)},
        {"A\xC3V", table_advance('A', k) + table_advance('V', k)},
        {"A\xE6\xBC\xA2", table_advance('A', k)},
        {"\xC3\x9C", table_advance(0xDC, k)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_FLOAT_EQ(width(c.text), c.expected);
    }
    // pen_advance works on glyph indices: the left glyph's advance plus kerning with the right
    // one, 0 when the left index is 0 or outside 0 to num_glyphs − 1, and no kerning when the
    // right index is out of range.
    const int a = fontatlas_glyph_index(atlas_.get(), 'A');
    const int v = fontatlas_glyph_index(atlas_.get(), 'V');
    ASSERT_GT(a, 0);
    EXPECT_EQ(fontatlas_glyph_index(atlas_.get(), 0x6F22), 0);
    EXPECT_EQ(fontatlas_glyph_index(atlas_.get(), 0), 0);
    EXPECT_FLOAT_EQ(fontatlas_pen_advance(atlas_.get(), a, v, k), table_advance('A', k) + fontatlas_get_kerningadvance(atlas_.get(), 'A', 'V', k));
    EXPECT_FLOAT_EQ(fontatlas_pen_advance(atlas_.get(), a, 0, k), table_advance('A', k));
    EXPECT_EQ(fontatlas_pen_advance(atlas_.get(), 0, v, k), 0.0f);
    // Indices the font does not have measure as nothing instead of reading past its tables.
    EXPECT_EQ(fontatlas_pen_advance(atlas_.get(), atlas_->num_glyphs, v, k), 0.0f);
    EXPECT_EQ(fontatlas_pen_advance(atlas_.get(), -1, v, k), 0.0f);
    EXPECT_FLOAT_EQ(fontatlas_pen_advance(atlas_.get(), a, atlas_->num_glyphs + 5, k), table_advance('A', k));
    // Measured from the tables: nothing is rasterised or cached.
    EXPECT_EQ(count_entries(atlas_->cache), 0);
    EXPECT_EQ(fontatlas_text_width(atlas_.get(), nullptr, size), 0.0f);
}

TEST_F(MeasureTest, CachedGlyphsMeasureAsTheTablesAndMeasuringCachesNothing) {
    const char *text = "Quartz jinx";
    const float size = 21.7f;
    // Measuring before anything is cached must still cache nothing; the later width after caching
    // the same letters must be identical and add no entry.
    const float before = cached_w(text, size);
    EXPECT_EQ(count_entries(atlas_->cache), 0);
    std::vector<uint32_t> cps;
    // The text is ASCII, so each byte is its own code point.
    for (const char *c = text; *c; ++c) cps.push_back(static_cast<uint8_t>(*c));
    ASSERT_EQ(fontatlas_cacheglyphs(atlas_.get(), cps.data(), static_cast<int>(cps.size()), size), 1);
    const int cached = count_entries(atlas_->cache);
    EXPECT_EQ(cached_w(text, size), before);
    EXPECT_EQ(count_entries(atlas_->cache), cached);
}

TEST_F(MeasureTest, RejectedSizesMeasureZero) {
    // 1.0e6 lies beyond the glyph key limit; every refused size must yield zero width and height
    // from both measures.
    for (float size : {0.0f, -5.0f, kNaN, kInf, 1.0e6f}) {
        SCOPED_TRACE(size);
        float w = -1, h = -1;
        fontatlas_calcstringrect(atlas_.get(), "Hello", &w, &h, size);
        EXPECT_EQ(w, 0.0f);
        EXPECT_EQ(h, 0.0f);
        w = h = -1;
        fontatlas_calcstringrect_uncached(atlas_.get(), "Hello", &w, &h, size);
        EXPECT_EQ(w, 0.0f);
        EXPECT_EQ(h, 0.0f);
    }
}

// ---- loading and bad fonts -----------------------------------------------------------

TEST_F(FontAtlasTest, MissingFileNamesThePathAndTheReason) {
    // The message starts with the quoted name and gives the reason after the colon;
    // fontatlas_delete also accepts null.
    EXPECT_EQ(load("missing.ttf"), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()).rfind("Couldn't load 'missing.ttf': ", 0), 0u) << SDL_GetError();
    fontatlas_delete(nullptr);
}

TEST(FontAtlasLoad, WithoutTheVirtualFileSystemFailsCleanly) {
    // No VfsScope exists here, so nothing is mounted and loading fails with the same message
    // prefix.
    EXPECT_EQ(fontatlas_new(nullptr, kFontName), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()).rfind("Couldn't load 'DejaVuSans.ttf': ", 0), 0u) << SDL_GetError();
}

// Font fields are big-endian; these read and write 16- and 32-bit values at a byte offset in a
// copy of the bytes.
uint16_t be16(const std::string &s, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
uint32_t be32(const std::string &s, size_t at) { return (uint32_t{be16(s, at)} << 16) | be16(s, at + 2); }
void put16(std::string &s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void put32(std::string &s, size_t at, uint32_t v) {
    put16(s, at, static_cast<uint16_t>(v >> 16));
    put16(s, at + 2, static_cast<uint16_t>(v));
}
// Walks the table directory: the table count sits at offset 4, 16-byte records start at 12 with
// the tag first and the table's offset 8 bytes in; a missing tag fails the test and returns 0.
size_t table_offset(const std::string &font, const char *tag) {
    for (size_t i = 0, n = be16(font, 4); i < n; ++i) {
        if (font.compare(12 + 16 * i, 4, tag) == 0) return be32(font, 12 + 16 * i + 8);
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

TEST_F(FontAtlasTest, CorruptFontsAreRejectedAsBogus) {
    const std::string good = font_bytes();
    ASSERT_GT(good.size(), 100000u);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(good.data()), 0));

    // A fixed-seed linear congruential sequence keeps its top byte per step, so the noise bytes
    // are the same on every run.
    std::string noise(4096, '\0');
    uint32_t seed = 12345;
    for (char &c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    std::string many_tables = good;
    // The directory's table count is raised to 65535, far more records than the file holds.
    put16(many_tables, 4, 0xFFFF);
    std::string table_past_end = good;
    // The first directory record's table offset is moved to 4 bytes before the end of the file.
    put32(table_past_end, 12 + 8, static_cast<uint32_t>(good.size()) - 4);
    std::string no_metrics = good;
    // The hhea and maxp patches follow the case names: the long-metrics count zeroed, the
    // descender made equal to the ascender or given a fixed value, and the glyph count raised past
    // the metrics.
    put16(no_metrics, table_offset(good, "hhea") + 34, 0);
    std::string flat = good;
    put16(flat, table_offset(good, "hhea") + 6, be16(good, table_offset(good, "hhea") + 4));
    std::string upside_down = good;
    put16(upside_down, table_offset(good, "hhea") + 6, 0x5D1D);
    std::string short_hmtx = good;
    put16(short_hmtx, table_offset(good, "maxp") + 4, 0xFFFF);
    std::string bad_cmap = good;
    // index_map is the offset of the character map subtable stb_truetype chose; its format decides
    // which count is inflated.
    const size_t subtable = static_cast<size_t>(info.index_map);
    if (be16(good, subtable) == 4) {
        put16(bad_cmap, subtable + 6, 0xFFFE);  // segment count
    } else {
        ASSERT_EQ(be16(good, subtable), 12);
        put32(bad_cmap, subtable + 12, 0x00FFFFFF);  // group count
    }
    std::string cmap_format2 = good;
    // The subtable's format field is rewritten to 2, which the loader must refuse.
    put16(cmap_format2, static_cast<size_t>(info.index_map), 2);

    const std::vector<std::pair<const char *, std::string>> cases = {
        {"empty", ""},
        {"text", "this is not a font\n"},
        {"noise", noise},
        {"first kilobyte", good.substr(0, 1024)},
        {"first half", good.substr(0, good.size() / 2)},
        {"directory claims 65535 tables", many_tables},
        {"table beyond the end", table_past_end},
        {"no long metrics", no_metrics},
        {"ascender equals descender", flat},
        {"descender above the ascender", upside_down},
        {"metrics shorter than the glyph count", short_hmtx},
        {"character map segments beyond the table", bad_cmap},
        {"unsupported character map format", cmap_format2},
    };
    // Every case overwrites the same file name and must fail with the same message.
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_font("bad.ttf", bytes);
        EXPECT_EQ(load("bad.ttf"), nullptr);
        EXPECT_STREQ(SDL_GetError(), "Font 'bad.ttf' is bogus or corrupt");
    }
}

TEST_F(FontAtlasTest, BrokenGlyphsAndKerningAreDroppedNotTheFont) {
    const std::string good = font_bytes();
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(good.data()), 0));
    // Long loca offsets are 4 bytes per glyph, so glyph gi starts at glyf plus loca entry gi.
    ASSERT_EQ(info.indexToLocFormat, 1) << "the patches below assume long offsets";
    const size_t loca = static_cast<size_t>(info.loca), glyf = static_cast<size_t>(info.glyf);
    auto glyph_start = [&](int gi) { return glyf + be32(good, loca + 4 * static_cast<size_t>(gi)); };

    // A glyph whose outline runs past the outline table.
    std::string bytes = good;
    const int a = stbtt_FindGlyphIndex(&info, 'A');
    // The loca entry after A marks A's end, so A's outline now runs past the table; that entry is
    // also where glyph a + 1 starts, which is why the intact glyph must differ from both.
    put32(bytes, loca + 4 * static_cast<size_t>(a) + 4, 0x7FFFFFFF);
    // A composite glyph that includes itself.
    uint32_t composite_cp = 0;
    // A negative contour count in a glyph header marks a composite; the first such letter from
    // 0xC0 up to 0x17F is used.
    for (uint32_t cp = 0xC0; cp < 0x180 && !composite_cp; ++cp) {
        const int gi = stbtt_FindGlyphIndex(&info, static_cast<int>(cp));
        if (gi > 0 && static_cast<int16_t>(be16(good, glyph_start(gi))) < 0) composite_cp = cp;
    }
    ASSERT_NE(composite_cp, 0u);
    const int self = stbtt_FindGlyphIndex(&info, static_cast<int>(composite_cp));
    // Offset 12 lies past the 10-byte header and the first component's flags: the component's
    // glyph index, set to the glyph itself.
    put16(bytes, glyph_start(self) + 12, static_cast<uint16_t>(self));
    // An outline reaching above the box its header declares, whose top is
    // then the baseline: the rasteriser's one unclipped case.
    const int x = stbtt_FindGlyphIndex(&info, ',');
    // The comma reaches below the baseline (negative yMin), so with yMax set to 0 its declared box
    // ends at the baseline while the outline does not.
    ASSERT_LT(static_cast<int16_t>(be16(good, glyph_start(x) + 4)), 0);
    put16(bytes, glyph_start(x) + 8, 0);  // yMax
    // Positioning data pointing outside its table.
    put16(bytes, table_offset(good, "GPOS") + 8, 0xFFF0);
    write_font("patched.ttf", bytes);

    AtlasPtr atlas = load("patched.ttf");
    ASSERT_TRUE(atlas) << SDL_GetError();
    // Loading succeeds with the broken positioning table dropped, leaving gpos at 0.
    EXPECT_EQ(atlas->info.gpos, 0);
    const float k = fontatlas_get_scale(atlas.get(), 30.0f);
    EXPECT_LE(fontatlas_get_kerningadvance(atlas.get(), 'A', 'V', k), 0.0f);  // from the older kerning table
    // A and the self-including composite yield no glyph rather than failing the whole atlas.
    EXPECT_EQ(fontatlas_getglyph(atlas.get(), 'A', 30.0f), nullptr);
    EXPECT_EQ(fontatlas_getglyph(atlas.get(), composite_cp, 30.0f), nullptr);
    // Measuring reads metrics, never outlines: a broken glyph keeps its advance.
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&info, a, &advance, &lsb);
    // A still measures by its metrics, untouched by its broken outline.
    EXPECT_FLOAT_EQ(fontatlas_text_width(atlas.get(), "A", 30.0f), static_cast<float>(advance) * k);
    const Glyph *clipped = fontatlas_getglyph(atlas.get(), ',', 30.0f);
    ASSERT_NE(clipped, nullptr);
    // The comma's bitmap starts at the baseline, y0 0, and is still rasterised.
    EXPECT_EQ(clipped->y0, 0.0f);
    EXPECT_NE(clipped->texture, nullptr);
    const int o = stbtt_FindGlyphIndex(&info, 'o');
    // 'o' must be none of the patched glyphs, nor a + 1, whose start moved with A's end.
    ASSERT_TRUE(o != a && o != a + 1 && o != self && o != x);
    ASSERT_TRUE(x != a && x != a + 1 && x != self);
    const Glyph *intact = fontatlas_getglyph(atlas.get(), 'o', 30.0f);
    ASSERT_NE(intact, nullptr);
    EXPECT_NE(intact->texture, nullptr);
}

TEST_F(FontAtlasTest, OutOfMemoryAtAnyStepFailsCleanly) {
    bool loaded = false;
    // Budgets rise until a load succeeds; each failed load must leave a non-empty error.
    for (int budget = 0; budget < 64 && !loaded; ++budget) {
        SCOPED_TRACE(budget);
        FontAtlas *atlas;
        {
            mlk_test::AllocFailure fail(budget);
            atlas = fontatlas_new(renderer_.get(), kFontName);
        }
        if (!atlas) {
            EXPECT_STRNE(SDL_GetError(), "");
            continue;
        }
        loaded = true;
        // Glyph caching under the same pressure: no glyph or a whole one.
        for (int glyph_budget = 0; glyph_budget < 16; ++glyph_budget) {
            const Glyph *g;
            {
                mlk_test::AllocFailure fail(glyph_budget);
                g = fontatlas_getglyph(atlas, static_cast<uint32_t>('a' + glyph_budget), 18.0f);
            }
            if (g) {
                EXPECT_GT(g->advance, 0.0f);
            }
        }
        fontatlas_delete(atlas);
    }
    EXPECT_TRUE(loaded);
}

}  // namespace
