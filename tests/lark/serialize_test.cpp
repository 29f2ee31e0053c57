// Game state as text and back: the writer, the literal-only reader, state
// files, and save files that hold code (which must never run).
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// Same eval() as in the other fixtures: a function that runs Ruby through ruby() for expect_rows.
class Serialize : public RuntimeHarness {
protected:
    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }
};

// Every parse error message ends with this text, so the expected strings below are built by
// appending it.
const char *const kReadable =
    " (only Hash, Array, Symbol, String, Integer, Float, true, false and nil literals are read)";

// Each row builds a value, writes it to text and reads it back. The rows cover quoted and operator
// Symbols, non-String keys, escapes, bytes that are not UTF-8, Integers at the edges of 62 bits,
// and Floats down to -0.0 and the smallest normal one.
TEST_F(Serialize, PlainDataComesBackEqual) {
    boot();
    ruby("def rt(v) VEX::Serialize.parse(VEX::Serialize.to_text(v)); end");
    // Comparing classes as well as values catches an Integer read back as a Float or the reverse,
    // which == alone would let through (1 == 1.0).
    expect_rows(eval(), {
        {"v = { :\"with spaces\" => [:\"a b\", :ok?, :set=, :[]=, :<=>, :@iv, :$g], \"k\" => 1, 2 => :b=, :b= => 3, "
         ":== => 4, nil => true, 1.5 => false }; rt(v) == v",
         "true"},
        {"v = [\"q\\\"uote\", \"back\\\\slash\", \"tab\\tnew\\nline\\e\\0end\", \"\\#{not code}\", \"\\#$g \\#@iv\", "
         "\"caf\\xC3\\xA9\", \"bytes \\xFF\\x01\", \"\"]; rt(v) == v",
         "true"},
        {"v = [0, -7, 4611686018427387903, -4611686018427387904, 0.1 + 0.2, 1e100, -2.5e-07, 1.0e+20, 123456.789, "
         "-0.0, 1.7976931348623157e308, 2.2250738585072014e-308]; r = rt(v); [r == v, r.map(&:class) == v.map(&:class)]",
         "[true, true]"},
        // Integers past 2**62 are boxed and == compares them by identity here.
        {"rt([9223372036854775807, -9223372036854775808]).map(&:to_s)", "[\"9223372036854775807\", \"-9223372036854775808\"]"},
        {"r = rt([1.0 / 0, -1.0 / 0, 0.0 / 0]); [r[0], r[1], r[2].nan?]", "[Infinity, -Infinity, true]"},
        {"srand 3; v = Array.new(3000) { (rand - 0.5) * 10.0 ** (rand(600) - 300) }; rt(v) == v", "true"},
        {"v = { a: { b: [[], {}, [{ c: [nil, true, false] }]] } }; rt(v) == v", "true"},
        // Hand-written literal forms read as Ruby would read them.
        {"VEX::Serialize.parse(\"{ entity_id: 3, 'x': 1, \\\"y z\\\": 2, w: 'it\\\\'s', n: -1_000, f: 1E3, u: \\\"\\\\u00e9\\\\u{41 42}\\\", "
         "o: \\\"\\\\101\\\\x41\\\", # a comment\\n l: [1, 2,], }\")",
         "{:entity_id=>3, :x=>1, :\"y z\"=>2, :w=>\"it's\", :n=>-1000, :f=>1000.0, :u=>\"\\xc3\\xa9AB\", :o=>\"AA\", "
         ":l=>[1, 2]}"},
    });
}

