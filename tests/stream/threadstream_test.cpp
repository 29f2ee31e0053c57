/*
 * Tests the thread stream's packing and unpacking, its byte layout, its capacity growth, its error
 * handling and its stream pool, each test running under PoolTest so the pool is set up before it
 * and torn down after it. Table-driven cases pair a packing step with the exact bytes it must
 * produce and an unpacking step that must read them back. Short-read cases start reading part way
 * into hand-built bytes and check the failure value, the error flag and the final read position.
 * Allocation tests use AllocFailure to refuse SDL allocations on this thread.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stream/threadstream.h"
#include "tests/stream/stream_fixture.h"
#include "tests/support/alloc_failure.h"

namespace {

using mlk_test::bytes_of;
using mlk_test::float_bits;
using mlk_test::new_stream;
using mlk_test::PoolTest;
using mlk_test::stream_of;
using mlk_test::StreamPtr;
using mlk_test::words;

using ThreadstreamTest = PoolTest;

// As an int, -1 can never equal a byte value from 0 to 255, so a comparison with it can skip a
// byte without being confused with real data.
constexpr int kAny = -1;  // a padding byte: its value is not part of the format

// The pack step writes into a fresh stream and the bytes are compared one by one. The unpack step
// then reads the same stream from position 0 and must leave read_pos exactly at size.
struct LayoutCase {
    const char *name;
    std::function<void(Threadstream *)> pack;
    std::vector<int> bytes;                         // kAny where padding may hold anything
    std::function<void(Threadstream *)> unpack;     // reads the values back and checks them
};

// Widens each byte to an int and adds no kAny entries, so every byte of a case built from words is
// checked.
std::vector<int> with_padding(const std::vector<uint8_t> &bytes) { return std::vector<int>(bytes.begin(), bytes.end()); }

std::vector<LayoutCase> layout_cases() {
    // The zero at index 1 shows that a buffer's length comes from its length word and not from a
    // terminator.
    const uint8_t blob[4] = {9, 0, 8, 7};
    return {
        {"int", [](Threadstream *s) { threadstream_pack_int(s, -2); }, with_padding(words({0xFFFFFFFEu})),
         [](Threadstream *s) { EXPECT_EQ(threadstream_unpack_int(s), -2); }},
        {"float", [](Threadstream *s) { threadstream_pack_float(s, 1.5f); }, with_padding(words({float_bits(1.5f)})),
         [](Threadstream *s) { EXPECT_EQ(threadstream_unpack_float(s), 1.5f); }},
        {"size_t after an int sits at offset 4",
         [](Threadstream *s) {
             // The expected bytes put the 64-bit value at offset 4, straight after the int, so a
             // size_t needs only 4-byte alignment and is stored low byte first.
             threadstream_pack_int(s, 1);
             threadstream_pack_size_t(s, 0x0102030405060708ull);
         },
         {1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1},
         [](Threadstream *s) {
             EXPECT_EQ(threadstream_unpack_int(s), 1);
             EXPECT_EQ(threadstream_unpack_size_t(s), 0x0102030405060708ull);
         }},
        {"string abc then an int at offset 8",
         [](Threadstream *s) {
             // The length word 3 is followed by 'a', 'b', 'c' and a terminating zero, which is 4
             // bytes, so the int lands at offset 8 with no padding.
             threadstream_pack_string(s, "abc");
             threadstream_pack_int(s, 5);
         },
         {3, 0, 0, 0, 'a', 'b', 'c', 0, 5, 0, 0, 0},
         [](Threadstream *s) {
             // The length starts at 99 so the check proves that unpacking wrote it.
             uint32_t len = 99;
             const char *text = threadstream_unpack_string(s, &len);
             ASSERT_NE(text, nullptr);
             EXPECT_STREQ(text, "abc");
             EXPECT_EQ(len, 3u);
             EXPECT_EQ(threadstream_unpack_int(s), 5);
         }},
        {"empty string takes 8 bytes",
         [](Threadstream *s) { threadstream_pack_string(s, ""); },
         {0, 0, 0, 0, 0, kAny, kAny, kAny},
         [](Threadstream *s) {
             // Expected layout: length word 0, the terminator at offset 4, then three padding
             // bytes to reach a multiple of 4.
             uint32_t len = 99;
             const char *text = threadstream_unpack_string(s, &len);
             ASSERT_NE(text, nullptr);
             EXPECT_STREQ(text, "");
             EXPECT_EQ(len, 0u);
         }},
        {"null string is the absent marker alone",
         [](Threadstream *s) { threadstream_pack_string(s, nullptr); }, {0xFF, 0xFF, 0xFF, 0xFF},
         [](Threadstream *s) {
             // The whole encoding is the 0xFFFFFFFF marker, and reading it back gives nullptr with
             // the length zeroed.
             uint32_t len = 99;
             EXPECT_EQ(threadstream_unpack_string(s, &len), nullptr);
             EXPECT_EQ(len, 0u);
         }},
        {"null buffer ignores its length",
         [](Threadstream *s) { threadstream_pack_buffer(s, nullptr, 5); }, {0xFF, 0xFF, 0xFF, 0xFF},
         [](Threadstream *s) { EXPECT_EQ(threadstream_unpack_buffer(s, nullptr), nullptr); }},
        {"buffer of 4 bytes with a zero byte inside",
         [blob](Threadstream *s) { threadstream_pack_buffer(s, blob, 4); },
         {4, 0, 0, 0, 9, 0, 8, 7, 0, kAny, kAny, kAny},
         [](Threadstream *s) {
             uint32_t len = 0;
             const auto *p = static_cast<const uint8_t *>(threadstream_unpack_buffer(s, &len));
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(len, 4u);
             // Reading 5 bytes checks the zero byte stored after the data. The length word 4, the
             // 4 data bytes, that zero and 3 padding bytes make 12.
             EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t>{9, 0, 8, 7, 0}));
         }},
    };
}

// A fresh stream has 1024 bytes of room and nothing in it, so eos already reports 1 because
// read_pos equals size 0.
TEST_F(ThreadstreamTest, FreshStreamIsEmptyWithTheInitialCapacity) {
    StreamPtr s = new_stream();
    EXPECT_EQ(s->capacity, 1024u);
    EXPECT_EQ(s->size, 0u);
    EXPECT_EQ(s->read_pos, 0u);
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(threadstream_eos(s.get()), 1);
}

TEST_F(ThreadstreamTest, PackedValuesHaveTheirLayoutAndReadBack) {
    for (const LayoutCase &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        StreamPtr s = new_stream();
        // Padding keeps whatever the buffer held, so fill it with junk first.
        std::memset(s->data, 0xAB, s->capacity);
        // The 0xAB fill means any kAny byte really is whatever the buffer held, so the test cannot
        // rely on padding being zeroed.
        c.pack(s.get());
        ASSERT_EQ(s->error, 0);
        const std::vector<uint8_t> got = bytes_of(s.get());
        ASSERT_EQ(got.size(), c.bytes.size());
        // Every packed value, in every case, leaves the size a multiple of 4.
        EXPECT_EQ(s->size % 4, 0u);
        for (size_t i = 0; i < got.size(); ++i) {
            if (c.bytes[i] != kAny) {
                EXPECT_EQ(got[i], c.bytes[i]) << "byte " << i;
            }
        }
        c.unpack(s.get());
        EXPECT_EQ(s->error, 0);
        // read_pos must end at size, so unpacking also steps over any trailing padding.
        EXPECT_EQ(s->read_pos, s->size);
        EXPECT_EQ(threadstream_eos(s.get()), 1);
    }
}

// 256 ints take exactly 1024 bytes. The 257th needs 1028, so capacity doubles once to 2048, and
// 300 ints (1200 bytes) still fit.
TEST_F(ThreadstreamTest, CapacityDoublesWhenThe257thIntIsPacked) {
    StreamPtr s = new_stream();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(threadstream_pack_int(s.get(), i), 1);
    }
    EXPECT_EQ(s->capacity, 1024u);
    ASSERT_EQ(threadstream_pack_int(s.get(), 256), 1);
    EXPECT_EQ(s->capacity, 2048u);
    for (int i = 257; i < 300; ++i) {
        ASSERT_EQ(threadstream_pack_int(s.get(), i), 1);
    }
    EXPECT_EQ(s->capacity, 2048u);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(threadstream_unpack_int(s.get()), i);
    }
    EXPECT_EQ(threadstream_eos(s.get()), 1);
}

TEST_F(ThreadstreamTest, ALargeBufferDoublesUntilItFits) {
    StreamPtr s = new_stream();
    std::vector<uint8_t> big(5000, 0x5A);
    ASSERT_EQ(threadstream_pack_buffer(s.get(), big.data(), big.size()), 1);
    // 5008 bytes do not fit in 1024, 2048 or 4096, so capacity doubles three times.
    EXPECT_EQ(s->capacity, 8192u);
    EXPECT_EQ(s->size, 5008u);  // 4 + 5000 + 1, rounded up to 4
    uint32_t len = 0;
    const auto *p = static_cast<const uint8_t *>(threadstream_unpack_buffer(s.get(), &len));
    ASSERT_EQ(len, 5000u);
    EXPECT_EQ(std::vector<uint8_t>(p, p + len), big);
}

TEST_F(ThreadstreamTest, ClaimSpaceGrowsWithoutPacking) {
    StreamPtr s = new_stream();
    threadstream_pack_int(s.get(), 1);
    ASSERT_EQ(threadstream_claim_space(s.get(), 3000), 1);
    // The 4 bytes in use plus the 3000 claimed exceed 2048, so capacity doubles twice to 4096.
    // Claiming space leaves size at 4.
    EXPECT_EQ(s->capacity, 4096u);
    EXPECT_EQ(s->size, 4u);
    EXPECT_EQ(threadstream_unpack_int(s.get()), 1);
}

// Each reader, run on a stream that is too short for it: it returns its
// failure value, sets the error and (unless noted) does not move.
struct ShortReadCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint64_t skip;                 // bytes already read before the failing read
    std::function<void(Threadstream *)> read_and_check;
    // The read position expected after the failed read.
    uint64_t read_pos_after;
};

TEST_F(ThreadstreamTest, ShortReadsSetTheErrorAndReturnNothing) {
    const std::vector<ShortReadCase> cases = {
        {"int with 2 bytes left", {1, 0, 0, 0, 7, 7}, 4,
         [](Threadstream *s) { EXPECT_EQ(threadstream_unpack_int(s), 0); }, 4},
        {"float with 3 bytes left", {1, 2, 3}, 0,
         [](Threadstream *s) { EXPECT_EQ(threadstream_unpack_float(s), 0.0f); }, 0},
        {"size_t with 4 bytes left", words({1}), 0,
         [](Threadstream *s) { EXPECT_EQ(threadstream_unpack_size_t(s), 0u); }, 0},
        {"string without a whole length word", {3, 0}, 0,
         [](Threadstream *s) {
             // Even when the length word itself is short, the string reader returns an empty,
             // non-null text.
             uint32_t len = 9;
             const char *text = threadstream_unpack_string(s, &len);
             ASSERT_NE(text, nullptr);
             EXPECT_STREQ(text, "");
             EXPECT_EQ(len, 0u);
         },
         0},
        {"string claiming more bytes than remain", {100, 0, 0, 0, 'a', 'b', 'c', 0}, 0,
         [](Threadstream *s) {
             uint32_t len = 9;
             const char *text = threadstream_unpack_string(s, &len);
             ASSERT_NE(text, nullptr);
             EXPECT_STREQ(text, "");
             // A length of 100 against the 4 bytes left fails after the length word has been
             // consumed.
             EXPECT_EQ(len, 0u);
         },
         4},  // just after the length word
        {"string whose terminator is missing", {4, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 0,
         [](Threadstream *s) {
             // A null length pointer is accepted here, and only the text is checked.
             const char *text = threadstream_unpack_string(s, nullptr);
             ASSERT_NE(text, nullptr);
             EXPECT_STREQ(text, "");
         },
         4},
        {"string filling the stream but for its terminator", {4, 0, 0, 0, 'a', 'b', 'c', 'd'}, 0,
         [](Threadstream *s) { EXPECT_STREQ(threadstream_unpack_string(s, nullptr), ""); }, 4},
    };
    for (const ShortReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // stream_of gives exactly these bytes, and setting read_pos to skip stands for earlier
        // successful reads.
        StreamPtr s = stream_of(c.bytes);
        s->read_pos = c.skip;
        c.read_and_check(s.get());
        EXPECT_EQ(s->error, 1);
        EXPECT_EQ(s->read_pos, c.read_pos_after);
        // eos is 1 even in the first case, where 2 bytes remain unread, so a stream in error
        // reports that it is at its end.
        EXPECT_EQ(threadstream_eos(s.get()), 1);
    }
}

// 0xFFFFFFFF is the absent marker's value, and 2^32 and UINT64_MAX do not fit in a 32-bit length
// word. All three are refused with the error set, and the following pack_int also fails, showing
// that the error persists.
TEST_F(ThreadstreamTest, LengthsThatLookAbsentAreRefused) {
    const uint8_t byte = 1;
    for (uint64_t length : {uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, UINT64_MAX}) {
        SCOPED_TRACE(length);
        StreamPtr s = new_stream();
        // The bytes are never read: the length is refused before anything is copied.
        EXPECT_EQ(threadstream_pack_buffer(s.get(), &byte, length), 0);
        EXPECT_EQ(s->error, 1);
        EXPECT_EQ(s->size, 0u);
        EXPECT_EQ(threadstream_pack_int(s.get(), 1), 0);
    }
}

// Every call must accept a null stream. Packers return 0 and eos returns 1. Readers return their
// failure values, an empty non-null string and a non-null buffer, and the length is zeroed.
// Freeing nullptr is a no-op.
TEST_F(ThreadstreamTest, NullStreamIsHarmless) {
    EXPECT_EQ(threadstream_claim_space(nullptr, 4), 0);
    EXPECT_EQ(threadstream_pack_int(nullptr, 1), 0);
    EXPECT_EQ(threadstream_pack_float(nullptr, 1.0f), 0);
    EXPECT_EQ(threadstream_pack_size_t(nullptr, 1), 0);
    EXPECT_EQ(threadstream_pack_string(nullptr, "x"), 0);
    EXPECT_EQ(threadstream_pack_string(nullptr, nullptr), 0);
    EXPECT_EQ(threadstream_pack_buffer(nullptr, "x", 1), 0);
    EXPECT_EQ(threadstream_eos(nullptr), 1);
    EXPECT_EQ(threadstream_unpack_int(nullptr), 0);
    EXPECT_EQ(threadstream_unpack_float(nullptr), 0.0f);
    EXPECT_EQ(threadstream_unpack_size_t(nullptr), 0u);
    uint32_t len = 5;
    const char *text = threadstream_unpack_string(nullptr, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(len, 0u);
    EXPECT_NE(threadstream_unpack_buffer(nullptr, nullptr), nullptr);
    threadstream_free(nullptr);
}

// Freeing a and then b and allocating twice gives back b and then a, so the most recently freed
// stream comes out first. Position, size, error and link are reset, but the grown buffer is kept.
TEST_F(ThreadstreamTest, PoolHandsBackTheLastFreedStreamWithItsBuffer) {
    Threadstream *a = threadstream_allocate();
    Threadstream *b = threadstream_allocate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 1000; ++i) {
        threadstream_pack_int(a, i);
    }
    // A nonzero read position and b's error give the reset something to undo.
    a->read_pos = 8;
    threadstream_unpack_size_t(b);  // leaves b in error
    ASSERT_EQ(b->error, 1);
    const uint64_t grown = a->capacity;
    // 1000 ints are 4000 bytes, which grows 1024 to 4096.
    ASSERT_EQ(grown, 4096u);

    threadstream_free(a);
    threadstream_free(b);
    Threadstream *first = threadstream_allocate();
    Threadstream *second = threadstream_allocate();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    for (Threadstream *s : {first, second}) {
        EXPECT_EQ(s->size, 0u);
        EXPECT_EQ(s->read_pos, 0u);
        EXPECT_EQ(s->error, 0);
        EXPECT_EQ(s->next, nullptr);
    }
    EXPECT_EQ(second->capacity, grown);
    threadstream_free(first);
    threadstream_free(second);
}

TEST_F(ThreadstreamTest, FailedGrowthIsStickyAndKeepsWhatWasPacked) {
    StreamPtr s = new_stream();
    for (int i = 0; i < 256; ++i) {
        threadstream_pack_int(s.get(), i);
    }
    {
        // 256 ints fill the 1024 bytes exactly, so the 257th must grow, and a budget of 0 refuses
        // that first allocation.
        mlk_test::AllocFailure fail(0);
        EXPECT_EQ(threadstream_pack_int(s.get(), 256), 0);
        EXPECT_TRUE(fail.refused());
    }
    EXPECT_EQ(s->error, 1);
    EXPECT_EQ(s->size, 1024u);
    // The failed growth leaves the 1024 packed bytes and the old capacity untouched.
    EXPECT_EQ(s->capacity, 1024u);
    // The allocator works again, but the stream stays failed.
    EXPECT_EQ(threadstream_pack_int(s.get(), 1), 0);
    EXPECT_EQ(threadstream_pack_string(s.get(), "x"), 0);
    EXPECT_EQ(threadstream_claim_space(s.get(), 1), 0);
    EXPECT_EQ(threadstream_eos(s.get()), 1);
}

TEST_F(ThreadstreamTest, AllocateFailsCleanlyWhenMemoryRunsOut) {
    for (int budget : {0, 1}) {  // the record, then its buffer
        SCOPED_TRACE(budget);
        mlk_test::AllocFailure fail(budget);
        EXPECT_EQ(threadstream_allocate(), nullptr);
    }
    // A pooled stream needs no allocation.
    threadstream_free(threadstream_allocate());
    // With a budget of 0, any SDL allocation on this thread would be refused, so refused() staying
    // false shows the pooled stream came back without one.
    mlk_test::AllocFailure fail(0);
    Threadstream *s = threadstream_allocate();
    EXPECT_NE(s, nullptr);
    EXPECT_FALSE(fail.refused());
    threadstream_free(s);
}

}  // namespace
