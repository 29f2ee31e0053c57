/*
 * Turns a scene stream into a line-per-command text and assembles such text back into a stream.
 * Descriptor tables built from the format's field lists give every command its name, field names,
 * types and record offsets. The dumper and the assembler then handle all commands through one
 * union record and the typed scene_read/write/default functions. The dumper walks a private view
 * of the stream in the reader's order: header, top-level commands, then passes blocks of pass
 * headers and primitives up to each end_pass. On the first thing it cannot read, it prints the
 * rest as raw words and a reason. The assembler splits each line into a command word and key=value
 * pairs, fills a record from its defaults and the given fields, writes it, lays any text-given
 * string padding over the zeroed bytes, and backpatches an omitted pass count when the block
 * closes.
 */
#include "stream/scene_text.h"

#include <SDL.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "stream/scene_format.h"

namespace {

// ---------------------------------------------------------------------------
// Command and field descriptions, generated from the format's field lists.

enum class FieldType { I32, F32, STR };

// One field of a command. type decides which member<T> view, printer and parser apply; offset
// finds the member inside an AnyRecord, since every union member starts at the union's address.
struct FieldDesc {
    FieldType type;
    const char *name;
    size_t offset;  // of the member in the command's record
};

#define SCENE_TEXT_UNION_MEMBER(TAG, Name, FIELDS, text) Scene##Name Name;
// Big enough for any command's record, so the dumper and assembler keep one local and let a
// CommandDesc's function pointers pick the member that matches the command.
union AnyRecord {
    SCENE_TOP_LEVEL_COMMANDS(SCENE_TEXT_UNION_MEMBER)
    SCENE_PRIMITIVE_COMMANDS(SCENE_TEXT_UNION_MEMBER)
    SCENE_BLOCK_COMMANDS(SCENE_TEXT_UNION_MEMBER)
};
#undef SCENE_TEXT_UNION_MEMBER

// Fields given on a line are kept as bits of one 64-bit word.
constexpr size_t kMaxFields = 64;

// Stringizing the member name makes the text's field names exactly the format's member names.
// offsetof resolves against the Record alias declared in each fields_ namespace.
#define SCENE_TEXT_FIELD(TYPE, name, def) {FieldType::TYPE, #name, offsetof(Record, name)},
// A namespace per command lets every list refer to its own record as Record. The static_assert
// keeps Assembler::fill's 64-bit given mask able to hold one bit per field.
#define SCENE_TEXT_FIELD_LIST(TAG, Name, FIELDS, text) \
    namespace fields_##Name {                           \
    using Record = Scene##Name;                         \
    const FieldDesc list[] = {FIELDS(SCENE_TEXT_FIELD)}; \
    static_assert(std::size(list) <= kMaxFields);        \
    }
SCENE_TOP_LEVEL_COMMANDS(SCENE_TEXT_FIELD_LIST)
SCENE_PRIMITIVE_COMMANDS(SCENE_TEXT_FIELD_LIST)
SCENE_BLOCK_COMMANDS(SCENE_TEXT_FIELD_LIST)
#undef SCENE_TEXT_FIELD_LIST
#undef SCENE_TEXT_FIELD

// Where a command may stand in a scene the reader executes.
enum class Place { TopLevel, Primitive, Block };

// Binds a command's name and field list to its typed functions. The three function pointers take
// an AnyRecord, so callers never name the concrete record type.
struct CommandDesc {
    int32_t tag;  // -1: the pass header, which has none
    const char *name;
    const FieldDesc *fields;
    size_t field_count;
    Place place;
    void (*defaults)(AnyRecord *record);
    int (*read)(Threadstream *stream, AnyRecord *record);
    int (*write)(Threadstream *stream, const AnyRecord *record);
};

