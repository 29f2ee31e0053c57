// Method tracing: what a traced call writes (nesting, arguments, keywords,
// blocks, slow calls), wrapping once, failures written at once and raised on,
// the statistics, and untracing on reset and reload.
#include <regex>
#include <string>

#include "tests/lark/ruby_table.h"
#include "tests/lark/runtime_harness.h"

namespace mlk_test {
namespace {

const char *const kTracedGame = R"RUBY(
$ticks ||= []
def outer a, b
  inner(a) + b
end

def inner a
  a * 2
end

def slow
  started = Time.now
  while Time.now - started < 0.02
  end
  :done
end

def keyed x, scale: 1, &blk
  blk ? blk.call(x * scale) : x * scale
end

def each_twice
  yield 1
  yield 2
end

def chatty
  puts "hello from chatty"
  :said
end

def boom
  raise "kaboom"
end

def calls_boom
  boom
end

def tick args
  $ticks << args.state.tick_count
  $on_tick.call args if $on_tick
end
)RUBY";

// Durations vary from run to run: every "<number>ms" reads "Tms".
std::string without_times(const std::string &text) {
    return std::regex_replace(text, std::regex("[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?ms"), "Tms");
}

class Tracing : public RuntimeHarness {
protected:
    void SetUp() override {
        game_.write("app/main.rb", kTracedGame);
        start_game();
    }

    // The trace text a snippet adds (the pieces not yet written), times masked.
    std::string traced(const std::string &code) {
        ruby("$trace_puts.clear");
        const std::string result = ruby(code);
        last_result_ = result;
        return without_times(eval_string("$trace_puts.join"));
    }

    // A String result without its inspect quoting.
    std::string eval_string(const std::string &code) {
        ruby("$__text__ = (" + code + ").to_s");
        std::string out;
        const std::string length = ruby("$__text__.length");
        const int n = std::stoi(length);
        // Read the text in slices, each as a list of byte values.
        for (int i = 0; i < n; i += 200) {
            const std::string bytes = ruby("$__text__.byteslice(" + std::to_string(i) + ", 200).bytes.join(' ')");
            std::string number;
            for (char c : bytes.substr(1, bytes.size() - 2) + " ") {
                if (c == ' ') {
                    if (!number.empty()) out += static_cast<char>(std::stoi(number));
                    number.clear();
                } else {
                    number += c;
                }
            }
        }
        return out;
    }

    std::string trace_file() { return game_.exists("logs/trace.txt") ? game_.read("logs/trace.txt") : ""; }

