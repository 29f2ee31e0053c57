// args.state across frames, strict entities, entity ids and nil punning,
// against the whole runtime library with a game running.
#include <functional>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

// A game whose top-level methods share names with its state attributes (in
// mruby a top-level method is a method of every object, nil included).
const char *const kShadowingGame = R"RUBY(
$ticks ||= []
$seen ||= []
def score(args)
  :the_game_method
end
def player
  :the_game_method
end
def x(args = nil)
  :the_game_method
end
def tick args
  $ticks << args.state.tick_count
  args.state.started_at ||= args.state.tick_count
  args.state.score ||= 0
  args.state.score += 1
  args.state.player.x ||= 10
  args.state.player.x += 1
  args.state.spark ||= args.state.new_entity(:spark, { lifetime: 2 })
  $seen << [args.state.tick_count, args.state.started_at, args.state.score, args.state.player.x,
            args.state.spark.new?, args.state.spark.old?]
  $on_tick.call args if $on_tick
end
)RUBY";

// Same eval() helper as the other fixtures.
class State : public RuntimeHarness {
protected:
    std::function<std::string(const std::string &)> eval() {
        return [this](const std::string &code) { return ruby(code); };
    }
};

// kShadowingGame is written before start_game boots, so its tick replaces the recording game.
// After the first tick, frames(3) adds ticks 1 to 3, giving four rows in $seen. The spark, made at
// tick 0 with lifetime 2, is new? only at tick 0 and is first old? at tick 3.
TEST_F(State, PersistsAcrossFramesAndInitialisesOnce) {
    game_.write("app/main.rb", kShadowingGame);
    start_game();
    frames(3);
    expect_rows(eval(), {
        // [tick, started_at, score, player.x, spark.new?, spark.old?]: ||= ran
        // once, and nil punning made player an entity on the first frame.
        {"$seen", "[[0, 0, 1, 11, true, false], [1, 0, 2, 12, false, false], [2, 0, 3, 13, false, false], "
                  "[3, 0, 4, 14, false, true]]"},
        {"p = $args.state.player; [p.class, p.entity_name, p.as_hash[:x]]", "[VEX::OpenEntity, :player, 14]"},
        {"s = $args.state.spark; [s.entity_type, s.created_at, s.lifetime, s.global_created_at]",
         "[:spark, 0, 2, 0]"},
        // The game's methods are untouched.
        {"[score(nil), player, x]", "[:the_game_method, :the_game_method, :the_game_method]"},
        // Nested entities, and a nil read through a top-level name.
        {"$args.state.level.boss.hp = 3; [$args.state.level.boss.hp, $args.state.level.entity_name]", "[3, :level]"},
        {"$args.state.pos.x", "nil"},
        {"$args.state.pos.class", "VEX::OpenEntity"},
        {"$args.score",
         "raised: * ERROR - :score method missing on ~VEX::Args~.\nThe method\n  :score\nwith args\n  []\n"
         "doesn't exist on #<VEX::Args tick_count: 3>.\n** POSSIBLE SOLUTION - ~args.state.score~ exists.\n"
         "Did you forget ~.state~ before ~.score~?\n (NoMethodError)"},
        {"$args.state.tick_count == Kernel.tick_count", "true"},
    });
}

// Setting hash, class, send or method stores the value, which [] and as_hash return, while the
// method itself keeps Object's meaning. So the state still works as a Hash key, and s.send(:score)
// reaches the unset score, which is nil.
TEST_F(State, CoreMethodNamesStayInTheHash) {
    start_game();
    expect_rows(eval(), {
        {"s = $args.state; s.hash = 5; s.class = :mage; s.send = 1; s.method = 2; "
         "[s.hash.is_a?(Integer) && s.hash != 5, s.class, s[:hash], s[:class], s.as_hash[:send], s[:method]]",
         "[true, VEX::OpenEntity, 5, :mage, 1, 2]"},
        {"s = $args.state; h = { s => :found }; [h[s], s.send(:score), s.method(:as_hash).call.equal?(s.as_hash)]",
         "[:found, nil, true]"},
        {"e = $args.state.new_entity(:e); [e.hash.is_a?(Integer), e.class]", "[true, VEX::OpenEntity]"},
        // Other names become attributes; operators and predicates do not.
        {"e = $args.state.new_entity(:e); e.p = 1; e.log = 2; [e.p, e.log, e[:p]]", "[1, 2, 1]"},
        {"$args.state.new_entity(:e).ready?", "raised: undefined method 'ready?' (NoMethodError)"},
        {"$args.state.new_entity(:e) << 1", "raised: undefined method '<<' (NoMethodError)"},
        {"$args.state.new_entity(:e).a(1, 2, 3)", "raised: undefined method 'a' (NoMethodError)"},
    });
    // Clears the log so only the array indexer notice from the next line is counted. It is logged
    // once even though as_hash is called twice.
    take_log();
    EXPECT_EQ(ruby("e = $args.state.new_entity(:row); e[0] = :a; e[1] = :b; e.as_hash; e.as_hash; [e[0], e[1]]"),
              "[:a, :b]");
    EXPECT_EQ(count_log("* IMPORTANT:\nThis dynamic entity contains array indexers."), 1);
}

