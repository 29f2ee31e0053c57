// Tables of Ruby expressions and the inspect text each must give, evaluated
// in order against a booted runtime (so one row may set up the next).
#ifndef MLK_TESTS_LARK_RUBY_TABLE_H
#define MLK_TESTS_LARK_RUBY_TABLE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace mlk_test {

struct RubyRow {
    std::string code;
    std::string expected;  // inspect text, or "raised: " + the exception's inspect text
};

// eval is the harness's ruby().
template <typename Eval>
void expect_rows(Eval eval, std::initializer_list<RubyRow> rows) {
    for (const RubyRow &row : rows) {
        EXPECT_EQ(eval(row.code), row.expected) << row.code;
    }
}

// A String's inspect text.
inline std::string inspected(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace mlk_test

#endif