// The lambdas capture nothing, so they convert to the plain function pointers of CommandDesc. Each
// one forwards to the typed function on its own union member.
#define SCENE_TEXT_COMMAND(TAG, Name, FIELDS, text, PLACE)                                      \
    {TAG,                                                                                       \
     text,                                                                                      \
     fields_##Name::list,                                                                       \
     std::size(fields_##Name::list),                                                            \
     PLACE,                                                                                     \
     [](AnyRecord *r) { scene_default_##Name(&r->Name); },                                      \
     [](Threadstream *s, AnyRecord *r) { return scene_read_##Name(s, &r->Name); },              \
     [](Threadstream *s, const AnyRecord *r) { return scene_write_##Name(s, &r->Name); }},
#define SCENE_TEXT_TOP_LEVEL(TAG, Name, FIELDS, text) SCENE_TEXT_COMMAND(TAG, Name, FIELDS, text, Place::TopLevel)
#define SCENE_TEXT_PRIMITIVE(TAG, Name, FIELDS, text) SCENE_TEXT_COMMAND(TAG, Name, FIELDS, text, Place::Primitive)
#define SCENE_TEXT_BLOCK(TAG, Name, FIELDS, text) SCENE_TEXT_COMMAND(TAG, Name, FIELDS, text, Place::Block)
// One entry per command in the three format lists, in list order. Both lookups scan it linearly
// and return the first match.
const CommandDesc commands[] = {
    SCENE_TOP_LEVEL_COMMANDS(SCENE_TEXT_TOP_LEVEL)
    SCENE_PRIMITIVE_COMMANDS(SCENE_TEXT_PRIMITIVE)
    SCENE_BLOCK_COMMANDS(SCENE_TEXT_BLOCK)
};
#undef SCENE_TEXT_TOP_LEVEL
#undef SCENE_TEXT_PRIMITIVE
#undef SCENE_TEXT_BLOCK
#undef SCENE_TEXT_COMMAND

// place is part of the key because a tag means a command only where it stands. For example, tag 1
// finds solid under Place::Primitive but nothing under Place::TopLevel, and -1 is found only as
// the Block pass header.
const CommandDesc *command_by_tag(Place place, int32_t tag) {
    for (const CommandDesc &c : commands) {
        if (c.place == place && c.tag == tag) {
            return &c;
        }
    }
    return nullptr;
}

// Searches all places. Assembler::command checks the found entry's place itself before writing it.
const CommandDesc *command_by_name(const char *name) {
    for (const CommandDesc &c : commands) {
        if (std::strcmp(c.name, name) == 0) {
            return &c;
        }
    }
    return nullptr;
}

// Words of the text form that are not commands of the format.
const char *const kw_scene = "scene";
const char *const kw_noop = "noop";
const char *const kw_end_pass = "end_pass";
const char *const kw_end_passes = "end_passes";
// raw lets the text put any single word or string in the stream; the dumper prints every word it
// cannot place this way.
const char *const kw_raw = "raw";

// Dereferenced without a check: both lookups name entries of SCENE_BLOCK_COMMANDS, so they always
// find one.
const CommandDesc &passes_command() { return *command_by_tag(Place::Block, SCENE_TAG_PASSES); }
const CommandDesc &pass_command() { return *command_by_tag(Place::Block, -1); }

// T must match f.type. Every caller switches on f.type first, so the view is never reinterpreted
// as another type.
template <typename T>
T *member(AnyRecord *r, const FieldDesc &f) {
    return reinterpret_cast<T *>(reinterpret_cast<char *>(r) + f.offset);
}
template <typename T>
const T *member(const AnyRecord *r, const FieldDesc &f) {
    return reinterpret_cast<const T *>(reinterpret_cast<const char *>(r) + f.offset);
}

// A present string whose length word is at length_word_at ends, with its 0
// terminator, at string_end(); its padding runs from there to padded_end().
uint64_t string_end(uint64_t length_word_at, uint32_t length) { return length_word_at + 4 + uint64_t{length} + 1; }
// Rounds up to a multiple of 4. A string of length 3 whose length word is at 0 ends at 8, with no
// padding. Length 4 ends at 9, giving 3 padding bytes up to 12.
uint64_t padded_end(uint64_t end) { return (end + 3) & ~uint64_t{3}; }

// ---------------------------------------------------------------------------
// Output text, in SDL-allocated memory; a failed allocation is remembered and
// reported once at the end.

struct TextBuf {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    // Sticky: once set, reserve refuses and later appends are dropped. The text is then
    // incomplete, so scene_text_dump discards it.
    bool failed = false;

    // The +1 keeps room for the terminator that put writes after each append. Capacity starts at
    // 256 and doubles: with len 250 and cap 256, asking for 10 needs 261, so the buffer grows to
    // 512.
    bool reserve(size_t more) {
        if (failed) {
            return false;
        }
        if (len + more + 1 <= cap) {
            return true;
        }
        size_t n = cap ? cap : 256;
        while (n < len + more + 1) {
            n *= 2;
        }
        // On failure the old block stays valid and owned by data; only the flag records the loss.
        char *p = static_cast<char *>(SDL_realloc(data, n));
        if (!p) {
            failed = true;
            return false;
        }
        data = p;
        cap = n;
        return true;
    }
    void put(const char *text, size_t n) {
        if (reserve(n)) {
            std::memcpy(data + len, text, n);
            len += n;
            // The data stays a C string after every append, which is what scene_text_dump returns.
            data[len] = 0;
        }
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    // Most lines fit the 160-byte stack buffer and cost one format. Longer output is formatted a
    // second time straight into the reserved space. That second pass needs a fresh va_start,
    // because the first vsnprintf consumed ap.
    void putf(const char *format, ...) SDL_PRINTF_VARARG_FUNC(2) {
        char small[160];
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(small, sizeof small, format, ap);
        va_end(ap);
        // A negative result is a formatting error with nothing to append, so the buffer is marked
        // failed.
        if (n < 0) {
            failed = true;
        } else if (static_cast<size_t>(n) < sizeof small) {
            put(small, static_cast<size_t>(n));
        } else if (reserve(static_cast<size_t>(n))) {
            va_start(ap, format);
            // Size n+1 lets vsnprintf write its terminator at data[len+n], inside the space
            // reserve guaranteed.
            std::vsnprintf(data + len, static_cast<size_t>(n) + 1, format, ap);
            va_end(ap);
            len += static_cast<size_t>(n);
        }
    }
    void release() {
        SDL_free(data);
        data = nullptr;
        len = cap = 0;
    }
};

// The two forms round-trip through parse_f32. %.9g text reads back through strtof, infinities
// print as inf, and a NaN prints as nan:0x followed by its bit pattern, so its sign and payload
// survive.
void put_float(TextBuf &out, float f) {
    if (std::isnan(f)) {
        // Only the bits say which NaN it was.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        out.putf("nan:0x%08" PRIx32, bits);
    } else {
        // Nine significant digits read back as the same float.
        out.putf("%.9g", static_cast<double>(f));
    }
}

// A string field; padding (null when none need be spelled) holds the bytes
// between its terminator and the next word, pad_count of them.
void put_string(TextBuf &out, const SceneStr &s, const uint8_t *padding = nullptr, size_t pad_count = 0) {
    // The bare word absent is what convert_str maps back to a null string.
    if (!s.bytes) {
        out.put("absent");
        return;
    }
    out.put("\"", 1);
    // Only quote, backslash, newline and tab get named escapes. Every other byte outside printable
    // ASCII, including 0 and carriage return, is written as \x and two hex digits, e.g. a 0 byte
    // as \x00.
    for (uint32_t i = 0; i < s.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(s.bytes[i]);
        switch (c) {
        case '"': out.put("\\\"", 2); break;
        case '\\': out.put("\\\\", 2); break;
        case '\n': out.put("\\n", 2); break;
        case '\t': out.put("\\t", 2); break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                char ch = static_cast<char>(c);
                out.put(&ch, 1);
            } else {
                out.putf("\\x%02x", c);
            }
        }
    }
    out.put("\"", 1);
    // Non-zero padding follows the closing quote as + and two hex digits per byte, e.g. "ab"+01.
    // Assembler::split reads that suffix back.
    if (padding && pad_count > 0) {
        out.put("+", 1);
        for (size_t i = 0; i < pad_count; ++i) {
            out.putf("%02x", padding[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// Dumping.

struct Dumper {
    Threadstream s;  // a private view of the scene: the caller's cursor and flag stay as they were
    TextBuf out;
    // Whether an end_passes line is still owed. stop writes it, so a dump cut short inside a block
    // still closes it.
    bool in_block = false;

    // Zero rather than a wrapped difference when read_pos has passed size.
    uint64_t remaining() const { return s.read_pos < s.size ? s.size - s.read_pos : 0; }

    // Indentation shows nesting: none at top level, two spaces for pass headers and end_pass, four
    // for primitives. The assembler skips leading whitespace, so it is only for reading.
    void put_command(const char *indent, const CommandDesc &c, AnyRecord *r) {
        out.put(indent);
        out.put(c.name);
        for (size_t i = 0; i < c.field_count; ++i) {
            const FieldDesc &f = c.fields[i];
            out.putf(" %s=", f.name);
            switch (f.type) {
            case FieldType::I32: out.putf("%" PRId32, *member<int32_t>(r, f)); break;
            case FieldType::F32: put_float(out, *member<float>(r, f)); break;
            case FieldType::STR: put_string_field(*member<SceneStr>(r, f)); break;
            }
        }
        out.put("\n", 1);
    }

    // The writers zero the bytes between a string's terminator and the next
    // word, but the reader skips them whatever they hold, and a string read
    // where none was written (a stray tag inside a pass, say) has other data
    // there. Spelling such bytes out keeps the dump exact.
    void put_string_field(const SceneStr &v) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(v.bytes);
        // A pointer outside this stream's data, or too close to its start to have a length word
        // before it, is printed without padding.
        if (!bytes || bytes < s.data + 4 || bytes > s.data + s.size) {
            put_string(out, v);
            return;
        }
        // The length word sits 4 bytes before the bytes. Bytes at offset 12 with length 2 give a
        // word at 8, an end of 15, and one padding byte at 15 before 16.
        const uint64_t end = string_end(static_cast<uint64_t>(bytes - s.data) - 4, v.length);
        const uint64_t pad_end = padded_end(end);
        if (pad_end > s.size) {
            // A stream that stops inside the padding has none to spell.
            put_string(out, v);
            return;
        }
        // All-zero padding is what the writers produce and what the assembler writes by default,
        // so only non-zero padding is spelled.
        bool zero = true;
        for (uint64_t i = end; i < pad_end; ++i) {
            zero = zero && s.data[i] == 0;
        }
        put_string(out, v, zero ? nullptr : s.data + end, static_cast<size_t>(pad_end - end));
    }

    // Why reading command c from `start` failed, by re-reading it field by field.
    void explain_short_command(const CommandDesc &c, uint64_t start, char *why, size_t why_size) {
        // Re-reading on a copy leaves the dumper's own cursor and error flag as they were.
        Threadstream probe = s;
        probe.error = 0;
        // The pass header has no tag word to skip.
        probe.read_pos = start + (c.tag >= 0 ? 4 : 0);
        for (size_t i = 0; i < c.field_count; ++i) {
            const FieldDesc &f = c.fields[i];
            const uint64_t at = probe.read_pos;
            const uint64_t left = at < probe.size ? probe.size - at : 0;
            // The claimed length is read by hand so the message can report it even after the
            // unpack fails.
            uint32_t claimed = 0;
            if (f.type == FieldType::STR && left >= 4) {
                std::memcpy(&claimed, probe.data + at, 4);
            }
            switch (f.type) {
            case FieldType::I32: threadstream_unpack_int(&probe); break;
            case FieldType::F32: threadstream_unpack_float(&probe); break;
            case FieldType::STR: threadstream_unpack_string(&probe, nullptr); break;
            }
            if (!probe.error) {
                continue;
            }
            // Three causes, tested in order: no whole word left; a length plus terminator that
            // exceeds what follows the length word; otherwise a missing 0 terminator. With 10
            // bytes left and a claim of 6, 7 > 6 gives "claims 6 bytes, 6 remain". The uint64_t
            // cast keeps a claim of all ones from wrapping when 1 is added.
            if (f.type != FieldType::STR || left < 4) {
                SDL_snprintf(why, why_size, "%s field %s at offset %llu needs 4 bytes, %llu remain", c.name, f.name,
                             static_cast<unsigned long long>(at), static_cast<unsigned long long>(left));
            } else if (static_cast<uint64_t>(claimed) + 1 > left - 4) {
                SDL_snprintf(why, why_size, "%s field %s at offset %llu claims %u bytes, %llu remain", c.name, f.name,
                             static_cast<unsigned long long>(at), claimed, static_cast<unsigned long long>(left - 4));
            } else {
                SDL_snprintf(why, why_size, "%s field %s at offset %llu: the %u bytes lack their 0 terminator", c.name,
                             f.name, static_cast<unsigned long long>(at), claimed);
            }
            return;
        }
        // Reached when every field reads cleanly on the probe.
        SDL_snprintf(why, why_size, "%s at offset %llu could not be read", c.name, static_cast<unsigned long long>(start));
    }

    // Ends the dump early: everything from `from` on as raw words, then the
    // reason as the last line.
    void stop(uint64_t from, const char *why) {
        // Each whole word becomes a raw i32 line, which reassembles to the same bytes. A tail
        // shorter than a word and the reason go on lines starting with #, which the assembler
        // skips as comments.
        uint64_t p = from;
        while (p + 4 <= s.size) {
            int32_t v = 0;
            std::memcpy(&v, s.data + p, 4);
            out.putf("raw i32=%" PRId32 "\n", v);
            p += 4;
        }
        if (p < s.size) {
            out.putf("# %llu trailing bytes, not a whole word:", static_cast<unsigned long long>(s.size - p));
            for (; p < s.size; ++p) {
                out.putf(" %02x", s.data[p]);
            }
            out.put("\n", 1);
        }
        // Closing the open block keeps the text accepted by the assembler. The block's pass_count
        // was already printed explicitly, so no count is recomputed.
        if (in_block) {
            out.put("end_passes\n");
            in_block = false;
        }
        out.putf("# stopped at offset %llu: %s\n", static_cast<unsigned long long>(from), why);
    }

    void stop_short_command(const CommandDesc &c, uint64_t start) {
        char why[256];
        explain_short_command(c, start, why, sizeof why);
        stop(start, why);
    }

    // Reads one tag; false (after stopping) when no whole word is left.
    bool read_tag(int32_t *tag, const char *where) {
        // where completes the reason, e.g. "the stream ends at top level".
        const uint64_t start = s.read_pos;
        if (remaining() < 4) {
            char why[160];
            if (remaining() == 0) {
                SDL_snprintf(why, sizeof why, "the stream ends %s", where);
            } else {
                SDL_snprintf(why, sizeof why, "%llu bytes %s do not make a tag",
                             static_cast<unsigned long long>(remaining()), where);
            }
            stop(start, why);
            return false;
        }
        *tag = threadstream_unpack_int(&s);
        return true;
    }

    // One passes block whose tag has been read; false when the dump stopped inside it.
    bool dump_passes(uint64_t start) {
        const CommandDesc &block = passes_command();
        AnyRecord r;
        if (!block.read(&s, &r)) {
            stop_short_command(block, start);
            return false;
        }
        put_command("", block, &r);
        in_block = true;
        // Copied out first, because r is reused for each pass header and primitive.
        const int32_t pass_count = r.Passes.pass_count;
        const CommandDesc &pass = pass_command();
        char where[96];
        for (int32_t i = 0; i < pass_count; ++i) {
            const uint64_t pass_start = s.read_pos;
            // Tells a stream that ends cleanly between passes apart from a pass header that is cut
            // short.
            if (remaining() == 0) {
                SDL_snprintf(where, sizeof where, "the stream ends before pass %" PRId32 " of %" PRId32, i + 1,
                             pass_count);
                stop(pass_start, where);
                return false;
            }
            if (!pass.read(&s, &r)) {
                stop_short_command(pass, pass_start);
                return false;
            }
            put_command("  ", pass, &r);
            SDL_snprintf(where, sizeof where, "inside pass %" PRId32 " (no end_pass)", i + 1);
            for (;;) {
                const uint64_t at = s.read_pos;
                int32_t tag;
                if (!read_tag(&tag, where)) {
                    return false;
                }
                if (tag == SCENE_TAG_END_PASS) {
                    out.put("  end_pass\n");
                    break;
                }
                // A noop inside a pass is kept as its own line rather than read as a primitive.
                if (tag == SCENE_TAG_NOOP) {
                    out.put("    noop\n");
                    continue;
                }
                // The lookup is limited to primitives, so a top-level tag found inside a pass is
                // printed as a raw word.
                const CommandDesc *c = command_by_tag(Place::Primitive, tag);
                if (!c) {
                    // The reader skips any other word inside a pass.
                    out.putf("    raw i32=%" PRId32 "\n", tag);
                    continue;
                }
                if (!c->read(&s, &r)) {
                    stop_short_command(*c, at);
                    return false;
                }
                put_command("    ", *c, &r);
            }
        }
        out.put("end_passes\n");
        in_block = false;
        return true;
    }

    void dump() {
        // The stream is too short for a header, so it is printed as scene none. The assembler then
        // writes no header, and the raw lines from stop reassemble the same bytes.
        if (s.size < 8) {
            out.put("scene none\n");
            char why[96];
            SDL_snprintf(why, sizeof why, "%llu bytes are too few for the 8-byte scene header",
                         static_cast<unsigned long long>(s.size));
            stop(0, why);
            return;
        }
        const int32_t time = threadstream_unpack_int(&s);
        const int32_t word1 = threadstream_unpack_int(&s);
        // word1 is spelled only when it is not 1, because the assembler's default for it is 1.
        if (word1 == 1) {
            out.putf("%s time=%" PRId32 "\n", kw_scene, time);
        } else {
            out.putf("%s time=%" PRId32 " word1=%" PRId32 "\n", kw_scene, time, word1);
        }
        AnyRecord r;
        while (remaining() > 0) {
            const uint64_t start = s.read_pos;
            int32_t tag;
            if (!read_tag(&tag, "at top level")) {
                return;
            }
            if (tag == SCENE_TAG_NOOP) {
                out.put("noop\n");
                continue;
            }
            // Passes is tested before the lookup because its tag lives under Place::Block, where
            // the TopLevel lookup would not find it.
            if (tag == SCENE_TAG_PASSES) {
                if (!dump_passes(start)) {
                    return;
                }
                continue;
            }
            const CommandDesc *c = command_by_tag(Place::TopLevel, tag);
            if (!c) {
                char why[128];
                SDL_snprintf(why, sizeof why, "tag %" PRId32 " ends the scene at top level; the reader ignores the rest",
                             tag);
                stop(start, why);
                return;
            }
            if (!c->read(&s, &r)) {
                stop_short_command(*c, start);
                return;
            }
            put_command("", *c, &r);
        }
    }
};

// ---------------------------------------------------------------------------
// Assembling.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// Characters allowed in command names, field keys and bare words such as none.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// -1 for anything else, including the terminator, so the scanning loops that call it stop at a
// string's end.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and 1 to 8 hex digits, as a 32-bit pattern.
bool parse_hex_bits(const char *t, uint32_t *out) {
    // The whole token must be hex, so "0x", "0x1g" and nine digits are all rejected. "0xFFFFFFFF"
    // gives all 32 bits set.
    if (t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || !t[2]) {
        return false;
    }
    uint32_t v = 0;
    int digits = 0;
    for (const char *p = t + 2; *p; ++p) {
        const int d = hex_digit(*p);
        if (d < 0 || ++digits > 8) {
            return false;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// A hex token is stored as a raw bit pattern, so 0xFFFFFFFF becomes -1. Decimal goes through long
// long and is range-checked.
bool parse_i32(const char *t, int32_t *out) {
    uint32_t bits;
    if (parse_hex_bits(t, &bits)) {
        std::memcpy(out, &bits, 4);
        return true;
    }
    const char *digits = (t[0] == '-' || t[0] == '+') ? t + 1 : t;
    // Requiring a digit right after an optional sign rejects forms strtoll would otherwise accept,
    // such as " 5" or "+-5".
    if (*digits < '0' || *digits > '9') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(t, &end, 10);
    // *end != 0 rejects trailing characters, as in "5x".
    if (errno != 0 || *end != 0 || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// The nan: prefix is the form put_float prints for a NaN, read back as its exact bits.
bool parse_f32(const char *t, float *out) {
    if (std::strncmp(t, "nan:", 4) == 0) {
        uint32_t bits;
        if (!parse_hex_bits(t + 4, &bits)) {
            return false;
        }
        std::memcpy(out, &bits, 4);
        return true;
    }
    if (!*t || is_space(*t)) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    // Overflow to infinity reports ERANGE and is rejected. A literal "inf" sets no error and is
    // accepted.
    const float v = std::strtof(t, &end);
    // Underflow to a subnormal also reports ERANGE and is fine.
    if (*end != 0 || (errno == ERANGE && std::isinf(v))) {
        return false;
    }
    *out = v;
    return true;
}

// The bytes after a string's terminator up to the next word, when the text gives them.
struct Padding {
    int count = -1;  // -1: not given, written as 0
    // At most 3: the terminator takes at least one byte of the last word.
    uint8_t bytes[3] = {0, 0, 0};
};

struct Value {
    bool quoted = false;
    const char *text = nullptr;  // 0-terminated; a quoted string may also hold 0 bytes
    size_t length = 0;
    Padding padding;  // quoted strings only
};

struct Pair {
    const char *key = nullptr;
    // False for a bare word such as none, which has no = after it.
    bool has_value = false;
    Value value;
};

// split rejects a line with more pairs than this, the size of run's pairs array.
constexpr int kMaxPairs = 64;

struct Assembler {
    Threadstream *out;
    // Counted from 1 by run and put in front of every message by fail.
    int line = 0;
    char message[320] = {0};
    bool header_done = false;
    bool in_block = false;
    int block_line = 0;
    // Whether the open passes block gave pass_count, in which case end_passes leaves it as
    // written.
    bool count_explicit = false;
    // Kept as an offset, not a pointer, because out->data may move while the block's lines grow
    // the stream.
    uint64_t count_pos = 0;
    // Counts the pass header lines of the open block; it is 64-bit so counting cannot overflow
    // before end_passes checks it.
    int64_t pass_lines = 0;

    // Always returns false, so callers can return its result directly. The message keeps only the
    // first failure, since run stops there.
    bool fail(const char *format, ...) SDL_PRINTF_VARARG_FUNC(2) {
        char text[256];
        va_list ap;
        va_start(ap, format);
        SDL_vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        SDL_snprintf(message, sizeof message, "line %d: %s", line, text);
        return false;
    }

    // Writes are not checked one by one. The stream's sticky error flag is tested after them and
    // turned into a failure.
    bool check_stream() { return out->error ? fail("out of memory") : true; }

    // Splits a line (modified in place) into a command word and key=value
    // pairs, decoding quoted strings where they stand.
    bool split(char *p, const char **name, Pair *pairs, int *count, bool *blank) {
        *count = 0;
        while (is_space(*p)) ++p;
        *blank = (*p == 0 || *p == '#');
        // Blank lines and lines that start with # produce no command.
        if (*blank) {
            return true;
        }
        char *word = p;
        while (is_word_char(*p)) ++p;
        if (p == word) {
            return fail("expected a command name, found '%c'", *p);
        }
        if (*p && *p != '#' && !is_space(*p)) {
            return fail("unexpected '%c' after the command name", *p);
        }
        // Computed before *p is overwritten with the 0 that ends the name.
        const bool ended = (*p == 0 || *p == '#');
        *p = 0;
        *name = word;
        if (ended) {
            return true;
        }
        ++p;
        for (;;) {
            while (is_space(*p)) ++p;
            if (*p == 0 || *p == '#') {
                return true;
            }
            // The pairs array holds kMaxPairs entries; one more would overrun it.
            if (*count == kMaxPairs) {
                return fail("more than %d fields on one line", kMaxPairs);
            }
            Pair &pair = pairs[(*count)++];
            char *key = p;
            while (is_word_char(*p)) ++p;
            if (p == key) {
                return fail("expected field=value, found '%c'", *p);
            }
            pair.key = key;
            if (*p != '=') {
                // A key followed by anything but =, space, # or the end is an error, e.g. "a-b".
                if (*p && *p != '#' && !is_space(*p)) {
                    return fail("unexpected '%c' after '%.*s'", *p, static_cast<int>(p - key), key);
                }
                // A bare word (as in "scene none").
                const bool last = (*p == 0 || *p == '#');
                *p = 0;
                if (last) {
                    return true;
                }
                ++p;
                continue;
            }
            *p++ = 0;
            pair.has_value = true;
            // Strings are decoded in place. w trails r because each escape reads at least two
            // characters and writes one, so decoding never overwrites unread text.
            if (*p == '"') {
                char *w = p;
                const char *r = p + 1;
                for (;;) {
                    char c = *r++;
                    if (c == 0) {
                        return fail("unterminated string in field %s", key);
                    }
                    if (c == '"') {
                        break;
                    }
                    if (c == '\\') {
                        const char e = *r++;
                        switch (e) {
                        case '"': c = '"'; break;
                        case '\\': c = '\\'; break;
                        case 'n': c = '\n'; break;
                        case 't': c = '\t'; break;
                        case 'r': c = '\r'; break;
                        // \0 allows 0 bytes inside a string; the decoded length is kept
                        // separately, so they survive into the stream.
                        case '0': c = 0; break;
                        case 'x': {
                            const int hi = hex_digit(r[0]);
                            const int lo = hi < 0 ? -1 : hex_digit(r[1]);
                            if (lo < 0) {
                                return fail("\\x needs two hex digits in field %s", key);
                            }
                            // For example \x41 decodes to 65.
                            c = static_cast<char>(hi * 16 + lo);
                            r += 2;
                            break;
                        }
                        case 0: return fail("unterminated string in field %s", key);
                        default: return fail("unknown escape \\%c in field %s", e, key);
                        }
                    }
                    *w++ = c;
                }
                pair.value.quoted = true;
                pair.value.text = p;
                pair.value.length = static_cast<size_t>(w - p);
                *w = 0;  // decoding never lengthens, so w is at most at the closing quote
                // Continues just after the closing quote.
                p = const_cast<char *>(r);
                // A padding suffix such as "ab"+0102 sets count 2 with bytes 01 and 02.
                // convert_str later checks the count against what the length leaves.
                if (*p == '+') {
                    Padding &pad = pair.value.padding;
                    pad.count = 0;
                    ++p;
                    while (hex_digit(*p) >= 0) {
                        const int lo = hex_digit(p[1]);
                        if (lo < 0) {
                            return fail("the padding after the string in field %s needs two hex digits a byte", key);
                        }
                        // Checked before storing, so a fourth byte is rejected rather than written
                        // past the array.
                        if (pad.count == 3) {
                            return fail("the padding after the string in field %s is more than 3 bytes", key);
                        }
                        pad.bytes[pad.count++] = static_cast<uint8_t>(hex_digit(*p) * 16 + lo);
                        p += 2;
                    }
                    if (pad.count == 0) {
                        return fail("+ after the string in field %s needs its padding bytes in hex", key);
                    }
                }
                if (*p && *p != '#' && !is_space(*p)) {
                    return fail("unexpected '%c' after the string in field %s", *p, key);
                }
            } else {
                // An unquoted value runs to the next space or #, so it can contain neither.
                char *v = p;
                while (*p && *p != '#' && !is_space(*p)) ++p;
                if (p == v) {
                    return fail("field %s has no value", key);
                }
                pair.value.text = v;
                pair.value.length = static_cast<size_t>(p - v);
            }
            const bool last = (*p == 0 || *p == '#');
            *p = 0;
            if (last) {
                return true;
            }
            ++p;
        }
    }

    bool no_pairs(const char *name, int count, const Pair *pairs) {
        return count == 0 ? true : fail("%s takes no fields, found '%s'", name, pairs[0].key);
    }

    bool convert_i32(const char *key, const Value &v, int32_t *out_value) {
        // Quoted text is refused for numbers, so "5" in quotes is an error rather than 5.
        if (v.quoted || !parse_i32(v.text, out_value)) {
            return fail("%s needs a 32-bit integer, found '%s'", key, v.text);
        }
        return true;
    }

    bool convert_f32(const char *key, const Value &v, float *out_value) {
        if (v.quoted || !parse_f32(v.text, out_value)) {
            return fail("%s needs a number, found '%s'", key, v.text);
        }
        return true;
    }

    bool convert_str(const char *key, const Value &v, SceneStr *out_value) {
        if (v.quoted) {
            // Lengths at or above the absent marker are refused. They would read back as absent,
            // and the cast to uint32_t below could truncate them.
            if (v.length >= THREADSTREAM_ABSENT) {
                return fail("the string in %s is too long", key);
            }
            // Measured from 0 only to count padding. Length 2 ends at 7 and pads 1 byte; length 1
            // ends at 6 and pads 2, so "x"+0102 is accepted.
            const uint64_t end = string_end(0, static_cast<uint32_t>(v.length));
            const int pad_count = static_cast<int>(padded_end(end) - end);
            if (v.padding.count >= 0 && v.padding.count != pad_count) {
                return fail("the string in %s is followed by %d padding bytes, not %d", key, pad_count,
                            v.padding.count);
            }
            // The bytes point into the caller's copied text, which scene_text_assemble frees only
            // after run has finished writing.
            out_value->bytes = v.text;
            out_value->length = static_cast<uint32_t>(v.length);
            return true;
        }
        if (std::strcmp(v.text, "absent") == 0) {
            out_value->bytes = nullptr;
            out_value->length = 0;
            return true;
        }
        return fail("%s needs a quoted string or absent, found '%s'", key, v.text);
    }

    // Fills a record from its defaults and the line's pairs. seen (optional)
    // gets a bit per field given; padding, one slot per field, what the text
    // gives after each string.
    bool fill(const CommandDesc &c, const Pair *pairs, int count, AnyRecord *r, uint64_t *seen, Padding *padding) {
        // Defaults go in first, so fields the line omits keep the table's values; a sprite line
        // naming only x still writes path "pixel".
        c.defaults(r);
        uint64_t given = 0;
        for (int i = 0; i < count; ++i) {
            const Pair &pair = pairs[i];
            size_t k = 0;
            while (k < c.field_count && std::strcmp(c.fields[k].name, pair.key) != 0) ++k;
            if (k == c.field_count) {
                return fail("%s has no field %s", c.name, pair.key);
            }
            if (!pair.has_value) {
                return fail("field %s needs a value (%s=...)", pair.key, pair.key);
            }
            // One bit per field index, which fits because the static_assert bounds field counts at
            // 64.
            if (given & (uint64_t{1} << k)) {
                return fail("field %s given twice", pair.key);
            }
            given |= uint64_t{1} << k;
            const FieldDesc &f = c.fields[k];
            bool ok = false;
            switch (f.type) {
            case FieldType::I32: ok = convert_i32(f.name, pair.value, member<int32_t>(r, f)); break;
            case FieldType::F32: ok = convert_f32(f.name, pair.value, member<float>(r, f)); break;
            case FieldType::STR:
                ok = convert_str(f.name, pair.value, member<SceneStr>(r, f));
                // Only string slots are set. Other slots, and string fields the line omits, keep
                // Padding's count of -1, so write copies nothing for them.
                padding[k] = pair.value.padding;
                break;
            }
            if (!ok) {
                return false;
            }
        }
        if (seen) {
            *seen = given;
        }
        return true;
    }

    // Writes a filled record, then the padding bytes the text gave after its
    // strings over the 0s the writer put there.
    bool write(const CommandDesc &c, const AnyRecord &r, const Padding *padding) {
        // The start offset is kept so the field layout can be walked again over the bytes just
        // written.
        const uint64_t start = out->size;
        if (!c.write(out, &r)) {
            // A failed write leaves the stream's error flag for check_stream to report.
            return check_stream();
        }
        // Walks the layout the writer used: 4 bytes for a number or an absent string; a length
        // word, the bytes, a terminator and padding for a present one.
        uint64_t at = start + (c.tag >= 0 ? 4 : 0);
        for (size_t k = 0; k < c.field_count; ++k) {
            const FieldDesc &f = c.fields[k];
            const SceneStr *v = f.type == FieldType::STR ? member<SceneStr>(&r, f) : nullptr;
            if (!v || !v->bytes) {
                at += 4;
                continue;
            }
            const uint64_t end = string_end(at, v->length);
            at = padded_end(end);
            // Copies only padding the text gave. "ab"+01 with its length word at 8 ends at 15, so
            // byte 15 becomes 01.
            if (padding[k].count > 0) {
                std::memcpy(out->data + end, padding[k].bytes, static_cast<size_t>(padding[k].count));
            }
        }
        return check_stream();
    }

    bool header(const Pair *pairs, int count) {
        // The first command of any other kind already wrote a default header, so a later scene
        // line is rejected.
        if (header_done) {
            return fail("%s must be the first command", kw_scene);
        }
        header_done = true;
        // scene none writes no header words at all; the dumper uses it for streams shorter than a
        // header.
        if (count == 1 && !pairs[0].has_value && std::strcmp(pairs[0].key, "none") == 0) {
            return true;
        }
        int32_t time = 0;
        int32_t word1 = 1;
        bool have_time = false;
        bool have_word1 = false;
        for (int i = 0; i < count; ++i) {
            const Pair &pair = pairs[i];
            const bool is_time = std::strcmp(pair.key, "time") == 0;
            if (!is_time && std::strcmp(pair.key, "word1") != 0) {
                return fail("%s takes time=, word1= or the word none, found '%s'", kw_scene, pair.key);
            }
            bool &have = is_time ? have_time : have_word1;
            if (have) {
                return fail("field %s given twice", pair.key);
            }
            have = true;
            if (!pair.has_value) {
                return fail("field %s needs a value (%s=...)", pair.key, pair.key);
            }
            if (!convert_i32(pair.key, pair.value, is_time ? &time : &word1)) {
                return false;
            }
        }
        // Both packs go unchecked; check_stream afterwards reports a failure of either.
        threadstream_pack_int(out, time);
        threadstream_pack_int(out, word1);
        return check_stream();
    }

    bool raw(const Pair *pairs, int count) {
        if (count != 1 || !pairs[0].has_value) {
            return fail("raw takes exactly one of i32=, f32= or str=");
        }
        const Pair &pair = pairs[0];
        if (std::strcmp(pair.key, "i32") == 0) {
            int32_t v = 0;
            if (!convert_i32(pair.key, pair.value, &v)) return false;
            threadstream_pack_int(out, v);
        } else if (std::strcmp(pair.key, "f32") == 0) {
            float v = 0;
            if (!convert_f32(pair.key, pair.value, &v)) return false;
            threadstream_pack_float(out, v);
        } else if (std::strcmp(pair.key, "str") == 0) {
            SceneStr v = {nullptr, 0};
            if (!convert_str(pair.key, pair.value, &v)) return false;
            // After a successful pack, the given padding bytes replace the last n bytes the stream
            // now holds.
            if (threadstream_pack_buffer(out, v.bytes, v.length) && pair.value.padding.count > 0) {
                const size_t n = static_cast<size_t>(pair.value.padding.count);
                std::memcpy(out->data + out->size - n, pair.value.padding.bytes, n);
            }
        } else {
            return fail("raw takes exactly one of i32=, f32= or str=, found '%s'", pair.key);
        }
        return check_stream();
    }

    // fill's seen mask shows whether pass_count was given; if it was not, end_passes writes the
    // counted number into its word.
    bool passes(const Pair *pairs, int count) {
        if (in_block) {
            return fail("passes blocks do not nest (the one opened on line %d is still open)", block_line);
        }
        const CommandDesc &c = passes_command();
        AnyRecord r;
        uint64_t seen = 0;
        Padding padding[kMaxFields];
        if (!fill(c, pairs, count, &r, &seen, padding)) {
            return false;
        }
        // The pass count sits after the tag, among fields that are all 4-byte words.
        size_t index = 0;
        while (c.fields[index].offset != offsetof(ScenePasses, pass_count)) ++index;
        count_explicit = (seen & (uint64_t{1} << index)) != 0;
        // The stream size before the write, plus 4 for the tag, plus 4 per earlier field.
        // pass_count is the first field, so it lands at size + 4.
        count_pos = out->size + 4 + 4 * index;
        in_block = true;
        block_line = line;
        pass_lines = 0;
        return write(c, r, padding);
    }

    bool end_passes(int count, const Pair *pairs) {
        if (!no_pairs(kw_end_passes, count, pairs)) {
            return false;
        }
        if (!in_block) {
            return fail("%s without passes", kw_end_passes);
        }
        in_block = false;
        // A given count stands as written, even when it differs from the number of pass lines.
        if (!count_explicit) {
            if (pass_lines > INT32_MAX) {
                return fail("too many passes");
            }
            const int32_t n = static_cast<int32_t>(pass_lines);
            std::memcpy(out->data + count_pos, &n, 4);
        }
        return true;
    }

    // Before the first command other than scene, writes the default header (time 0, word1 1), so
    // header words always open the stream.
    bool command(const char *name, const Pair *pairs, int count) {
        if (std::strcmp(name, kw_scene) == 0) {
            return header(pairs, count);
        }
        if (!header_done) {
            header_done = true;
            threadstream_pack_int(out, 0);
            threadstream_pack_int(out, 1);
            if (!check_stream()) return false;
        }
        if (std::strcmp(name, kw_raw) == 0) {
            return raw(pairs, count);
        }
        if (std::strcmp(name, kw_noop) == 0) {
            if (!no_pairs(name, count, pairs)) return false;
            threadstream_pack_int(out, SCENE_TAG_NOOP);
            return check_stream();
        }
        if (std::strcmp(name, kw_end_pass) == 0) {
            if (!no_pairs(name, count, pairs)) return false;
            scene_write_end_pass(out);
            return check_stream();
        }
        if (std::strcmp(name, kw_end_passes) == 0) {
            return end_passes(count, pairs);
        }
        const CommandDesc *c = command_by_name(name);
        if (!c) {
            return fail("unknown command %s", name);
        }
        // Block-place commands are passes, handled on their own, and the pass header, which is
        // accepted only inside an open block and counted there.
        if (c->place == Place::Block) {
            if (c->tag == SCENE_TAG_PASSES) {
                return passes(pairs, count);
            }
            if (!in_block) {
                return fail("%s outside a passes block", c->name);
            }
            ++pass_lines;
        }
        AnyRecord r;
        Padding padding[kMaxFields];
        if (!fill(*c, pairs, count, &r, nullptr, padding)) {
            return false;
        }
        return write(*c, r, padding);
    }

    // Each newline is overwritten with 0 so split sees one line. next is computed before that
    // overwrite.
    bool run(char *text) {
        char *p = text;
        while (*p) {
            ++line;
            char *end = std::strchr(p, '\n');
            char *next = end ? end + 1 : p + std::strlen(p);
            if (end) {
                *end = 0;
            }
            const char *name = nullptr;
            Pair pairs[kMaxPairs];
            int count = 0;
            bool blank = false;
            if (!split(p, &name, pairs, &count, &blank)) {
                return false;
            }
            if (!blank && !command(name, pairs, count)) {
                return false;
            }
            p = next;
        }
        // An unclosed block is reported against the line that opened it.
        if (in_block) {
            line = block_line;
            return fail("the passes block is not closed (%s missing)", kw_end_passes);
        }
        // Text that is empty or only comments still produces the two header words.
        if (!header_done) {
            threadstream_pack_int(out, 0);
            threadstream_pack_int(out, 1);
            return check_stream();
        }
        return true;
    }
};

}  // namespace

extern "C" {

// Appends a scene to out starting at its current size. Returns 1, or 0 with SDL's error set and,
// when error is given, an SDL_strdup copy of the message.
int scene_text_assemble(const char *text, Threadstream *out, char **error) {
    if (error) {
        *error = nullptr;
    }
    const char *problem = nullptr;
    if (!text) {
        problem = "no scene text";
    } else if (!out) {
        problem = "no stream to assemble into";
    } else if (out->error) {
        problem = "the stream is already in error";
    }
    if (problem) {
        SDL_SetError("%s", problem);
        if (error) {
            *error = SDL_strdup(problem);
        }
        return 0;
    }
    // Strings are decoded in place in a private copy of the text.
    char *copy = SDL_strdup(text);
    if (!copy) {
        SDL_OutOfMemory();
        if (error) {
            *error = SDL_strdup("out of memory");
        }
        return 0;
    }
    // Padding bytes are never written by the packers; zeroing what lies past
    // the end now (growth zero-fills the rest) makes them 0 in the result.
    if (out->capacity > out->size) {
        SDL_memset(out->data + out->size, 0, static_cast<size_t>(out->capacity - out->size));
    }
    Assembler a;
    a.out = out;
    const bool ok = a.run(copy);
    SDL_free(copy);
    // On failure the bytes written for earlier lines stay in out.
    if (!ok) {
        SDL_SetError("%s", a.message);
        if (error) {
            *error = SDL_strdup(a.message);
        }
        return 0;
    }
    return 1;
}

// Returns SDL-allocated text, or null with SDL's error set. The caller's stream is only read.
char *scene_text_dump(Threadstream *scene) {
    if (!scene) {
        SDL_SetError("no scene stream to dump");
        return nullptr;
    }
    Dumper d;
    // The copy shares the caller's data. Resetting read_pos and error makes the dump start at
    // offset 0 whatever the caller's cursor or flag.
    d.s = *scene;
    d.s.read_pos = 0;
    d.s.error = 0;
    d.s.next = nullptr;
    // A stream without data is dumped as empty, which prints scene none.
    if (!d.s.data) {
        d.s.size = 0;
    }
    d.dump();
    // reserve(0) allocates a buffer if the dump appended nothing, so success never returns null.
    if (d.out.failed || !d.out.reserve(0)) {
        d.out.release();
        SDL_OutOfMemory();
        return nullptr;
    }
    return d.out.data;
}

}  // extern "C"
