/*
 * Turns canvas, window, output and display sizes into the numbers the render context draws with,
 * keeping no state between calls. render_compute_sizes derives the pixel density from output over
 * window width, fits the canvas into the output, snaps the fit to a fixed step through
 * render_quantize_scale, optionally caps it, and derives the scale, texture tier and centring
 * letterbox from the result.
 */
#include "render/sizes.h"

#include "util/convert.h"

extern "C" {

void render_requested_window_size(int32_t canvas_w, int32_t canvas_h, int32_t display_w, int32_t display_h,
                                  int32_t *out_w, int32_t *out_h) {
    int32_t w = canvas_w;
    int32_t h = canvas_h;
    // Example: a 1280x720 canvas on a 1024x768 display clamps the width first, giving 1024x576;
    // 768 > 576 then leaves the height alone.
    if (display_w > 0 && display_h > 0 && canvas_w > 0 && canvas_h > 0) {
        if (display_w <= w) {
            const float aspect = static_cast<float>(w) / static_cast<float>(h);
            h = mlk_f2i(static_cast<float>(display_w) / aspect);
            w = display_w;
        }
        // The h > 0 test keeps the next aspect from being zero when the first step brought the
        // height down to 0.
        if (display_h <= h && h > 0) {
            const float aspect = static_cast<float>(h) / static_cast<float>(w);
            w = mlk_f2i(static_cast<float>(display_h) / aspect);
            h = display_h;
        }
    }
    *out_w = w;
    *out_h = h;
}

float render_quantize_scale(float s, int32_t *percent) {
    // Every step below 1.25 reports 100 percent. Example: 1.37 lies in [1.25, 1.5) and becomes
    // 1.25 with 125.
    int32_t p = 100;
    float q = s;
    if (s < 0.1f) {
        q = s;
    } else if (s < 0.25f) {
        q = 0.1f;
    } else if (s < 0.5f) {
        q = 0.25f;
    } else if (s < 0.75f) {
        q = 0.5f;
    } else if (s < 1.0f) {
        q = 0.75f;
    } else if (s < 1.25f) {
        q = 1.0f;
    } else if (s < 1.5f) {
        q = 1.25f;
        p = 125;
    } else if (s < 2.0f) {
        q = 1.5f;
        p = 150;
    } else if (s < 2.5f) {
        q = 2.0f;
        p = 200;
    } else if (s < 3.0f) {
        q = 2.5f;
        p = 250;
    } else if (s < 4.0f) {
        q = 3.0f;
        p = 300;
    } else {
        q = 4.0f;
        p = 400;
    }
    if (percent) {
        *percent = p;
    }
    return q;
}

float render_quantize_window_scale(float s) {
    // Anything below 0.25 becomes 0.1, so the unquantised value returned under 0.1 never sizes a
    // window.
    if (!(s >= 0.25f)) {  // NaN lands here too
        return 0.1f;
    }
    int32_t unused;
    return render_quantize_scale(s, &unused);
}

// Rounds a percentage down to its tier; 187 becomes 150.
static int32_t texture_tier(int32_t p) {
    if (p < 125) return 100;
    if (p < 150) return 125;
    if (p < 200) return 150;
    if (p < 250) return 200;
    if (p < 300) return 250;
    if (p < 400) return 300;
    return 400;
}

int render_compute_sizes(const RenderSizeInput *in, CanvasSizes *out) {
    if (!in->hd) {
        out->logical_w = out->output_w = out->window_w = in->canvas_w;
        out->logical_h = out->output_h = out->window_h = in->canvas_h;
        out->scale = 1.0f;
        out->texture_scale = 100;
        out->letterbox_x = out->letterbox_y = 0;
        return 1;
    }
    // A minimised window reports no area; keep what was computed before.
    if (in->window_w <= 0 || in->window_h <= 0 || in->output_w <= 0 || in->output_h <= 0 || in->canvas_w <= 0 ||
        in->canvas_h <= 0) {
        return 0;
    }
    float d = static_cast<float>(in->output_w) / static_cast<float>(in->window_w);
    // An output of exactly 1080x2338, either way round, with a density strictly between 3.3 and
    // 3.5 is computed with density 3.0.
    const bool tall_phone = (in->output_w == 1080 && in->output_h == 2338) || (in->output_w == 2338 && in->output_h == 1080);
    if (tall_phone && d > 3.3f && d < 3.5f) {
        d = 3.0f;
    }
    const float fit_w = static_cast<float>(in->output_w) / static_cast<float>(in->canvas_w);
    const float fit_h = static_cast<float>(in->output_h) / static_cast<float>(in->canvas_h);
    float s = (fit_w < fit_h ? fit_w : fit_h) / d;
    int32_t percent = 100;
    s = render_quantize_scale(s, &percent);
    if (in->allscreen) {
        const int32_t m = in->allscreen_max_scale;
        const bool valid = m == 100 || m == 125 || m == 150 || m == 200 || m == 250 || m == 300 || m == 400;
        // Example: a 1600x900 window at density 1 fits 1.25 (125); a cap of 100 brings it to 1.0
        // and the letterbox to 160 by 90. A cap outside the listed values is ignored.
        if (valid && percent > m) {
            s = render_quantize_scale(static_cast<float>(m) / 100.0f, &percent);
        }
    }
    // Example: 1280x720 canvas, 1280x720 window, 2560x1440 output: d is 2, s is 1.0 at 100
    // percent, the tier 200, the scale 2.0.
    out->texture_scale = texture_tier(mlk_f2i(static_cast<float>(percent) * d));
    out->scale = s * d;
    out->logical_w = in->canvas_w;
    out->logical_h = in->canvas_h;
    out->output_w = in->output_w;
    out->output_h = in->output_h;
    out->window_w = in->window_w;
    out->window_h = in->window_h;
    out->letterbox_x = mlk_f2i((static_cast<float>(in->output_w) - static_cast<float>(in->canvas_w) * out->scale) * 0.5f);
    out->letterbox_y = mlk_f2i((static_cast<float>(in->output_h) - static_cast<float>(in->canvas_h) * out->scale) * 0.5f);
    return 1;
}

}  // extern "C"