// The one error text raised by every route to the unknown attribute z on a strict :bullet: reader,
// writer, [], an initial Hash key or a block assignment.
const char *const kUnknownZ =
    "raised: * ERROR:\nThe *strict* entity with name :bullet doesn't have the property z. When converting\n"
    "an entity to a strict entity, all of its properties must be defined when it is created with\n"
    "~args.state.new_entity_strict~: the keys of its initial Hash and the attributes its block assigns\n"
    "the first time an entity of this name is made.\n (NoMethodError)";

// The first new_entity_strict of a name fixes its attributes from the initial Hash keys and what
// its block assigns (x and y here). Later calls run their block but add nothing, so $b.y is nil
// and any z is refused.
TEST_F(State, StrictEntitiesKeepTheAttributesOfTheFirst) {
    start_game();
    expect_rows(eval(), {
        {"$runs = 0; $a = $args.state.new_entity_strict(:bullet, { x: 0 }) { |b| $runs += 1; b.y = b.x + 5 }; "
         "[$runs, $a.x, $a.y, $a.entity_strict, $a.entity_name]",
         "[1, 0, 5, true, :bullet]"},
        {"$b = $args.state.new_entity_strict(:bullet, { x: 1 }) { |b| $runs += 1 }; "
         "[$runs, $b.class.equal?($a.class), $b.x, $b.y, $b.entity_id == $a.entity_id]",
         "[2, true, 1, nil, false]"},
        {"$b.z", kUnknownZ},
        {"$b.z = 1", kUnknownZ},
        {"$b[:z]", kUnknownZ},
        {"$args.state.new_entity_strict(:bullet, { z: 1 })", kUnknownZ},
        {"$args.state.new_entity_strict(:bullet) { |b| b.z = 2 }", kUnknownZ},
        {"$b[:y] = 7; [$b.y, $b.as_hash[:y]]", "[7, 7]"},
        // A first block that fails teaches nothing: the next first try decides.
        {"$args.state.new_entity_strict(:mine) { |m| m.armed = true; raise 'boom' }", "raised: boom (RuntimeError)"},
        {"m = $args.state.new_entity_strict(:mine) { |m| m.radius = 3 }; [m.radius, m.class.entity_attributes]",
         "[3, [:radius]]"},
        // Core method names are kept, but not as readers.
        {"t = $args.state.new_entity_strict(:tag, { class: :rare, hash: 1 }); "
         "[t.class == VEX::StrictEntity, t.class.superclass, t[:class], t[:hash], t.hash.is_a?(Integer)]",
         "[false, VEX::StrictEntity, :rare, 1, true]"},
        {"$args.state.new_entity_strict(:bad, 5)",
         "raised: * ERROR:\n~new_entity_strict~ takes the initial attributes as a Hash, not Integer (5).\n (ArgumentError)"},
        {"$args.state.new_entity_strict(:bad, { 'two words' => 1 })",
         "raised: * ERROR:\nThe attribute \"two words\" can't be part of a *strict* entity: attribute names are "
         "Symbols made of letters, digits and underscores.\n (ArgumentError)"},
    });
}

// After the reset the state is empty and takes id 1. :a and the strict bullet take 2 and 3, and
// the second bullet takes 4, so the entity made after the next frame gets 5.
TEST_F(State, AResetEmptiesTheStateRestartsIdsAndForgetsStrictTypes) {
    start_game();
    frames(2);
    ruby("$args.state.score = 3; 5.times { $args.state.new_entity(:junk) }; "
         "$args.state.new_entity_strict(:bullet, { x: 0 })");
    // Five junk entities and the strict bullet took ids before the probe, so its id is above 5.
    EXPECT_EQ(ruby("$args.state.new_entity(:probe).entity_id > 5"), "true");
    ruby("$vex.reset");
    expect_rows(eval(), {
        {"[$args.state.score, $args.state.entity_id]", "[nil, 1]"},
        {"[$args.state.new_entity(:a).entity_id, $args.state.new_entity_strict(:bullet, { w: 1 }).entity_id]",
         "[2, 3]"},
        {"$args.state.new_entity_strict(:bullet, { w: 2 }).w", "2"},
    });
    // tick_count restarts at 0 on the first frame after the reset.
    frames(1);
    EXPECT_EQ(ruby("[$args.state.tick_count, $args.state.new_entity(:b).entity_id]"), "[0, 5]");
}

