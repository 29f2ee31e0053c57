// FFI::Misc#vex_dlopen: a native extension built like a game's, loaded from a
// plain game folder and from a mounted archive, and the ways loading fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/bindings/bindings_fixture.h"
#include "tests/support/support.h"
#include "tests/support/zip.h"
#include "bindings/shared_object.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace mlk_test {
namespace {

// Lists every path under dir, recursively and relative to dir; an empty list means nothing was
// left behind there.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        names.push_back(std::filesystem::relative(e.path(), dir).string());
    }
    return names;
}

// root/game (mounted) holds native/ext.so and friends; root/game.zip (mounted
// too) holds the same under zipped/; root/write is the write directory.
class FfiExtensionTest : public RubyTest {
protected:
    // Both game locations are mounted before RubyTest::SetUp, so the interpreter and $m are
    // created with them already visible.
    void SetUp() override {
        const std::string extension = read_file(MLK_TEST_EXTENSION_PATH);
        const std::string no_entry = read_file(MLK_TEST_EXTENSION_NO_ENTRY_PATH);
        ASSERT_FALSE(extension.empty());
        root_.write("game/native/ext.so", extension);
        root_.write("game/native/no_entry.so", no_entry);
        // The file starts with the ELF magic but holds nothing valid, so it is found yet cannot be
        // loaded.
        root_.write("game/native/broken.so", "\x7f" "ELF but nothing else");
        write_zip(root_ / "game.zip", {{"zipped/ext.so", extension},
                                       {"zipped/no_entry.so", no_entry},
                                       {"zipped/broken.so", "not a shared object"}});
        root_.mkdir("write");
        vfs_.emplace(std::vector<std::string>{root_ / "game", root_ / "game.zip"}, root_ / "write");
        RubyTest::SetUp();
        run("$m = FFI::Misc.new");
    }
    void TearDown() override {
        // Reverse of SetUp: the interpreter is closed before the file system is unmounted.
        RubyTest::TearDown();
        vfs_.reset();
    }

    TempDir root_;
    std::optional<VfsScope> vfs_;
    LogScope log_;
};

TEST_F(FfiExtensionTest, ExtensionInAFolderIsLoadedWhereItLies) {
    EXPECT_EQ(run("$m.vex_dlopen('native/ext')"), "true");
    EXPECT_EQ(run("TestExtension.twice(21)"), "42");
    // The extension's own use of the engine's exported type check.
    EXPECT_EQ(run("TestExtension.twice('21')"), "raised TypeError: wrong argument type String (expected Integer)");
    // A file in a plain folder is loaded where it lies: it stays in place and nothing is copied
    // into the write directory.
    EXPECT_TRUE(root_.exists("game/native/ext.so"));
    EXPECT_TRUE(entries_of(root_ / "write").empty());
}

TEST_F(FfiExtensionTest, ExtensionInAnArchiveIsCopiedLoadedAndTheCopyRemoved) {
    EXPECT_EQ(run("$m.vex_dlopen('zipped/ext')"), "true");
    EXPECT_EQ(run("TestExtension.twice(-4)"), "-8");
    // Neither the copy nor its folder is left behind.
    EXPECT_TRUE(entries_of(root_ / "write").empty());

    // Another process's copy in the folder: ours is removed, theirs and the folder stay.
    root_.write("write/" SHARED_OBJECT_COPY_FOLDER "/obj-theirs.so", "x");
    EXPECT_EQ(run("$m.vex_dlopen('zipped/ext')"), "true");
    // After the second load only the other process's file remains, so cleanup removed just this
    // load's copy and kept the folder, which was not empty.
    EXPECT_EQ(entries_of(root_ / ("write/" SHARED_OBJECT_COPY_FOLDER)), std::vector<std::string>{"obj-theirs.so"});
}

TEST_F(FfiExtensionTest, FailuresRaiseWithTheReason) {
    struct Case {
        const char *source;
        const char *message_start;
        const char *message_part;
    };
    // message_part is a substring the reason must contain: for a broken file inside the archive
    // the loader names the temporary copy, whose name holds "obj-", not the archive path.
    // $extension_answer steers what the test extension's entry point does.
    const Case cases[] = {
        {"$m.vex_dlopen('native/missing')", "raised RuntimeError: Couldn't load the native extension 'native/missing': ",
         "native/missing.so"},
        {"$m.vex_dlopen('native/broken')", "raised RuntimeError: Couldn't load the native extension 'native/broken': ",
         "broken.so"},
        {"$m.vex_dlopen('zipped/broken')", "raised RuntimeError: Couldn't load the native extension 'zipped/broken': ",
         "obj-"},
        {"$m.vex_dlopen('native/no_entry')", "raised RuntimeError: The native extension 'native/no_entry' does not export ",
         "mlk_extension_init"},
        {"$m.vex_dlopen('zipped/no_entry')", "raised RuntimeError: The native extension 'zipped/no_entry' does not export ",
         "mlk_extension_init"},
        {"$extension_answer = :refuse; $m.vex_dlopen('native/ext')",
         "raised RuntimeError: The native extension 'native/ext' refused to load", "returned 0"},
        {"$extension_answer = :raise; $m.vex_dlopen('zipped/ext')", "raised RuntimeError: the extension says no", ""},
        {"$m.vex_dlopen(7)", "raised TypeError: wrong argument type Fixnum (expected String)", ""},
        {"$m.vex_dlopen(\"native/ext\\0x\")", "raised ArgumentError: ", "null byte"},
    };
    // Every failure must still leave the write directory empty, including those where an archived
    // file was first copied out.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const std::string result = run(c.source);
        EXPECT_THAT(result, StartsWith(c.message_start));
        EXPECT_THAT(result, HasSubstr(c.message_part));
        EXPECT_TRUE(entries_of(root_ / "write").empty());
    }
    // No load in this test succeeded, so the extension's module must not exist.
    EXPECT_EQ(run("Object.const_defined?(:TestExtension)"), "false");
}

}  // namespace
}  // namespace mlk_test
