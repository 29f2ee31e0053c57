// Loading the files the runtime queued: source and bytecode, in order, with
// syntax errors reported and the old code kept.
#include <SDL.h>
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "host/hot_reload.h"
#include "tests/support/support.h"

namespace {

// Every SDL log message seen during a test. SetUp clears it, and some tests clear it per case.
std::vector<std::string> logged;

// Category, priority and userdata are ignored; only the text is kept.
void capture_log(void *, int, SDL_LogPriority, const char *message) { logged.emplace_back(message); }

// Each test gets a temp game folder mounted as the VFS and a fresh mruby state. That state holds a
// stub $rt whose get_ruby_reload_list returns @list, which is where hot_reload_tick reads its
// queue.
class HotReload : public ::testing::Test {
protected:
    void SetUp() override {
        // The VFS is set up before the interpreter opens and released after it closes (see
        // TearDown), so it outlives every load.
        vfs_ = std::make_unique<mlk_test::VfsScope>(std::vector<std::string>{game_.path()}, game_.path());
        mrb_ = mrb_open();
        mrb_load_string(mrb_, R"RUBY(
            $order = []
            class Runtime
              attr_accessor :list
              def get_ruby_reload_list; @list; end
            end
            $rt = Runtime.new
        )RUBY");
        // The previous log function is saved and restored in TearDown, so the capture does not
        // outlast the test.
        SDL_LogGetOutputFunction(&saved_fn_, &saved_ud_);
        SDL_LogSetOutputFunction(capture_log, nullptr);
        logged.clear();
    }
    void TearDown() override {
        SDL_LogSetOutputFunction(saved_fn_, saved_ud_);
        mrb_close(mrb_);
        vfs_.reset();
    }
    // Evaluates `list` as a Ruby literal into $rt.list, then runs one tick. Judging by the tests,
    // the count covers every entry tried, failed ones included.
    int reload(const std::string &list) {
        mrb_load_string(mrb_, ("$rt.list = " + list).c_str());
        return hot_reload_tick(mrb_, mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$rt")));
    }
    // Returns Ruby's inspect form, for example "[:b, :a, :b]" or ":new".
    std::string eval(const char *code) {
        mrb_value v = mrb_load_string(mrb_, code);
        mrb_value s = mrb_inspect(mrb_, v);
        return std::string(RSTRING_PTR(s), static_cast<size_t>(RSTRING_LEN(s)));
    }
    // Ruby source compiled to a bytecode image, as a build would produce it.
    std::string bytecode(const char *source) {
        // no_exec compiles without running and returns the proc. Its irep is dumped to bytes
        // allocated by mruby, which is why mrb_free releases them.
        mrbc_context *c = mrbc_context_new(mrb_);
        c->no_exec = TRUE;
        mrb_value proc = mrb_load_string_cxt(mrb_, source, c);
        mrbc_context_free(mrb_, c);
        uint8_t *bin = nullptr;
        size_t size = 0;
        EXPECT_EQ(mrb_dump_irep(mrb_, mrb_proc_ptr(proc)->body.irep, 0, &bin, &size), MRB_DUMP_OK);
        std::string out(reinterpret_cast<char *>(bin), size);
        mrb_free(mrb_, bin);
        return out;
    }
    mlk_test::TempDir game_;
    std::unique_ptr<mlk_test::VfsScope> vfs_;
    mrb_state *mrb_ = nullptr;
    SDL_LogOutputFunction saved_fn_ = nullptr;
    void *saved_ud_ = nullptr;
};

TEST_F(HotReload, FilesLoadInListOrderAndTheListIsEmptied) {
    game_.write("app/a.rb", "$order << :a\n");
    game_.write("app/b.rb", "$order << :b\ndef tick args; :new; end");
    // Entries may be symbols as well as strings. b is loaded twice, its later tick replaces any
    // earlier one, and the list is emptied afterwards.
    EXPECT_EQ(reload("['app/b.rb', 'app/a.rb', :\"app/b.rb\"]"), 3);
    EXPECT_EQ(eval("$order"), "[:b, :a, :b]");
    EXPECT_EQ(eval("$rt.list"), "[]");
    EXPECT_EQ(eval("tick(nil)"), ":new");
}

TEST_F(HotReload, SyntaxErrorsAreReportedAndTheOldCodeStays) {
    game_.write("app/main.rb", "def tick args; :old; end");
    // The first load defines tick returning :old, which the broken source must not replace.
    reload("['app/main.rb']");
    game_.write("app/main.rb", "def tick args\n  x = (1 +\nend\ndef other(\n");
    EXPECT_EQ(reload("['app/main.rb']"), 1);
    EXPECT_EQ(eval("tick(nil)"), ":old");
    ASSERT_EQ(logged.size(), 1u);
    const std::string &report = logged[0];
    EXPECT_EQ(report.rfind("* Failed to reload app/main.rb\nline ", 0), 0u) << report;
    size_t lines = 0;
    // Counts each "\nline " entry by restarting the search one past the previous match.
    for (size_t p = report.find("\nline "); p != std::string::npos; p = report.find("\nline ", p + 1)) ++lines;
    EXPECT_GE(lines, 1u) << report;
}

TEST_F(HotReload, BytecodeByItsExtensionAndSourceOtherwise) {
    game_.write("app/code.RBC", bytecode("$order << :bytecode"));
    game_.write("app/noext", "$order << :source");
    game_.write("app/broken.rbc", "not bytecode at all");
    // ".RBC" is taken as bytecode whatever the case of its extension, and a name with no extension
    // as source. The broken image and the missing file add nothing to $order but still count, so
    // the tick returns 4.
    EXPECT_EQ(reload("['app/code.RBC', 'app/noext', 'app/broken.rbc', 'app/missing.rb']"), 4);
    EXPECT_EQ(eval("$order"), "[:bytecode, :source]");
    EXPECT_EQ(eval("$rt.list"), "[]");
}

TEST_F(HotReload, TopLevelExceptionsAreLoggedAndTheTickGoesOn) {
    game_.write("app/raise.rb", "$order << :before\nraise 'broken at load'\n$order << :after");
    EXPECT_EQ(reload("['app/raise.rb']"), 1);
    // Code before the raise ran, code after it did not, and the message was logged once.
    EXPECT_EQ(eval("$order"), "[:before]");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("broken at load"), std::string::npos);
    EXPECT_EQ(mrb_->exc, nullptr) << "nothing is left pending";
}

// One bytecode image to load and what it must leave behind.
struct ImageCase {
    const char *name;
    std::string image;
    const char *order;   // $order after the load
    const char *logged;  // a piece of the one line logged, or null for none
};

// hot_reload_load_file returns 0 in all four cases here. Only a valid image that raises logs
// anything; garbage, half an image and an empty file are skipped without a log line.
TEST_F(HotReload, BytecodeTopLevelExceptionsAreLoggedAndInvalidImagesSkippedSilently) {
    const std::string raising = bytecode("$order << :before\nraise 'broken in bytecode'\n$order << :after");
    const std::vector<ImageCase> cases = {
        {"top level raises", raising, "[:before]", "broken in bytecode"},
        {"not an image", "not bytecode at all", "[]", nullptr},
        {"image cut short", raising.substr(0, raising.size() / 2), "[]", nullptr},
        {"empty file", "", "[]", nullptr},
    };
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        // Resets $order so each case sees only its own load.
        eval("$order = []");
        game_.write("app/case.rbc", c.image);
        EXPECT_EQ(hot_reload_load_file(mrb_, "app/case.rbc"), 0);
        EXPECT_EQ(eval("$order"), c.order);
        if (c.logged) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].find(c.logged), std::string::npos) << logged[0];
        } else {
            EXPECT_TRUE(logged.empty()) << logged[0];
        }
        EXPECT_EQ(mrb_->exc, nullptr) << "nothing is left pending";
    }
}