// boot() comes first so $on_tick is set before the first tick runs; start_game then skips booting
// and runs that tick.
TEST_F(State, NilPunningReachesOneMessageWithinTheFrame) {
    boot();
    // The game's tick reads an unset attribute last thing in the frame.
    ruby("$on_tick = lambda { |args| args.state.maybe }");
    start_game();
    frames(1);
    expect_rows(eval(), {
        // Nothing of the frame's read is left for a nil message afterwards.
        {"nil.foo", "raised: undefined method 'foo' (NoMethodError)"},
        {"$args.state.as_hash.key?(:maybe)", "false"},
        {"$args.state.items[:sword] = 1; $args.state.items.class", "VEX::OpenEntity"},
        {"$args.state.items[:sword]", "1"},
        {"$args.state.stuff[0]",
         "raised: * ERROR: Ambiguous indexor invocation.\nThe attribute ~stuff~ was indexed with 0 before it was "
         "given a value,\nso it is unclear whether it is meant to be an Array, a Hash or an entity.\nInitialise it "
         "before indexing it, for example:\n  args.state.stuff ||= []\n  args.state.stuff ||= {}\n"
         "  args.state.stuff ||= args.state.new_entity(:stuff)\n (NoMethodError)"},
        {"[$args.state.list.each { }, $args.state.as_hash.key?(:list)]", "[nil, false]"},
        {"$args.state.n + 1", "nil"},
        // A message nil does not answer for an entity is nil's own error.
        {"$args.state.queue << 1", "raised: undefined method '<<' (NoMethodError)"},
        {"$args.state.as_hash.key?(:queue)", "false"},
        // One message only.
        {"$args.state.gone; nil[:k]; nil.bar", "raised: undefined method 'bar' (NoMethodError)"},
        {"$args.state.gone.class", "VEX::OpenEntity"},
    });
    // Counted once, over everything this test ran, frames included.
    EXPECT_EQ(count_log("* Warning: Method invoked with block.\n"), 2);
}

// On one state, the first three reads of x through nil are silent, the fourth logs one warning,
// the fifth is still nil and the sixth raises. After a reset the count starts again, so five reads
// pass.
TEST_F(State, NilPunningWarnsThenRaisesOnRepeatedNilUse) {
    start_game();
    ruby("$args.state.target = nil");
    const std::string use = "$args.state.target.x";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ruby(use), "nil");
    }
    EXPECT_EQ(count_log("* WARNING: Method invocation on a nil value detected.\n"), 0);
    EXPECT_EQ(ruby(use), "nil");
    EXPECT_EQ(count_log("* WARNING: Method invocation on a nil value detected.\n"), 1);
    EXPECT_EQ(ruby(use), "nil");
    EXPECT_EQ(ruby(use).rfind("raised: * ERROR:\nThe method x was invoked on target within args.state, but target has\n", 0),
              0u);
    // A new state starts counting afresh.
    frames(2);
    ruby("$vex.reset");
    ruby("$args.state.target = nil");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ruby(use), "nil");
    }
}

// The lambda catches what disable_nil_punning! raises inside the tick and stores it in $switch.
// Outside the tick the call works, so writing through an unset attribute fails until
// enable_nil_punning! turns punning back on.
TEST_F(State, NilPunningSwitchesOffOutsideTheTickOnly) {
    boot();
    ruby("$on_tick = lambda { |args| $switch = (begin; $vex.disable_nil_punning!; :switched; rescue => e; e.message; end) }");
    start_game();
    expect_rows(eval(), {
        {"$switch",
         "\"* ERROR:\\n~$vex.disable_nil_punning!~ can only be called outside of ~tick~ (in ~boot~, or from the "
         "Console).\\n\""},
        {"$on_tick = nil; $vex.disable_nil_punning!; $args.state.ship.x = 1", "raised: undefined method 'x=' (NoMethodError)"},
        {"$args.state.ship", "nil"},
        {"$vex.enable_nil_punning!; $args.state.ship.x = 1; $args.state.ship.x", "1"},
    });
}

}  // namespace
}  // namespace mlk_test
