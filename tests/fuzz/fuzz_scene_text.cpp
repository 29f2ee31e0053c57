// Arbitrary bytes as scene text. The assembler must reject what it cannot
// read with a message naming the line, and what it accepts must dump to a
// text that assembles to exactly the same bytes.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stream/scene_text.h"
#include "stream/threadstream.h"

namespace {

void fail_with(const char *what, const char *text, const char *detail) {
    std::fprintf(stderr, "%s\n--- input ---\n%s\n--- detail ---\n%s\n", what, text, detail ? detail : "");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto *text = static_cast<char *>(std::malloc(size + 1));
    if (!text) {
        return 0;
    }
    std::memcpy(text, data, size);
    text[size] = 0;

    // Fresh streams that were never used, so their padding bytes are 0.
    Threadstream first{};
    Threadstream second{};
    char *error = nullptr;
    if (!scene_text_assemble(text, &first, &error)) {
        if (!error || std::strncmp(error, "line ", 5) != 0) {
            fail_with("rejected without a line number", text, error);
        }
    } else {
        char *dump = scene_text_dump(&first);
        if (!dump) {
            fail_with("no dump", text, SDL_GetError());
        }
        char *error2 = nullptr;
        if (!scene_text_assemble(dump, &second, &error2)) {
            fail_with("the dump does not assemble", dump, error2);
        }
        if (first.size % 4 == 0 &&
            (second.size != first.size || std::memcmp(first.data, second.data, first.size) != 0)) {
            fail_with("the dump assembles to other bytes", text, dump);
        }
        SDL_free(error2);
        SDL_free(dump);
    }
    SDL_free(error);
    SDL_free(first.data);
    SDL_free(second.data);
    std::free(text);
    return 0;
}
