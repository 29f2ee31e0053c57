// XML events: what each document delivers, the failure messages, the nesting
// bound and cancellation from every callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/support.h"
#include "util/xml.h"

namespace mlk_test {
namespace {

// Records every callback as one line of a trace; optionally answers 0 at the
// n-th callback (counting from 1, on_begin included).
struct Recorder {
    std::string trace;
    // calls counts only answered callbacks, not on_end; cancel_at 0 never matches since the first
    // call makes it 1.
    int calls = 0;
    int cancel_at = 0;
    int ends = 0;

    // user_data is set by recording_context.
    static Recorder *of(XmlParseContext *ctx) { return static_cast<Recorder *>(ctx->user_data); }
    static std::string text(XmlParseContext *ctx) {
        // The text is not terminated, so its length bounds the copy.
        return std::string(ctx->text, static_cast<size_t>(ctx->text_length));
    }
    static std::string name(XmlParseContext *ctx) {
        return std::string(ctx->name, static_cast<size_t>(ctx->name_length));
    }
    static int answer(XmlParseContext *ctx, const std::string &line) {
        Recorder *r = of(ctx);
        r->trace += line + "\n";
        // Pre-increment makes cancel_at 3 refuse the third callback.
        return ++r->calls == r->cancel_at ? 0 : 1;
    }
};

int on_begin(XmlParseContext *ctx) { return Recorder::answer(ctx, "begin"); }
// on_end cannot refuse; it logs the status, 1 on success and -1 on failure in these tests.
void on_end(XmlParseContext *ctx) {
    Recorder::of(ctx)->ends += 1;
    Recorder::of(ctx)->trace += "end " + std::to_string(ctx->status) + "\n";
}
int on_start(XmlParseContext *ctx) { return Recorder::answer(ctx, "<" + Recorder::text(ctx)); }
int on_content(XmlParseContext *ctx) { return Recorder::answer(ctx, "'" + Recorder::text(ctx) + "'"); }
int on_attribute(XmlParseContext *ctx) {
    return Recorder::answer(ctx, "@" + Recorder::name(ctx) + "=" + Recorder::text(ctx));
}
int on_close(XmlParseContext *ctx) { return Recorder::answer(ctx, ">"); }
int on_pi(XmlParseContext *ctx) { return Recorder::answer(ctx, "?" + Recorder::name(ctx) + " " + Recorder::text(ctx)); }

XmlParseContext recording_context(Recorder *r) {
    // Value-initialised, so fields not set below start at zero.
    XmlParseContext ctx{};
    ctx.user_data = r;
    ctx.on_begin = on_begin;
    ctx.on_end = on_end;
    ctx.on_element_start = on_start;
    ctx.on_content = on_content;
    ctx.on_attribute = on_attribute;
    ctx.on_element_end = on_close;
    ctx.on_processing_instruction = on_pi;
    return ctx;
}

struct Parsed {
    int result;
    XmlParseContext ctx;
    std::string trace;
};

Parsed parse(const std::string &doc, int cancel_at = 0) {
    Recorder r;
    r.cancel_at = cancel_at;
    XmlParseContext ctx = recording_context(&r);
    const int result = parse_xml(doc.data(), static_cast<int64_t>(doc.size()), &ctx);
    // Each parse, good or failed, must call on_end exactly once.
    EXPECT_EQ(r.ends, 1);
    // The context is copied out to keep status, message and position.
    return {result, ctx, r.trace};
}

std::string nested(int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) {
        // depth 2 gives "<a><a></a></a>".
        doc += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        doc += "</a>";
    }
    return doc;
}

TEST(Xml, DocumentsDeliverTheirEvents) {
    struct Case {
        const char *doc;
        const char *trace;  // between "begin" and "end 1"
    };
    // The expected traces leave out the empty attribute, the xml declaration and the empty
    // instruction.
    const Case cases[] = {
        {"<a/>", "<a\n>\n"},
        {"<a x=\"1\" e=\"\" y='two'/>", "<a\n@x=1\n@y=two\n>\n"},
        // One text run between pieces of markup, whatever splits it inside.
        {"<a>one\ntwo &amp; <!-- note -->three<![CDATA[<four>]]>&#x41;</a>", "<a\n'one\ntwo & three<four>A'\n>\n"},
        {"<a> <b>x</b> </a>", "<a\n' '\n<b\n'x'\n>\n' '\n>\n"},
        {"<?xml version=\"1.0\"?>\n<?style sheet?><a/><?empty?><?after it?>", "?style sheet\n<a\n>\n?after it\n"},
        {"<!DOCTYPE a [<!ENTITY who \"world\">]><a>hello &who;</a>", "<a\n'hello world'\n>\n"},
        {"<r><a x=\"1\"><?p in a?></a></r>", "<r\n<a\n@x=1\n?p in a\n>\n>\n"},
        {"<caf\xC3\xA9>\xE2\x82\xAC</caf\xC3\xA9>", "<caf\xC3\xA9\n'\xE2\x82\xAC'\n>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        const Parsed p = parse(c.doc);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.ctx.status, 1);
        EXPECT_EQ(p.ctx.message, nullptr);
        EXPECT_EQ(p.trace, std::string("begin\n") + c.trace + "end 1\n");
    }
}

TEST(Xml, MalformedDocumentsFailWithTheirReason) {
    struct Case {
        std::string doc;
        const char *message;
    };
    // An empty or blank document counts as incomplete; a blank before the xml declaration is a
    // syntax error; the 10-byte string keeps its embedded zero byte.
    const Case cases[] = {
        {"", XML_MESSAGE_INCOMPLETE},
        {"   ", XML_MESSAGE_INCOMPLETE},
        {"<a>", XML_MESSAGE_INCOMPLETE},
        {"<a><b></b>", XML_MESSAGE_INCOMPLETE},
        {"<a", XML_MESSAGE_INCOMPLETE},
        {"<a><![CDATA[open", XML_MESSAGE_INCOMPLETE},
        {"<a></b>", XML_MESSAGE_CLOSE_TAG},
        {"<a><b></a></b>", XML_MESSAGE_CLOSE_TAG},
        {"<a>&nope;</a>", XML_MESSAGE_REFERENCE},
        {"<a>&#0;</a>", XML_MESSAGE_REFERENCE},
        // An entity left to an external definition, which is never read.
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nope;</a>", XML_MESSAGE_REFERENCE},
        {"<!DOCTYPE a [<!ENTITY ext SYSTEM \"/etc/hostname\">]><a>&ext;</a>", XML_MESSAGE_REFERENCE},
        {"<a/>junk", XML_MESSAGE_SYNTAX},
        {"<a/><b/>", XML_MESSAGE_SYNTAX},
        {"<a x='1' x='2'/>", XML_MESSAGE_SYNTAX},
        {"<a>\xFF</a>", XML_MESSAGE_SYNTAX},
        {std::string("<a>x\0y</a>", 10), XML_MESSAGE_SYNTAX},
        {" <?xml version=\"1.0\"?><a/>", XML_MESSAGE_SYNTAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        const Parsed p = parse(c.doc);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.ctx.status, -1);
        ASSERT_NE(p.ctx.message, nullptr);
        EXPECT_STREQ(p.ctx.message, c.message);
        // "end -1\n" is 7 bytes and must close the trace.
        EXPECT_EQ(p.trace.rfind("end -1\n"), p.trace.size() - 7);
    }
}

TEST(Xml, FailureReportsWhereItHappened) {
    const Parsed p = parse("<a>\n  <b>\n  </c>\n</a>");
    EXPECT_STREQ(p.ctx.message, XML_MESSAGE_CLOSE_TAG);
    // Somewhere inside "</c>", which starts at byte 12, column 2 of line 3.
    EXPECT_EQ(p.ctx.line, 3u);
    EXPECT_GE(p.ctx.column, 2u);
    EXPECT_LE(p.ctx.column, 5u);
    EXPECT_EQ(p.ctx.offset, 12u + (p.ctx.column - 2u));
}

// Entity expansion stays bounded: the classic doubling document is refused
// quickly instead of expanding to gigabytes.
TEST(Xml, ExpandingEntitiesAreRefused) {
    std::string doc = "<!DOCTYPE a [<!ENTITY e0 \"lollollollollol\">";
    // Each level repeats the one before ten times, so e12 would expand to 10^12 copies of the
    // 15-byte text, about 15 terabytes.
    for (int i = 1; i <= 12; ++i) {
        doc += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            doc += "&e" + std::to_string(i - 1) + ";";
        }
        doc += "\">";
    }
    doc += "]><a>&e12;</a>";
    const Parsed p = parse(doc);
    EXPECT_EQ(p.result, 0);
    EXPECT_STREQ(p.ctx.message, XML_MESSAGE_REFERENCE);
}

TEST(Xml, NestingIsBoundedByTheNameBytes) {
    // Each open <a> holds two bytes; one byte stays free.
    const int deepest = (XML_NESTING_BYTES - 2) / 2;
    const Parsed fits = parse(nested(deepest));
    EXPECT_EQ(fits.result, 1) << (fits.ctx.message ? fits.ctx.message : "");
    // One level deeper crosses the bound and fails with the stack message.
    const Parsed too_deep = parse(nested(deepest + 1));
    EXPECT_EQ(too_deep.result, 0);
    EXPECT_STREQ(too_deep.ctx.message, XML_MESSAGE_STACK);

    // A single element or attribute name of XML_NESTING_BYTES bytes overflows the same space
    // without any nesting.
    const std::string long_name(XML_NESTING_BYTES, 'n');
    for (const std::string &doc : {"<" + long_name + "/>", "<a " + long_name + "=\"1\"/>"}) {
        const Parsed p = parse(doc);
        EXPECT_EQ(p.result, 0);
        EXPECT_STREQ(p.ctx.message, XML_MESSAGE_STACK);
    }
}

TEST(Xml, AnyCallbackCancels) {
    const std::string doc = "<?p i?><a x=\"1\">text</a>";
    // Callbacks in order: begin, ?p, <a, @x, 'text', >.
    const std::string full = parse(doc).trace;
    // n runs over all six answered callbacks, on_begin included.
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const Parsed p = parse(doc, n);
        EXPECT_EQ(p.result, 0);
        EXPECT_STREQ(p.ctx.message, XML_MESSAGE_CANCELLED);
        // Nothing is delivered after the callback that said no.
        size_t cut = 0;
        for (int k = 0; k < n; ++k) {
            // cut ends after the n-th line of the full trace; on_end still follows, with -1.
            cut = full.find('\n', cut) + 1;
        }
        EXPECT_EQ(p.trace, full.substr(0, cut) + "end -1\n");
    }
}