    std::string last_result_;
};

struct TracedCall {
    const char *name;
    const char *code;
    const char *result;
    const char *trace;
};

TEST_F(Tracing, CallsAreWrittenNestedWithArgumentsAndDurations) {
    ruby("trace!");
    const TracedCall calls[] = {
        {"nested", "outer(1, 2)", "4",
         "\n  outer(1, 2)\n          inner(1)\n          Tms success: inner\n  Tms success: outer\n"},
        {"keywords and block", "keyed(3, scale: 2) { |v| v + 1 }", "7",
         "\n  keyed(3, scale: 2)\n  Tms success: keyed\n"},
        {"keywords left out", "keyed(3)", "3", "\n  keyed(3)\n  Tms success: keyed\n"},
        {"yielding", "seen = []; each_twice { |v| seen << v * 10 }; seen", "[10, 20]",
         "\n  each_twice()\n  Tms success: each_twice\n"},
        {"printing", "chatty", ":said", "\n  chatty()\n        hello from chatty\n  Tms success: chatty\n"},
        {"slow", "slow", ":done", "\n  slow()\n  !!! Tms success: slow\n"},
        {"strings and hashes", "inner('ab')", "\"abab\"",
         "\n  inner(\"ab\")\n  Tms success: inner\n"},
    };
    for (const TracedCall &c : calls) {
        EXPECT_EQ(traced(c.code), c.trace) << c.name;
        EXPECT_EQ(last_result_, c.result) << c.name;
    }
    EXPECT_EQ(ruby("$trace_history"), "[]") << "the call stack empties when the outermost call returns";
    EXPECT_EQ(ruby("$trace_call_depth"), "0");
}

TEST_F(Tracing, OnlyTheGamesOwnMethodsAreWrapped) {
    // As at the top of tick: the top-level object is traced, its class is
    // Object, and the runtime library's methods on Object stay as they are.
    ruby("$trace_puts = []; trace!");
    const std::string lines = eval_string(
        "$trace_puts.join.split(\"\\n\").select { |l| l.start_with? 'Tracing ' }.sort.join('|')");
    EXPECT_EQ(lines,
              "Tracing boom on Object.|Tracing calls_boom on Object.|Tracing chatty on Object.|"
              "Tracing each_twice on Object.|Tracing inner on Object.|Tracing keyed on Object.|"
              "Tracing outer on Object.|Tracing slow on Object.");
    expect_rows([this](const std::string &code) { return ruby(code); },
                {
                    {"Object.instance_methods(false).include? :__trace_original_log_info__", "false"},
                    {"Object.instance_methods(false).include? :__trace_original_tick__", "false"},
                    {"Object.instance_methods(false).include? :__trace_original_outer__", "true"},
                    {"VEX::Trace.traced_classes", "[Object]"},
                });
}

TEST_F(Tracing, ASecondTraceWrapsOnceAndWritesTheTraceSoFar) {
    ruby("trace!");
    traced("outer(1, 2)");
    ruby("trace!");
    EXPECT_NE(trace_file().find("outer(1, 2)"), std::string::npos) << "the second call writes the trace so far";
    EXPECT_EQ(traced("outer(1, 2)"),
              "\n  outer(1, 2)\n          inner(1)\n          Tms success: inner\n  Tms success: outer\n");
    EXPECT_EQ(ruby("Object.instance_methods(false).select { |m| m.to_s.start_with? '__trace_original_outer' }"),
              "[:__trace_original_outer__]");
    // Any object: its class is traced, once.
    ruby("class Hero; def jump h; h + 1; end; end; $hero = Hero.new");
    EXPECT_EQ(ruby("$hero.trace!; Hero.new.trace!; VEX::Trace.traced_classes"), "[Object, Hero]");
    EXPECT_EQ(traced("$hero.jump 1"), "\n  jump(1)\n  Tms success: jump\n");
    EXPECT_EQ(last_result_, "2");
}

TEST_F(Tracing, AFailureIsWrittenAtOnceAndRaisedUnchanged) {
    ruby("trace!");
    const std::string before = trace_file();
    EXPECT_EQ(ruby("begin; calls_boom; rescue => e; [e.class, e.message]; end"), "[RuntimeError, \"kaboom\"]");
    const std::string written = without_times(trace_file().substr(before.size()));
    EXPECT_NE(written.find("calls_boom()\n          boom()\n          failed: boom\n"), std::string::npos) << written;
    // Each write is trimmed, so the outer failure starts its own write unindented.
    EXPECT_NE(written.find("\nfailed: calls_boom\n          kaboom\n"), std::string::npos) << written;
    EXPECT_EQ(ruby("$trace_puts"), "[]") << "nothing of the failure is left unwritten";
    EXPECT_EQ(ruby("$trace_call_depth"), "0");
    EXPECT_EQ(ruby("VEX::Trace.last_method"), "\"boom\"");
    // The exception report names the method and the traced calls leading to it.
    EXPECT_EQ(eval_string("begin; calls_boom; rescue => e; $vex.__format_exception__(e); end"),
              "* ERROR:\nkaboom\n** Method: boom\n** Call Stack:\n*** calls_boom()\n*** boom()\n");
    // The wrapper keeps working after a failure: depth is back at the top.
    EXPECT_EQ(traced("inner(2)"), "\n  inner(2)\n  Tms success: inner\n");
}

TEST_F(Tracing, AFailureInTickIsReportedWithTheTracedCalls) {
    ruby("$on_tick = lambda { |args| trace!; outer(1, 2); calls_boom if args.state.tick_count == 3 }");
    take_log();
    for (int i = 0; i < 10 && ruby("$vex.paused?") != "true"; ++i) frames(1);
    ASSERT_EQ(ruby("$vex.paused?"), "true");
    std::string report;
    bool exported = false;
    for (const auto &m : take_log()) {
        if (m.find("** Method: boom") != std::string::npos) report = m;
        if (m.find("Trace data exported to logs/trace.txt.") != std::string::npos) exported = true;
    }
    EXPECT_NE(report.find("* ERROR:\nkaboom\n** Method: boom\n** Call Stack:\n*** calls_boom()\n*** boom()"),
              std::string::npos)
        << report;
    EXPECT_TRUE(exported);
    const std::string file = trace_file();
    EXPECT_NE(file.find("failed: calls_boom"), std::string::npos) << file;
    EXPECT_NE(game_.read("logs/exceptions/current.txt").find("** Method: boom"), std::string::npos);
}

TEST_F(Tracing, StatisticsListTheSlowestAverageFirst) {
    ruby("trace!");
    ruby("outer(1, 2); outer(1, 2); slow");
    // One line per method, slowest average first: the sum with two decimals,
    // the count, then minimum, average and maximum (masked here).
    const std::string times = without_times(eval_string("VEX::Trace.trace_times_string"));
    const std::string line = " [0-9]+\\.[0-9]{2}/";
    const std::regex shape("Object#slow:" + line + "1 Tms min, Tms avg, Tms max\n"
                           "Object#(outer:" + line + "2 Tms min, Tms avg, Tms max\nObject#inner:" + line +
                           "2 Tms min, Tms avg, Tms max|inner:" + line + "2 Tms min, Tms avg, Tms max\nObject#outer:" +
                           line + "2 Tms min, Tms avg, Tms max)");
    EXPECT_TRUE(std::regex_match(times, shape)) << times;
    EXPECT_EQ(ruby("s = $trace_performance['Object#outer']; [s[:count], s[:min] <= s[:avg], s[:avg] <= s[:max]]"),
              "[2, true, true]");
    EXPECT_EQ(ruby("$trace_performance['Object#slow'][:min] > 10"), "true");
    // The next trace! (as at the top of the next tick) writes the calls
    // with their statistics, then starts the statistics anew.
    ruby("trace!");
    const std::string file = trace_file();
    EXPECT_NE(file.find("Object#slow: "), std::string::npos) << file;
    EXPECT_LT(file.find("success: outer"), file.find("Object#outer: ")) << file;
    EXPECT_EQ(file.back(), '\n') << "a flush ends its last line";
    EXPECT_EQ(ruby("$trace_performance"), "{}");
    ruby("inner(1); trace!");
    const std::string next = trace_file().substr(file.size());
    EXPECT_NE(next.find("Object#inner: "), std::string::npos) << next;
    EXPECT_EQ(next.find("Object#slow: "), std::string::npos) << next;
}

TEST_F(Tracing, ResetAndReloadRemoveTheTracing) {
    ruby("trace!");
    ruby("def inner a; a * 3; end");  // redefined while traced, as from the console
    frames(2);                           // a reset on the game's first frame does nothing
    ruby("$vex.reset");
    EXPECT_EQ(ruby("outer(1, 2)"), "5") << "untracing keeps a body redefined since";
    EXPECT_EQ(ruby("$trace_enabled"), "false");
    EXPECT_EQ(ruby("Object.instance_methods(false).select { |m| m.to_s.start_with? '__trace' }"), "[]");
    EXPECT_EQ(trace_file(),
              "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will be populated with invocation "
              "information.\n");
    EXPECT_EQ(traced("outer(1, 2)"), "");

    // Traced from the top of tick, then a reload of the main file.
    ruby("$on_tick = lambda { |args| trace!; outer(1, 2) }");
    frames(3);
    EXPECT_NE(trace_file().find("outer(1, 2)"), std::string::npos);
    ruby("$on_tick = nil");
    game_.write("app/main.rb", std::string(kTracedGame) + "def inner a; a * 4; end\n");
    set_mtime("app/main.rb", 1900000000);
    for (int i = 0; i < 130 && ruby("outer(1, 2)") != "6"; ++i) frames(1);
    EXPECT_EQ(ruby("outer(1, 2)"), "6");
    EXPECT_EQ(ruby("VEX::Trace.traced_classes"), "[]");
    EXPECT_EQ(ruby("Object.instance_methods(false).select { |m| m.to_s.start_with? '__trace' }"), "[]");
    EXPECT_EQ(trace_file(),
              "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will be populated with invocation "
              "information.\n");
}

TEST_F(Tracing, NamesOfSavedMethods) {
    expect_rows([this](const std::string &code) { return ruby(code); },
                {
                    {"VEX::Trace.trace_method_name_for :jump", ":__trace_original_jump__"},
                    {"VEX::Trace.original_method_name_for :__trace_original_jump__", "\"jump\""},
                    {"VEX::Trace.original_method_name_for '__trace_original_a_b__'", "\"a_b\""},
                    {"VEX::Trace.original_method_name_for :jump", ":jump"},
                    {"VEX::Trace.original_method_name_for :__trace_original__", ":__trace_original__"},
                    {"VEX::Trace.filter_methods_to_trace [:jump, :tick, :__trace_original_jump__, :inspect, :state]",
                     "[:jump]"},
                });
}

}  // namespace
}  // namespace mlk_test
