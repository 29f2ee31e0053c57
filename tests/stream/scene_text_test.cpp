/*
 * Checks the text form of scenes from both directions. Assembly is compared byte for byte with
 * streams built by the format's own writers. Bad text must fail with a message naming the line,
 * both returned to the caller and set as the SDL error. Dumps are checked for their exact text,
 * for how they describe damaged streams, and for assembling back to the same bytes. Further tests
 * cover null arguments, refused allocations and, when the tool paths are defined, the command-line
 * assembler and dumper run as processes.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stream/scene_format.h"
#include "stream/scene_text.h"
#include "tests/stream/stream_fixture.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/support.h"

namespace {

using mlk_test::assemble;
using mlk_test::bytes_of;
using mlk_test::dump;
using mlk_test::float_bits;
using mlk_test::new_stream;
using mlk_test::PoolTest;
using mlk_test::stream_of;
using mlk_test::StreamPtr;
using mlk_test::words;

using SceneTextTest = PoolTest;

// A scene written with the format's own writers into a zeroed buffer, to
// compare assembled text with.
StreamPtr written(const std::function<void(Threadstream *)> &write) {
    // Zeroing the buffer gives the written stream 0 padding wherever the writers leave bytes
    // untouched, to match what assembly produces.
    StreamPtr s = new_stream();
    std::memset(s->data, 0, s->capacity);
    write(s.get());
    // A case whose writers failed would compare against a broken stream, so the error flag is
    // checked here.
    EXPECT_EQ(s->error, 0);
    return s;
}

// A named text and the writer calls that build the bytes it must assemble to.
struct AssembleCase {
    const char *name;
    std::string text;
    std::function<void(Threadstream *)> expected;
};

// Even empty or comment-only text assembles to a header with time 0, so every expected stream
// starts with one unless the text says scene none.
TEST_F(SceneTextTest, TextAssemblesToTheWritersBytes) {
    const std::vector<AssembleCase> cases = {
        {"empty text is a header", "", [](Threadstream *s) { scene_write_header(s, 0); }},
        {"scene time", "scene time=77\n", [](Threadstream *s) { scene_write_header(s, 77); }},
        {"comments and blank lines", "# only a comment\n\n   \t\n", [](Threadstream *s) { scene_write_header(s, 0); }},
        {"noop with a trailing comment and CRLF endings", "noop # tag 0\r\nnoop\r\n",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             // Each noop is the tag 0 on its own; the comment after # and the \r before each line
             // end add nothing.
             threadstream_pack_int(s, 0);
             threadstream_pack_int(s, 0);
         }},
        {"fields in any order, the rest defaulted", "set_grid origin_y=2.5 origin_x=-1",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             SceneSetGrid g;
             scene_default_SetGrid(&g);
             // Only the two named fields differ from the defaults, and their order in the text
             // does not matter.
             g.origin_x = -1;
             g.origin_y = 2.5f;
             scene_write_SetGrid(s, &g);
         }},
        {"string escapes and absent", "label text=\"a\\\"b\\\\c\\n\\t\\r\\0\\x7f\\xFF#\" font=absent",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             SceneLabel l;
             scene_default_Label(&l);
             // The escapes include an embedded 0 and bytes above 0x7f, and '#' inside quotes is
             // text, not a comment. Using sizeof minus 1 keeps the embedded 0 in the length.
             static const char text[] = "a\"b\\c\n\t\r\0\x7f\xff#";
             l.text.bytes = text;
             l.text.length = sizeof text - 1;
             scene_write_Label(s, &l);
         }},
        {"pass count taken from the pass lines",
         "passes take_screenshot=1\n"
         "  pass r=1 target=\"rt\" width=64\n"
         "    solid x=5\n"
         "  end_pass\n"
         "  pass\n"
         "  end_pass\n"
         "end_passes\n",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             // The two pass lines give pass_count 2 although the text never names it;
             // take_screenshot is 1 as written.
             ScenePasses block = {2, 1};
             scene_write_Passes(s, &block);
             ScenePass p;
             scene_default_Pass(&p);
             p.r = 1;
             p.target = scene_str("rt");
             p.width = 64;
             scene_write_Pass(s, &p);
             SceneSolid solid;
             scene_default_Solid(&solid);
             solid.x = 5;
             scene_write_Solid(s, &solid);
             scene_write_end_pass(s);
             // The second pass line has no fields, so its header goes out with the defaults again.
             scene_default_Pass(&p);
             scene_write_Pass(s, &p);
             scene_write_end_pass(s);
         }},
        {"explicit pass count wins", "passes pass_count=5\nend_passes",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             // An explicit pass_count=5 stands even with no pass lines inside the block.
             ScenePasses block = {5, 0};
             scene_write_Passes(s, &block);
         }},
        {"raw values",
         "raw i32=-7\nraw i32=0xFFFFFFFF\nraw f32=0.1\nraw f32=nan:0x7fc00001\nraw f32=0x1p-2\n"
         "raw str=\"ab\"\nraw str=absent",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             threadstream_pack_int(s, -7);
             // 0xFFFFFFFF is taken as the bit pattern of -1, and nan:0x7fc00001 gives exactly
             // those bits. 0x1p-2 is a hex float equal to 0.25, and absent packs the same as a
             // null string.
             threadstream_pack_int(s, -1);
             threadstream_pack_float(s, 0.1f);
             threadstream_pack_int(s, 0x7fc00001);
             threadstream_pack_float(s, 0.25f);
             threadstream_pack_string(s, "ab");
             threadstream_pack_string(s, nullptr);
         }},
        {"no header", "scene none\nraw i32=5", [](Threadstream *s) { threadstream_pack_int(s, 5); }},
        {"second header word", "scene time=3 word1=9",
         [](Threadstream *s) {
             // word1 replaces the header's second word, which is otherwise written as 1.
             threadstream_pack_int(s, 3);
             threadstream_pack_int(s, 9);
         }},
        {"integer limits", "mouse_grab mode=-2147483648\nshow_cursor show=2147483647",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             SceneMouseGrab g = {INT32_MIN};
             scene_write_MouseGrab(s, &g);
             SceneShowCursor c = {INT32_MAX};
             scene_write_ShowCursor(s, &c);
         }},
        {"padding given after strings",
         "pixel_array name=\"p\"+ffee pixels=\"\"+010203\nraw str=\"ab\"+7f",
         [](Threadstream *s) {
             scene_write_header(s, 0);
             ScenePixelArray a;
             scene_default_PixelArray(&a);
             a.name = scene_str("p");
             a.pixels = scene_str("");
             scene_write_PixelArray(s, &a);
             // The +hex after a string replaces its 0 padding byte for byte. "p" uses two bytes of
             // its word, so ffee fills the other two. The empty pixels string, last in the
             // command, has three padding bytes at the very end of the stream.
             s->data[8 + 4 + 6] = 0xff;  // after tag, length word, "p" and its terminator
             s->data[8 + 4 + 7] = 0xee;
             s->data[s->size - 3] = 1;
             s->data[s->size - 2] = 2;
             s->data[s->size - 1] = 3;
             threadstream_pack_string(s, "ab");
             // "ab" leaves one padding byte, the last byte written, for the 7f.
             s->data[s->size - 1] = 0x7f;
         }},
    };
    for (const AssembleCase &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr got = assemble(c.text);
        StreamPtr want = written(c.expected);
        EXPECT_EQ(bytes_of(got.get()), bytes_of(want.get()));
    }
}

// One bad text and the exact message it must produce.
struct RejectCase {
    std::string text;
    std::string message;
};

// Messages name the 1-based line. Numbers are range-checked rather than wrapped: 2147483648 and
// 0x100000000 exceed an int32, and 1e39 exceeds a float instead of becoming inf. Padding counts
// follow the string length, since n bytes plus the terminator round up to a word: "a" takes 2,
// "abc" none and "" three.
TEST_F(SceneTextTest, BadTextIsRejectedWithTheLineAndTheReason) {
    const std::vector<RejectCase> cases = {
        {"sprit", "line 1: unknown command sprit"},
        {"noop\nsprite colour=1", "line 2: sprite has no field colour"},
        {"solid x=1 x=2", "line 1: field x given twice"},
        {"solid r=1.5", "line 1: r needs a 32-bit integer, found '1.5'"},
        {"solid r=2147483648", "line 1: r needs a 32-bit integer, found '2147483648'"},
        {"solid r=0x100000000", "line 1: r needs a 32-bit integer, found '0x100000000'"},
        {"solid x=abc", "line 1: x needs a number, found 'abc'"},
        {"solid x=1e39", "line 1: x needs a number, found '1e39'"},
        {"solid x=\"1\"", "line 1: x needs a number, found '1'"},
        {"label text=hello", "line 1: text needs a quoted string or absent, found 'hello'"},
        {"label text=\"abc", "line 1: unterminated string in field text"},
        {"label text=\"a\\qb\"", "line 1: unknown escape \\q in field text"},
        {"label text=\"\\x4\"", "line 1: \\x needs two hex digits in field text"},
        {"label text=\"a\"b", "line 1: unexpected 'b' after the string in field text"},
        {"solid x=", "line 1: field x has no value"},
        {"solid =3", "line 1: expected field=value, found '='"},
        {"solid x", "line 1: field x needs a value (x=...)"},
        {"sol-id", "line 1: unexpected '-' after the command name"},
        {"noop x=1", "line 1: noop takes no fields, found 'x'"},
        {"raw", "line 1: raw takes exactly one of i32=, f32= or str="},
        {"raw i32=1 f32=2", "line 1: raw takes exactly one of i32=, f32= or str="},
        {"raw u8=1", "line 1: raw takes exactly one of i32=, f32= or str=, found 'u8'"},
        {"pass", "line 1: pass outside a passes block"},
        {"end_passes", "line 1: end_passes without passes"},
        {"passes\npasses", "line 2: passes blocks do not nest (the one opened on line 1 is still open)"},
        {"noop\npasses\npass\nend_pass", "line 2: the passes block is not closed (end_passes missing)"},
        {"noop\nscene time=1", "line 2: scene must be the first command"},
        {"scene when=1", "line 1: scene takes time=, word1= or the word none, found 'when'"},
        {"label text=\"a\"+80", "line 1: the string in text is followed by 2 padding bytes, not 1"},
        {"label text=\"abc\"+00", "line 1: the string in text is followed by 0 padding bytes, not 1"},
        {"label text=\"\"+00000000", "line 1: the padding after the string in field text is more than 3 bytes"},
        {"label text=\"a\"+8", "line 1: the padding after the string in field text needs two hex digits a byte"},
        {"label text=\"a\"+ x=1", "line 1: + after the string in field text needs its padding bytes in hex"},
        {"label text=\"a\"+80bfx", "line 1: unexpected 'x' after the string in field text"},
    };
    for (const RejectCase &c : cases) {
        SCOPED_TRACE(c.text);
        StreamPtr s = new_stream();
        char *error = nullptr;
        // Failure returns 0 and hands back a message for the caller, freed with SDL_free below,
        // with the same text also set as the SDL error.
        EXPECT_EQ(scene_text_assemble(c.text.c_str(), s.get(), &error), 0);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), c.message);
        EXPECT_EQ(std::string(SDL_GetError()), c.message);
        SDL_free(error);
    }
}

// A null text still yields a message, and a null stream fails even with no place to put one.
// Dumping a null stream returns null.
TEST_F(SceneTextTest, MissingTextOrStreamIsAnError) {
    StreamPtr s = new_stream();
    char *error = nullptr;
    EXPECT_EQ(scene_text_assemble(nullptr, s.get(), &error), 0);
    EXPECT_NE(error, nullptr);
    SDL_free(error);
    EXPECT_EQ(scene_text_assemble("noop", nullptr, nullptr), 0);
    EXPECT_EQ(scene_text_dump(nullptr), nullptr);
}

// The dump names every field, defaults included, and indents pass headers by two spaces and their
// contents by four. A word inside a pass that is not a primitive tag comes out as raw i32. Strings
// escape quote, backslash, \n and \t, and write other control bytes as \x with two lowercase hex
// digits.
TEST_F(SceneTextTest, DumpSpellsOutEveryField) {
    StreamPtr s = written([](Threadstream *s) {
        scene_write_header(s, 5);
        // Positional: origin_x, origin_y, y_direction, the order of the dump line below.
        SceneSetGrid grid = {1.5f, -2, 1};
        scene_write_SetGrid(s, &grid);
        ScenePasses block = {1, 0};
        scene_write_Passes(s, &block);
        ScenePass pass;
        scene_default_Pass(&pass);
        pass.a = 255;
        scene_write_Pass(s, &pass);
        SceneLine line;
        scene_default_Line(&line);
        line.x2 = 10;
        line.y2 = 20.25f;
        line.r = 1;
        scene_write_Line(s, &line);
        threadstream_pack_int(s, 7);  // skipped inside a pass
        scene_write_end_pass(s);
        SceneUnloadSprite unload = {scene_str("a\"b\\c\n\t\x01")};
        scene_write_UnloadSprite(s, &unload);
    });
    EXPECT_EQ(dump(s.get()),
              "scene time=5\n"
              "set_grid origin_x=1.5 origin_y=-2 y_direction=1\n"
              "passes pass_count=1 take_screenshot=0\n"
              "  pass r=0 g=0 b=0 a=255 target=absent width=0 height=0 transient=0 clear_before_render=0\n"
              "    line x=0 y=0 z=0 x2=10 y2=20.25 r=1 g=0 b=0 a=255 blendmode_enum=1\n"
              "    raw i32=7\n"
              "  end_pass\n"
              "end_passes\n"
              "unload_sprite path=\"a\\\"b\\\\c\\n\\t\\x01\"\n");
}

// A damaged stream and the last lines its dump must end with.
struct MalformedDump {
    const char *name;
    std::vector<uint8_t> bytes;
    std::string tail;  // the end of the dump
};

// Concatenates two byte vectors; a is taken by value, so the result is built in that copy.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A string read where none was written has data where a written one has its
// 0 padding: here an unload_sprite tag followed by a float read as the path.
// Dumped as a plain string, it assembled back with 0s in place of the float's
// upper bytes.
TEST_F(SceneTextTest, DumpSpellsOutPaddingThatIsNotZero) {
    // The words are the header, unload_sprite tag 10, length 1, then the bits of -1.0f, whose
    // bytes in stream order are 00 00 80 bf. The first 00 is the one-byte path and the second its
    // terminator. 80 bf are the padding, which the dump must keep as +80bf.
    StreamPtr s = stream_of(words({0, 1, 10, 1, float_bits(-1.0f)}));
    const std::string text = dump(s.get());
    EXPECT_EQ(text, "scene time=0\nunload_sprite path=\"\\x00\"+80bf\n");
    // Because the dump spells out the padding, assembling it restores the float's bytes exactly.
    EXPECT_EQ(bytes_of(assemble(text).get()), bytes_of(s.get()));
}

// Each dump ends with a comment giving the offset of the command where reading stopped and why;
// the unreadable bytes are dumped as raw words. For "pass header cut short", passes sits at 8 with
// count 1 and take_screenshot 0. The pass header at 20 gets r=1 and g=2, but field b at 28 finds
// no bytes. So 1 and 2 come out raw and end_passes closes the block.
TEST_F(SceneTextTest, DumpOfADamagedStreamSaysWhereAndWhyItStopped) {
    const std::vector<MalformedDump> cases = {
        {"command cut short", words({0, 1, 7, float_bits(1.0f)}),
         "scene time=0\nraw i32=7\nraw i32=1065353216\n"
         "# stopped at offset 8: set_grid field origin_y at offset 16 needs 4 bytes, 0 remain\n"},
        {"string longer than the stream", words({0, 1, 16, 100, 0}),
         "raw i32=16\nraw i32=100\nraw i32=0\n"
         "# stopped at offset 8: set_cursor field path at offset 12 claims 100 bytes, 4 remain\n"},
        {"string without its terminator", words({0, 1, 10, 4, 0x64636261, 0x68676665}),
         "# stopped at offset 8: unload_sprite field path at offset 12: the 4 bytes lack their 0 terminator\n"},
        {"primitive at top level", words({0, 1, 11, 1, 2, 5}),
         "show_cursor show=1\nraw i32=2\nraw i32=5\n"
         "# stopped at offset 16: tag 2 ends the scene at top level; the reader ignores the rest\n"},
        {"unknown tag at top level", words({0, 1, 0xFFFFFFFFu}),
         "raw i32=-1\n# stopped at offset 8: tag -1 ends the scene at top level; the reader ignores the rest\n"},
        {"shorter than a header", std::vector<uint8_t>{1, 0, 0, 0, 1, 0},
         "scene none\nraw i32=1\n# 2 trailing bytes, not a whole word: 01 00\n"
         "# stopped at offset 0: 6 bytes are too few for the 8-byte scene header\n"},
        {"a piece of a tag", words({0, 1}) + std::vector<uint8_t>{0xaa, 0xbb},
         "scene time=0\n# 2 trailing bytes, not a whole word: aa bb\n"
         "# stopped at offset 8: 2 bytes at top level do not make a tag\n"},
        {"stream ends inside a pass", words({0, 1, 8, 1, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0}),
         "    noop\nend_passes\n# stopped at offset 60: the stream ends inside pass 1 (no end_pass)\n"},
        {"stream ends before the second pass", words({0, 1, 8, 3, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 9}),
         "  end_pass\nend_passes\n# stopped at offset 60: the stream ends before pass 2 of 3\n"},
        {"pass header cut short", words({0, 1, 8, 1, 0, 1, 2}),
         "passes pass_count=1 take_screenshot=0\nraw i32=1\nraw i32=2\nend_passes\n"
         "# stopped at offset 20: pass field b at offset 28 needs 4 bytes, 0 remain\n"},
    };
    for (const MalformedDump &c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr s = stream_of(c.bytes);
        const std::string text = dump(s.get());
        // Keeps substr from throwing on a dump shorter than the expected tail.
        ASSERT_GE(text.size(), c.tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
    }
}

// The dump starts from offset 0 whatever read_pos says, ignores a set error flag, and leaves both
// as they were.
TEST_F(SceneTextTest, DumpLeavesTheStreamAsItWas) {
    StreamPtr s = assemble("scene time=9\nnoop");
    s->read_pos = 8;
    s->error = 1;
    EXPECT_EQ(dump(s.get()), "scene time=9\nnoop\n");
    EXPECT_EQ(s->read_pos, 8u);
    EXPECT_EQ(s->error, 1);
}

// Scene texts whose dump must assemble to the same bytes again.
std::vector<std::pair<std::string, std::string>> round_trip_scenes() {
    // Builds one scene with every command, each list entry's text as its line: top-level commands
    // at top level, primitives inside a single pass.
    std::string every_command = "scene time=1\n";
#define LINE_FOR(TAG, Name, FIELDS, text) every_command += std::string(text) + "\n";
    SCENE_TOP_LEVEL_COMMANDS(LINE_FOR)
    every_command += "passes\npass\n";
    SCENE_PRIMITIVE_COMMANDS(LINE_FOR)
    every_command += "end_pass\nend_passes\n";
#undef LINE_FOR

    // One string holding each byte value 0–255 once as a \x escape, followed by a separate empty
    // string.
    std::string all_bytes = "open_url url=\"";
    char hex[8];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        all_bytes += hex;
    }
    all_bytes += "\"\nopen_url url=\"\"\n";

    // Besides well-formed scenes, the list holds streams the reader would stop on, such as ones
    // cut short, left open or with stray tags, and their dumps must reassemble exactly too.
    return {
        {"header only", ""},
        {"every command with its defaults", every_command},
        {"floats that must keep every bit",
         "window_scale scale=-0\nwindow_scale scale=1.40129846e-45\nwindow_scale scale=3.40282347e+38\n"
         "window_scale scale=inf\nwindow_scale scale=-inf\nwindow_scale scale=nan:0x7fc00001\n"
         "window_scale scale=nan:0xffffffff\nwindow_scale scale=0.1\nwindow_scale scale=16777217\n"},
        {"integer limits", "scene time=-5\nmouse_grab mode=-2147483648\nshow_cursor show=2147483647\n"},
        {"every byte value in a string", all_bytes},
        {"pixel array", "pixel_array name=\"p\" width=2 height=1 pixels=\"\\x00\\x01\\x02\\x03\\xff\\xfe\\xfd\\xfc\"\n"},
        {"words a pass skips", "passes\npass\nraw i32=77\nnoop\nraw i32=-3\nsolid\nend_pass\nend_passes\n"},
        {"negative pass count", "passes pass_count=-4\nend_passes\nnoop\n"},
        {"primitive at top level", "noop\nraw i32=2\nraw i32=1\nraw f32=2.5\n"},
        {"tag 18", "raw i32=18\n"},
        {"command cut short", "raw i32=7\nraw f32=1\n"},
        {"string longer than the stream", "raw i32=16\nraw i32=1000\nraw i32=0\n"},
        {"string without its terminator", "raw i32=10\nraw i32=4\nraw str=\"ab\"\n"},
        {"ends before a pass", "passes pass_count=3\npass\nend_pass\nend_passes\n"},
        {"ends inside a pass", "passes pass_count=1\npass\nsolid\nend_passes\n"},
        {"no header at all", "scene none\n"},
        {"one word", "scene none\nraw i32=9\n"},
        {"odd second header word", "scene time=1 word1=0\nnoop\n"},
        {"a pass left open reads on through the labels and finds a sprite whose path has a float in its padding",
         "passes\npass\nend_passes\nshow_cursor\nlabel\nlabel\nlabel\n"},
        {"padding given in the text", "unload_sprite path=\"\"+000100\nraw str=\"xy\"+ff\n"},
    };
}

TEST_F(SceneTextTest, DumpsAssembleBackToTheSameBytes) {
    // Assemble, dump, assemble again. The bytes must match and the second dump must equal the
    // first, so the dump is stable after one pass.
    for (const auto &[name, text] : round_trip_scenes()) {
        SCOPED_TRACE(name);
        StreamPtr first = assemble(text);
        const std::string text1 = dump(first.get());
        StreamPtr second = assemble(text1);
        EXPECT_EQ(bytes_of(second.get()), bytes_of(first.get())) << text1;
        EXPECT_EQ(dump(second.get()), text1);
    }
}

TEST_F(SceneTextTest, RunningOutOfMemoryIsReportedNotFatal) {
    StreamPtr scene = assemble("passes\npass\nsprite\nend_pass\nend_passes\n");
    {
        // No allocation is allowed, so the dump must fail with null; refused() shows it did try to
        // allocate.
        mlk_test::AllocFailure fail(0);
        EXPECT_EQ(scene_text_dump(scene.get()), nullptr);
        EXPECT_TRUE(fail.refused());
    }
    // Enough text to outgrow a fresh stream's buffer.
    std::string big;
    // Each line packs to 44 bytes (tag, length word, 35 bytes, terminator), 4400 bytes in all.
    for (int i = 0; i < 100; ++i) {
        big += "unload_sprite path=\"some/long/path/to/a/sprite/file.png\"\n";
    }
    StreamPtr s = new_stream();
    char *error = nullptr;
    int ok;
    {
        mlk_test::AllocFailure fail(1);  // the private copy of the text, then nothing
        ok = scene_text_assemble(big.c_str(), s.get(), &error);
    }
    EXPECT_EQ(ok, 0);
    // The refused growth is reported through the SDL error as out of memory rather than ending the
    // process.
    EXPECT_NE(std::string(SDL_GetError()).find("out of memory"), std::string::npos) << SDL_GetError();
    SDL_free(error);
}

#if defined(MLK_SCENE_ASM_PATH) && defined(MLK_SCENE_DUMP_PATH)
// Runs the built tools as child processes with 60 seconds each. The assembler must write exactly
// the bytes the in-process assembler makes, and the dumper must print the in-process dump. Bad
// text exits 1, reports the line on stderr and leaves no output file; a missing input exits 1 and
// no arguments exits 2.
TEST_F(SceneTextTest, ToolsAssembleAndDumpFiles) {
    using namespace std::chrono_literals;
    mlk_test::TempDir dir;
    const std::string text =
        "scene time=4\nset_grid origin_x=3\npasses\npass\nsprite path=\"x.png\" w=4 h=4\nend_pass\nend_passes\n";
    dir.write("scene.txt", text);

    mlk_test::Process asm_run({MLK_SCENE_ASM_PATH, dir / "scene.txt", dir / "scene.bin"});
    ASSERT_EQ(asm_run.wait_exit(60s), 0) << asm_run.err();
    const std::string bin = dir.read("scene.bin");
    StreamPtr expected = assemble(text);
    EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.end()), bytes_of(expected.get()));

    mlk_test::Process dump_run({MLK_SCENE_DUMP_PATH, dir / "scene.bin"});
    ASSERT_EQ(dump_run.wait_exit(60s), 0) << dump_run.err();
    EXPECT_EQ(dump_run.out(), dump(expected.get()));

    dir.write("bad.txt", "noop\nbogus x=1\n");
    mlk_test::Process bad({MLK_SCENE_ASM_PATH, dir / "bad.txt", dir / "bad.bin"});
    EXPECT_EQ(bad.wait_exit(60s), 1);
    EXPECT_NE(bad.err().find("line 2: unknown command bogus"), std::string::npos) << bad.err();
    EXPECT_FALSE(dir.exists("bad.bin"));

    mlk_test::Process missing({MLK_SCENE_DUMP_PATH, dir / "nothing.bin"});
    EXPECT_EQ(missing.wait_exit(60s), 1);
    mlk_test::Process usage({MLK_SCENE_ASM_PATH});
    EXPECT_EQ(usage.wait_exit(60s), 2);
}
#endif

}  // namespace