TEST(Xml, ContextIsResetBetweenParses) {
    Recorder r;
    XmlParseContext ctx = recording_context(&r);
    EXPECT_EQ(parse_xml("<a>", 3, &ctx), 0);
    // The same context parses again after a failure, and status and message no longer show the old
    // error.
    EXPECT_EQ(parse_xml("<a/>", 4, &ctx), 1);
    EXPECT_EQ(ctx.status, 1);
    EXPECT_EQ(ctx.message, nullptr);
    // Callbacks left out are skipped.
    XmlParseContext bare{};
    const char *doc = "<a b=\"c\">d<?e f?></a>";
    EXPECT_EQ(parse_xml(doc, static_cast<int64_t>(strlen(doc)), &bare), 1);
}

TEST(Xml, FilesComeFromTheVirtualFileSystem) {
    TempDir dir;
    dir.write("level.xml", "<level><tile x=\"3\"/></level>");
    // The file is reached by its name inside the mounted directory.
    VfsScope vfs({dir.path()});
    Recorder r;
    XmlParseContext ctx = recording_context(&r);
    EXPECT_EQ(parse_xml_file("level.xml", &ctx), 1);
    EXPECT_EQ(r.trace, "begin\n<level\n<tile\n@x=3\n>\n>\nend 1\n");

    // A missing file calls nothing at all.
    Recorder missing;
    XmlParseContext none = recording_context(&missing);
    EXPECT_EQ(parse_xml_file("missing.xml", &none), 0);
    EXPECT_EQ(none.status, -1);
    EXPECT_STREQ(none.message, XML_MESSAGE_LOAD_FAILED);
    // Neither on_begin nor on_end runs for a file that cannot be loaded.
    EXPECT_EQ(missing.trace, "");
}

}  // namespace
}  // namespace mlk_test
