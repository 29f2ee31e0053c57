// The guide (docs/*.md) and the README run: every Ruby block is executed by
// the real engine, headless, and its log must hold no warning, error or
// exception. A line "expression  # => value" in a block is checked: the
// expression must equal the value when the block runs. Shell blocks name
// switches and tools: those must exist. Blocks in other languages (text, c)
// are shown, not run; a block of the guide without a language is refused, so
// that nothing is left out by accident.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/audio_clips.h"
#include "tests/support/http_fixture.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct DocBlock {
    std::string file;  // relative to the source tree
    int line = 0;      // of the opening fence
    std::string info;  // the language tag
    std::string code;
};

// Gives the source-relative file and the line of the block's opening fence, as "docs/x.md:12", for
// traces and failure messages.
std::string where(const DocBlock &b) { return b.file + ":" + std::to_string(b.line); }

// A line starting with ``` opens a block when none is open and closes the open one otherwise, so
// an indented fence is taken as code; a block still open at the end of the file keeps the lines
// read so far.
std::vector<DocBlock> fenced_blocks(const std::string &relative) {
    std::vector<DocBlock> blocks;
    std::istringstream in(mlk_test::read_file(std::string(MLK_SOURCE_DIR) + "/" + relative));
    std::string line;
    int n = 0;
    DocBlock *open = nullptr;
    while (std::getline(in, line)) {
        ++n;
        const bool fence = line.rfind("```", 0) == 0;
        if (open) {
            if (fence) {
                open = nullptr;
            } else {
                open->code += line + "\n";
            }
        } else if (fence) {
            DocBlock b;
            b.file = relative;
            b.line = n;
            b.info = line.substr(3);
            // The tag is the rest of the fence line with every space removed, so "``` ruby" gives
            // "ruby" and a bare fence gives "".
            b.info.erase(std::remove(b.info.begin(), b.info.end(), ' '), b.info.end());
            blocks.push_back(b);
            // The pointer into the vector stays valid because nothing is pushed while a block is
            // open.
            open = &blocks.back();
        }
    }
    return blocks;
}

// Guide pages come in name order, then the README last; the run tests go through blocks in this
// order.
std::vector<std::string> doc_files() {
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(std::string(MLK_SOURCE_DIR) + "/docs")) {
        if (e.path().extension() == ".md") {
            files.push_back("docs/" + e.path().filename().string());
        }
    }
    std::sort(files.begin(), files.end());
    files.push_back("README.md");
    return files;
}

