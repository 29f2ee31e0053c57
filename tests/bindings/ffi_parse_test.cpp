// FFI::Misc's XML and JSON doors: documents to Ruby trees and values, and
// every failure as nil.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/bindings/bindings_fixture.h"
#include "tests/support/support.h"

namespace mlk_test {
namespace {

// Fixture shared by every parse test: a game folder holding a small XML level, a valid JSON save
// and a truncated JSON file is mounted as the virtual file system, so the `_file` methods can read
// from it, and `$m` holds one FFI::Misc instance.
class FfiParseTest : public RubyTest {
protected:
    // The order matters: files are written and the file system is mounted before
    // `RubyTest::SetUp`, so the interpreter starts with them readable. `$m` is created last, once
    // the interpreter exists.
    void SetUp() override {
        game_.write("data/level.xml", "<level w=\"2\">\n  <row>ab</row>\n</level>\n");
        game_.write("data/save.json", "{\"hp\": 3, \"items\": [\"key\"]}");
        game_.write("data/broken.json", "{\"hp\": ");
        // Kept in an `optional` so it can be built after the files exist and reset at a chosen
        // point.
        vfs_.emplace(std::vector<std::string>{game_.path()});
        RubyTest::SetUp();
        run("$m = FFI::Misc.new");
    }
    // The reverse of `SetUp`: the interpreter is torn down first, and the mounted file system only
    // after it.
    void TearDown() override {
        RubyTest::TearDown();
        vfs_.reset();
    }

