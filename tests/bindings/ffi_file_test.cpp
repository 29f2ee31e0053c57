// FFI::File on a temporary game folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "render/image.h"
#include "tests/bindings/bindings_fixture.h"
#include "tests/support/support.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace mlk_test {
namespace {

// root/game is the game folder (mounted, and the write directory), root/base the base folder.
class FfiFileTest : public RubyTest {
protected:
    // game_ is both the only mounted folder and the write directory; the context points into game_
    // and base_, which as members outlive the interpreter.
    void SetUp() override {
        root_.mkdir("game");
        root_.mkdir("base");
        game_ = root_ / "game";
        base_ = root_ / "base";
        vfs_.emplace(std::vector<std::string>{game_}, game_);
        RubyTest::SetUp();
        ctx_.game_dir = game_.data();
        ctx_.base_dir = base_.data();
        run("$f = FFI::File.new");
    }
    void TearDown() override {
        RubyTest::TearDown();
        vfs_.reset();
    }

    TempDir root_;
    std::string game_;
    std::string base_;
    std::optional<VfsScope> vfs_;
    LogScope log_;
};

TEST_F(FfiFileTest, WritesReachRealFilesUnderTheirFolder) {
    struct Case {
        const char *source;
        const char *file;  // relative to root
        // A std::string, so the embedded NUL of "a\0b" is kept by giving the length 3.
        std::string content;
    };
    // write replaces a file (long text, then short, leaves "short") while append adds to it; the
    // *_root methods write under base_. A name that only contains dots, such as "..dots/a..b", is
    // allowed.
    const Case cases[] = {
        {"$f.write('a/b/one.bin', 'x')", "game/a/b/one.bin", "x"},
        {"$f.write('zero.bin', \"a\\0b\")", "game/zero.bin", std::string("a\0b", 3)},
        {"$f.write('empty.txt', '')", "game/empty.txt", ""},
        {"$f.append('log.txt', 'one'); $f.append('log.txt', 'two')", "game/log.txt", "onetwo"},
        {"$f.write('over.txt', 'long text'); $f.write('over.txt', 'short')", "game/over.txt", "short"},
        {"$f.write_root('r/root.txt', 'base')", "base/r/root.txt", "base"},
        {"$f.append_root('root.log', 'a'); $f.append_root('root.log', 'b')", "base/root.log", "ab"},
        {"$f.write('..dots/a..b', 'ok')", "game/..dots/a..b", "ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(run(c.source), "true");
        ASSERT_TRUE(root_.exists(c.file));
        EXPECT_EQ(root_.read(c.file), c.content);
    }
    EXPECT_EQ(run("$f.get_game_dir"), "\"" + game_ + "\"");
    EXPECT_EQ(run("$f.get_base_dir"), "\"" + base_ + "\"");
    // Data that is not a String raises TypeError instead of being written.
    EXPECT_EQ(run("$f.write('w', 3)"), "raised TypeError: Integer cannot be converted to String");
}

TEST_F(FfiFileTest, WritesAndDeletesStayInsideTheGameFolder) {
    // Each path climbs out of the folder, is absolute, or resolves to a folder itself; all four
    // writers must return false and delete must raise PHYSFS_ERR_BAD_FILENAME.
    const char *paths[] = {"../escaped", "a/../../escaped", "/etc/escaped", "..", "a/.."};
    const char *methods[] = {"write", "append", "write_root", "append_root"};
    for (const char *path : paths) {
        for (const char *method : methods) {
            SCOPED_TRACE(std::string(method) + " " + path);
            EXPECT_EQ(run(std::string("$f.") + method + "('" + path + "', 'x')"), "false");
        }
        EXPECT_EQ(run(std::string("$f.delete('") + path + "')"),
                  "raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME");
    }
    EXPECT_FALSE(root_.exists("escaped"));
    EXPECT_FALSE(root_.exists("game/etc"));
    EXPECT_FALSE(root_.exists("base/etc"));
    // Refusals are logged with the method and the path given.
    const std::vector<std::string> messages = log_.take_messages();
    EXPECT_THAT(messages, Contains(HasSubstr("FFI::File#write refused '../escaped'")));
    EXPECT_THAT(messages, Contains(HasSubstr("FFI::File#delete refused '/etc/escaped'")));
}

TEST_F(FfiFileTest, ReadsThroughTheVirtualFileSystem) {
    root_.write("game/data/zero.bin", std::string("a\0b\0", 4));
    root_.write("game/data/empty.txt", "");
    root_.write("game/data/sub/x.txt", "x");
    struct Case {
        const char *source;
        const char *expected;
    };
    // A missing path or a folder reads as nil, and a missing path gives -1 from mtime; inspect
    // shows NUL bytes as \x00.
    const Case cases[] = {
        {"$f.read('data/zero.bin')", "\"a\\x00b\\x00\""},
        {"$f.read('data/empty.txt')", "\"\""},
        {"$f.read('data/missing.txt')", "nil"},
        {"$f.read('data')", "nil"},
        {"$f.path_exists('data/zero.bin')", "true"},
        {"$f.path_exists('data/sub')", "true"},
        {"$f.path_exists('data/missing.txt')", "false"},
        {"$f.mtime('data/missing.txt')", "-1"},
        {"$f.mtime('data/zero.bin') > 0", "true"},
        {"$f.list('data').sort", "[\"empty.txt\", \"sub\", \"zero.bin\"]"},
        {"$f.list('nowhere')", "[]"},
        {"$f.stat('data/missing.txt')", "nil"},
        {"$f.stat(:sym)", "raised TypeError: wrong argument type Symbol (expected String)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
}

TEST_F(FfiFileTest, WatchedFilesReportTheirSaves) {
    root_.write("game/app/a.rb", "a");
    root_.write("game/app/b.rb", "b");
    struct Case {
        const char *source;
        const char *expected;
    };
    const Case cases[] = {
        {"$f.watch('app/a.rb')", "true"},
        {"$f.watch('app/a.rb')", "true"},  // again: nothing changes
        {"$f.watch('app/missing.rb')", "false"},
        {"$f.watch('app')", "false"},      // a folder is no file to watch
        {"$f.watch(:a)", "raised TypeError: Symbol cannot be converted to String"},
        {"$f.watched_changes", "[]"},
        {"$f.write('app/a.rb', 'aa'); $f.write('app/b.rb', 'bb'); $f.watched_changes", "[\"app/a.rb\"]"},
        {"$f.watched_changes", "[]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
}

TEST_F(FfiFileTest, StatGivesTheHashInItsOrder) {
    root_.write("game/data/four.txt", "four");
    // The Hash keys come in a fixed order, and :path holds the very String passed in, not a copy.
    EXPECT_EQ(run("p = 'data/four.txt'; s = $f.stat(p); [s.keys, s[:path].equal?(p), s[:file_size], "
                  "s[:file_type], s[:readonly], s[:mod_time] == $f.mtime(p), s[:mod_time] > 0]"),
              "[[:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type], "
              "true, 4, :regular, false, true, true]");
    EXPECT_EQ(run("$f.stat('data')[:file_type]"), ":directory");
}

TEST_F(FfiFileTest, DeleteRemovesOrRaisesNamingTheCode) {
    root_.write("game/gone.txt", "x");
    root_.write("game/full/keep.txt", "x");
    root_.mkdir("game/hollow");
    struct Case {
        const char *source;
        const char *expected;
    };
    // Removing a file or an empty folder gives nil; deleting again raises PHYSFS_ERR_NOT_FOUND and
    // a folder with contents raises PHYSFS_ERR_DIR_NOT_EMPTY, each naming the code.
    const Case cases[] = {
        {"$f.delete('gone.txt')", "nil"},
        {"$f.delete('hollow')", "nil"},
        {"$f.delete('gone.txt')", "raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
        {"$f.delete('full')", "raised RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.source), c.expected) << c.source;
    }
    EXPECT_FALSE(root_.exists("game/gone.txt"));
    EXPECT_FALSE(root_.exists("game/hollow"));
    EXPECT_TRUE(root_.exists("game/full/keep.txt"));
}

TEST_F(FfiFileTest, LoadImageGivesPackedPixels) {
    // Two RGBA pixels. load_image packs each into one integer with red in the low byte: 11 22 33
    // FF gives 0xFF332211 and 80 00 01 7F gives 0x7F010080, followed by width 2 and height 1.
    const uint8_t pixels[] = {0x11, 0x22, 0x33, 0xFF, 0x80, 0x00, 0x01, 0x7F};
    int64_t length = 0;
    uint8_t *png = encode_png(pixels, 2, 1, 0, 0, &length);
    ASSERT_NE(png, nullptr) << SDL_GetError();
    root_.write("game/two.png", std::string(reinterpret_cast<const char *>(png), static_cast<size_t>(length)));
    SDL_free(png);
    EXPECT_EQ(run("$f.load_image('two.png')"),
              "[[" + std::to_string(0xFF332211u) + ", " + std::to_string(0x7F010080u) + "], 2, 1]");
    EXPECT_EQ(run("$f.load_image('missing.png')"), "nil");
    EXPECT_EQ(run("$f.load_image('gone.txt')"), "nil");
}

}  // namespace
}  // namespace mlk_test
