/*
 * Tests the helpers of util/fileutil.h: formatting into new text, whole-file reads, writes through
 * PhysicsFS and to real folders, all-or-nothing replacement, queries, key/value line parsing and
 * line splitting. The FileHelpers fixture mounts two temporary folders, game and save, with save
 * searched first and used as the write directory. Out-of-memory paths use AllocFailure, which
 * makes the calling thread's SDL allocations fail once a budget is spent. A full disk is imitated
 * in a forked child under a file-size limit. Returned texts are freed with SDL_free and line
 * tables with free_split_textfile.
 */
#include "util/fileutil.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/alloc_failure.h"

namespace {

using mlk_test::AllocFailure;
using mlk_test::TempDir;
using mlk_test::VfsScope;

// Turns a returned text into a std::string and frees it. A null result becomes "<null>", so a
// failure shows up as a mismatch instead of a crash.
std::string take_text(char *text) {
    std::string out = text ? text : "<null>";
    SDL_free(text);
    return out;
}

// A game folder and a separate write folder, both mounted (the write folder
// searched first), with the write folder as PhysicsFS's write directory.
class FileHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // Built here, once game and save exist, with save listed last so that it is searched
        // first. TearDown unmounts before the fixture and its folders go away.
        vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{game.path(), save.path()}, save.path());
    }
    void TearDown() override { vfs_.reset(); }

    // The whole file as a string; "<null>" when loadfile fails.
    std::string load(const std::string &path) {
        // Starts at -1 so that the check on failure proves loadfile reset it to 0.
        int64_t length = -1;
        char *data = static_cast<char *>(loadfile(path.c_str(), &length));
        if (!data) {
            EXPECT_EQ(length, 0);
            return "<null>";
        }
        // Built from the length, so embedded zero bytes such as binary.bin's are kept.
        std::string out(data, static_cast<size_t>(length));
        // loadfile must place a terminator one byte past the data.
        EXPECT_EQ(data[length], '\0');
        SDL_free(data);
        return out;
    }

    TempDir game;
    TempDir save;

private:
    std::unique_ptr<VfsScope> vfs_;
};

// --- formatting ------------------------------------------------------------

TEST(SprintfAlloc, FormatsIntoANewText) {
    EXPECT_EQ(take_text(sprintf_alloc("%s", "")), "");
    // "%.0s" prints no characters: the result is an empty text, not null.
    EXPECT_EQ(take_text(sprintf_alloc("%.0s", "hidden")), "");
    // More arguments than fit in registers: the argument list is walked twice.
    EXPECT_EQ(take_text(sprintf_alloc("%d %s %.1f %d %s %d %.2f %d %s %lld", 1, "two", 3.0, 4, "five", 6, 7.25, 8, "nine",
                                      10LL)),
              "1 two 3.0 4 five 6 7.25 8 nine 10");
    std::string long_text(100000, 'x');
    EXPECT_EQ(take_text(sprintf_alloc("<%s>", long_text.c_str())), "<" + long_text + ">");
    // Bytes pass through unchanged, whether or not they form valid UTF-8.
    EXPECT_EQ(take_text(sprintf_alloc("caf\xc3\xa9 %s", "\xff")), "caf\xc3\xa9 \xff");
}

TEST(SprintfAlloc, ReturnsNullWithoutMemory) {
    // With a budget of 0, the first SDL allocation on this thread fails, so no text can be made.
    AllocFailure no_memory(0);
    EXPECT_EQ(sprintf_alloc("%d", 42), nullptr);
}

// --- whole-file reads ----------------------------------------------------------