std::vector<DocBlock> all_blocks() {
    std::vector<DocBlock> blocks;
    for (const std::string &f : doc_files()) {
        for (DocBlock &b : fenced_blocks(f)) {
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

// Despite the name, the regex may match anywhere in a line; the callers anchor their patterns with
// ^ themselves.
bool has_line_starting(const std::string &code, const std::regex &re) {
    std::istringstream in(code);
    std::string line;
    while (std::getline(in, line)) {
        if (std::regex_search(line, re)) {
            return true;
        }
    }
    return false;
}

// "expr  # => value" becomes a check that reports a mismatch in the log.
std::string with_checks(const std::string &code, const DocBlock &b) {
    // Group 1 is the indent, group 2 the expression up to the last whitespace before "# => ",
    // group 3 the expected value. For example "  x + 1  # => 3" gives "  ", "x + 1" and "3".
    static const std::regex check(R"(^(\s*)(\S.*?)\s+# => (.+)$)");
    std::istringstream in(code);
    std::ostringstream out;
    std::string line;
    // Counting starts at the fence, so the first code line gets the fence's line plus one and
    // messages point at the Markdown line.
    int n = b.line;
    while (std::getline(in, line)) {
        ++n;
        std::smatch m;
        if (std::regex_match(line, m, check)) {
            std::string text = m[2].str();
            std::string quoted;
            for (const char c : b.file + ":" + std::to_string(n) + ": " + text) {
                // Backslash, quote and # are escaped so the label stays one Ruby double-quoted
                // string and "#{" in the expression is not interpolated.
                if (c == '\\' || c == '"' || c == '#') {
                    quoted += '\\';
                }
                quoted += c;
            }
            // The example line becomes `  __doc_expect__((x + 1), (3), "docs/a.md:12: x + 1")`,
            // keeping the indent so the block's Ruby nesting is unchanged.
            out << m[1].str() << "__doc_expect__((" << text << "), (" << m[3].str() << "), \"" << quoted << "\")\n";
        } else {
            out << line << "\n";
        }
    }
    return out.str();
}

// Prepended to every run block: values pass when ==, or when both are Numeric within 1e-6 (0.1 +
// 0.2 against 0.3); otherwise the printed DOC MISMATCH line is picked up by faults.
const char *kExpectHelper =
    "def __doc_expect__ actual, expected, text\n"
    "  same = actual == expected\n"
    "  same ||= actual.is_a?(Numeric) && expected.is_a?(Numeric) && (actual - expected).abs < 1e-6\n"
    "  puts \"DOC MISMATCH #{text}: gives #{actual.inspect}\" unless same\n"
    "end\n";

// The folder every block runs in: the pictures and sounds the guide names.
void write_fixture(const mlk_test::TempDir &dir) {
    dir.write("metadata/game_metadata.txt", "devid=docs\ndevtitle=Docs\ngameid=docs\ngametitle=Docs\nversion=1.0\n");
    mlk_test::Image hero;
    hero.width = hero.height = 32;
    hero.rgba.resize(32 * 32 * 4);
    // Each pixel is red 240, blue 60, opaque, with green stepping 8 per column along each 32-pixel
    // row (0 to 248); tiles.png gets the same pixels.
    for (int i = 0; i < 32 * 32; ++i) {
        hero.rgba[i * 4 + 0] = 240;
        hero.rgba[i * 4 + 1] = static_cast<uint8_t>(i % 32 * 8);
        hero.rgba[i * 4 + 2] = 60;
        hero.rgba[i * 4 + 3] = 255;
    }
    dir.mkdir("sprites");
    mlk_test::write_png(dir / "sprites/hero.png", hero);
    mlk_test::write_png(dir / "sprites/tiles.png", hero);
    const std::vector<float> tone = mlk_test::sine(660, 0.2, 22050);
    dir.write("sounds/coin.wav", mlk_test::wav_s16(tone, 22050, 1));
    dir.write("sounds/music.ogg", mlk_test::ogg_vorbis(mlk_test::sine(220, 1.0, 22050), 22050, 1));
    dir.write("app/player.rb", "class Player\n  attr_accessor :x, :y\nend\n");
    dir.write("data/level.json", "{\"name\": \"first\", \"tiles\": [1, 2, 3]}\n");
}

enum class BlockKind { Game, Tests, TopLevel, Fragment };

// The checks go in order, so a block defining tick is a Game even if it also has test_ methods or
// classes, and tests come before plain definitions. They look at the raw block, before with_checks
// rewrites it.
BlockKind kind_of(const std::string &code) {
    if (has_line_starting(code, std::regex("^def tick\\b"))) {
        return BlockKind::Game;
    }
    if (has_line_starting(code, std::regex("^def test_"))) {
        return BlockKind::Tests;
    }
    if (has_line_starting(code, std::regex("^(def|class|module|require) "))) {
        return BlockKind::TopLevel;
    }
    return BlockKind::Fragment;
}

// Lines of the engine's output that show a fault: warnings (#), errors (!),
// exceptions, and mismatches of the checks.
std::vector<std::string> faults(const std::string &log) {
    // A line counts when it begins with "# " or "! ", or contains any of the four markers
    // anywhere.
    std::vector<std::string> found;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0 || line.rfind("! ", 0) == 0 || line.find("EXCEPTION") != std::string::npos ||
            line.find("DOC MISMATCH") != std::string::npos || line.find("* ERROR") != std::string::npos ||
            line.find("WARNING") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

class DocsRun : public ::testing::Test {
protected:
    // One engine install and one --help text serve the whole suite: run reads it to choose how to
    // stop a game, and the shell test checks switches against it. The exit status of --help is not
    // checked.
    static void SetUpTestSuite() {
        install_ = new mlk_test::EngineInstall();
        mlk_test::Process help({install_->exe(), "--help"}, mlk_test::headless_env());
        help.wait_exit(30s);
        help_ = new std::string(help.out() + help.err());
    }
    static void TearDownTestSuite() {
        delete install_;
        delete help_;
        install_ = nullptr;
        help_ = nullptr;
    }

    // Runs a game folder for about a second of frames; the exit status and the output.
    std::pair<int, std::string> run(const mlk_test::TempDir &game, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {install_->exe(), game.path()};
        if (extra.empty()) {
            // When --help lists --frames, the run is bounded to 60 frames.
            if (help_->find("--frames") != std::string::npos) {
                extra = {"--frames", "60"};
            } else {
                // Without the switch: a file run once the game is loaded quits it later.
                game.write("app/doc_quit.rb", "$vex.schedule_callback(Kernel.tick_count + 60) { $vex.request_quit }\n");
                extra = {"--eval", "app/doc_quit.rb"};
            }
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Appended after the extra switches, so every run, tests included, gets this setting.
        argv.insert(argv.end(), {"--set", "devserver.port", "0"});
        mlk_test::Process p(argv, mlk_test::headless_env(), game.path());
        // The exit status comes from wait_exit with a 60-second limit; stdout and stderr are
        // joined into one log.
        const int status = p.wait_exit(60s);
        return {status, p.out() + p.err()};
    }

    // Each block gets its own fresh folder and fixture, so no block sees files or state left by
    // another.
    void run_block(const DocBlock &b) {
        SCOPED_TRACE(where(b));
        mlk_test::TempDir game;
        write_fixture(game);
        const std::string code = with_checks(b.code, b);
        std::vector<std::string> extra;
        switch (kind_of(b.code)) {
        case BlockKind::Game: game.write("app/main.rb", kExpectHelper + code); break;
        case BlockKind::TopLevel:
            // Definitions run at load, and the empty tick is appended so the game still has a
            // tick.
            game.write("app/main.rb", kExpectHelper + code + "\ndef tick args\nend\n");
            break;
        case BlockKind::Fragment:
            // A fragment becomes the body of tick, so it runs on every frame of the run, not once.
            game.write("app/main.rb", std::string(kExpectHelper) + "def tick args\n" + code + "end\n");
            break;
        case BlockKind::Tests:
            // Test blocks go in their own file run with --test; main.rb holds only an empty tick
            // and no helper.
            game.write("app/main.rb", "def tick args\nend\n");
            game.write("app/tests.rb", kExpectHelper + code);
            extra = {"--test", "app/tests.rb"};
            break;
        }
        const auto [status, log] = run(game, extra);
        EXPECT_EQ(status, 0) << log;
        const std::vector<std::string> bad = faults(log);
        // On failure this shows the first fault, the main.rb that was run (the stub, for test
        // blocks) and the whole log.
        EXPECT_TRUE(bad.empty()) << bad.front() << "\n--- the block as run:\n" << game.read("app/main.rb") << "\n--- log:\n"
                                 << log;
    }

    static mlk_test::EngineInstall *install_;
    static std::string *help_;
};

mlk_test::EngineInstall *DocsRun::install_ = nullptr;
std::string *DocsRun::help_ = nullptr;

// Needs no engine: it only parses the Markdown files.
TEST(Docs, EveryBlockHasALanguage) {
    static const std::set<std::string> known = {"ruby", "sh", "text", "c"};
    for (const DocBlock &b : all_blocks()) {
        if (b.file == "README.md" && b.info.empty()) {
            // Only the README may leave a block untagged; in the guide an empty tag is refused.
            continue;  // the README's untagged blocks are figures and listings
        }
        EXPECT_TRUE(known.count(b.info)) << where(b) << ": a block tagged \"" << b.info
                                         << "\" (ruby runs; sh is checked; text and c are shown)";
    }
}

TEST_F(DocsRun, EveryRubyBlockRunsWithACleanLog) {
    int count = 0;
    for (const DocBlock &b : all_blocks()) {
        if (b.info == "ruby") {
            run_block(b);
            ++count;
        }
    }
    // Requiring more than 20 blocks catches a broken parser or an empty guide passing with nothing
    // run.
    EXPECT_GT(count, 20);
}

TEST_F(DocsRun, ShellBlocksNameSwitchesAndToolsThatExist) {
    // A switch is "--" and a lowercase letter at the start of a line or after whitespace, so
    // "a--b" is not taken.
    static const std::regex switch_re(R"((?:^|\s)(--[a-z][a-z_-]*))");
    static const std::regex tool_re(R"((?:^|\s)((?:tools|build/bench|build/tools)/[A-Za-z0-9_./-]+))");
    for (const DocBlock &b : all_blocks()) {
        if (b.info != "sh") {
            continue;
        }
        std::istringstream in(b.code);
        std::string line;
        while (std::getline(in, line)) {
            // Text from the first " #" on is a shell comment and is not checked.
            const std::string command = line.substr(0, line.find(" #"));
            if (command.find("marrowlark") != std::string::npos) {
                const std::string after = command.substr(command.find("marrowlark"));
                // Switches after " -- " are not the engine's, so only the part before it is
                // checked against --help.
                const std::string engine_part = after.substr(0, after.find(" -- "));
                for (std::sregex_iterator it(engine_part.begin(), engine_part.end(), switch_re), end; it != end; ++it) {
                    const std::string s = (*it)[1].str();
                    // A switch must appear in --help after two spaces, so a name that only shows
                    // up inside another word does not count.
                    EXPECT_NE(help_->find("  " + s), std::string::npos)
                        << where(b) << ": " << s << " is not a switch of --help:\n" << *help_;
                }
            }
            for (std::sregex_iterator it(command.begin(), command.end(), tool_re), end; it != end; ++it) {
                std::string path = (*it)[1].str();
                // Paths under build/ do not exist in the source tree, so the program name must
                // instead appear somewhere in the CMakeLists.txt of bench or tools; this is a
                // plain substring search.
                if (path.rfind("build/", 0) == 0) {
                    // A built program: its folder's CMakeLists.txt names it.
                    const std::string name = path.substr(path.rfind('/') + 1);
                    const std::string dir = path.rfind("build/bench", 0) == 0 ? "bench" : "tools";
                    const std::string list = mlk_test::read_file(std::string(MLK_SOURCE_DIR) + "/" + dir + "/CMakeLists.txt");
                    EXPECT_NE(list.find(name), std::string::npos) << where(b) << ": no program " << name << " in " << dir;
                    continue;
                }
                // Any other tools/ path must exist in the source tree as written.
                EXPECT_TRUE(fs::exists(std::string(MLK_SOURCE_DIR) + "/" + path)) << where(b) << ": " << path;
            }
        }
    }
}

// The pages the build wrote: one per source, the one-page form, the Markdown
// the console reads, with no broken link (make_docs --check).
TEST(Docs, TheBuildWroteEveryPageWithoutBrokenLinks) {
    const std::string out = std::string(MLK_BUILD_DIR) + "/docs";
    for (const std::string &f : doc_files()) {
        if (f.rfind("docs/", 0) != 0) {
            continue;
        }
        // docs/intro.md must have produced intro.html in the build's docs folder.
        const std::string page = fs::path(f).stem().string() + ".html";
        EXPECT_TRUE(fs::exists(out + "/" + page)) << page;
    }
    for (const char *name : {"index.html", "docs.html", "docs.md", "docs.css"}) {
        EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
    }
    // The build's make_docs program, run with --check on the output folder, must exit 0.
    mlk_test::Process check({MLK_MAKE_DOCS_PATH, "--check", out});
    EXPECT_EQ(check.wait_exit(30s), 0) << check.out() << check.err();
}

// One HTTP/1.0 GET to this machine; the body, or "" when the answer is not 200.
std::string http_get_body(uint16_t port, const std::string &uri) {
    const mlk_test::RawResponse r =
        mlk_test::raw_exchange("127.0.0.1", port, "GET " + uri + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    // Any status other than 200, a failed exchange included, gives "", which never equals a real
    // page.
    return r.status == 200 ? r.body : "";
}

// The built executable finds the guide beside itself: the development server
// serves the one-page form and its style sheet for a game that has no docs of
// its own, and the folder open_docs opens holds the navigation page.
TEST(Docs, TheExecutableFindsTheGuideBesideItself) {
    mlk_test::TempDir game;
    game.write("app/main.rb",
               "def tick args\n  puts \"INSTALL DIR #{$vex.ffi_file.get_install_dir}\" if Kernel.tick_count == 1\nend\n");
    // A fixed free port is needed here because the test itself connects to the server.
    const uint16_t port = mlk_test::free_loopback_port();
    mlk_test::Process p({MLK_EXE_PATH, game.path(), "--set", "devserver.port", std::to_string(port)},
                        mlk_test::headless_env(), game.path());
    // The server must be listening before the requests are sent.
    ASSERT_TRUE(p.wait_for_output("Listening on port", 20s)) << p.out();
    const std::string out = std::string(MLK_BUILD_DIR) + "/docs";
    EXPECT_EQ(http_get_body(port, "/docs.html"), mlk_test::read_file(out + "/docs.html"));
    EXPECT_EQ(http_get_body(port, "/docs.css"), mlk_test::read_file(out + "/docs.css"));
    // The script prints the install directory at tick 1, so this waits for that line.
    ASSERT_TRUE(p.wait_for_output("INSTALL DIR ", 20s)) << p.out();
    const std::string line = mlk_test::lines_containing(p.out(), "INSTALL DIR ").front();
    // 12 is the length of "INSTALL DIR ", so dir is the rest of the line.
    const std::string dir = line.substr(line.find("INSTALL DIR ") + 12);
    EXPECT_TRUE(fs::exists(dir + "/docs/index.html")) << dir;
    // fs::equivalent compares the filesystem objects, so a different spelling of the same path
    // still passes.
    EXPECT_TRUE(fs::equivalent(dir, MLK_BUILD_DIR)) << dir;
    // The engine is stopped by SIGTERM and must still exit with status 0.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20s), 0);
}

}  // namespace
