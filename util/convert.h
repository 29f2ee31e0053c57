// Numeric conversions for values that arrive from scenes and games: every
// float-to-integer conversion in the renderer goes through these, so a NaN or
// an out-of-range value gives a defined result instead of undefined behaviour.
#ifndef MLK_UTIL_CONVERT_H
#define MLK_UTIL_CONVERT_H

#include <math.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Truncates toward zero; NaN gives 0; values beyond the int32 range saturate.
static inline int32_t mlk_f2i(double v) {
    if (v != v) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

// Clamps a colour channel to 0..255.
static inline uint8_t mlk_channel(int32_t v) {
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#ifdef __cplusplus
}
#endif

#endif
