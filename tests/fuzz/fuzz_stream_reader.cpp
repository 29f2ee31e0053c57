// Arbitrary bytes as the contents of a stream, read by everything that reads
// streams from another thread: the scene dumper, the event batch reader and
// every command reader of the scene format. Nothing may read outside the
// bytes (the sanitizers check), and a dump must assemble back to the same
// stream.
#include <SDL.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream/event_batch.h"
#include "stream/scene_format.h"
#include "stream/scene_text.h"
#include "stream/threadstream.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void rewind(Threadstream *s) {
    s->read_pos = 0;
    s->error = 0;
}

// A string field read from the stream lies inside it and ends in its terminator.
void check_str(const Threadstream *s, const SceneStr &v) {
    if (v.bytes && v.length) {
        const auto *p = reinterpret_cast<const uint8_t *>(v.bytes);
        check(p >= s->data && p + v.length < s->data + s->size);
        check(p[v.length] == 0);
    }
}

void check_field(const Threadstream *, int32_t) {}
void check_field(const Threadstream *, float) {}
void check_field(const Threadstream *s, const SceneStr &v) { check_str(s, v); }

#define FUZZ_CHECK_MEMBER(TYPE, name, def) check_field(s, record.name);
// Reads one command after another from the start until the stream runs out.
#define FUZZ_READ_ALL(TAG, Name, FIELDS, text)                     \
    rewind(s);                                                     \
    while (!threadstream_eos(s)) {                                 \
        Scene##Name record;                                        \
        const uint64_t before = s->read_pos;                       \
        if (!scene_read_##Name(s, &record)) {                      \
            check(s->error != 0);                                  \
            break;                                                 \
        }                                                          \
        check(s->read_pos > before && s->read_pos <= s->size);     \
        FIELDS(FUZZ_CHECK_MEMBER)                                  \
    }

void read_commands(Threadstream *s) {
    SCENE_TOP_LEVEL_COMMANDS(FUZZ_READ_ALL)
    SCENE_PRIMITIVE_COMMANDS(FUZZ_READ_ALL)
    SCENE_BLOCK_COMMANDS(FUZZ_READ_ALL)
    rewind(s);
    int32_t time = 0;
    scene_read_header(s, &time);
}

void read_events(Threadstream *s) {
    rewind(s);
    CanvasSizes sizes;
    const uint64_t n = eventbatch_read_header(s, &sizes);
    if (s->error) {
        check(n == 0);
        return;
    }
    check(8 + sizeof(CanvasSizes) + n * EVENT_BATCH_RECORD_SIZE <= s->size);
    SDL_Event e;
    uint64_t read = 0;
    while (read < n && eventbatch_next(s, &e)) {
        ++read;
    }
    check(read == n);
}

// The dump reads the stream without moving it; assembled again, it gives the
// same bytes, padding after strings included.
void dump_and_reassemble(Threadstream *s) {
    rewind(s);
    char *text = scene_text_dump(s);
    check(text != nullptr);
    check(s->read_pos == 0 && s->error == 0);
    if (s->size % 4 == 0) {
        Threadstream *again = threadstream_allocate();
        check(again != nullptr);
        char *error = nullptr;
        if (!scene_text_assemble(text, again, &error)) {
            std::fprintf(stderr, "%s\n--- does not assemble: %s\n", text, error);
            std::abort();
        }
        check(again->size == s->size);
        for (uint64_t i = 0; i < s->size; ++i) {
            if (again->data[i] != s->data[i]) {
                std::fprintf(stderr, "%s\n--- byte %llu differs\n", text, static_cast<unsigned long long>(i));
                std::abort();
            }
        }
        threadstream_free(again);
    }
    SDL_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so the address sanitizer sees any read past the end.
    auto *bytes = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!bytes) {
        return 0;
    }
    if (size) {
        std::memcpy(bytes, data, size);
    }
    Threadstream s{};
    s.data = bytes;
    s.size = size;
    s.capacity = size;

    dump_and_reassemble(&s);
    read_events(&s);
    read_commands(&s);

    std::free(bytes);
    return 0;
}
