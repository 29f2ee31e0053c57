/*
 * Checks the image module against files built in memory. PNGs of each colour type and depth are
 * made with lodepng and a BMP with stb, written into a temporary directory that a VfsScope
 * exposes, then loaded by bare name through load_image and load_image_only_dimensions. Encoding is
 * checked the other way round: encode_png's output is decoded with lodepng and its header bytes
 * are read. The pixel-array tests point the global current_scene_stream at a fresh Threadstream
 * and compare what mlk_upload_pixel_array packs with a stream packed by hand.
 */
#include "render/image.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "stream/queue.h"
#include "stream/scene_format.h"
#include "stream/threadstream.h"
#include "tests/support/support.h"

namespace {

using mlk_test::TempDir;
using mlk_test::VfsScope;
using Bytes = std::vector<uint8_t>;

// Buffers returned by load_image and encode_png are released with SDL_free through this deleter,
// not with free or delete.
struct SdlFree {
    void operator()(void *p) const { SDL_free(p); }
};
using Owned = std::unique_ptr<uint8_t, SdlFree>;

// Encodes raw samples (16-bit ones big-endian) as a PNG of the given colour type.
std::string png_of(const Bytes &samples, unsigned w, unsigned h, LodePNGColorType type, unsigned depth) {
    // lodepng allocates the encoded file itself, so it is copied into a std::string and the
    // original is released with free.
    unsigned char *out = nullptr;
    size_t size = 0;
    const unsigned err = lodepng_encode_memory(&out, &size, samples.data(), w, h, type, depth);
    // An encoding error marks the test failed but still returns the bytes produced, so the
    // caller's checks fail instead of crashing.
    EXPECT_EQ(err, 0u) << lodepng_error_text(err);
    std::string png(reinterpret_cast<const char *>(out), size);
    free(out);
    return png;
}

// Writes a three-channel BMP through stb's callback writer; each chunk it hands to the lambda is
// appended to out.
std::string bmp_of(const Bytes &rgb, int w, int h) {
    std::string out;
    stbi_write_bmp_to_func(
        [](void *ctx, void *data, int size) { static_cast<std::string *>(ctx)->append(static_cast<char *>(data), size); },
        &out, w, h, 3, rgb.data());
    return out;
}

// When lodepng reports an error the result is empty, so w*h*4 bytes are never read from a buffer
// that may not exist.
Bytes decode_png(const uint8_t *png, int64_t length, unsigned *w, unsigned *h) {
    unsigned char *out = nullptr;
    const unsigned err = lodepng_decode32(&out, w, h, png, static_cast<size_t>(length));
    EXPECT_EQ(err, 0u) << lodepng_error_text(err);
    Bytes pixels(out, out + (err ? 0 : size_t{*w} * *h * 4));
    free(out);
    return pixels;
}

// dir_ is declared before vfs_, so the directory exists when the constructor builds the VfsScope
// over it, and it is removed only after that scope is destroyed.
class ImageTest : public ::testing::Test {
protected:
    ImageTest() { vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{dir_.path()}); }
    // Copies w*h*4 bytes, so load_image must have filled w and h. A null result becomes an empty
    // vector, which no expected pixel list equals.
    Bytes load(const char *name, int *w, int *h) {
        Owned px(load_image(name, w, h));
        if (!px) return {};
        return Bytes(px.get(), px.get() + static_cast<size_t>(*w) * static_cast<size_t>(*h) * 4);
    }
    TempDir dir_;
    std::unique_ptr<VfsScope> vfs_;
};

// ---- decoding ------------------------------------------------------------------------

