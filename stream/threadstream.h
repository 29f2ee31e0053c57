// Threadstreams: growable byte buffers of 4-byte-aligned packed values that
// carry scenes, event batches and other messages between threads, recycled
// through one process-wide pool. A stream belongs to one thread at a time.
#ifndef MLK_STREAM_THREADSTREAM_H
#define MLK_STREAM_THREADSTREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define THREADSTREAM_INITIAL_CAPACITY 1024
#define THREADSTREAM_ABSENT 0xFFFFFFFFu

typedef struct Threadstream {
    uint8_t *data;
    uint64_t read_pos;
    uint64_t size;
    uint64_t capacity;
    int32_t error;             // sticky: an allocation failed or a read ran past size
    struct Threadstream *next; // pool or queue link; null while held
} Threadstream;

// Empties the pool and creates its mutex; 0 if the mutex cannot be made.
int threadstream_init(void);
// Frees every pooled stream; streams held elsewhere are not touched.
void threadstream_quit(void);
// A stream from the pool, or a fresh one with a 1024-byte buffer; null on allocation failure.
Threadstream *threadstream_allocate(void);
// Resets the stream and returns it to the pool (its buffer is kept).
void threadstream_free(Threadstream *stream);
// Makes room for n more bytes without packing them; 0 if null, in error, or growth failed.
int threadstream_claim_space(Threadstream *stream, uint64_t n);
// Appends a 64-bit value (8 bytes); 0 if null, in error, or growth failed.
int threadstream_pack_size_t(Threadstream *stream, uint64_t value);
// Appends a 32-bit int; 0 if null, in error, or growth failed.
int threadstream_pack_int(Threadstream *stream, int32_t value);
// Appends a 32-bit float; 0 if null, in error, or growth failed.
int threadstream_pack_float(Threadstream *stream, float value);
// Length word, bytes, a 0 byte, padding to 4; null bytes pack the absent
// marker. A length of 0xFFFFFFFF or more sets the error (it would read as absent).
int threadstream_pack_buffer(Threadstream *stream, const void *bytes, uint64_t length);
// As threadstream_pack_buffer with the text's length; null packs the absent marker.
int threadstream_pack_string(Threadstream *stream, const char *text);
// 1 if null, read to the end, or in error.
int threadstream_eos(const Threadstream *stream);
// The next 64-bit value, or 0 (setting error, not moving) when fewer than 8 bytes remain.
uint64_t threadstream_unpack_size_t(Threadstream *stream);
// The next int, or 0 (setting error, not moving) when fewer than 4 bytes remain.
int32_t threadstream_unpack_int(Threadstream *stream);
// The next float, or 0.0 (setting error, not moving) when fewer than 4 bytes remain.
float threadstream_unpack_float(Threadstream *stream);
// Pointer into the stream (0-terminated), null for the absent marker, or a
// static empty string (setting error) when the stream is short or the bytes
// lack their terminator. length_out (optional) gets the length, 0 unless present.
const void *threadstream_unpack_buffer(Threadstream *stream, uint32_t *length_out);
// The same as threadstream_unpack_buffer, for text.
const char *threadstream_unpack_string(Threadstream *stream, uint32_t *length_out);

#ifdef __cplusplus
}
#endif

#endif