    TempDir game_;
    std::optional<VfsScope> vfs_;
    LogScope log_;
};

// Ruby source for a String literal holding exactly these bytes.
std::string ruby_bytes(const std::string &bytes) {
    // Every byte becomes a `\xHH` escape, so quotes, backslashes, newlines and zero bytes reach
    // Ruby unchanged and need no quoting rules of their own.
    std::string out = "\"";
    // Reading bytes as `unsigned char` keeps bytes of 0x80 and above from sign-extending into an
    // eight-digit hex string.
    for (unsigned char c : bytes) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out + "\"";
}

// The expected trees show the rules. The document itself is an element with a nil name holding the
// top-level nodes, and an attribute with an empty value is left out. With strip true, text is
// trimmed and whitespace-only text disappears; with false it stays as it is. A processing
// instruction after the declaration is kept as a `:pi` node, while the `<?xml ...?>` declaration
// is not.
TEST_F(FfiParseTest, XmlDocumentsBecomeTrees) {
    struct Case {
        const char *doc;
        bool strip;
        const char *tree;  // inspect text
    };
    const Case cases[] = {
        {"<a/>", true, "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[]}]}"},
        {"<a one=\"1\" none=\"\" two=\"zwei\"/>", true,
         "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[], "
         ":attributes=>{\"one\"=>\"1\", \"two\"=>\"zwei\"}}]}"},
        {"<a>\n  <b>  x y  </b>\n</a>", true,
         "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:element, "
         ":name=>\"b\", :children=>[{:type=>:content, :data=>\"x y\"}]}]}]}"},
        {"<a>\n  <b>  x y  </b>\n</a>", false,
         "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
         ":data=>\"\\n  \"}, {:type=>:element, :name=>\"b\", :children=>[{:type=>:content, :data=>\"  x y  \"}]}, "
         "{:type=>:content, :data=>\"\\n\"}]}]}"},
        {"<?xml version=\"1.0\"?><?editor tiles v2?><map/>", true,
         "{:type=>:element, :name=>nil, :children=>[{:type=>:pi, :name=>\"editor\", :data=>\"tiles v2\"}, "
         "{:type=>:element, :name=>\"map\", :children=>[]}]}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        // Every failure is shown with its document and compared as inspect text, so key order and
        // nil entries count.
        EXPECT_EQ(run("$m.parse_xml(" + ruby_bytes(c.doc) + ", " + (c.strip ? "true" : "false") + ")"), c.tree);
    }
}

// An unclosed tag, a mismatched tag, empty input, an embedded zero byte, an unknown entity, a
// missing file and a file that is not XML all give nil rather than raising.
TEST_F(FfiParseTest, BadXmlGivesNil) {
    const char *sources[] = {
        "$m.parse_xml('<a>', true)",
        "$m.parse_xml('<a></b>', true)",
        "$m.parse_xml('', false)",
        "$m.parse_xml(\"<a>\\0</a>\", true)",
        "$m.parse_xml('<a>&nope;</a>', true)",
        "$m.parse_xml_file('data/missing.xml', true)",
        "$m.parse_xml_file('data/save.json', true)",
    };
    for (const char *source : sources) {
        EXPECT_EQ(run(source), "nil") << source;
    }
    // Argument conversion and arity still raise: only parse failures are folded into nil.
    EXPECT_EQ(run("$m.parse_xml(:doc, true)"), "raised TypeError: Symbol cannot be converted to String");
    EXPECT_EQ(run("$m.parse_xml('<a/>')"), "raised ArgumentError: wrong number of arguments (given 1, expected 2)");
}

TEST_F(FfiParseTest, XmlFilesAndDeepTrees) {
    EXPECT_EQ(run("t = $m.parse_xml_file('data/level.xml', true); l = t[:children][0]; "
                  "[l[:name], l[:attributes], l[:children][0][:children]]"),
              "[\"level\", {\"w\"=>\"2\"}, [{:type=>:content, :data=>\"ab\"}]]");
    // As deep as the parser allows: every level is a Hash holding the next.
    EXPECT_EQ(run("doc = '<a>' * 4000 + 'x' + '</a>' * 4000; node = $m.parse_xml(doc, true); depth = 0\n"
                  "while (c = node[:children][0]) && c[:type] == :element do node = c; depth += 1 end\n"
                  "[depth, node[:children]]"),
              "[4000, [{:type=>:content, :data=>\"x\"}]]");
    // 4000 levels parse but 5000 are refused, so the depth limit lies between the two; past it the
    // call answers nil rather than failing.
    EXPECT_EQ(run("$m.parse_xml('<a>' * 5000 + '</a>' * 5000, true)"), "nil");
}

// Whole-valued numbers come back as Integers (1.0 gives 1, -0.0 gives 0), out-of-range exponents
// give ±Infinity, and 2^53 and the smallest 64-bit integer stay exact. Object keys keep their
// order, and a repeated key takes the last value while keeping its first position.
TEST_F(FfiParseTest, JsonValues) {
    struct Case {
        std::string text;
        const char *value;  // inspect text
    };
    const Case cases[] = {
        {"1.0", "1"},
        {"1.5", "1.5"},
        {"-0.0", "0"},
        {"1e300", "1.0e+300"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        {"9007199254740992", "9007199254740992"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"true", "true"},
        {"null", "nil"},
        {"\"caf\\u00e9 \\\"q\\\"\"", "\"caf\\xc3\\xa9 \\\"q\\\"\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1, [2, [3]], {\"a\": false}]", "[1, [2, [3]], {\"a\"=>false}]"},
        {"{\"b\": 1, \"a\": 2}", "{\"b\"=>1, \"a\"=>2}"},
        {"{\"k\": 1, \"j\": 0, \"k\": 2}", "{\"k\"=>2, \"j\"=>0}"},
        // A complete value ends the text; what follows it is not read.
        {"[1] trailing", "[1]"},
        {std::string("[1]\0[2]", 7), "[1]"},
    };
    // Each text goes through `ruby_bytes`, so the case with an embedded zero byte reaches the
    // parser whole.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run("$m.parse_json(" + ruby_bytes(c.text) + ")"), c.value);
    }
}

// Numbers past the signed 64-bit range: no Integer holds them (their double
// rounds 2^63 - 1 up to 2^63), so they are Floats of the nearest value.
TEST_F(FfiParseTest, JsonNumbersBeyondIntegersAreFloats) {
    // The expected value is given as a Ruby expression and compared with `==`, because the Float's
    // inspect text would not show its exact value.
    struct Case {
        const char *text;
        const char *equals;  // Ruby expression of the expected Float
    };
    const Case cases[] = {
        {"9223372036854775807", "2.0 ** 63"},
        {"9223372036854775808", "2.0 ** 63"},
        {"-9223372036854777856", "-(2.0 ** 63) - 2048"},
        {"18446744073709551616", "2.0 ** 64"},
        {"123456789012345678901234567890", "123456789012345678901234567890.0"},
        {"1e19", "1e19"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(std::string("v = $m.parse_json('") + c.text + "'); [v.class, v == " + c.equals + "]"),
                  "[Float, true]");
    }
}

// Empty or blank text, truncated values, missing separators, unquoted keys, single quotes, NaN and
// trailing commas are all refused.
TEST_F(FfiParseTest, BadJsonGivesNil) {
    const std::string texts[] = {
        "", "   ", "[1,", "{\"a\" 1}", "{\"a\": }", "[1 2]", "tru", "'single'", "{a: 1}", "NaN", "[1,]",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run("$m.parse_json(" + ruby_bytes(text) + ")"), "nil");
    }
    // A nil argument also answers nil, while an Integer still raises when it is converted.
    EXPECT_EQ(run("$m.parse_json(nil)"), "nil");
    EXPECT_EQ(run("$m.parse_json(12)"), "raised TypeError: Integer cannot be converted to String");
}

// Files are read through the virtual file system: a readable file converts, while a truncated file
// and a missing file both give nil.
TEST_F(FfiParseTest, JsonFilesAndNesting) {
    EXPECT_EQ(run("$m.parse_json_file('data/save.json')"), "{\"hp\"=>3, \"items\"=>[\"key\"]}");
    EXPECT_EQ(run("$m.parse_json_file('data/broken.json')"), "nil");
    EXPECT_EQ(run("$m.parse_json_file('data/missing.json')"), "nil");
    // Nesting up to cJSON's limit converts; one level more is refused.
    EXPECT_EQ(run("v = $m.parse_json('[' * 1000 + '7' + ']' * 1000); d = 0\n"
                  "while v.is_a?(Array) do v = v[0]; d += 1 end\n[d, v]"),
              "[1000, 7]");
    // One level past 1000 is refused as a whole: nil, not a partly converted array.
    EXPECT_EQ(run("$m.parse_json('[' * 1001 + ']' * 1001)"), "nil");
}

}  // namespace
}  // namespace mlk_test
