// The table of high-resolution variants the engine asks for at start-up:
// sprite folders of every shape against the atlas get_texture_atlas returns.
#include <string>
#include <vector>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// One line per atlas entry, keys sorted: the key, then each tier as
// "tier:file(scale)" with the searched folder left out of the file.
const char *const kSummary = R"RUBY(
def atlas_summary dir, search = dir
  atlas = $vex.get_texture_atlas search
  atlas.keys.sort.map do |key|
    v = atlas[key]
    tiers = [100, 125, 150, 200, 250, 300, 400].map do |s|
      path = v["texture_#{s}".to_sym]
      path = path[(dir.length + 1)..-1] if path.start_with?(dir + "/")
      "#{s}:#{path}(#{v["texture_#{s}_scale_enum".to_sym]})"
    end
    key + " " + tiers.join(" ")
  end.join("\n")
end
)RUBY";

// Each case is one folder of files and the summary its atlas must give; an empty summary means the
// atlas has no keys, since kSummary joins zero lines into "".
struct AtlasCase {
    const char *name;
    // Each file is written with the body "x", so only the names and folders decide the atlas.
    std::vector<const char *> files;  // below the case's folder
    // Written as plain text; the comparison wraps it with inspected to match the quoted String
    // that ruby returns.
    const char *atlas;                // atlas_summary of the folder
};

// Adds nothing to RuntimeHarness; each test writes its files before it boots.
class TextureAtlas : public RuntimeHarness {};

TEST_F(TextureAtlas, SpriteFoldersAgainstTheirAtlas) {
    const AtlasCase cases[] = {
        {"plain", {"a.png", "b.png", "sub/c.png"}, ""},
        {"at200",
         {"hero.png", "hero@200.png"},
         "at200/hero.png 100:hero.png(100) 125:hero.png(100) 150:hero.png(100) 200:hero@200.png(200) "
         "250:hero.png(100) 300:hero.png(100) 400:hero@200.png(200)"},
        // "2x" is not a plain number: the file is another 100 % texture of
        // the same group, and its own base.
        {"at2x",
         {"hero.png", "hero@2x.png"},
         "at2x/hero.png 100:hero.png(100) 125:hero.png(100) 150:hero.png(100) 200:hero.png(100) "
         "250:hero.png(100) 300:hero.png(100) 400:hero.png(100)\n"
         "at2x/hero@2x.png 100:hero@2x.png(100) 125:hero@2x.png(100) 150:hero@2x.png(100) 200:hero@2x.png(100) "
         "250:hero@2x.png(100) 300:hero@2x.png(100) 400:hero@2x.png(100)"},
        {"every",
         {"h.png", "h@125.png", "h@150.png", "h@200.png", "h@250.png", "h@300.png", "h@400.png"},
         "every/h.png 100:h.png(100) 125:h@125.png(125) 150:h@150.png(150) 200:h@200.png(200) "
         "250:h@250.png(250) 300:h@300.png(300) 400:h@400.png(400)"},
        {"fallbacks",
         {"h.png", "h@125.png", "h@150.png"},
         "fallbacks/h.png 100:h.png(100) 125:h@125.png(125) 150:h@150.png(150) 200:h.png(100) "
         "250:h@125.png(125) 300:h@150.png(150) 400:h.png(100)"},
        {"nested",
         {"a/b/tree.png", "a/b/tree@300.png", "a/tree@300.png", "a/rock.png"},
         "nested/a/b/tree.png 100:a/b/tree.png(100) 125:a/b/tree.png(100) 150:a/b/tree.png(100) "
         "200:a/b/tree.png(100) 250:a/b/tree.png(100) 300:a/b/tree@300.png(300) 400:a/b/tree.png(100)"},
        {"hidden",
         {".cache/h.png", ".cache/h@200.png", "sub/.git/g.png", "sub/.git/g@200.png", "x.png", "x@200.png"},
         "hidden/x.png 100:x.png(100) 125:x.png(100) 150:x.png(100) 200:x@200.png(200) 250:x.png(100) "
         "300:x.png(100) 400:x@200.png(200)"},
        {"odd",
         {"a.b.png", "a.b@200.png", "noext", "noext@200", "x@1@2.png", "x.png", "y.png", "y@0200.png",
          "m.png", "m@150.jpg"},
         "odd/a.b.png 100:a.b.png(100) 125:a.b.png(100) 150:a.b.png(100) 200:a.b@200.png(200) "
         "250:a.b.png(100) 300:a.b.png(100) 400:a.b@200.png(200)\n"
         "odd/m.png 100:m.png(100) 125:m.png(100) 150:m@150.jpg(150) 200:m.png(100) 250:m.png(100) "
         "300:m@150.jpg(150) 400:m.png(100)\n"
         "odd/noext 100:noext(100) 125:noext(100) 150:noext(100) 200:noext@200(200) 250:noext(100) "
         "300:noext(100) 400:noext@200(200)\n"
         "odd/y.png 100:y.png(100) 125:y.png(100) 150:y.png(100) 200:y.png(100) 250:y.png(100) "
         "300:y.png(100) 400:y.png(100)\n"
         "odd/y@0200.png 100:y@0200.png(100) 125:y@0200.png(100) 150:y@0200.png(100) 200:y@0200.png(100) "
         "250:y@0200.png(100) 300:y@0200.png(100) 400:y@0200.png(100)"},
        // Two base textures of one name: each entry is its own base.
        {"twins",
         {"k.png", "k.jpg", "k@200.png"},
         "twins/k.jpg 100:k.jpg(100) 125:k.jpg(100) 150:k.jpg(100) 200:k@200.png(200) 250:k.jpg(100) "
         "300:k.jpg(100) 400:k@200.png(200)\n"
         "twins/k.png 100:k.png(100) 125:k.png(100) 150:k.png(100) 200:k@200.png(200) 250:k.png(100) "
         "300:k.png(100) 400:k@200.png(200)"},
        // The folder's name further down a path stays in it.
        {"deep",
         {"sub/deep/s.png", "sub/deep/s@200.png"},
         "deep/sub/deep/s.png 100:sub/deep/s.png(100) 125:sub/deep/s.png(100) 150:sub/deep/s.png(100) "
         "200:sub/deep/s@200.png(200) 250:sub/deep/s.png(100) 300:sub/deep/s.png(100) 400:sub/deep/s@200.png(200)"},
    };
    // All cases share one boot, so each case gets its own folder named after it, and every summary
    // must leave out the other folders' files.
    for (const AtlasCase &c : cases) {
        for (const char *file : c.files) {
            game_.write(std::string(c.name) + "/" + file, "x");
        }
    }
    // Boots only after every file exists.
    boot();
    // Defines atlas_summary in the running game so the rows below can call it.
    ruby(kSummary);
    for (const AtlasCase &c : cases) {
        // The folder's name is both the searched folder and the prefix cut from each tier's path.
        EXPECT_EQ(ruby("atlas_summary '" + std::string(c.name) + "'"), inspected(c.atlas)) << c.name;
    }
}

