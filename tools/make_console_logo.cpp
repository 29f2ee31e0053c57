// Draws the engine's own logo, "console-logo.png": a lark on a round badge.
// The console shows it faintly in its corner and the notification bar beside
// each message. Drawn from shapes with 4x4 supersampling, so the picture is
// made by the build and no art is kept in the tree.
//
// Usage: make_console_logo OUTPUT.png
#include <cmath>

#include "shape_picture.h"

namespace {

constexpr int kSize = 128;
constexpr int kSamples = 4;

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

int main(int argc, char **argv) { return shape_picture_main(argc, argv, kSize, kSize, kSamples, sample); }
