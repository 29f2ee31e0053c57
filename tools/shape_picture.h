// What the build's picture programs share: a picture described by a colour at
// each point (shapes as inside-tests), supersampled into an RGBA PNG.
#pragma once

#include <lodepng.h>

#include <cstdio>
#include <vector>

struct Rgba {
    float r, g, b, a;
};

// Writes the picture of `sample` (picture coordinates, y down) at width x
// height, each pixel the average of samples x samples points, to the file
// named by the one argument. Returns the program's exit status.
inline int shape_picture_main(int argc, char **argv, int width, int height, int samples, Rgba (*sample)(float, float)) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Rgba s = sample(px + (sx + 0.5f) / samples, py + (sy + 0.5f) / samples);
                    // Premultiplied, so edges against the transparent outside stay clean.
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            unsigned char *out = &pixels[(static_cast<size_t>(py) * width + px) * 4];
            out[0] = static_cast<unsigned char>(a > 0 ? r / a + 0.5f : 0);
            out[1] = static_cast<unsigned char>(a > 0 ? g / a + 0.5f : 0);
            out[2] = static_cast<unsigned char>(a > 0 ? b / a + 0.5f : 0);
            out[3] = static_cast<unsigned char>(a / (samples * samples) + 0.5f);
        }
    }
    const unsigned error = lodepng_encode32_file(argv[1], pixels.data(), width, height);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], lodepng_error_text(error));
        return 1;
    }
    return 0;
}