// start_game runs the game's first tick, so $args.state and new_entity exist before the values
// below are set.
TEST_F(Serialize, NestedEntitiesRoundTripThroughTheStateText) {
    start_game();
    // The state mixes quotes and a newline in a String, a Symbol with a space, a Float sum,
    // entities nested in an Array, a strict entity and a Hash keyed by an Array. '#{danger}' is
    // single-quoted, so it is plain text that must not be read as interpolation.
    ruby("s = $args.state; s.score = 12; s.name = \"Jo \\\"the\\\" 'Kid'\\n\"; s.mood = :\"very happy\"; "
         "s.speed = 0.1 + 0.2; s.flags = [nil, true, false]; "
         "s.player = s.new_entity(:player, { x: 3, inventory: [s.new_entity(:item, { label: '#{danger}' })] }); "
         "s.bullet = s.new_entity_strict(:bullet, { x: 1.5, owner: nil }); "
         "s.grid = { [0, 1] => :wall, \"door\" => { open: false } }");
    expect_rows(eval(), {
        {"$text = $vex.serialize_state($args.state); $loaded = $vex.deserialize_state($text); "
         "$loaded.to_s == $args.state.to_s",
         "true"},
        {"l = $loaded; [l.class, l.score, l.name, l.mood, l.speed == 0.1 + 0.2, l.flags, l.grid]",
         "[VEX::OpenEntity, 12, \"Jo \\\"the\\\" 'Kid'\\n\", :\"very happy\", true, [nil, true, false], "
         "{[0, 1]=>:wall, \"door\"=>{:open=>false}}]"},
        {"p = $loaded.player; [p.class, p.entity_name, p.x, p.inventory[0].class, p.inventory[0].label, "
         "p.entity_id == $args.state.player.entity_id]",
         "[VEX::OpenEntity, :player, 3, VEX::OpenEntity, \"\\#{danger}\", true]"},
        {"b = $loaded.bullet; [b.class.equal?($args.state.bullet.class), b.x, b.owner, b.entity_id == $args.state.bullet.entity_id]",
         "[true, 1.5, nil, true]"},
        // Ids read back are taken: new entities come after them.
        {"$args.state.new_entity(:later).entity_id > $loaded.player.inventory[0].entity_id", "true"},
    });
}

TEST_F(Serialize, SharedAndCircularReferencesAreRestored) {
    start_game();
    ruby("s = $args.state; $e = s.new_entity(:unit, { hp: 3 }); s.units = [$e, s.new_entity(:unit)]; "
         "s.selected = $e; s.by_name = { alpha: $e }; s.me = s; $e.squad = s.units; nil");
    // The first row checks equal? rather than ==, so each reference must come back as the very
    // same object.
    expect_rows(eval(), {
        {"$l = $vex.deserialize_state($vex.serialize_state($args.state)); u = $l.units[0]; "
         "[u.hp, $l.selected.equal?(u), $l.by_name[:alpha].equal?(u), $l.me.equal?($l), u.squad.equal?($l.units)]",
         "[3, true, true, true, true]"},
        {"$args.state.entity_keys_by_ref.length", "4"},
        // Without an entity around them, shared values are written in full.
        {"h = { a: [1] }; h[:b] = h[:a]; h[:c] = h; VEX::Serialize.to_text(h)", "\"{:a=>[1], :b=>[1], :c=>nil}\""},
    });
}

