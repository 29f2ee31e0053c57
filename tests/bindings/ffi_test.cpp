// Registration, FFI::MRB, FFI::Compiler, FFI::CPtr, Array#value and the
// helpers exported to native extensions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <stdlib.h>

#include <string>

#include "bindings/ffi.h"
#include "bindings/mlk_extension.h"
#include "tests/bindings/bindings_fixture.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace mlk_test {
namespace {

// Runs on the plain fixture's interpreter, with FFI already set up.
class FfiTest : public RubyTest {};

// `instance_methods(false)` lists only methods defined on the class itself, and sorting makes the
// comparison independent of the order they were registered in. Each class is also checked to
// derive directly from Object.
TEST_F(FfiTest, EveryMethodOfTheTablesIsRegistered) {
    struct Case {
        const char *klass;
        const char *methods;  // sorted
    };
    const Case cases[] = {
        {"FFI::File",
         "append append_root delete get_base_dir get_game_dir get_install_dir list load_image mtime path_exists read stat watch "
         "watched_changes write write_root"},
        {"FFI::Misc",
         "add_controller_config calcspritebox calcstringbox close_raw_joystick convert_rawjoystick_to_controller "
         "cvar_get cvar_islocked cvar_register cvar_set device_size get_local_ip_address getclipboard "
         "http_get http_head http_post http_post_body http_put http_respond httpserver_init log parse_json "
         "parse_json_file parse_xml parse_xml_file set_window_title vex_dlopen"},
        {"FFI::MRB", "eval parse"},
        {"FFI::Compiler", "dump_codegen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.klass);
        EXPECT_EQ(run_string(std::string(c.klass) + ".instance_methods(false).map(&:to_s).sort.join(' ')"),
                  c.methods);
        EXPECT_EQ(run(std::string(c.klass) + ".superclass"), "Object");
    }
    EXPECT_EQ(run("FFI.class"), "Module");
    EXPECT_EQ(run("FFI::CPtr.instance_method(:initialize).owner"), "FFI::CPtr");
    EXPECT_EQ(run("[Kernel.respond_to?(:sleep), Kernel.respond_to?(:exit), [].respond_to?(:value)]"),
              "[true, true, true]");
    // Draw must be defined under FFI even though its methods are not listed above.
    for (const char *name : {"File", "Misc", "MRB", "CPtr", "Compiler", "Draw"}) {
        EXPECT_TRUE(mrb_class_defined_under(mrb_, mrb_module_get(mrb_, "FFI"), name)) << name;
    }
    // The context's module handle must be the same object that Ruby sees as `FFI`.
    EXPECT_EQ(mrb_class_ptr(ctx_.ffi_module), mrb_module_get(mrb_, "FFI"));
}

// Each case swaps in a fresh interpreter, runs the prelude, and then calls `init_ffi`. It returns
// 1 when registration works around what the prelude defined, including constants of the wrong
// kind, and 0 when `FFI` is already bound to something that is not a module; the reason then
// mentions TypeError in SDL's error text. No case may leave a pending exception.
TEST_F(FfiTest, RegistrationCopesWithWhatTheRuntimeLibraryDefines) {
    struct Case {
        const char *name;
        const char *prelude;  // run on a fresh interpreter before ffi_init
        int expected;
    };
    const Case cases[] = {
        {"nothing of the runtime library", "", 1},
        {"the full set", "module VEX; module Geometry; end; class OutputsArray < Array; end; end\n"
                         "module MatrixFunctions; end\nclass Fn; end", 1},
        {"wrong kinds are skipped", "module VEX; class Geometry; end; module OutputsArray; end; end\n"
                                    "class MatrixFunctions; end\nmodule Fn; end", 1},
        {"FFI taken by something else", "FFI = 3", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mrb_close(mrb_);
        mrb_ = mrb_open();
        // Resetting the context drops every handle into the interpreter that was just closed.
        ctx_ = EngineContext{};
        ctx_.mrb = mrb_;
        mrb_load_string(mrb_, c.prelude);
        // A prelude that fails to load would make the case meaningless, so the case stops here.
        ASSERT_EQ(mrb_->exc, nullptr);
        const mrb_sym vex = mrb_intern_lit(mrb_, "VEX");
        // `vex_module` is set only when the prelude defined VEX, as it would be when the runtime
        // library is present.
        if (mrb_const_defined(mrb_, mrb_obj_value(mrb_->object_class), vex)) {
            ctx_.vex_module = mrb_const_get(mrb_, mrb_obj_value(mrb_->object_class), vex);
        }
        EXPECT_EQ(init_ffi(), c.expected);
        if (!c.expected) {
            EXPECT_THAT(SDL_GetError(), HasSubstr("TypeError"));
        }
        EXPECT_EQ(mrb_->exc, nullptr);
    }
}

// `parse` answers "Syntax OK" or a message starting with the line number and ending with a
// newline. `$ran` staying nil shows that parsed code is never run.
TEST_F(FfiTest, ParseReportsErrorsWithoutRunning) {
    EXPECT_EQ(run("FFI::MRB.new.parse('$ran = 1 + 2')"), "\"Syntax OK\"");
    EXPECT_EQ(run("FFI::MRB.new.parse('')"), "\"Syntax OK\"");
    EXPECT_EQ(run("$ran"), "nil");

    const std::string incomplete = run_string("FFI::MRB.new.parse('1 +')");
    EXPECT_THAT(incomplete, StartsWith("line 1:"));
    EXPECT_THAT(incomplete, EndsWith("\n"));

    const std::string third_line = run_string("FFI::MRB.new.parse(\"a = 1\\nb = 2\\nc = (\")");
    EXPECT_THAT(third_line, StartsWith("line 3:"));

    // Forty broken lines: the report stays within its buffer.
    const std::string many = run_string("FFI::MRB.new.parse(\"def x(\\n\" * 40 + (\")))))))\" * 40))");
    EXPECT_THAT(many, StartsWith("line "));
    EXPECT_LE(many.size(), 2999u);

    EXPECT_EQ(run("FFI::MRB.new.parse(:code)"), "raised TypeError: wrong argument type Symbol (expected String)");
}

// `eval` always answers nil, whatever the code's value. It runs with `main` as self, so methods it
// defines are top-level methods, and an exception raised inside it reaches the caller, where it
// can be rescued.
TEST_F(FfiTest, EvalRunsAtTheTopLevelAndPassesExceptionsOn) {
    EXPECT_EQ(run("FFI::MRB.new.eval('$answer = 6 * 7; 99')"), "nil");
    EXPECT_EQ(run("$answer"), "42");
    EXPECT_EQ(run("FFI::MRB.new.eval('$me = self.to_s; def from_eval; :ok; end'); [$me, from_eval]"),
              "[\"main\", :ok]");
    EXPECT_EQ(run("FFI::MRB.new.eval('raise \"boom\"')"), "raised RuntimeError: boom");
    EXPECT_EQ(run("begin; FFI::MRB.new.eval('raise ArgumentError, \"bad\"'); rescue ArgumentError => e; "
                  "e.message; end"),
              "\"bad\"");
    // A syntax error surfaces as a SyntaxError raised from `eval`.
    EXPECT_THAT(run("FFI::MRB.new.eval('1 +')"), StartsWith("raised SyntaxError: line 1"));
    EXPECT_EQ(run("FFI::MRB.new.eval(nil)"), "raised TypeError: wrong argument type nil (expected String)");
    // Source with a zero byte is taken with its length, not cut at the zero.
    EXPECT_EQ(run("FFI::MRB.new.eval(\"$z = 'a\\0b'.size\"); $z"), "3");
}

// Standard output is captured across both calls. Neither call raises or runs the code: `$dumped`
// stays unset, the listing and the variable name appear in the output, and broken source has its
// error printed there as well.
TEST_F(FfiTest, DumpCodegenListsBytecodeWithoutRunning) {
    StdoutCapture capture;
    const std::string result = run("FFI::Compiler.new.dump_codegen('$dumped = 1')");
    const std::string broken = run("FFI::Compiler.new.dump_codegen('1 +')");
    const std::string out = capture.finish();
    EXPECT_EQ(result, "nil");
    EXPECT_EQ(broken, "nil");
    EXPECT_EQ(run("$dumped"), "nil");
    EXPECT_THAT(out, HasSubstr("irep"));
    EXPECT_THAT(out, HasSubstr("$dumped"));
    EXPECT_THAT(out, HasSubstr("line 1:"));
}

// `value` indexes like `Array#[]`, counting negative indices from the end; an index outside the
// array gives nil, and a non-Integer index raises TypeError.
TEST_F(FfiTest, ArrayValue) {
    struct Case {
        const char *source;
        const char *expected;
    };
    const Case cases[] = {
        {"[1, 2, 3].value(0)", "1"},
        {"[1, 2, 3].value(-1)", "3"},
        {"[1, 2, 3].value(-3)", "1"},
        {"[1, 2, 3].value(3)", "nil"},
        {"[1, 2, 3].value(-4)", "nil"},
        {"[].value(0)", "nil"},
        {"[1].value('0')", "raised TypeError: String cannot be converted to Integer"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
}

// Ruby-callable wrappers of the exported checks.
const mrb_data_type kForeignCPtr = {"CPtr", nullptr};  // an extension's own copy of the type
const mrb_data_type kOtherType = {"Other", nullptr};

// Each wrapper answers true when the exported check returns, so a check that fails shows up as the
// exception it raised.
mrb_value check_bool(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    mlk_typecheck_bool(mrb, v);
    return mrb_true_value();
}

mrb_value check_int(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    mlk_typecheck_int(mrb, v);
    return mrb_true_value();
}

mrb_value check_float(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    mlk_typecheck_float(mrb, v);
    return mrb_true_value();
}

mrb_value check_cptr(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // The class is looked up on every call, so the check runs against whatever `FFI::CPtr` names
    // at that moment.
    mlk_typecheck_aggregate(mrb, v, mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "CPtr"), &kForeignCPtr);
    return mrb_true_value();
}

mrb_value check_other(mrb_state *mrb, mrb_value) {
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    // Pairs String with an unrelated type record, so the error message shows which class the check
    // expected.
    mlk_typecheck_aggregate(mrb, v, mrb->string_class, &kOtherType);
    return mrb_true_value();
}

// Answers the classes the two exported getters find, so Ruby code can see what they resolve to
// after a constant has been rebound.
mrb_value error_classes(mrb_state *mrb, mrb_value) {
    mrb_value pair = mrb_ary_new(mrb);
    mrb_ary_push(mrb, pair, mrb_obj_value(mlk_getruntime_error(mrb)));
    mrb_ary_push(mrb, pair, mrb_obj_value(mlk_getargument_error(mrb)));
    return pair;
}

// The "f" format converts an Integer to a Float, and halving makes the result differ from its
// input: 3 gives 1.5.
mrb_value float_of(mrb_state *mrb, mrb_value) {
    mrb_float f = 0;
    mrb_get_args(mrb, "f", &f);
    return mlk_float_value(mrb, f / 2);
}

// The helpers are added after `RubyTest::SetUp`, because the interpreter must exist first;
// defining them on Kernel makes them callable from anywhere.
class ExportedHelperTest : public RubyTest {
protected:
    void SetUp() override {
        RubyTest::SetUp();
        mrb_define_method(mrb_, mrb_->kernel_module, "check_bool", check_bool, MRB_ARGS_REQ(1));
        mrb_define_method(mrb_, mrb_->kernel_module, "check_int", check_int, MRB_ARGS_REQ(1));
        mrb_define_method(mrb_, mrb_->kernel_module, "check_float", check_float, MRB_ARGS_REQ(1));
        mrb_define_method(mrb_, mrb_->kernel_module, "check_cptr", check_cptr, MRB_ARGS_REQ(1));
        mrb_define_method(mrb_, mrb_->kernel_module, "check_other", check_other, MRB_ARGS_REQ(1));
        mrb_define_method(mrb_, mrb_->kernel_module, "error_classes", error_classes, MRB_ARGS_NONE());
        mrb_define_method(mrb_, mrb_->kernel_module, "float_of", float_of, MRB_ARGS_REQ(1));
    }
};

// `check_bool` accepts nil as well as true and false, and names the class of anything else (Fixnum
// even for 2**62). `check_int` names the rejected value (5.0) rather than its class. The aggregate
// check rejects nil, numbers and objects of other classes.
TEST_F(ExportedHelperTest, TypeChecks) {
    struct Case {
        const char *source;
        const char *expected;
    };
    const Case cases[] = {
        {"check_bool(nil)", "true"},
        {"check_bool(true)", "true"},
        {"check_bool(false)", "true"},
        {"check_bool(3)", "raised TypeError: wrong argument type Fixnum (expected true or false)"},
        {"check_bool(2**62)", "raised TypeError: wrong argument type Fixnum (expected true or false)"},
        {"check_bool(:sym)", "raised TypeError: wrong argument type Symbol (expected true or false)"},
        {"check_bool('yes')", "raised TypeError: wrong argument type String (expected true or false)"},
        {"check_bool([])", "raised TypeError: wrong argument type Array (expected true or false)"},
        {"check_int(5)", "true"},
        {"check_int(5.0)", "raised TypeError: wrong argument type 5.0 (expected Integer)"},
        {"check_float(0.5)", "true"},
        {"check_float(nil)", "raised TypeError: wrong argument type nil (expected Float)"},
        {"check_cptr(FFI::CPtr.new)", "true"},
        {"check_cptr(nil)", "raised TypeError: wrong argument type nil (expected FFI::CPtr)"},
        {"check_cptr(7)", "raised TypeError: wrong argument type Fixnum (expected FFI::CPtr)"},
        {"check_cptr(Object.new)", "raised TypeError: wrong argument type Object (expected FFI::CPtr)"},
        {"check_other(FFI::CPtr.new)", "raised TypeError: wrong argument type FFI::CPtr (expected String)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
}

TEST_F(ExportedHelperTest, ErrorClassesAndFloats) {
    EXPECT_EQ(run("error_classes"), "[RuntimeError, ArgumentError]");
    EXPECT_EQ(run("float_of(3)"), "1.5");
    // A constant rebound to a class outside the exception tree gives Exception;
    // one that is no class at all is reported by the interpreter.
    EXPECT_EQ(run("RuntimeError = String; error_classes[0]"), "Exception");
    // A constant bound to something that is not a class makes the interpreter raise, rather than
    // the getter answering a class.
    EXPECT_EQ(run("ArgumentError = 1; error_classes"), "raised Exception: exception corrupted");
}

// `FFI::CPtr.new` takes no arguments and wraps a null pointer under a type named CPtr.
TEST_F(FfiTest, CPtrWrapsAPointerItNeverFrees) {
    EXPECT_EQ(run("FFI::CPtr.new(1)"), "raised ArgumentError: wrong number of arguments (given 1, expected 0)");

    const mrb_value fresh = mrb_load_string(mrb_, "FFI::CPtr.new");
    ASSERT_TRUE(mrb_data_p(fresh));
    EXPECT_EQ(DATA_PTR(fresh), nullptr);
    ASSERT_NE(DATA_TYPE(fresh), nullptr);
    EXPECT_STREQ(DATA_TYPE(fresh)->struct_name, "CPtr");

    // Not heap memory: a release function that freed it would abort the test.
    int on_stack = 7;
    // The arena is restored so the 100 wrappers are no longer reachable, and the full collection
    // that follows runs their release function on them.
    const int arena = mrb_gc_arena_save(mrb_);
    for (int i = 0; i < 100; ++i) {
        const mrb_value wrapped = ffi_cptr_new(mrb_, &on_stack);
        ASSERT_TRUE(mrb_data_p(wrapped));
        EXPECT_EQ(DATA_PTR(wrapped), &on_stack);
        EXPECT_EQ(mrb_obj_class(mrb_, wrapped), mrb_class_get_under(mrb_, mrb_module_get(mrb_, "FFI"), "CPtr"));
    }
    mrb_gc_arena_restore(mrb_, arena);
    mrb_full_gc(mrb_);
    EXPECT_EQ(on_stack, 7);

    int other = 0;
    // `ffi_cptr_set` points an existing wrapper at a new address and returns that same wrapper.
    const mrb_value reused = ffi_cptr_set(fresh, &other);
    EXPECT_EQ(DATA_PTR(reused), &other);
    // Anything but a native-data object is left alone.
    const mrb_value text = mrb_str_new_lit(mrb_, "text");
    EXPECT_EQ(mrb_obj_ptr(ffi_cptr_set(text, &other)), mrb_obj_ptr(text));
}

// A null record is accepted. A kind-1 record that owns its data frees it; a kind-1 record that
// does not own it, and a kind-2 record even with `owns_data` set, leave the data to the caller.
TEST(ForeignObject, FreesOnlyWhatItOwns) {
    mlk_free_foreign_object(nullptr, nullptr);

    auto *owner = static_cast<mlk_foreign_object *>(malloc(sizeof(mlk_foreign_object)));
    owner->kind = 1;
    owner->data = malloc(16);
    owner->owns_data = 1;
    mlk_free_foreign_object(nullptr, owner);  // the sanitizer build reports a leak if data stays

    struct Case {
        int32_t kind;
        int32_t owns;
    };
    for (const Case c : {Case{1, 0}, Case{2, 1}}) {
        void *data = malloc(16);
        auto *record = static_cast<mlk_foreign_object *>(malloc(sizeof(mlk_foreign_object)));
        record->kind = c.kind;
        record->data = data;
        record->owns_data = c.owns;
        mlk_free_foreign_object(nullptr, record);
        // The record itself is gone, so only the data block is freed here.
        free(data);  // a double free if the record had taken it along
    }
}

}  // namespace
}  // namespace mlk_test
