// Sound files as the engine decodes them: WAV, then Ogg Vorbis, then MP3,
// with and without float support. Whatever the bytes, decoding either fails
// cleanly or gives whole frames of a format the engine can upload.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "audio/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (int allow_float : {1, 0}) {
        AudioDecoded d{};
        if (audio_decode(data, size, allow_float, &d)) {
            const uint32_t frame = d.channels * d.bits / 8;
            const bool sound = (d.channels == 1 || d.channels == 2) && (d.bits == 8 || d.bits == 16 || d.bits == 32) &&
                               d.frequency > 0 && d.size > 0 && d.size % frame == 0 && (allow_float || d.bits != 32);
            if (!sound) abort();
            // Touch every byte: a short buffer shows up under the address sanitizer.
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < d.size; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t *>(d.data)[i]);
            (void)sum;
            audio_decoded_free(&d);
        }
    }
    return 0;
}
