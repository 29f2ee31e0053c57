/*
 * Builds, stores and compares the RGBA images that render tests use, with lodepng doing the PNG
 * work. write_test_sprites paints two sprites into pixel arrays and writes them into a TempDir
 * through write_image. read_png and write_png convert between files and Image, and
 * count_differences compares two images pixel by pixel.
 */
#include "tests/support/images.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>

namespace mlk_test {

namespace {

void write_image(const TempDir &dir, const std::string &relative, int w, int h, const std::vector<uint8_t> &rgba) {
    unsigned char *png = nullptr;
    size_t size = 0;
    // ASSERT_EQ returns from this void function on failure, so nothing is written. lodepng
    // allocates the buffer with malloc, hence free below.
    ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), static_cast<unsigned>(w), static_cast<unsigned>(h)), 0u);
    dir.write(relative, std::string(reinterpret_cast<char *>(png), size));
    free(png);
}

}  // namespace

void write_test_sprites(const TempDir &dir) {
    std::vector<uint8_t> quad(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t *p = &quad[(y * 64 + x) * 4];
            const bool right = x >= 32;
            const bool bottom = y >= 32;
            // Channel rules per quadrant: for example x=40, y=10 (top-right) gives R 0, G 255, B
            // 0. Bottom-right sets all three channels to 255.
            p[0] = (!bottom && !right) || (bottom && right) ? 255 : 0;
            p[1] = (!bottom && right) || (bottom && right) ? 255 : 0;
            p[2] = bottom ? 255 : 0;
            p[3] = 255;
        }
    }
    write_image(dir, "sprites/quad.png", 64, 64, quad);
    std::vector<uint8_t> half(32 * 32 * 4);
    for (size_t i = 0; i < half.size(); i += 4) {
        half[i] = half[i + 1] = half[i + 2] = 255;
        half[i + 3] = 128;
    }
    write_image(dir, "sprites/half.png", 32, 32, half);
}

Image read_png(const std::string &path) {
    Image img;
    unsigned char *data = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32_file(&data, &w, &h, path.c_str()) != 0) {
        return img;
    }
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.rgba.assign(data, data + static_cast<size_t>(w) * h * 4);
    free(data);
    return img;
}

bool write_png(const std::string &path, const Image &image) {
    make_dirs(path.substr(0, path.rfind('/')));
    return lodepng_encode32_file(path.c_str(), image.rgba.data(), static_cast<unsigned>(image.width),
                                 static_cast<unsigned>(image.height)) == 0;
}

size_t count_differences(const Image &a, const Image &b, int tolerance) {
    if (a.width != b.width || a.height != b.height) {
        // A size mismatch returns the largest size_t, which is never a plausible pixel count.
        return static_cast<size_t>(-1);
    }
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        for (int c = 0; c < 4; ++c) {
            if (std::abs(static_cast<int>(a.rgba[i + c]) - static_cast<int>(b.rgba[i + c])) > tolerance) {
                ++n;
                // The break counts a pixel once, however many of its channels differ.
                break;
            }
        }
    }
    return n;
}

}  // namespace mlk_test
