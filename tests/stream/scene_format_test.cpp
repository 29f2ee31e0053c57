/*
 * Checks the scene binary format against itself and against a hand-written layout. The command
 * lists are X-macros, so each test expands one macro body for every top-level, primitive and block
 * command. Those tests cover a round trip with distinct field values, a reader fed every
 * truncation of a default command, and the exact bytes of each default command. Smaller tests pin
 * down the header reader, the tag classifiers, and how writers behave on a failed, full or null
 * stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stream/scene_format.h"
#include "tests/stream/stream_fixture.h"
#include "tests/support/alloc_failure.h"

namespace {

using mlk_test::bytes_of;
using mlk_test::float_bits;
using mlk_test::new_stream;
using mlk_test::PoolTest;
using mlk_test::stream_of;
using mlk_test::StreamPtr;
using mlk_test::words;

using SceneFormatTest = PoolTest;

// Gives every field of a record its own value, unlike any default: field k
// gets 1000 + k, 0.25 + k or the text "field<k>".
struct Filler {
    // Counts the fields filled so far. Each set call takes the current count and advances it, so
    // fields get distinct values in declaration order; the third field, for example, gets 1002,
    // 2.25 or "field2".
    int k = 0;
    // Owns the text behind every SceneStr handed out; the record only points into these strings.
    std::vector<std::string> texts;
    // Reserving up front keeps push_back from reallocating, which would move short strings held
    // inline and leave earlier SceneStr pointers dangling; this holds for records with up to 64
    // string fields.
    Filler() { texts.reserve(64); }
    void set(int32_t *v) { *v = 1000 + k++; }
    void set(float *v) { *v = 0.25f + static_cast<float>(k++); }
    void set(SceneStr *v) {
        texts.push_back("field" + std::to_string(k++));
        *v = scene_str(texts.back().c_str());
    }
};

bool same(int32_t a, int32_t b) { return a == b; }
// Compares bit patterns, so 0 and -0 differ and a NaN matches only a NaN with the same payload.
bool same(float a, float b) { return float_bits(a) == float_bits(b); }
bool same(const SceneStr &a, const SceneStr &b) {
    // A null pointer on either side matches only if both are null.
    if (!a.bytes || !b.bytes) {
        return a.bytes == b.bytes;
    }
    // Besides equal length and bytes, the string read back (b) must carry its 0 terminator at
    // index length.
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0 && b.bytes[b.length] == 0;
}

// Member callbacks for the FIELDS X-macros, which pass each field's type, name and default. The
// fill callback gives the field the filler's next value; the check callback compares it after
// reading and names the field on failure.
#define FILL_MEMBER(TYPE, name, def) filler.set(&in.name);
#define CHECK_MEMBER(TYPE, name, def) EXPECT_TRUE(same(in.name, out.name)) << #name;
// For each command, fills every field, writes it and reads it back. A tagged command's reader runs
// after the tag is unpacked here and checked, and a negative TAG marks a command written without
// one. The final check requires the reader to consume exactly the bytes the writer produced.
#define ROUND_TRIP(TAG, Name, FIELDS, text)                         \
    {                                                               \
        SCOPED_TRACE(text);                                         \
        StreamPtr s = new_stream();                                 \
        Filler filler;                                              \
        Scene##Name in;                                             \
        FIELDS(FILL_MEMBER)                                         \
        ASSERT_EQ(scene_write_##Name(s.get(), &in), 1);             \
        if ((TAG) >= 0) {                                           \
            EXPECT_EQ(threadstream_unpack_int(s.get()), (TAG));     \
        }                                                           \
        Scene##Name out;                                            \
        ASSERT_EQ(scene_read_##Name(s.get(), &out), 1);             \
        FIELDS(CHECK_MEMBER)                                        \
        EXPECT_EQ(s->read_pos, s->size);                            \
    }

// Expands the round trip once per command in the three lists.
TEST_F(SceneFormatTest, EveryCommandReadsBackWhatWasWritten) {
    SCENE_TOP_LEVEL_COMMANDS(ROUND_TRIP)
    SCENE_PRIMITIVE_COMMANDS(ROUND_TRIP)
    SCENE_BLOCK_COMMANDS(ROUND_TRIP)
}

// Writes a command with its defaults, then cuts the stream short at every
// word boundary: the reader must fail with the error set, never read past
// the end, and never report success.
#define TRUNCATE(TAG, Name, FIELDS, text)                                              \
    {                                                                                  \
        SCOPED_TRACE(text);                                                            \
        StreamPtr full = new_stream();                                                 \
        Scene##Name in;                                                                \
        scene_default_##Name(&in);                                                     \
        ASSERT_EQ(scene_write_##Name(full.get(), &in), 1);                             \
        const std::vector<uint8_t> bytes = bytes_of(full.get());                       \
        const size_t first = (TAG) >= 0 ? 4 : 0;                                       \
        for (size_t cut = first; cut < bytes.size(); cut += 4) {                       \
            StreamPtr s = stream_of(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)); \
            s->read_pos = first;                                                       \
            Scene##Name out;                                                           \
            EXPECT_EQ(scene_read_##Name(s.get(), &out), 0) << "cut at " << cut;        \
            EXPECT_EQ(s->error, 1);                                                    \
            EXPECT_LE(s->read_pos, s->size);                                           \
        }                                                                              \
    }

// Tagged commands start reading at offset 4, past the tag, as in the round trip. Cuts run from 4
// (tag only) up to one word short of the whole command, so a default solid of 13 words is tried at
// cuts 4, 8, ..., 48.
TEST_F(SceneFormatTest, TruncatedCommandsFailToRead) {
    SCENE_TOP_LEVEL_COMMANDS(TRUNCATE)
    SCENE_PRIMITIVE_COMMANDS(TRUNCATE)
    SCENE_BLOCK_COMMANDS(TRUNCATE)
}

// The wire layout written out by hand from the format's tables, so a field
// list that drifts from the format is caught.
TEST_F(SceneFormatTest, DefaultCommandsHaveTheDocumentedLayout) {
    // Bit patterns of -1 and 0.5 as they appear among the default sprite's and label's expected
    // words.
    const uint32_t m1 = float_bits(-1.0f);
    const uint32_t half = float_bits(0.5f);
    // One default command: its expected bytes and a writer that fills the defaults and writes
    // them.
    struct Case {
        const char *name;
        std::vector<uint8_t> expected;
        std::function<int(Threadstream *)> write;
    };
    // Sprite starts with tag 2, then its path string: length word 5, the five bytes, the 0
    // terminator and two 0 padding bytes that round the string up to a whole word.
    std::vector<uint8_t> sprite = words({2, 5});
    for (char c : {'p', 'i', 'x', 'e', 'l', '\0', '\0', '\0'}) sprite.push_back(static_cast<uint8_t>(c));
    // The remaining sprite fields, word by word as the defaults lay them out.
    const std::vector<uint8_t> sprite_rest =
        words({0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, m1, m1, 0, 0, m1, m1, 0, 0, half, half, 1, 100, 0, 0});
    sprite.insert(sprite.end(), sprite_rest.begin(), sprite_rest.end());

    // Each entry starts with its tag word except the pass header, which is written without one.
    // The scene header is the time followed by a second word of 1.
    const std::vector<Case> cases = {
        {"solid", words({1, 0, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0}),
         [](Threadstream *s) { SceneSolid r; scene_default_Solid(&r); return scene_write_Solid(s, &r); }},
        {"border", words({5, 0, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0}),
         [](Threadstream *s) { SceneBorder r; scene_default_Border(&r); return scene_write_Border(s, &r); }},
        {"sprite", sprite,
         [](Threadstream *s) { SceneSprite r; scene_default_Sprite(&r); return scene_write_Sprite(s, &r); }},
        {"label", words({3, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 255, 2, 1, m1, 0, 0, 0, 0}),
         [](Threadstream *s) { SceneLabel r; scene_default_Label(&r); return scene_write_Label(s, &r); }},
        {"line", words({4, 0, 0, 0, 0, 0, 0, 0, 0, 255, 1}),
         [](Threadstream *s) { SceneLine r; scene_default_Line(&r); return scene_write_Line(s, &r); }},
        {"screenshot", words({6, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 255}),
         [](Threadstream *s) { SceneScreenshot r; scene_default_Screenshot(&r); return scene_write_Screenshot(s, &r); }},
        {"set_grid", words({7, 0, 0, 1}),
         [](Threadstream *s) { SceneSetGrid r; scene_default_SetGrid(&r); return scene_write_SetGrid(s, &r); }},
        {"passes", words({8, 0, 0}),
         [](Threadstream *s) { ScenePasses r; scene_default_Passes(&r); return scene_write_Passes(s, &r); }},
        {"pass header has no tag", words({0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0}),
         [](Threadstream *s) { ScenePass r; scene_default_Pass(&r); return scene_write_Pass(s, &r); }},
        {"pixel_array", words({14, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}),
         [](Threadstream *s) { ScenePixelArray r; scene_default_PixelArray(&r); return scene_write_PixelArray(s, &r); }},
        {"set_cursor", words({16, 0xFFFFFFFFu, 0, 0}),
         [](Threadstream *s) { SceneSetCursor r; scene_default_SetCursor(&r); return scene_write_SetCursor(s, &r); }},
        {"mouse_grab", words({19, 0}),
         [](Threadstream *s) { SceneMouseGrab r; scene_default_MouseGrab(&r); return scene_write_MouseGrab(s, &r); }},
        {"end of pass", words({9}), [](Threadstream *s) { return scene_write_end_pass(s); }},
        {"header", words({42, 1}), [](Threadstream *s) { return scene_write_header(s, 42); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr s = new_stream();
        // Zeroing first means any byte the writer does not set compares as zero instead of
        // leftover data; the dirty-buffer case is covered separately below.
        std::memset(s->data, 0, s->capacity);
        ASSERT_EQ(c.write(s.get()), 1);
        EXPECT_EQ(bytes_of(s.get()), c.expected);
    }
}

// A header is two words, so a stream holding only the first fails, and so does a null stream.
TEST_F(SceneFormatTest, HeaderReadNeedsBothWords) {
    StreamPtr whole = stream_of(words({77, 1}));
    int32_t time = 0;
    EXPECT_EQ(scene_read_header(whole.get(), &time), 1);
    EXPECT_EQ(time, 77);
    StreamPtr cut = stream_of(words({77}));
    EXPECT_EQ(scene_read_header(cut.get(), &time), 0);
    EXPECT_EQ(scene_read_header(nullptr, &time), 0);
}

TEST_F(SceneFormatTest, OnlyTopLevelCommandsKeepAtTopLevelScenesGoing) {
    for (int32_t tag = -2; tag <= 21; ++tag) {
        // Tags 0, 6–8, 10–17 and 19 are top-level and 1–5 are primitives. Every other tag in the
        // range, such as 9, 18, 20 or a negative tag, must be neither.
        const bool top_level = tag == 0 || (tag >= 6 && tag <= 8) || (tag >= 10 && tag <= 17) || tag == 19;
        EXPECT_EQ(scene_tag_is_top_level(tag), top_level ? 1 : 0) << tag;
        EXPECT_EQ(scene_tag_is_primitive(tag), tag >= 1 && tag <= 5 ? 1 : 0) << tag;
    }
}

// A writer on a stream whose error is already set returns 0 and appends nothing. With a null
// stream, both the writer and the reader return 0.
TEST_F(SceneFormatTest, WritersReportAFailedStream) {
    StreamPtr s = new_stream();
    s->error = 1;
    SceneSprite r;
    scene_default_Sprite(&r);
    EXPECT_EQ(scene_write_Sprite(s.get(), &r), 0);
    EXPECT_EQ(scene_write_Sprite(nullptr, &r), 0);
    EXPECT_EQ(scene_read_Sprite(nullptr, &r), 0);
    EXPECT_EQ(s->size, 0u);
}

// A command that does not fit leaves nothing of itself behind, and a string
// length the format cannot carry fails the stream instead of reading as absent.
TEST_F(SceneFormatTest, CommandsAreWrittenWholeOrNotAtAll) {
    StreamPtr s = new_stream();
    s->size = s->capacity - 8;  // room for two words, not for a sprite
    SceneSprite r;
    scene_default_Sprite(&r);
    {
        // Zero permitted allocations, so the stream cannot grow to make room for the sprite.
        mlk_test::AllocFailure no_heap(0);
        EXPECT_EQ(scene_write_Sprite(s.get(), &r), 0);
    }
    EXPECT_EQ(s->error, 1);
    // The failed write sets the error and leaves size where it was, so not even the tag is left
    // behind.
    EXPECT_EQ(s->size, s->capacity - 8);

    StreamPtr t = new_stream();
    SceneUnloadSprite u;
    // A non-null pointer paired with the absent length must fail the write with nothing written,
    // rather than go out as an absent string.
    u.path = SceneStr{"x", THREADSTREAM_ABSENT};
    EXPECT_EQ(scene_write_UnloadSprite(t.get(), &u), 0);
    EXPECT_EQ(t->error, 1);
    EXPECT_EQ(t->size, 0u);
}

// Padding after a string is zeroed even in a recycled buffer, so the same
// command always packs to the same bytes.
TEST_F(SceneFormatTest, StringPaddingIsZeroed) {
    StreamPtr s = new_stream();
    // Filling with 0xAB makes the buffer look like one holding old data.
    std::memset(s->data, 0xAB, s->capacity);
    SceneUnloadSprite u;
    u.path = scene_str("ab");
    ASSERT_EQ(scene_write_UnloadSprite(s.get(), &u), 1);
    // "ab" and its terminator take three bytes of the last word; the fourth is padding and must be
    // 0, not 0xAB.
    EXPECT_EQ(bytes_of(s.get()), words({SCENE_TAG_UNLOAD_SPRITE, 2, 0x00006261}));
}

}  // namespace
