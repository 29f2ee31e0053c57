// Pictures in tests: RGBA images, PNG files, and the sprites render tests draw.
#ifndef MLK_TESTS_SUPPORT_IMAGES_H
#define MLK_TESTS_SUPPORT_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace mlk_test {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, R G B A
    uint8_t at(int x, int y, int channel) const { return rgba[(static_cast<size_t>(y) * width + x) * 4 + channel]; }
};

// Writes the test sprites into a folder: sprites/quad.png (64x64, quadrants red
// top-left, green top-right, blue bottom-left, white bottom-right) and
// sprites/half.png (32x32 white at alpha 128).
void write_test_sprites(const TempDir &dir);

// Reads a PNG from disk; empty image on failure.
Image read_png(const std::string &path);
bool write_png(const std::string &path, const Image &image);

// Pixels whose channels differ by more than `tolerance` anywhere.
size_t count_differences(const Image &a, const Image &b, int tolerance);

}  // namespace mlk_test

#endif