// Each case writes a game_state.txt holding code aimed at real paths and calls load_state. It then
// checks the error text, that the state object and its keep attribute are untouched, and that no
// file was deleted or created.
TEST_F(Serialize, SaveFilesHoldingCodeAreRefusedAndNotRun) {
    start_game();
    game_.write("victim.txt", "still here");
    // These are absolute paths inside the game folder, so running any case as code would delete or
    // create a file the loop can see.
    const std::string victim = game_ / "victim.txt";
    const std::string touched = game_ / "touched";
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1. In "{ a: system" the characters {, space, a, : and space take columns
    // 1 to 5, so `system` is at column 6. In "{ a: 1 }.tap" the dot follows the eight-character
    // Hash, at column 9.
    const Case cases[] = {
        {"{ a: system(\"touch " + touched + "\") }", "unexpected `system` at line 1, column 6"},
        {"{ a: `touch " + touched + "` }", "unexpected \"`\" at line 1, column 6"},
        {"{ a: File.delete(\"" + victim + "\") }", "unexpected `File` at line 1, column 6"},
        {"{ a: \"#{File.delete('" + victim + "')}\" }", "unexpected interpolation in a String at line 1, column 7"},
        {"{ a: 1 }.tap { File.delete(\"" + victim + "\") }", "unexpected \".\" after the value at line 1, column 9"},
        {"{ a: 1, b: [2,\n  eval(\"File.delete('" + victim + "')\")] }", "unexpected `eval` at line 2, column 3"},
        {"{ a: nil.to_s, b: 1 }", "unexpected `nil` at line 1, column 6"},
        {"{ a: 1 } if File.delete(\"" + victim + "\")", "unexpected `if` after the value at line 1, column 10"},
        {"[1, 2] + [File.delete(\"" + victim + "\")]", "unexpected \"+\" after the value at line 1, column 8"},
    };
    for (const Case &c : cases) {
        game_.write("game_state.txt", c.text);
        // $before and keep are set just before the load so a refused load can be shown to leave
        // the current state in place.
        const std::string result = ruby("$before = $args.state; $args.state.keep = 1; $vex.load_state");
        // The loader wraps the reader's error: first the whole saved text, then the position
        // message and kReadable, then the corruption notice.
        EXPECT_EQ(result, "raised: Failed to eval: " + c.text + ". " + c.error + kReadable +
                              ".\nSerialization data may be corrupt. (RuntimeError)")
            << c.text;
        EXPECT_EQ(ruby("[$args.state.equal?($before), $state.equal?($before), $args.state.keep]"), "[true, true, 1]")
            << c.text;
        EXPECT_TRUE(game_.exists("victim.txt")) << c.text;
        EXPECT_FALSE(game_.exists("touched")) << c.text;
    }
    // The same text evaluated as code would have done the damage the reader refused.
    EXPECT_EQ(ruby("File.exist?(\"" + victim + "\")"), "true");
}

// Each case reaches parse as a Ruby String built by inspected. The expected text is the reader's
// message, then kReadable, then the error class.
TEST_F(Serialize, MalformedTextGivesTheLineAndColumn) {
    boot();
    struct Case {
        const char *text;
        const char *error;
    };
    const Case cases[] = {
        {"", "unexpected end of text at line 1, column 1"},
        {"{ a: 1", "expected `,` or `}` in a Hash, found end of text at line 1, column 7"},
        {"{ a: 1 b: 2 }", "expected `,` or `}` in a Hash, found `b` at line 1, column 8"},
        {"{ 1 2 }", "expected `=>` after a Hash key, found \"2\" at line 1, column 5"},
        {"[1,\n\"open", "unterminated String at line 2, column 1"},
        {"\"\\x\"", "invalid \\x escape at line 1, column 4"},
        {"\"\\u{110000}\"", "invalid \\u escape at line 1, column 11"},
        {":", "unexpected \":\" at line 1, column 1"},
        {"[1, 2]]", "unexpected \"]\" after the value at line 1, column 7"},
        {"99999999999999999999", "Integer 99999999999999999999 is out of range at line 1, column 1"},
        {"0x1F", "unexpected `x1F` at line 1, column 2"},
        {"1..2", "unexpected \".\" after the value at line 1, column 2"},
        {"Object.new", "unexpected `Object` at line 1, column 1"},
        {"$stdout", "unexpected \"$\" at line 1, column 1"},
        {"@x", "unexpected \"@\" at line 1, column 1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ruby("VEX::Serialize.parse(" + inspected(c.text) + ")"),
                  std::string("raised: ") + c.error + kReadable + " (VEX::Serialize::ParseError)")
            << c.text;
    }
    // Depth is capped at 100 in both directions. Reading 150 nested brackets fails inside the run
    // of opening brackets, and writing 150 nested Arrays fails with the path of indexes to the
    // first level past the cap.
    expect_rows([this](const std::string &code) { return ruby(code); },
                {
                    {"VEX::Serialize.parse('[' * 150 + ']' * 150)",
                     std::string("raised: the data is nested more than 100 levels deep at line 1, column 102") +
                         kReadable + " (VEX::Serialize::ParseError)"},
                    {"a = []; 150.times { a = [a] }; VEX::Serialize.to_text(a)",
                     "raised: The data can't be serialized: it is nested more than 100 levels deep at " +
                         std::string("[") + [] {
                             // Builds "0, 0, ..., 0" with 100 zeros, one index per level; the
                             // comma goes before every zero but the first.
                             std::string zeros;
                             for (int i = 0; i < 100; ++i) zeros += i ? ", 0" : "0";
                             return zeros;
                         }() + "]. (ArgumentError)"},
                    {"VEX::Serialize.parse(nil)",
                     "raised: expected the text of a saved value (a String), got NilClass (VEX::Serialize::ParseError)"},
                    {"$vex.deserialize_state(42)",
                     "raised: * ERROR:\n~deserialize_state~ takes a file name or the serialized text (a String), not "
                     "Integer.\n (ArgumentError)"},
                });
}

// deserialize_state takes a file name or the text itself. A Hash with entity_id becomes an
// OpenEntity, other Hashes stay Hashes, a missing file or blank text gives nil, and a tick_count
// read back also sets Kernel.tick_count.
TEST_F(Serialize, StateFilesAndTheirArguments) {
    start_game();
    game_.write("plain.txt", "{ entity_id: 3, x: 1 }");
    game_.write("ticks.txt", "{ entity_id: 9, tick_count: 40 }");
    expect_rows(eval(), {
        {"s = $vex.deserialize_state('plain.txt'); [s.class, s.x, s.entity_id]", "[VEX::OpenEntity, 1, 3]"},
        {"$vex.deserialize_state('{ entity_id: 4, y: 2 }').y", "2"},
        {"$vex.deserialize_state('[{ entity_id: 5 }, { a: 1 }]').map(&:class)", "[VEX::OpenEntity, Hash]"},
        {"[$vex.deserialize_state('missing.txt'), $vex.deserialize_state('   '), $vex.deserialize_state(':sym')]",
         "[nil, nil, :sym]"},
        {"$vex.deserialize_state('ticks.txt'); Kernel.tick_count", "40"},
    });
    // Drops earlier messages so the loop below counts only what the oversized save logged.
    take_log();
    // Twenty thousand characters of note push the text past the 20,000 character limit. The save
    // still happens, sets the global flag, and logs one warning and one saved message.
    EXPECT_EQ(ruby("$args.state.note = 'x' * 20000; $vex.serialize_state('big.txt', $args.state).length > 20000"),
              "true");
    EXPECT_EQ(ruby("$serialize_state_serialization_too_large"), "true");
    const auto log = take_log();
    int warned = 0;
    int saved = 0;
    for (const auto &m : log) {
        if (m.rfind("* WARNING:\nThe serialization result of vex.serialize_state was larger than 20,000 characters.", 0) == 0) {
            ++warned;
        }
        if (m.rfind("State with length of ", 0) == 0 && m.find(" saved to file big.txt.") != std::string::npos) ++saved;
    }
    EXPECT_EQ(warned, 1);
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(game_.exists("big.txt"));
    // Values with no literal form are written, and named as unreadable.
    EXPECT_EQ(ruby("$vex.serialize_state({ when: 1..2, ok: 1 })"), "\"{:when=>1..2, :ok=>1}\"");
    EXPECT_EQ(count_log("** [:when] (Range)"), 1);
}

// save_state writes game_state.txt plus one more game_state_*.txt copy. load_state swaps in a new
// state object and keeps $state pointing at it; it refuses a file whose value is not an entity.
TEST_F(Serialize, SaveStateAndLoadStateReplaceTheState) {
    start_game();
    ruby("$args.state.score = 5; $args.state.hero = $args.state.new_entity(:hero, { hp: 2 }); $vex.save_state");
    EXPECT_TRUE(game_.exists("game_state.txt"));
    EXPECT_EQ(ruby("$vex.list_files('').count { |f| f.start_with?('game_state_') && f.end_with?('.txt') }"), "1");
    ruby("$old = $args.state; $args.state.score = 99");
    expect_rows(eval(), {
        {"$vex.load_state; [$args.state.equal?($old), $state.equal?($args.state), $args.state.score, "
         "$args.state.hero.hp]",
         "[false, true, 5, 2]"},
    });
    game_.write("game_state.txt", "[1, 2]");
    EXPECT_EQ(ruby("$vex.load_state"),
              "raised: * ERROR:\ngame_state.txt does not hold a game state (it holds Array, not an entity).\n (RuntimeError)");
}

}  // namespace
}  // namespace mlk_test
