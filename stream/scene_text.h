// The scene text form: a readable, editable spelling of a scene stream, used
// by the scene_asm and scene_dump tools, by tests and in bug reports. Every
// command name, field name and default comes from stream/scene_format.h.
//
// One command per line; "#" starts a comment; blank lines are ignored.
//
//   scene time=120                   optional first line: header word 0 (default 0)
//   set_grid origin_x=0 origin_y=0   a command and field=value pairs in any
//                                    order; fields not given take their defaults
//   passes take_screenshot=0         opens a passes block; pass_count is the
//     pass r=0 g=0 b=0 a=255         number of pass lines up to end_passes
//       sprite path="a.png" w=32 h=32  unless given explicitly
//     end_pass                       tag 9
//   end_passes                       closes the block in the text only
//   noop                             tag 0
//   raw i32=7                        one raw value (i32=, f32= or str=), for
//                                    malformed scenes and fuzz cases
//
// Values: integers (decimal, or 0x followed by up to 8 hex digits for a bit
// pattern), floats (anything strtof reads; nan:0xXXXXXXXX gives a float by its
// bits), strings in double quotes with the escapes \" \\ \n \t \r \0 \xNN, and
// the word absent for a null string. A string's padding (the 0 to 3 bytes
// after its 0 terminator up to the next word) is written as 0 unless the
// closing quote is followed by + and those bytes in hex, two digits each, in
// stream order: path="a"+80bf.
//
// For streams no writer would produce, the header line also takes word1=N (the
// second header word, normally 1), and "scene none" writes no header at all.
//
// A dump lists every field of every command in table order, and pass_count
// explicitly; whatever the scene reader would not interpret as a command is
// written as raw lines, and a dump that had to stop early ends with a comment
// saying where and why. Padding that is not all 0 is spelled out, so
// assembling a dump reproduces the stream byte for byte when its size is a
// multiple of 4.
#ifndef MLK_STREAM_SCENE_TEXT_H
#define MLK_STREAM_SCENE_TEXT_H

#include "stream/threadstream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Appends the scene described by text to out; 1 on success, 0 with an
// SDL-allocated "line N: ..." message in *error (when error is not null) and
// in SDL's error text. On failure out holds the part assembled so far.
int scene_text_assemble(const char *text, Threadstream *out, char **error);
// The text form of a whole scene (read from its start; the stream is not
// changed), SDL-allocated; null (with SDL's error text) for a null stream or
// when memory runs out.
char *scene_text_dump(Threadstream *scene);

#ifdef __cplusplus
}
#endif

#endif
