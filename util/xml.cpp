/*
 * Wraps expat's push parser in the XmlParseContext callback interface. parse_xml resets the
 * context, calls on_begin and creates a parser on SDL's allocator; run_parser then installs the
 * handlers and feeds the text in chunks of at most kChunk bytes, followed by a final empty call.
 * The handlers share one XmlState. Character data is gathered in a growable buffer and flushed as
 * one on_content call when the next start tag, end tag or instruction arrives, while nesting_bytes
 * is checked against XML_NESTING_BYTES. The first failure stops the parser, and finish reports it
 * through status, message and on_end.
 */
#include "util/xml.h"

#include <SDL.h>
#include <expat.h>

#include "util/fileutil.h"

namespace {

// expat takes at most an int per call.
constexpr int64_t kChunk = 1 << 20;

// Per-parse state; lives on parse_xml's stack.
struct XmlState {
    XmlParseContext *ctx;
    XML_Parser parser;
    char *buffer;            // the text run being gathered (NUL-terminated)
    int64_t buffer_length;
    int64_t buffer_capacity;
    bool pending_content;
    int64_t nesting_bytes;   // names of the open elements, each plus one
    const char *failure;     // set once; the parser is stopped
};

// Keeps only the first reason. XML_StopParser with XML_FALSE aborts rather than suspends, so
// XML_Parse returns an error and run_parser reports the stored reason instead of expat's code.
void fail(XmlState *st, const char *message) {
    if (!st->failure) {
        st->failure = message;
        XML_StopParser(st->parser, XML_FALSE);
    }
}

void note_position(XmlState *st) {
    XmlParseContext *ctx = st->ctx;
    ctx->line = static_cast<uint32_t>(XML_GetCurrentLineNumber(st->parser));
    ctx->column = static_cast<uint32_t>(XML_GetCurrentColumnNumber(st->parser));
    // expat gives -1 when it has no position, and that is stored as 0.
    const XML_Index index = XML_GetCurrentByteIndex(st->parser);
    ctx->offset = index > 0 ? static_cast<uint64_t>(index) : 0;
}

// Calls one handler with name/text set; a 0 answer cancels.
void deliver(XmlState *st, XmlCallback handler, const char *name, int64_t name_length, const char *text,
             int64_t text_length) {
    XmlParseContext *ctx = st->ctx;
    ctx->name = name;
    ctx->name_length = name ? name_length : 0;
    ctx->text = text;
    ctx->text_length = text_length;
    // A null handler just skips the event; only an explicit 0 from a handler cancels.
    if (handler && !handler(ctx)) {
        fail(st, XML_MESSAGE_CANCELLED);
    }
    // The name is cleared after each call, while text stays set until the next event or until
    // finish.
    ctx->name = nullptr;
    ctx->name_length = 0;
}

// Hands the gathered text run to on_content, in one piece.
void flush(XmlState *st) {
    if (!st->pending_content) {
        return;
    }
    // The flag and length are cleared before delivery so the buffer can be reused for the next
    // run. After a failure, the run is dropped without a callback.
    st->pending_content = false;
    const int64_t length = st->buffer_length;
    st->buffer_length = 0;
    if (!st->failure) {
        deliver(st, st->ctx->on_content, nullptr, 0, st->buffer ? st->buffer : "", length);
    }
}

// Checks a name against the remaining budget without reserving it. For example, with 8000 bytes
// used, a 190-byte name needs 8192 and passes, while a 191-byte name fails.
bool fits(XmlState *st, int64_t name_length) {
    // One byte for the name's terminator and one kept free, as for the open elements.
    if (st->nesting_bytes + name_length + 2 > XML_NESTING_BYTES) {
        fail(st, XML_MESSAGE_STACK);
        return false;
    }
    return true;
}

void XMLCALL on_start(void *userdata, const XML_Char *name, const XML_Char **attributes) {
    auto *st = static_cast<XmlState *>(userdata);
    if (st->failure) {
        return;
    }
    // Text before this tag belongs to the enclosing element, so it is flushed first; the flush may
    // itself cancel through on_content.
    flush(st);
    const int64_t length = static_cast<int64_t>(SDL_strlen(name));
    if (st->failure || !fits(st, length)) {
        return;
    }
    // Only element names are charged. on_end subtracts the same strlen + 1, so the budget balances
    // as elements close; attribute names are only checked against it.
    st->nesting_bytes += length + 1;
    note_position(st);
    deliver(st, st->ctx->on_element_start, nullptr, 0, name, length);
    // expat passes attributes as a null-terminated array of name and value pairs; the loop also
    // stops as soon as a handler cancels.
    for (const XML_Char **a = attributes; a && a[0] && !st->failure; a += 2) {
        const int64_t name_length = static_cast<int64_t>(SDL_strlen(a[0]));
        if (!fits(st, name_length)) {
            return;
        }
        const int64_t value_length = static_cast<int64_t>(SDL_strlen(a[1]));
        if (value_length > 0) {
            deliver(st, st->ctx->on_attribute, a[0], name_length, a[1], value_length);
        }
    }
}

void XMLCALL on_end(void *userdata, const XML_Char *name) {
    auto *st = static_cast<XmlState *>(userdata);
    if (st->failure) {
        return;
    }
    flush(st);
    if (st->failure) {
        return;
    }
    // This runs only for elements whose start was accepted, since any failure stops the parser, so
    // it undoes exactly the matching on_start.
    st->nesting_bytes -= static_cast<int64_t>(SDL_strlen(name)) + 1;
    note_position(st);
    deliver(st, st->ctx->on_element_end, nullptr, 0, nullptr, 0);
}

void XMLCALL on_characters(void *userdata, const XML_Char *s, int length) {
    auto *st = static_cast<XmlState *>(userdata);
    if (st->failure || length < 0) {
        return;
    }
    // expat may deliver one run in several pieces; the position recorded is that of the first
    // piece, and later pieces are appended until the next flush.
    if (!st->pending_content) {
        note_position(st);
        st->pending_content = true;
        st->buffer_length = 0;
    }
    // Room for the new bytes plus the terminator. For example, with capacity 256, 250 bytes held
    // and 10 arriving, need is 261 and the capacity doubles to 512.
    const int64_t need = st->buffer_length + length + 1;
    if (need > st->buffer_capacity) {
        int64_t capacity = st->buffer_capacity ? st->buffer_capacity : 256;
        while (capacity < need) {
            capacity *= 2;
        }
        auto *grown = static_cast<char *>(SDL_realloc(st->buffer, static_cast<size_t>(capacity)));
        if (!grown) {
            fail(st, XML_MESSAGE_OUT_OF_MEMORY);
            return;
        }
        st->buffer = grown;
        st->buffer_capacity = capacity;
    }
    SDL_memcpy(st->buffer + st->buffer_length, s, static_cast<size_t>(length));
    st->buffer_length += length;
    st->buffer[st->buffer_length] = '\0';
}

void XMLCALL on_instruction(void *userdata, const XML_Char *target, const XML_Char *data) {
    auto *st = static_cast<XmlState *>(userdata);
    if (st->failure) {
        return;
    }
    flush(st);
    const int64_t target_length = static_cast<int64_t>(SDL_strlen(target));
    // Instruction targets are checked against the nesting budget but not charged to it.
    if (st->failure || !fits(st, target_length)) {
        return;
    }
    const int64_t data_length = data ? static_cast<int64_t>(SDL_strlen(data)) : 0;
    if (data_length > 0) {
        note_position(st);
        deliver(st, st->ctx->on_processing_instruction, target, target_length, data, data_length);
    }
}

// An entity the document names but does not define (possible once it refers
// to an external DTD, which is never read): the same fault as an unknown one.
void XMLCALL on_skipped_entity(void *userdata, const XML_Char *, int) {
    fail(static_cast<XmlState *>(userdata), XML_MESSAGE_REFERENCE);
}

// Returning an error for every external entity makes expat fail the parse instead of loading
// anything; message_for maps the resulting code to XML_MESSAGE_REFERENCE.
int XMLCALL refuse_external_entity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                   const XML_Char *) {
    return XML_STATUS_ERROR;
}

