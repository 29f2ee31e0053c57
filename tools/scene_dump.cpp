// scene_dump input.bin: prints a scene stream file in the text form (see
// stream/scene_text.h). A damaged stream is printed as far as it reads, with
// a closing comment saying where and why the dump stopped.
#include <SDL.h>

#include <cstdio>

#include "stream/scene_text.h"
#include "stream/threadstream.h"

namespace {

// Appends the whole file to the stream's contents; 0 on failure.
int read_into(const char *path, Threadstream *s) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        return 0;
    }
    char chunk[65536];
    size_t n;
    int ok = 1;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        ok = threadstream_claim_space(s, n);
        if (ok) {
            SDL_memcpy(s->data + s->size, chunk, n);
            s->size += n;
        }
    }
    if (std::ferror(f)) {
        ok = 0;
    }
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scene_dump input.bin\n");
        return 2;
    }
    Threadstream *scene = threadstream_allocate();
    if (!scene || !read_into(argv[1], scene)) {
        std::fprintf(stderr, "scene_dump: cannot read %s\n", argv[1]);
        threadstream_free(scene);
        return 1;
    }
    char *text = scene_text_dump(scene);
    threadstream_free(scene);
    if (!text) {
        std::fprintf(stderr, "scene_dump: %s\n", SDL_GetError());
        return 1;
    }
    std::fputs(text, stdout);
    SDL_free(text);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
