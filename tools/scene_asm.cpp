// scene_asm input.txt output.bin: assembles a scene written in the text form
// (see stream/scene_text.h) into the bytes of a scene stream.
#include <SDL.h>

#include <cstdio>

#include "stream/scene_text.h"
#include "stream/threadstream.h"

namespace {

// The whole file as a 0-terminated text, SDL-allocated; null on failure.
char *read_text(const char *path) {
    // Starts with 4096 bytes and doubles the buffer, always keeping one byte for the terminator.
    // Reading stops when a read leaves the buffer short of full. For a 5000-byte file, the first
    // read fills 4095 bytes, the buffer grows to 8192, and the next read brings len to 5000, which
    // is below 8191.
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        return nullptr;
    }
    size_t len = 0;
    size_t cap = 4096;
    char *text = static_cast<char *>(SDL_malloc(cap));
    while (text) {
        len += std::fread(text + len, 1, cap - len - 1, f);
        if (len < cap - 1) {
            break;
        }
        cap *= 2;
        char *bigger = static_cast<char *>(SDL_realloc(text, cap));
        // If realloc fails, the old block is freed and text becomes null, which ends the loop.
        if (!bigger) {
            SDL_free(text);
        }
        text = bigger;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (!text || failed) {
        SDL_free(text);
        return nullptr;
    }
    text[len] = 0;
    // Rejects files that contain a 0 byte, since the assembler would see only the text before it.
    if (SDL_strlen(text) != len) {
        SDL_free(text);
        return nullptr;
    }
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scene_asm input.txt output.bin\n");
        return 2;
    }
    char *text = read_text(argv[1]);
    if (!text) {
        std::fprintf(stderr, "scene_asm: cannot read %s as text\n", argv[1]);
        return 1;
    }
    Threadstream *scene = threadstream_allocate();
    if (!scene) {
        SDL_free(text);
        std::fprintf(stderr, "scene_asm: out of memory\n");
        return 1;
    }
    char *error = nullptr;
    // On failure the assembler may set error, which is then freed with SDL_free. If it stays null,
    // SDL_GetError supplies the message.
    const int ok = scene_text_assemble(text, scene, &error);
    SDL_free(text);
    int status = 0;
    if (!ok) {
        std::fprintf(stderr, "scene_asm: %s: %s\n", argv[1], error ? error : SDL_GetError());
        status = 1;
    } else {
        FILE *f = std::fopen(argv[2], "wb");
        const bool written = f && std::fwrite(scene->data, 1, scene->size, f) == scene->size;
        // fclose is checked too, because an error while writing buffered data may show only when
        // the file is closed.
        if (f && std::fclose(f) != 0) {
            status = 1;
        }
        if (!written || status) {
            std::fprintf(stderr, "scene_asm: cannot write %s\n", argv[2]);
            status = 1;
        }
    }
    SDL_free(error);
    threadstream_free(scene);
    return status;
}
