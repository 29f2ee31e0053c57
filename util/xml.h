// XML as a stream of events: element starts, text runs, attributes, element
// ends and processing instructions, each delivered to one optional callback.
// Built on expat; keeps its protection against entity expansion and never
// loads an external entity. Holds no state between calls.
//
// Text is delivered in one piece per run between pieces of markup (comments
// do not split a run); attributes arrive one by one right after the start of
// their element; attributes with an empty value and processing instructions
// without content produce no callback. Names and texts are UTF-8 and are
// valid only during the callback that receives them.
#ifndef MLK_UTIL_XML_H
#define MLK_UTIL_XML_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Element names, attribute names and instruction targets of the open elements
// share this many bytes (each name plus one); deeper or longer fails the parse.
#define XML_NESTING_BYTES 8192

// Failure reasons (the texts of XmlParseContext.message).
#define XML_MESSAGE_CANCELLED "Cancelled"
#define XML_MESSAGE_OUT_OF_MEMORY "Out of memory"
#define XML_MESSAGE_LOAD_FAILED "Couldn't load file"
#define XML_MESSAGE_REFERENCE "Invalid character or entity reference (&whatever;)"
#define XML_MESSAGE_CLOSE_TAG "Close tag does not match open tag (<Tag> .. </OtherTag>)"
#define XML_MESSAGE_STACK "Stack overflow (too deeply nested tags or too long element/attribute name)"
#define XML_MESSAGE_SYNTAX "Syntax error (unexpected byte)"
#define XML_MESSAGE_UNKNOWN "Unknown error"
#define XML_MESSAGE_INCOMPLETE "XML document is incomplete or malformed"

struct XmlParseContext;
// Returns 0 to cancel the parse.
typedef int (*XmlCallback)(struct XmlParseContext *ctx);
typedef void (*XmlEndCallback)(struct XmlParseContext *ctx);

// Owned by the caller, zero-filled before the first parse.
typedef struct XmlParseContext {
    int32_t status;        // 0 while parsing, 1 on success, -1 on failure
    const char *message;   // null on success; one of the XML_MESSAGE_* texts on failure
    uint32_t line;         // line of the last event (1-based)
    uint32_t column;       // byte offset of the last event within its line
    uint64_t offset;       // bytes consumed before the last event
    const char *text;      // element name, text run, attribute value or instruction content
    int64_t text_length;
    const char *name;      // attribute name or instruction target (null otherwise)
    int64_t name_length;
    void *user_data;
    XmlCallback on_begin;                   // once before parsing
    XmlEndCallback on_end;                  // once at the end, success or failure
    XmlCallback on_element_start;           // text: the element name
    XmlCallback on_content;                 // text: a run of character data
    XmlCallback on_attribute;               // name: attribute name, text: its value
    XmlCallback on_element_end;
    XmlCallback on_processing_instruction;  // name: target, text: content
} XmlParseContext;

// Parses length bytes of XML, calling ctx's callbacks. 1 on success; 0 on
// failure with status -1 and the reason in message.
int parse_xml(const char *text, int64_t length, XmlParseContext *ctx);
// parse_xml over a file of the virtual file system. A file that cannot be read
// fails with "Couldn't load file" and calls no callback at all.
int parse_xml_file(const char *path, XmlParseContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