// Groups expat's error codes into the few XML_MESSAGE_* texts; any code not listed gives
// XML_MESSAGE_UNKNOWN.
const char *message_for(XML_Error code) {
    switch (code) {
    case XML_ERROR_NO_MEMORY:
        return XML_MESSAGE_OUT_OF_MEMORY;
    case XML_ERROR_TAG_MISMATCH:
        return XML_MESSAGE_CLOSE_TAG;
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_PARAM_ENTITY_REF:
    case XML_ERROR_ENTITY_DECLARED_IN_PE:
    case XML_ERROR_NOT_STANDALONE:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return XML_MESSAGE_REFERENCE;
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
    case XML_ERROR_INCOMPLETE_PE:
        return XML_MESSAGE_INCOMPLETE;
    case XML_ERROR_SYNTAX:
    case XML_ERROR_INVALID_TOKEN:
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
    case XML_ERROR_MISPLACED_XML_PI:
    case XML_ERROR_UNKNOWN_ENCODING:
    case XML_ERROR_INCORRECT_ENCODING:
    case XML_ERROR_XML_DECL:
    case XML_ERROR_TEXT_DECL:
    case XML_ERROR_PUBLICID:
        return XML_MESSAGE_SYNTAX;
    default:
        return XML_MESSAGE_UNKNOWN;
    }
}