TEST_F(ImageTest, EveryStoredLayoutDecodesToEightBitRgba) {
    struct Case {
        const char *name;
        std::string file;
        Bytes rgba;  // 2 x 1 pixels
    };
    // Every case is 2x1. Grey copies its value into r, g and b, and layouts without alpha get 255.
    // In rgb16, 0x0000 0x00FF 0xFFFF becomes 00 00 FF. The BMP is stored by stb in BGR order but
    // still comes back as RGB.
    const std::vector<Case> cases = {
        {"rgba8.png", png_of({1, 2, 3, 4, 250, 251, 252, 253}, 2, 1, LCT_RGBA, 8), {1, 2, 3, 4, 250, 251, 252, 253}},
        {"grey8.png", png_of({0x10, 0xF0}, 2, 1, LCT_GREY, 8), {0x10, 0x10, 0x10, 255, 0xF0, 0xF0, 0xF0, 255}},
        {"grey_alpha8.png", png_of({0x40, 0x80, 0xC0, 0x00}, 2, 1, LCT_GREY_ALPHA, 8),
         {0x40, 0x40, 0x40, 0x80, 0xC0, 0xC0, 0xC0, 0x00}},
        {"rgb8.png", png_of({9, 8, 7, 6, 5, 4}, 2, 1, LCT_RGB, 8), {9, 8, 7, 255, 6, 5, 4, 255}},
        // 16-bit samples keep their high bytes (0x12AB -> 0x12).
        {"rgba16.png",
         png_of({0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0x78, 0x01, 0xFF, 0x00, 0x00, 0xFF, 0x80, 0x80, 0x7F, 0xFF}, 2, 1,
                LCT_RGBA, 16),
         {0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x80, 0x7F}},
        {"rgb16.png", png_of({0xAB, 0xCD, 0x01, 0x02, 0xFE, 0xDC, 0, 0, 0, 0xFF, 0xFF, 0xFF}, 2, 1, LCT_RGB, 16),
         {0xAB, 0x01, 0xFE, 255, 0x00, 0x00, 0xFF, 255}},
        {"rgb.bmp", bmp_of({10, 20, 30, 40, 50, 60}, 2, 1), {10, 20, 30, 255, 40, 50, 60, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write(c.name, c.file);
        int w = 0, h = 0;
        EXPECT_EQ(load(c.name, &w, &h), c.rgba);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
    }
}

TEST_F(ImageTest, SizeOutputsAreOptionalAndRowsRunTopToBottom) {
    // A 1x3 column: byte 0 belongs to the first row and byte 8 to the third, so rows read
    // bottom-up would give 3 and 1 instead.
    dir_.write("column.png", png_of({1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255}, 1, 3, LCT_RGBA, 8));
    // With both size pointers null, load_image must still decode.
    Owned px(load_image("column.png", nullptr, nullptr));
    ASSERT_TRUE(px);
    EXPECT_EQ(px.get()[0], 1);
    EXPECT_EQ(px.get()[8], 3);
}

TEST_F(ImageTest, DimensionsComeFromTheHeaderAlone) {
    dir_.write("wide.png", png_of(Bytes(3 * 5 * 4, 0x7F), 3, 5, LCT_RGBA, 8));
    // The PNG signature (8 bytes) and IHDR chunk (25 bytes) end at byte 33, so 60 bytes keep the
    // whole header while the image data is cut off. The size can only come from the header.
    std::string truncated = png_of(Bytes(64 * 64 * 4, 0x11), 64, 64, LCT_RGBA, 8);
    truncated.resize(60);  // header intact, pixel data gone
    dir_.write("header_only.png", truncated);
    dir_.write("notes.txt", "not an image");

    int w = 0, h = 0;
    EXPECT_EQ(load_image_only_dimensions("wide.png", &w, &h), 1);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(load_image_only_dimensions("wide.png", nullptr, nullptr), 1);
    EXPECT_EQ(load_image_only_dimensions("header_only.png", &w, &h), 1);
    EXPECT_EQ(w, 64);
    // Reset to -1 so the failing calls can be seen leaving both outputs untouched.
    w = h = -1;
    EXPECT_EQ(load_image_only_dimensions("notes.txt", &w, &h), 0);
    EXPECT_EQ(load_image_only_dimensions("missing.png", &w, &h), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

TEST_F(ImageTest, UnreadableFilesGiveNullWithoutLogging) {
    // LogScope captures log output. Any message still taken at the end becomes a test failure, so
    // every unreadable case must fail silently.
    mlk_test::LogScope log;
    log.take_messages();  // the log's own start-up lines
    std::string truncated = png_of(Bytes(64 * 64 * 4, 0x11), 64, 64, LCT_RGBA, 8);
    truncated.resize(truncated.size() / 2);
    dir_.write("truncated.png", truncated);
    std::string absurd = png_of(Bytes(4, 0xFF), 1, 1, LCT_RGBA, 8);
    // Offsets 16 and 20 hold IHDR's big-endian width and height. Writing their two low bytes
    // replaces the 1 while the high bytes stay zero.
    for (size_t at : {16u, 20u}) {  // header claims 60000 x 60000
        absurd[at + 2] = static_cast<char>(0xEA);
        absurd[at + 3] = static_cast<char>(0x60);
    }
    dir_.write("absurd.png", absurd);
    dir_.write("empty.png", "");
    dir_.write("notes.txt", "not an image");
    for (const char *name : {"missing.png", "truncated.png", "absurd.png", "empty.png", "notes.txt"}) {
        SCOPED_TRACE(name);
        int w = -1, h = -1;
        EXPECT_EQ(load_image(name, &w, &h), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
    EXPECT_EQ(load_image(nullptr, nullptr, nullptr), nullptr);
    for (const std::string &m : log.take_messages()) ADD_FAILURE() << m;
}

// No VfsScope exists here, so no name resolves to a file and both loaders report failure.
TEST(ImageWithoutVfs, LoadingFailsCleanly) {
    int w = 0, h = 0;
    EXPECT_EQ(load_image("any.png", &w, &h), nullptr);
    EXPECT_EQ(load_image_only_dimensions("any.png", &w, &h), 0);
}

// ---- encoding -------------------------------------------------------------------------

// 4 x 4 RGBA: four 2 x 2 quadrants, one of them translucent.
Bytes quadrants() {
    // Pixel (x, y) takes colour (y/2)*2 + x/2: red top-left, green top-right, blue bottom-left,
    // and the alpha-128 colour bottom-right. For example, (3, 1) gives index 1, green.
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {200, 100, 50, 128}};
    Bytes px(4 * 4 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            std::memcpy(&px[static_cast<size_t>((y * 4 + x) * 4)], colours[(y / 2) * 2 + x / 2], 4);
        }
    }
    return px;
}

TEST(EncodePng, WritesEightBitRgbaAtSourceSizeUnlessBothSidesChange) {
    const Bytes src = quadrants();
    struct Case {
        int tw, th;
    };
    // In each of these targets either a side is 0 or a side equals the source's 4, so the picture
    // is written at 4x4 with its pixels unchanged.
    for (const Case c : {Case{0, 0}, Case{4, 4}, Case{4, 9}, Case{9, 4}, Case{0, 8}, Case{8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th);
        int64_t length = 0;
        Owned png(encode_png(src.data(), 4, 4, c.tw, c.th, &length));
        ASSERT_TRUE(png) << SDL_GetError();
        // Bytes 24 and 25 are IHDR's bit depth and colour type, and the header ends at byte 33, so
        // the file must be longer than 33 bytes before they are read.
        ASSERT_GT(length, 33);
        EXPECT_EQ(png.get()[24], 8) << "bit depth";
        EXPECT_EQ(png.get()[25], 6) << "colour type RGBA";
        unsigned w = 0, h = 0;
        EXPECT_EQ(decode_png(png.get(), length, &w, &h), src);
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(h, 4u);
    }
}

TEST(EncodePng, ScalesWhenBothSidesChangeKeepingTranslucentPixelsIntact) {
    const Bytes src = quadrants();
    int64_t length = 0;
    // Halving each side leaves one pixel per quadrant. Each equals its quadrant colour exactly,
    // including colour and alpha of the translucent one.
    Owned png(encode_png(src.data(), 4, 4, 2, 2, &length));
    ASSERT_TRUE(png) << SDL_GetError();
    unsigned w = 0, h = 0;
    const Bytes small = decode_png(png.get(), length, &w, &h);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(small, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 200, 100, 50, 128}));

    // 8x6 is not a whole multiple vertically, so only the bottom-right pixel is compared.
    png.reset(encode_png(src.data(), 4, 4, 8, 6, &length));
    ASSERT_TRUE(png) << SDL_GetError();
    const Bytes large = decode_png(png.get(), length, &w, &h);
    ASSERT_EQ(w, 8u);
    ASSERT_EQ(h, 6u);
    // Bottom-right corner comes from the translucent quadrant.
    EXPECT_EQ(Bytes(large.end() - 4, large.end()), (Bytes{200, 100, 50, 128}));
}

TEST_F(ImageTest, EncodedPngDecodesBackToTheSamePixels) {
    Bytes src(5 * 3 * 4);
    // i*37+11 wraps modulo 256, giving every channel, alpha included, varied values that a round
    // trip must keep byte for byte.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    int64_t length = 0;
    Owned png(encode_png(src.data(), 5, 3, 0, 0, &length));
    ASSERT_TRUE(png) << SDL_GetError();
    dir_.write("shot.png", std::string(reinterpret_cast<const char *>(png.get()), static_cast<size_t>(length)));
    int w = 0, h = 0;
    EXPECT_EQ(load("shot.png", &w, &h), src);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
}

TEST(EncodePng, RejectsUnusableSizes) {
    const Bytes src = quadrants();
    struct Case {
        const void *pixels;
        int w, h, tw, th;
    };
    // Refused inputs: null pixels, a zero or negative source side, a negative target side even
    // beside a 0, and INT32_MAX as a side, where four bytes per pixel cannot fit an int.
    const std::vector<Case> cases = {
        {nullptr, 4, 4, 0, 0},       {src.data(), 0, 4, 0, 0},  {src.data(), 4, -1, 0, 0},
        {src.data(), 4, 4, -2, -2},  {src.data(), 4, 4, -2, 0}, {src.data(), INT32_MAX, 1, 0, 0},
        {src.data(), 4, 4, INT32_MAX, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th);
        // length starts at -1 to show that encode_png zeroes it on failure.
        int64_t length = -1;
        EXPECT_EQ(encode_png(c.pixels, c.w, c.h, c.tw, c.th, &length), nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_STRNE(SDL_GetError(), "");
    }
}

// ---- pixel arrays ------------------------------------------------------------------------

class PixelArrayTest : public ::testing::Test {
protected:
    // mlk_upload_pixel_array packs into the global current_scene_stream. Pointing it at a fresh,
    // empty stream lets each test see exactly what one call wrote.
    void SetUp() override {
        ASSERT_EQ(threadstream_init(), 1);
        stream_ = threadstream_allocate();
        ASSERT_NE(stream_, nullptr);
        current_scene_stream = stream_;
    }
    void TearDown() override {
        // The global is cleared before the stream is freed, so it never points at freed memory
        // between tests.
        current_scene_stream = nullptr;
        threadstream_free(stream_);
        threadstream_quit();
    }
    Threadstream *stream_ = nullptr;
};

TEST_F(PixelArrayTest, PacksTagNameSizeAndPixels) {
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80808080u};
    ASSERT_EQ(mlk_upload_pixel_array("canvas", 2, 2, pixels), 1) << SDL_GetError();

    // Built with the same pack calls in the same order: tag, name, width, height, then the pixel
    // buffer with its length.
    Threadstream *expected = threadstream_allocate();
    ASSERT_NE(expected, nullptr);
    threadstream_pack_int(expected, 14);
    threadstream_pack_string(expected, "canvas");
    threadstream_pack_int(expected, 2);
    threadstream_pack_int(expected, 2);
    threadstream_pack_buffer(expected, pixels, sizeof(pixels));
    ASSERT_EQ(stream_->size, expected->size);
    EXPECT_EQ(std::memcmp(stream_->data, expected->data, static_cast<size_t>(expected->size)), 0);
    threadstream_free(expected);

    // Reading stream_ from its start checks the layout against the scene reader, and
    // threadstream_eos shows nothing trails the command.
    ASSERT_EQ(threadstream_unpack_int(stream_), SCENE_TAG_PIXEL_ARRAY);
    ScenePixelArray cmd;
    ASSERT_EQ(scene_read_PixelArray(stream_, &cmd), 1);
    EXPECT_STREQ(cmd.name.bytes, "canvas");
    EXPECT_EQ(cmd.width, 2);
    EXPECT_EQ(cmd.height, 2);
    ASSERT_EQ(cmd.pixels.length, sizeof(pixels));
    EXPECT_EQ(std::memcmp(cmd.pixels.bytes, pixels, sizeof(pixels)), 0);
    EXPECT_TRUE(threadstream_eos(stream_));
}

TEST_F(PixelArrayTest, PacksNothingForUnusableArguments) {
    const uint32_t pixels[4] = {};
    struct Case {
        const char *name;
        int w, h;
        const void *pixels;
    };
    // 65536 x 65536 is 2^32 pixels, beyond a 32-bit count. The other cases lack a name, pixels or
    // a positive size.
    const std::vector<Case> cases = {
        {nullptr, 2, 2, pixels}, {"", 2, 2, pixels},      {"a", 2, 2, nullptr},
        {"a", 0, 2, pixels},     {"a", 2, -2, pixels},    {"a", 65536, 65536, pixels},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " " << c.w << "x" << c.h);
        EXPECT_EQ(mlk_upload_pixel_array(c.name, c.w, c.h, c.pixels), 0);
        // Size and error both stay 0, so these inputs are turned away before anything is packed.
        EXPECT_EQ(stream_->size, 0u);
        EXPECT_EQ(stream_->error, 0);
    }
}

TEST_F(PixelArrayTest, DoesNothingOutsideAScene) {
    current_scene_stream = nullptr;
    const uint32_t pixels[1] = {0xFFFFFFFFu};
    EXPECT_EQ(mlk_upload_pixel_array("a", 1, 1, pixels), 0);
    EXPECT_EQ(stream_->size, 0u);
}

TEST_F(ImageTest, ExtensionImageEntryPointsAreInert) {
    dir_.write("real.png", png_of({1, 2, 3, 4}, 1, 1, LCT_RGBA, 8));
    int w = -1, h = -1;
    // Even for a readable PNG the call returns null and leaves the size outputs alone.
    EXPECT_EQ(mlk_load_image("real.png", &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    // mlk_free_image is given a stack buffer, so it must neither release nor change it.
    uint8_t not_heap[4] = {1, 2, 3, 4};
    mlk_free_image(not_heap);  // must not free
    EXPECT_EQ(not_heap[0], 1);
}

}  // namespace
