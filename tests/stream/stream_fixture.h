// Helpers shared by the stream tests: owned streams, streams made from raw
// bytes, and a fixture that brackets the stream pool.
#ifndef MLK_TESTS_STREAM_FIXTURE_H
#define MLK_TESTS_STREAM_FIXTURE_H

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stream/scene_text.h"
#include "stream/threadstream.h"

namespace mlk_test {

struct StreamFree {
    void operator()(Threadstream *s) const { threadstream_free(s); }
};
using StreamPtr = std::unique_ptr<Threadstream, StreamFree>;

// Starts the pool before each test and frees it afterwards.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(threadstream_init(), 1); }
    void TearDown() override { threadstream_quit(); }
};

inline StreamPtr new_stream() {
    StreamPtr s(threadstream_allocate());
    EXPECT_NE(s, nullptr);
    return s;
}

// A stream holding exactly these bytes.
inline StreamPtr stream_of(const std::vector<uint8_t> &bytes) {
    StreamPtr s = new_stream();
    if (s && threadstream_claim_space(s.get(), bytes.size())) {
        if (!bytes.empty()) {
            std::memcpy(s->data, bytes.data(), bytes.size());
        }
        s->size = bytes.size();
    }
    return s;
}

inline std::vector<uint8_t> bytes_of(const Threadstream *s) {
    return s ? std::vector<uint8_t>(s->data, s->data + s->size) : std::vector<uint8_t>();
}

// Little-endian 32-bit words, for writing expected streams by hand.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return out;
}

inline uint32_t float_bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The stream a scene text assembles to (an empty stream, and a test failure, when it does not).
inline StreamPtr assemble(const std::string &text) {
    StreamPtr s = new_stream();
    char *error = nullptr;
    if (!scene_text_assemble(text.c_str(), s.get(), &error)) {
        ADD_FAILURE() << "does not assemble: " << (error ? error : "?") << "\n" << text;
        s->size = 0;
        s->error = 0;
    }
    SDL_free(error);
    return s;
}

inline std::string dump(Threadstream *s) {
    char *text = scene_text_dump(s);
    EXPECT_NE(text, nullptr) << SDL_GetError();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

}  // namespace mlk_test

#endif