// expat allocates through SDL's functions, the same family that grows and frees the text buffer.
const XML_Memory_Handling_Suite kSdlMemory = {SDL_malloc, SDL_realloc, SDL_free};

// Clears the event fields so on_end sees no stale name or text, then gives parse_xml its 1 or 0.
int finish(XmlParseContext *ctx, const char *failure) {
    ctx->text = nullptr;
    ctx->text_length = 0;
    ctx->name = nullptr;
    ctx->name_length = 0;
    ctx->status = failure ? -1 : 1;
    ctx->message = failure;
    if (ctx->on_end) {
        ctx->on_end(ctx);
    }
    return failure ? 0 : 1;
}

// Feeds the whole text; the reason of a failure, or null.
const char *run_parser(XmlState *st, const char *text, int64_t length) {
    XML_Parser p = st->parser;
    XML_SetUserData(p, st);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_characters);
    XML_SetProcessingInstructionHandler(p, on_instruction);
    XML_SetSkippedEntityHandler(p, on_skipped_entity);
    XML_SetExternalEntityRefHandler(p, refuse_external_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

    // Each chunk is fed as not final. For example, a 2.5 MiB text goes in as 1 MiB, 1 MiB and 0.5
    // MiB, then comes the empty final call below.
    for (int64_t done = 0; done < length; done += kChunk) {
        const int n = static_cast<int>(SDL_min(kChunk, length - done));
        if (XML_Parse(p, text + done, n, XML_FALSE) != XML_STATUS_OK) {
            // A stored failure takes precedence over expat's own code, which after XML_StopParser
            // only says the parse was aborted.
            if (st->failure) {
                return st->failure;
            }
            note_position(st);
            return message_for(XML_GetErrorCode(p));
        }
    }
    // Only the empty final call lets expat report unclosed elements and unfinished tokens.
    if (XML_Parse(p, "", 0, XML_TRUE) != XML_STATUS_OK) {
        if (st->failure) {
            return st->failure;
        }
        note_position(st);
        const XML_Error code = XML_GetErrorCode(p);
        // Whatever is still open when the text ends is an unfinished document.
        return code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT || code == XML_ERROR_TAG_MISMATCH ? message_for(code)
                                                                                            : XML_MESSAGE_INCOMPLETE;
    }
    // Null unless a failure was stored without expat reporting an error.
    return st->failure;
}

}  // namespace

extern "C" {

// Fields are reset before on_begin so a reused context starts clean; a cancel from on_begin still
// reaches on_end through finish.
int parse_xml(const char *text, int64_t length, XmlParseContext *ctx) {
    ctx->status = 0;
    ctx->message = nullptr;
    ctx->name = nullptr;
    ctx->name_length = 0;
    ctx->text = nullptr;
    ctx->text_length = 0;
    ctx->line = 0;
    ctx->column = 0;
    ctx->offset = 0;
    if (ctx->on_begin && !ctx->on_begin(ctx)) {
        return finish(ctx, XML_MESSAGE_CANCELLED);
    }
    // A null text or a negative length is parsed as an empty document, which fails as incomplete.
    if (!text || length < 0) {
        length = 0;
        text = "";
    }
    // Value-initialised: no buffer, no failure and zero nesting.
    XmlState st{};
    st.ctx = ctx;
    st.parser = XML_ParserCreate_MM(nullptr, &kSdlMemory, nullptr);
    if (!st.parser) {
        return finish(ctx, XML_MESSAGE_OUT_OF_MEMORY);
    }
    const char *failure = run_parser(&st, text, length);
    XML_ParserFree(st.parser);
    // The text buffer is freed after the parser, however the parse ended.
    SDL_free(st.buffer);
    return finish(ctx, failure);
}

// A null path or an unreadable file sets status and message directly, without calling on_begin or
// on_end.
int parse_xml_file(const char *path, XmlParseContext *ctx) {
    int64_t length = 0;
    char *data = path ? static_cast<char *>(loadfile(path, &length)) : nullptr;
    if (!data) {
        ctx->status = -1;
        ctx->message = XML_MESSAGE_LOAD_FAILED;
        return 0;
    }
    const int ok = parse_xml(data, length, ctx);
    SDL_free(data);
    return ok;
}

}  // extern "C"
