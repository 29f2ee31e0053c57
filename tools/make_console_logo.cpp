// Draws the engine's own logo, "console-logo.png": a lark on a round badge.
// The console shows it faintly in its corner and the notification bar beside
// each message. Drawn from shapes with 4x4 supersampling, so the picture is
// made by the build and no art is kept in the tree.
//
// Usage: make_console_logo OUTPUT.png
#include <lodepng.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 128;
constexpr int kSamples = 4;

struct Rgba {
    float r, g, b, a;
};

// The shapes, in picture coordinates (y down), as inside-tests.
bool in_circle(float x, float y, float cx, float cy, float r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

bool in_ellipse(float x, float y, float cx, float cy, float rx, float ry, float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    const float dx = x - cx, dy = y - cy;
    const float u = dx * std::cos(a) + dy * std::sin(a);
    const float v = -dx * std::sin(a) + dy * std::cos(a);
    return (u * u) / (rx * rx) + (v * v) / (ry * ry) <= 1.0f;
}

bool in_triangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy) {
    auto side = [](float px, float py, float x1, float y1, float x2, float y2) {
        return (px - x2) * (y1 - y2) - (x1 - x2) * (py - y2);
    };
    const float d1 = side(x, y, ax, ay, bx, by), d2 = side(x, y, bx, by, cx, cy), d3 = side(x, y, cx, cy, ax, ay);
    const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// The colour at one sample point: the badge, the bird's body, head, tail and
// beak in white, its wing in the badge's deeper blue, its eye dark.
Rgba sample(float x, float y) {
    const Rgba clear{0, 0, 0, 0}, badge{94, 170, 248, 255}, rim{40, 90, 170, 255}, white{255, 255, 255, 255},
        wing{60, 120, 210, 255}, eye{20, 30, 60, 255}, beak{248, 190, 80, 255};
    if (!in_circle(x, y, 64, 64, 62)) return clear;
    Rgba c = in_circle(x, y, 64, 64, 57) ? badge : rim;
    const bool body = in_ellipse(x, y, 60, 72, 32, 19, -18);
    const bool head = in_circle(x, y, 88, 52, 13);
    const bool tail = in_triangle(x, y, 34, 84, 12, 100, 20, 76);
    const bool bill = in_triangle(x, y, 98, 47, 114, 53, 98, 57);
    if (body || head || tail) c = white;
    if (bill) c = beak;
    if (in_ellipse(x, y, 54, 70, 21, 9, -30) && body) c = wing;
    if (in_circle(x, y, 91, 50, 2.6f)) c = eye;
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(kSize) * kSize * 4);
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Rgba s = sample(px + (sx + 0.5f) / kSamples, py + (sy + 0.5f) / kSamples);
                    // Premultiplied, so edges against the transparent outside stay clean.
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            unsigned char *out = &pixels[(static_cast<size_t>(py) * kSize + px) * 4];
            out[0] = static_cast<unsigned char>(a > 0 ? r / a + 0.5f : 0);
            out[1] = static_cast<unsigned char>(a > 0 ? g / a + 0.5f : 0);
            out[2] = static_cast<unsigned char>(a > 0 ? b / a + 0.5f : 0);
            out[3] = static_cast<unsigned char>(a / (kSamples * kSamples) + 0.5f);
        }
    }
    const unsigned error = lodepng_encode32_file(argv[1], pixels.data(), kSize, kSize);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], lodepng_error_text(error));
        return 1;
    }
    return 0;
}