TEST_F(FileHelpers, LoadfileReadsWholeFilesWithATerminator) {
    game.write("empty.txt", "");
    game.write("text.txt", "hello\nworld\n");
    game.write("binary.bin", std::string("a\0b\xff\x80z", 6));
    game.write("deep/er/file.txt", "nested");
    game.write("shadowed.txt", "from the game");
    save.write("shadowed.txt", "from the save");
    game.mkdir("folder");
    struct Case {
        const char *path;
        std::string expected;
    };
    // shadowed.txt comes from save because save is searched first. A missing file, a missing
    // folder, a folder and the empty path all give "<null>", and load also checks that their
    // length is 0.
    const Case cases[] = {
        {"empty.txt", ""},
        {"text.txt", "hello\nworld\n"},
        {"binary.bin", std::string("a\0b\xff\x80z", 6)},
        {"deep/er/file.txt", "nested"},
        {"shadowed.txt", "from the save"},
        {"missing.txt", "<null>"},
        {"deep/missing.txt", "<null>"},
        {"folder", "<null>"},
        {"", "<null>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(c.path), c.expected) << c.path;
    }

    // A null length pointer is accepted, and an empty file still yields a buffer holding just the
    // terminator.
    char *empty = static_cast<char *>(loadfile("empty.txt", nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    SDL_free(empty);
    // Preset to a nonzero value to show that failure resets it to 0.
    int64_t length = 5;
    EXPECT_EQ(loadfile(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(FileHelpers, LoadfileFailsCleanlyWithoutMemory) {
    game.write("text.txt", "hello");
    int64_t length = 5;
    AllocFailure no_memory(0);
    EXPECT_EQ(loadfile("text.txt", &length), nullptr);
    EXPECT_EQ(length, 0);
}

// --- writes through the virtual file system -------------------------------------

TEST_F(FileHelpers, StorefileAndAppendfileWriteIntoTheWriteDirectory) {
    // A zero-length write still creates an empty file, and it lands in save, the write directory.
    EXPECT_EQ(storefile("empty.txt", "", 0), 1);
    EXPECT_TRUE(save.exists("empty.txt"));
    EXPECT_EQ(save.read("empty.txt"), "");

    // The missing folders one and two are created on the way.
    EXPECT_EQ(storefile("one/two/file.txt", "deep", 4), 1);
    EXPECT_EQ(save.read("one/two/file.txt"), "deep");

    save.write("long.txt", "a much longer old content");
    // The file reads back exactly "short", so the longer old tail is gone, not just overwritten at
    // the front.
    EXPECT_EQ(storefile("long.txt", "short", 5), 1);
    EXPECT_EQ(save.read("long.txt"), "short");

    // appendfile creates log/new.txt and its folder, an empty append adds nothing, and the leading
    // zero byte survives, giving 12 bytes.
    EXPECT_EQ(appendfile("log/new.txt", "first", 5), 1);
    EXPECT_EQ(appendfile("log/new.txt", "", 0), 1);
    EXPECT_EQ(appendfile("log/new.txt", std::string("\0second", 7).data(), 7), 1);
    EXPECT_EQ(save.read("log/new.txt"), std::string("first\0second", 12));

    // What was written is visible through the mounts.
    EXPECT_EQ(load("one/two/file.txt"), "deep");
}

TEST_F(FileHelpers, StorefileRefusesBadRequests) {
    struct Case {
        const char *what;
        const char *path;
        const void *data;
        int64_t length;
    };
    // Each case must be refused by both storefile and appendfile.
    const Case cases[] = {
        {"no path", nullptr, "x", 1},
        {"empty path", "", "x", 1},
        {"negative length", "neg.txt", "x", -1},
        {"no data", "nodata.txt", nullptr, 3},
        {"a folder", "folder", "x", 1},
        {"below a file", "plain.txt/inner.txt", "x", 1},
    };
    save.mkdir("folder");
    save.write("plain.txt", "plain");
    for (const Case &c : cases) {
        EXPECT_EQ(storefile(c.path, c.data, c.length), 0) << c.what;
        EXPECT_EQ(appendfile(c.path, c.data, c.length), 0) << c.what;
    }
    // Refused calls leave nothing behind: no file, no ".mlk-partial" copy beside the folder, and
    // plain.txt unchanged.
    EXPECT_FALSE(save.exists("neg.txt"));
    EXPECT_FALSE(save.exists("folder.mlk-partial"));
    EXPECT_EQ(save.read("plain.txt"), "plain");

    // With no write directory, storefile fails and leaves a nonempty SDL error.
    PHYSFS_setWriteDir(nullptr);
    EXPECT_EQ(storefile("nowhere.txt", "x", 1), 0);
    EXPECT_STRNE(SDL_GetError(), "");
}

TEST_F(FileHelpers, StorefileFailsCleanlyWithoutMemory) {
    // A budget of 0 with a missing subfolder on the way.
    AllocFailure no_memory(0);
    EXPECT_EQ(storefile("sub/file.txt", "x", 1), 0);
}

// --- writes to real files ------------------------------------------------------

TEST(WriteOverride, WritesRealFilesCreatingFolders) {
    // This folder is not mounted: the override functions take a real folder and a path below it.
    TempDir dir;
    // Every prefix of the path already exists, so every folder creation fails.
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "file.txt", "one", 3), 1);
    EXPECT_EQ(dir.read("file.txt"), "one");

    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "a/b/c.txt", "deep", 4), 1);
    EXPECT_EQ(dir.read("a/b/c.txt"), "deep");
    struct stat st;
    ASSERT_EQ(stat((dir / "a/b").c_str(), &st), 0);
    // Folders that had to be made get mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Null data is accepted when the length is 0. The "no data" case of RefusesBadRequests shows
    // it is refused with length 1.
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "empty.txt", nullptr, 0), 1);
    EXPECT_TRUE(dir.exists("empty.txt"));
    EXPECT_EQ(dir.read("empty.txt"), "");

    // "1" replaces "one", then "23" is appended to give "123". Appending to a missing path creates
    // its folder.
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "file.txt", "1", 1), 1);
    EXPECT_EQ(appendfile_write_override(dir.path().c_str(), "file.txt", "23", 2), 1);
    EXPECT_EQ(appendfile_write_override(dir.path().c_str(), "new/appended.txt", "x", 1), 1);
    EXPECT_EQ(dir.read("file.txt"), "123");
    EXPECT_EQ(dir.read("new/appended.txt"), "x");
}