// The loader copies what it keeps of an image, so holding on to the file's
// bytes would only grow the process with every reload.
TEST_F(HotReload, BytecodeFilesDoNotKeepTheirBytes) {
    // String interpolation and a symbol give the method data taken from the image, which it reads
    // when called later.
    game_.write("app/code.rbc", bytecode("def from_bytecode; \"text #{:sym}\"; end"));
    game_.write("app/raise.rbc", bytecode("raise 'at load'"));
    game_.write("app/broken.rbc", "not bytecode at all");
    const std::string list = "['app/code.rbc', 'app/raise.rbc', 'app/broken.rbc']";
    // The first load is kept out of the count, so one-time setup is not mistaken for growth.
    reload(list);  // whatever a first load sets up once
    const int before = SDL_GetNumAllocations();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(reload(list), 3);
    }
    // After 16 more loads of the same three files, SDL must report the same number of live
    // allocations as before.
    EXPECT_EQ(SDL_GetNumAllocations(), before);
    // Runs code whose image is freed (the address sanitizer would see a read of it).
    EXPECT_EQ(eval("from_bytecode"), "\"text sym\"");
}

TEST_F(HotReload, AnEmptyOrMissingListLoadsNothing) {
    EXPECT_EQ(reload("[]"), 0);
    EXPECT_EQ(reload("nil"), 0);
    // A string instead of an array loads nothing, just as [] and nil do.
    EXPECT_EQ(reload("'app/main.rb'"), 0);
    EXPECT_EQ(eval("$order"), "[]");
}

TEST_F(HotReload, ASourceWithoutTrailingNewlineAndWithABinaryNameIsHandled) {
    game_.write("app/tail.rb", "$order << :tail");
    // A source with no final newline loads. The name containing a NUL byte counts as tried but
    // adds nothing, so the count is 2.
    EXPECT_EQ(reload("[\"app/tail.rb\", \"app/x\\0.rb\"]"), 2);
    EXPECT_EQ(eval("$order"), "[:tail]");
}

}  // namespace