// The second argument of atlas_summary is what get_texture_atlas searches, while the first is
// still "sprites", so every spelling must give the same text.
TEST_F(TextureAtlas, TheSearchedFolderIsNormalised) {
    for (const char *file : {"sprites/hero.png", "sprites/hero@200.png", "root.png", "root@200.png",
                             "art/a.png", "art/a@200.png"}) {
        game_.write(file, "x");
    }
    boot();
    ruby(kSummary);
    const std::string sprites = ruby("atlas_summary 'sprites'");
    // This is the reference every spelling below is compared against.
    ASSERT_EQ(sprites, inspected("sprites/hero.png 100:hero.png(100) 125:hero.png(100) 150:hero.png(100) "
                                 "200:hero@200.png(200) 250:hero.png(100) 300:hero.png(100) 400:hero@200.png(200)"));
    // Everything that means no folder, or climbs out of the game, searches
    // "sprites"; what is left empty after the slashes go never searches the root.
    for (const char *given : {"nil", "''", "'   '", "'.'", "'./'", "' ./ '", "'../art'", "'art/..'", "'/'", "'//'",
                              "'/sprites/'", "'sprites/'", "' sprites '"}) {
        // For example, "'/sprites/'" and "' sprites '" lose their slashes and spaces, while
        // "'../art'" climbs out of the game and so searches "sprites" instead of art.
        EXPECT_EQ(ruby("atlas_summary 'sprites', " + std::string(given)), sprites) << given;
    }
    // A plain folder name other than "sprites" is searched as given, and a folder that does not
    // exist gives an empty Hash, not an error.
    EXPECT_EQ(ruby("$vex.get_texture_atlas('art').keys"), "[\"art/a.png\"]");
    EXPECT_EQ(ruby("$vex.get_texture_atlas('missing')"), "{}");
    // Rows show the normalising on its own: outer slashes and spaces go ("' a//'" keeps one inner
    // slash), only slashes falls back to "sprites", and a Symbol becomes its String.
    expect_rows([this](const std::string &code) { return ruby(code); },
                {
                    {"$vex.texture_atlas_directory '/a/b/'", "\"a/b\""},
                    {"$vex.texture_atlas_directory ' a//'", "\"a/\""},
                    {"$vex.texture_atlas_directory '//'", "\"sprites\""},
                    {"$vex.texture_atlas_directory :art", "\"art\""},
                });
}

TEST_F(TextureAtlas, TheDebugSwitchReportsTheSearch) {
    game_.write("sprites/hero.png", "x");
    // The switch makes each search log Begin, Search Directory and End lines.
    boot({"--debug_texture_atlases"});
    take_log();
    // The odd spelling checks that the logged directory is the normalised one.
    ruby("$vex.get_texture_atlas '/sprites/'");
    std::string lines;
    for (const auto &m : take_log()) {
        // Only the text up to ": " is kept, because what follows each label varies.
        if (m.rfind("* DETERMINING TEXTURE ATLASES - ", 0) == 0) lines += m.substr(0, m.find(": ") + 2) + "|";
    }
    EXPECT_EQ(lines,
              "* DETERMINING TEXTURE ATLASES - Begin: |* DETERMINING TEXTURE ATLASES - Search Directory: |"
              "* DETERMINING TEXTURE ATLASES - End: |");
    // The second search logs "sprites" again, and the earlier search already logged it once;
    // counting exactly 1 assumes count_log counts only lines not yet taken.
    ruby("$vex.get_texture_atlas 'sprites'");
    EXPECT_EQ(count_log("* DETERMINING TEXTURE ATLASES - Search Directory: sprites"), 1);
}

TEST_F(TextureAtlas, AnEntryWithoutStatusIsSkipped) {
    for (const char *file : {"sprites/hero.png", "sprites/hero@200.png", "sprites/gone.png", "sprites/gone@200.png"}) {
        game_.write(file, "x");
    }
    // stat is replaced on the game's file object, returning nil for the "gone@" variant only.
    boot();
    // As when a file disappears between the listing and its status.
    ruby("f = $vex.instance_variable_get(:@ffi_file); "
         "def f.stat path; path.include?('gone@') ? nil : super; end");
    // With its variant's status missing, gone.png has no entry at all, while hero.png is
    // unaffected.
    EXPECT_EQ(ruby("$vex.get_texture_atlas('sprites').keys"), "[\"sprites/hero.png\"]");
}

}  // namespace
}  // namespace mlk_test