TEST(WriteOverride, LeavesTheFolderFailureAsTheFileSystemsLastError) {
    TempDir dir;
    VfsScope vfs({dir.path()});
    // Reading the code first makes sure the code checked after the write comes from the write. A
    // successful write still leaves PHYSFS_ERR_DUPLICATE, from making folders that exist.
    PHYSFS_getLastErrorCode();
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "file.txt", "x", 1), 1);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_DUPLICATE);
}

TEST(WriteOverride, RefusesBadRequests) {
    TempDir dir;
    dir.write("plain.txt", "plain");
    dir.mkdir("folder");
    const std::string root = dir.path();
    struct Case {
        const char *what;
        const char *directory;
        const char *path;
        const void *data;
        int64_t length;
    };
    // Null folder, null path, negative length, null data with a nonzero length, a folder as target
    // and a path through a file.
    const Case cases[] = {
        {"no folder", nullptr, "x.txt", "x", 1},
        {"no path", root.c_str(), nullptr, "x", 1},
        {"negative length", root.c_str(), "neg.txt", "x", -2},
        {"no data", root.c_str(), "nodata.txt", nullptr, 1},
        {"a folder", root.c_str(), "folder", "x", 1},
        {"below a file", root.c_str(), "plain.txt/inner.txt", "x", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(storefile_write_override(c.directory, c.path, c.data, c.length), 0) << c.what;
        EXPECT_EQ(appendfile_write_override(c.directory, c.path, c.data, c.length), 0) << c.what;
    }
    EXPECT_FALSE(dir.exists("neg.txt"));
    EXPECT_FALSE(dir.exists("nodata.txt"));
    EXPECT_FALSE(dir.exists("folder.mlk-partial"));
    EXPECT_EQ(dir.read("plain.txt"), "plain");

    // With a budget of 0, even a valid request fails.
    AllocFailure no_memory(0);
    EXPECT_EQ(storefile_write_override(root.c_str(), "x.txt", "x", 1), 0);
}

// --- replacing a file is all or nothing ----------------------------------------

// Runs "write" in a child process whose files may not grow past 16 bytes (the
// way a full disk stops a write half-way) and gives back what it returned.
int result_with_a_full_disk(const std::function<int()> &write) {
    // Forked so the file-size limit applies to the child only. The files it writes are still
    // visible to the parent afterwards.
    const pid_t child = fork();
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error, instead of ending the
        // child with that signal.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit status 1 means write reported success and 0 means failure. The parent returns -1 if
        // the child did not exit normally.
        _exit(write() == 1 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileHelpers, AReplacingWriteThatFailsLeavesTheOldFileWhole) {
    // 100 bytes, well past the child's 16-byte limit.
    const std::string big(100, 'n');
    struct Case {
        const char *what;
        std::function<int(const char *path, const std::string &data)> write;
    };
    const std::string dir = save.path();
    const Case cases[] = {
        {"through the file system",
         [](const char *path, const std::string &data) { return storefile(path, data.data(), static_cast<int64_t>(data.size())); }},
        {"to a real file",
         [&dir](const char *path, const std::string &data) {
             return storefile_write_override(dir.c_str(), path, data.data(), static_cast<int64_t>(data.size()));
         }},
    };
    for (const Case &c : cases) {
        save.write("saves/slot.txt", "old save");
        // The write must report failure, while the old content stays whole and no partial file
        // remains.
        EXPECT_EQ(result_with_a_full_disk([&] { return c.write("saves/slot.txt", big); }), 0) << c.what;
        EXPECT_EQ(save.read("saves/slot.txt"), "old save") << c.what;
        EXPECT_FALSE(save.exists("saves/slot.txt.mlk-partial")) << c.what;

        // A write that succeeds replaces the file and leaves nothing beside it.
        EXPECT_EQ(c.write("saves/slot.txt", "new save"), 1) << c.what;
        EXPECT_EQ(save.read("saves/slot.txt"), "new save") << c.what;
        EXPECT_FALSE(save.exists("saves/slot.txt.mlk-partial")) << c.what;
    }
}

TEST_F(FileHelpers, AReplacingWriteKeepsTheFilesPermissions) {
    save.write("private.txt", "secret");
    ASSERT_EQ(chmod((save / "private.txt").c_str(), 0600), 0);
    // Both replacing writes must keep the 0600 mode set above.
    EXPECT_EQ(storefile("private.txt", "still secret", 12), 1);
    EXPECT_EQ(storefile_write_override(save.path().c_str(), "private.txt", "again", 5), 1);
    struct stat st;
    ASSERT_EQ(stat((save / "private.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(save.read("private.txt"), "again");
}

// --- queries ---------------------------------------------------------------------

TEST_F(FileHelpers, LastmodtimeAndPathExistsSeeEveryMount) {
    game.write("game.txt", "g");
    save.write("sub/save.txt", "s");
    // utimbuf holds the access time, then the modification time, so game.txt's modification time
    // becomes 1234567890.
    struct utimbuf times = {1000000000, 1234567890};
    ASSERT_EQ(utime((game / "game.txt").c_str(), &times), 0);

    EXPECT_EQ(lastmodtime("game.txt"), 1234567890);
    // save.txt was just written, so its time is later than the one set on game.txt.
    EXPECT_GT(lastmodtime("sub/save.txt"), 1234567890);
    EXPECT_EQ(lastmodtime("missing.txt"), -1);
    EXPECT_EQ(lastmodtime(nullptr), -1);

    struct Case {
        const char *path;
        int exists;
    };
    // A folder such as "sub" counts as existing.
    const Case cases[] = {{"game.txt", 1}, {"sub/save.txt", 1}, {"sub", 1},
                          {"missing.txt", 0}, {"sub/missing.txt", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(path_exists(c.path), c.exists) << c.path;
    }
    EXPECT_EQ(path_exists(nullptr), 0);
}

// PhysicsFS itself crashes when used before it is set up.
TEST(FileHelpersWithoutVfs, FailInsteadOfCrashing) {
    // Checked first so that every call below runs without PhysicsFS. storefile_write_override
    // still succeeds because it writes real paths.
    ASSERT_FALSE(PHYSFS_isInit());
    int64_t length = 3;
    EXPECT_EQ(loadfile("a.txt", &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(storefile("a.txt", "x", 1), 0);
    EXPECT_EQ(appendfile("a/b.txt", "x", 1), 0);
    EXPECT_EQ(lastmodtime("a.txt"), -1);
    EXPECT_EQ(path_exists("a.txt"), 0);
    int64_t count = 3;
    EXPECT_EQ(split_textfile_into_lines("a.txt", &count), nullptr);
    EXPECT_EQ(count, 0);
    TempDir dir;
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "real.txt", "x", 1), 1);
}

// --- configuration lines ---------------------------------------------------------

TEST(SplitKeyValueString, SplitsTrimsAndClassifiesLines) {
    struct Case {
        std::string line;
        int result;
        const char *key;  // null: no key expected
        const char *value;
    };
    // Whitespace (space, tab, CR, LF) around key and value is trimmed, and only the first '='
    // splits the line. Non-ASCII bytes are never trimmed. Comment, empty and blank lines give 1
    // with null key and value. A line with no '=' or an empty key gives 0. A '#' inside the key is
    // kept.
    const Case cases[] = {
        {"key=value", 1, "key", "value"},
        {"  key  =  two words  ", 1, "key", "two words"},
        {"\tkey\t=\tvalue\r\n", 1, "key", "value"},
        {"key =", 1, "key", ""},
        {"key =   \t", 1, "key", ""},
        {"url = http://host/?a=1&b=2", 1, "url", "http://host/?a=1&b=2"},
        {"two words = x", 1, "two words", "x"},
        {"k\xc3\xa9y = v\xa0\xe2\x80\x83\xa0", 1, "k\xc3\xa9y", "v\xa0\xe2\x80\x83\xa0"},
        {"\xa0key\xa0=\xa0", 1, "\xa0key\xa0", "\xa0"},
        {"#comment = x", 1, nullptr, nullptr},
        {"   # indented comment", 1, nullptr, nullptr},
        {"; semicolon comment", 1, nullptr, nullptr},
        {"\t;x=y", 1, nullptr, nullptr},
        {"", 1, nullptr, nullptr},
        {"   \t\r\n", 1, nullptr, nullptr},
        {"no equals sign", 0, nullptr, nullptr},
        {"= value", 0, nullptr, nullptr},
        {"   =value", 0, nullptr, nullptr},
        {"key#x = y", 1, "key#x", "y"},
    };
    for (const Case &c : cases) {
        // A writable copy with its terminator. key and value start non-null, so a null expectation
        // proves the function cleared them.
        std::vector<char> line(c.line.begin(), c.line.end());
        line.push_back('\0');
        char *key = line.data();
        char *value = line.data();
        EXPECT_EQ(split_key_value_string(line.data(), &key, &value), c.result) << c.line;
        if (c.key) {
            ASSERT_NE(key, nullptr) << c.line;
            ASSERT_NE(value, nullptr) << c.line;
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(key, nullptr) << c.line;
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
    char *key = nullptr;
    char *value = nullptr;
    EXPECT_EQ(split_key_value_string(nullptr, &key, &value), 0);
}

// --- line splitting ----------------------------------------------------------------

TEST_F(FileHelpers, SplitTextfileCutsAtEveryLineEnd) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    // LF, CR and CRLF each end one line, while "\n\r" is two ends and gives an empty line. The
    // count is the number of ends plus one, so a trailing end adds an empty last line and an empty
    // file gives one empty line.
    const Case cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"one\ntwo\n", {"one", "two", ""}},
        {"one\rtwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\rb\n\nc", {"a", "", "b", "", "c"}},
        {"\n", {"", ""}},
        {"\r", {"", ""}},
        {"x\r", {"x", ""}},
        {"caf\xc3\xa9\n\xff", {"caf\xc3\xa9", "\xff"}},
    };
    for (const Case &c : cases) {
        game.write("lines.txt", c.content);
        int64_t count = -1;
        char **lines = split_textfile_into_lines("lines.txt", &count);
        ASSERT_NE(lines, nullptr) << c.content;
        ASSERT_EQ(count, static_cast<int64_t>(c.lines.size())) << c.content;
        for (int64_t i = 0; i < count; ++i) {
            EXPECT_EQ(lines[i], c.lines[i]) << c.content << " line " << i;
        }
        // After the count entries, the table holds a null entry.
        EXPECT_EQ(lines[count], nullptr);
        free_split_textfile(lines);
    }
}

TEST_F(FileHelpers, SplitTextfileGrowsPastItsFirstTable) {
    // Line counts around the table's sizes, where growth bugs live.
    for (int line_count : {1023, 1024, 1025, 2047, 2048, 5000}) {
        std::string content;
        for (int i = 0; i < line_count; ++i) {
            content += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
        }
        game.write("many.txt", content);
        int64_t count = 0;
        char **lines = split_textfile_into_lines("many.txt", &count);
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(count, line_count + 1) << line_count;
        for (int i = 0; i < line_count; ++i) {
            ASSERT_EQ(lines[i], "line " + std::to_string(i));
        }
        EXPECT_STREQ(lines[line_count], "");
        EXPECT_EQ(lines[line_count + 1], nullptr);
        free_split_textfile(lines);
    }
}

TEST_F(FileHelpers, SplitTextfileFailsCleanly) {
    int64_t count = 9;
    EXPECT_EQ(split_textfile_into_lines("missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0);
    // A null path with a null count pointer is refused, and freeing a null table is accepted.
    EXPECT_EQ(split_textfile_into_lines(nullptr, nullptr), nullptr);
    free_split_textfile(nullptr);

    // Every allocation, the table's growth included, may fail.
    std::string content;
    // 3000 "x\n" lines give 3001 entries.
    for (int i = 0; i < 3000; ++i) {
        content += "x\n";
    }
    game.write("many.txt", content);
    bool succeeded = false;
    // Budgets rise from 0 until a run succeeds. Every failing run must return null with count 0.
    // The scope closes before the checks, so only the split runs under the budget.
    for (int budget = 0; budget < 16 && !succeeded; ++budget) {
        count = 9;
        char **lines;
        {
            AllocFailure fail(budget);
            lines = split_textfile_into_lines("many.txt", &count);
        }
        if (lines) {
            succeeded = true;
            EXPECT_EQ(count, 3001);
            free_split_textfile(lines);
        } else {
            EXPECT_EQ(count, 0) << budget;
        }
    }
    // Some budget below 16 must be enough for the whole split.
    EXPECT_TRUE(succeeded);
}

}  // namespace
