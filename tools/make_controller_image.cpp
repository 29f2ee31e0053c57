// Draws "marrowlark-controller.png", the picture of a standard game controller
// the controller configuration screen shows over the whole 1280x720 logical
// screen while it asks for one control after another. Every control sits
// under the 41x41 highlight the screen draws for it (the screen's positions
// are bottom-left corners with y up; here y grows downward). Drawn from
// shapes with 3x3 supersampling, so the picture is made by the build and no
// art is kept in the tree.
//
// Usage: make_controller_image OUTPUT.png
#include <cmath>

#include "shape_picture.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kSamples = 3;

// The centre of a control whose highlight's bottom-left corner is (x, y) on the screen.
struct Point {
    float x, y;
};
constexpr Point at(float x, float y) { return {x + 20.5f, kHeight - (y + 20.5f)}; }

bool in_circle(float x, float y, Point c, float r) { return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= r * r; }

bool in_ellipse(float x, float y, Point c, float rx, float ry) {
    const float dx = (x - c.x) / rx, dy = (y - c.y) / ry;
    return dx * dx + dy * dy <= 1.0f;
}

// A rectangle centred on c with corners rounded by r.
bool in_rounded(float x, float y, Point c, float w, float h, float r) {
    const float dx = std::fabs(x - c.x) - (w / 2 - r), dy = std::fabs(y - c.y) - (h / 2 - r);
    if (dx <= 0 && dy <= r) return true;
    if (dy <= 0 && dx <= r) return true;
    return dx * dx + dy * dy <= r * r;
}

const Point kA = at(919, 282), kB = at(960, 323), kX = at(878, 323), kY = at(919, 365);
const Point kLeftStick = at(466, 246), kRightStick = at(772, 246);
const Point kLeftShoulder = at(263, 465), kLeftTrigger = at(263, 503);
const Point kRightShoulder = at(977, 465), kRightTrigger = at(977, 503);
const Point kDpad = {at(318, 322).x, at(318, 322).y};
const Point kBack = at(570, 402), kGuide = at(619, 448), kStart = at(669, 402);

bool in_body(float x, float y) {
    // A raised middle carries the guide button.
    return in_rounded(x, y, {640, 400}, 860, 250, 110) || in_ellipse(x, y, {330, 480}, 150, 120) ||
           in_ellipse(x, y, {950, 480}, 150, 120) || in_ellipse(x, y, {640, 285}, 120, 60);
}

Rgba sample(float x, float y) {
    const Rgba clear{0, 0, 0, 0}, outline{34, 38, 52, 255}, body{72, 78, 100, 255}, face{92, 99, 124, 255},
        well{46, 50, 66, 255}, stick{140, 146, 166, 255}, stick_top{168, 174, 192, 255}, dark{30, 32, 42, 255},
        label{235, 238, 245, 255};
    // Triggers and shoulder buttons stand out above the body.
    if (in_rounded(x, y, kLeftTrigger, 120, 44, 18) || in_rounded(x, y, kRightTrigger, 120, 44, 18)) {
        const bool edge = !in_rounded(x, y, kLeftTrigger, 112, 36, 14) && !in_rounded(x, y, kRightTrigger, 112, 36, 14);
        return edge ? outline : Rgba{110, 116, 138, 255};
    }
    if (in_rounded(x, y, kLeftShoulder, 150, 40, 18) || in_rounded(x, y, kRightShoulder, 150, 40, 18)) {
        const bool edge =
            !in_rounded(x, y, kLeftShoulder, 142, 32, 14) && !in_rounded(x, y, kRightShoulder, 142, 32, 14);
        return edge ? outline : Rgba{96, 102, 126, 255};
    }
    if (!in_body(x, y)) return clear;
    // A dark rim: the body shrunk by a few pixels is its inside.
    bool inside = true;
    for (const Point d : {Point{5, 0}, Point{-5, 0}, Point{0, 5}, Point{0, -5}}) {
        inside = inside && in_body(x + d.x, y + d.y);
    }
    if (!inside) return outline;
    Rgba c = body;
    if (in_rounded(x, y, {640, 330}, 300, 120, 50)) c = face;

    // Face buttons, each with a letter-like mark.
    struct Button {
        Point at;
        Rgba colour;
    };
    const Button buttons[] = {{kA, {70, 170, 90, 255}},
                              {kB, {200, 70, 70, 255}},
                              {kX, {70, 110, 200, 255}},
                              {kY, {220, 190, 60, 255}}};
    for (const Button &b : buttons) {
        if (in_circle(x, y, b.at, 20)) return in_circle(x, y, b.at, 17) ? b.colour : dark;
    }
    if (in_circle(x, y, {kA.x, kY.y + (kA.y - kY.y) / 2}, 70)) c = well;

    // Sticks: a well, the cap, a ring on the cap.
    for (const Point s : {kLeftStick, kRightStick}) {
        if (in_circle(x, y, s, 62)) {
            if (!in_circle(x, y, s, 36)) return in_circle(x, y, s, 58) ? well : outline;
            if (!in_circle(x, y, s, 33)) return dark;
            return in_circle(x, y, s, 24) && !in_circle(x, y, s, 20) ? stick : stick_top;
        }
    }

    // The d-pad: a cross of four arms around its centre.
    const bool horizontal = std::fabs(y - kDpad.y) <= 20 && std::fabs(x - kDpad.x) <= 64;
    const bool vertical = std::fabs(x - kDpad.x) <= 20 && std::fabs(y - kDpad.y) <= 64;
    if (horizontal || vertical) {
        const bool arm_inside =
            (std::fabs(y - kDpad.y) <= 17 && std::fabs(x - kDpad.x) <= 61) ||
            (std::fabs(x - kDpad.x) <= 17 && std::fabs(y - kDpad.y) <= 61);
        if (!arm_inside) return dark;
        return in_circle(x, y, kDpad, 9) ? well : Rgba{58, 62, 80, 255};
    }
    if (in_circle(x, y, kDpad, 80)) c = well;

    // Back and start: small pills; guide: a round button with a ring.
    for (const Point p : {kBack, kStart}) {
        if (in_rounded(x, y, p, 36, 18, 9)) return in_rounded(x, y, p, 32, 14, 7) ? label : dark;
    }
    if (in_circle(x, y, kGuide, 22)) {
        if (!in_circle(x, y, kGuide, 19)) return dark;
        return in_circle(x, y, kGuide, 11) && !in_circle(x, y, kGuide, 8) ? label : Rgba{120, 170, 240, 255};
    }
    return c;
}

}  // namespace

int main(int argc, char **argv) { return shape_picture_main(argc, argv, kWidth, kHeight, kSamples, sample); }
