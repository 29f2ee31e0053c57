// The bridge from args.audio to sources, through the runtime as the engine
// boots it: frames 16 ms apart (on the game's clock and in real time, since
// the recording backend plays in real time), the bridge after each.
#include <SDL.h>

#include "audio/audio.h"
#include "bindings/audio_bridge.h"
#include "host/engine.h"
#include "tests/lark/runtime_harness.h"
#include "tests/support/audio_clips.h"
#include "util/janitor.h"

namespace mlk_test {
namespace {

// Rate for the clips written in SetUp and for the expected frequencies below.
constexpr int kRate = 44100;

// Adds to RuntimeHarness the audio engine and three clips for the Ruby side to play. Each test
// drives the engine through step, so frames, the bridge and real time advance together.
class AudioBridgeHarness : public RuntimeHarness {
protected:
    void SetUp() override {
        // janitor starts before audio here, and TearDown stops them in the reverse order.
        ASSERT_EQ(janitor_init(), 1);
        ASSERT_EQ(audio_init(), 1);
        // coin.wav lasts 0.1 s, so it ends within the 30-frame cases (at least 480 ms of real
        // time). music.wav lasts 1.0 s, which the :length case expects.
        game_.write("sounds/coin.wav", wav_s16(sine(440.0, 0.1, kRate), kRate, 1));
        game_.write("sounds/music.wav", wav_s16(sine(440.0, 1.0, kRate), kRate, 1));
        // This Ogg is only used by the outputs.sounds case, which expects it to become the music
        // entry.
        game_.write("sounds/music.ogg", ogg_vorbis(sine(440.0, 0.5, kRate), kRate, 1));
    }
    void TearDown() override {
        audio_quit();
        janitor_quit();  // a decode still running reads the file system the harness closes
        RuntimeHarness::TearDown();
    }
    // Frames on the engine's grid, each followed by the bridge, 16 ms apart.
    void step(int count) {
        // The bridge runs after each frame so it sees the table the frame left behind; the delay
        // lets the real-time backend play in step.
        for (int i = 0; i < count; ++i) {
            frames(1);
            audio_bridge_tick(engine_context.mrb, engine_context.runtime);
            SDL_Delay(16);
        }
    }
    // Counts the sources reached from audio_playlist through their prev links.
    static int live_sources() {
        int n = 0;
        for (AudioSource *s = audio_playlist; s; s = s->prev) ++n;
        return n;
    }
};

// One row of the table test. The setup is run, frames steps pass, then change (if not empty) and
// more_frames steps more before expect is checked.
struct BridgeCase {
    const char *name;
    const char *setup;   // Ruby, before the first frames
    int frames;
    const char *change;  // Ruby, then more frames
    int more_frames;
    const char *expect;  // Ruby that must answer true
    // A negative value skips the check, as the outputs.sounds row does.
    int live;            // sources left
    float gain;          // of the one source left (< 0: not checked)
    const char *log;     // a message that must have been logged, or ""
};

// Looping keeps the music source alive across every frame of a case, so a change acts on a source
// that is still playing.
const char *const kLooping = "$args.audio[:m] = { input: 'sounds/music.wav', looping: true }";

// For example, StaticStereoSourceOfOneFrame expects a length of 1/44100 s, because two samples
// over two channels make one frame. ProducerReturningNilEnds has the lambda give two blocks and
// then nil, so the entry is gone by frame 30.
const BridgeCase kCases[] = {
    {"NewEntryStartsAtOnce", "$args.audio[:coin] = { input: 'sounds/coin.wav' }", 1, "", 0,
     "e = $args.audio[:coin]; e[:cptr].class == FFI::CPtr && e[:playtime] == 0.0", 1, 1.0f, ""},
    {"EntryLeavesTheTableWhenItsSoundEnds", "$args.audio[:coin] = { input: 'sounds/coin.wav' }", 30, "", 0,
     "!$args.audio.key?(:coin)", 0, -1, ""},
    {"LengthIsWrittenOnceTheFileIsDecoded", kLooping, 10, "", 0,
     "$args.audio[:m][:length] == 1.0", 1, 1.0f, ""},
    {"DeletingAnEntryStopsItsSourceThatFrame", kLooping, 3, "$args.audio.delete :m", 1, "$args.audio.empty?", 0, -1,
     ""},
    {"ChangingPlaytimeSeeks", kLooping, 5, "$args.audio[:m][:playtime] = 0.6", 1,
     "$args.audio[:m][:playtime] >= 0.6", 1, 1.0f, ""},
    {"LeavingPlaytimeAloneNeverSeeks", kLooping, 5, "$p = $args.audio[:m][:playtime]", 10,
     "t = $args.audio[:m][:playtime]; t > $p && t < $p + 0.9", 1, 1.0f, ""},
    {"GainNilIsFullVolume", "$args.audio[:m] = { input: 'sounds/music.wav', gain: nil, looping: true }", 1, "", 0,
     "true", 1, 1.0f, ""},
    {"GainFalseIsSilent", "$args.audio[:m] = { input: 'sounds/music.wav', gain: false, looping: true }", 1, "", 0,
     "true", 1, 0.0f, ""},
    {"GainOfAnotherTypeIsSilent", "$args.audio[:m] = { input: 'sounds/music.wav', gain: 'loud', looping: true }", 1,
     "", 0, "true", 1, 0.0f, ""},
    {"GainIsUpdatedEveryFrame", kLooping, 2, "$args.audio[:m][:gain] = 3", 1, "true", 1, 3.0f, ""},
    {"StaticStereoSourceOfOneFrame", "$args.audio[:s] = { input: [2, 44100, [0.0, 0.0]] }", 1, "", 0,
     "($args.audio[:s][:length] - 1.0 / 44100).abs < 1e-9", 1, 1.0f, ""},
    {"StaticSamplesOfAnyTypeStart", "$args.audio[:s] = { input: [1, 44100, [1, 'x', nil, 0.5]], looping: true }", 1,
     "", 0, "$args.audio[:s][:cptr].class == FFI::CPtr", 1, 1.0f, ""},
    {"ProceduralWithoutSamplesIsRemovedAtOnce", "$args.audio[:s] = { input: [2, 44100] }", 1, "", 0,
     "!$args.audio.key?(:s)", 0, -1, "args.audio[:s] has no input it can play"},
    {"ProceduralAtRateZeroIsRemoved", "$args.audio[:s] = { input: [1, 0, [0.5]] }", 1, "", 0,
     "!$args.audio.key?(:s)", 0, -1, ""},
    {"InputOfAnotherTypeIsRemoved", "$args.audio[:s] = { input: :coin }; $args.audio[:t] = {}", 1, "", 0,
     "$args.audio.empty?", 0, -1, "args.audio[:t] has no input it can play"},
    {"MissingFileIsRemovedWithALogLine", "$args.audio[:s] = { input: 'sounds/none.wav' }", 10, "", 0,
     "!$args.audio.key?(:s)", 0, -1, "\"sounds/none.wav\""},
    {"CallableProducerKeepsPlaying", "$args.audio[:p] = { input: [1, 44100, -> { [0.25] * 1024 }] }", 10, "", 0,
     "$args.audio[:p][:length] == 0.0 && $args.audio[:p][:playtime].is_a?(Float)", 1, 1.0f, ""},
    {"ProducerReturningNilEnds", "$n = 0; $args.audio[:p] = { input: [1, 44100, -> { ($n += 1) < 3 ? [0.25] * 512 : nil }] }",
     30, "", 0, "!$args.audio.key?(:p)", 0, -1, ""},
    {"RaisingProducerIsRemovedWithALogLine", "$args.audio[:p] = { input: [1, 44100, -> { raise 'boom' }] }", 1, "", 0,
     "!$args.audio.key?(:p)", 0, -1, "args.audio[:p] has a producer that raised"},
    {"ProducerRaisingLaterIsRemoved",
     "$n = 0; $args.audio[:p] = { input: [1, 44100, -> { raise 'late' if ($n += 1) > 4; [0.1] * 1024 }] }", 30, "", 0,
     "!$args.audio.key?(:p)", 0, -1, "has a producer that raised"},
    {"FrozenEntryIsRemovedWithALogLine", "$args.audio[:f] = { input: 'sounds/coin.wav' }.freeze", 1, "", 0,
     "!$args.audio.key?(:f)", 0, -1, "args.audio[:f] is frozen"},
    {"EntryFrozenWhilePlayingIsRemoved", kLooping, 2, "$args.audio[:m].freeze", 1, "!$args.audio.key?(:m)", 0, -1,
     "args.audio[:m] is frozen"},
    {"EntryThatIsNotAHashIsRemoved", "$args.audio[:x] = 'sounds/coin.wav'", 1, "", 0, "$args.audio.empty?", 0, -1,
     "args.audio[:x] is not a Hash"},
    {"CopiedEntryStartsAfresh", kLooping, 2, "$args.audio[:b] = $args.audio[:m].dup", 1,
     "!$args.audio[:m][:cptr].equal?($args.audio[:b][:cptr])", 2, -1, ""},
    {"ForeignCptrStartsAfresh",
     "$c = FFI::CPtr.new; $args.audio[:a] = { input: 'sounds/music.wav', looping: true, cptr: $c }; "
     "$args.audio[:b] = { input: 'sounds/music.wav', looping: true, cptr: 5 }",
     1, "", 0, "!$args.audio[:a][:cptr].equal?($c) && $args.audio[:b][:cptr].class == FFI::CPtr", 2, -1, ""},
    {"CptrOfAStoppedSourceStartsAfresh", kLooping, 2,
     "$old = $args.audio.delete(:m); $stale = $old[:cptr]; $k = 0; "
     "$on_tick = ->(args) { args.audio[:m] = $old if ($k += 1) == 2 }",
     3, "$args.audio[:m][:cptr].class == FFI::CPtr && !$args.audio[:m][:cptr].equal?($stale)", 1, 1.0f, ""},
    {"ReaddedEntryRestarts", kLooping, 2, "$args.audio[:m] = $args.audio.delete(:m).tap { |e| e.delete(:cptr) }", 1,
     "$args.audio[:m][:cptr].class == FFI::CPtr", 1, 1.0f, ""},
    {"QueueMusicTwiceMakesOneEntry", "$vex.queue_music 'sounds/music.wav', true; $vex.queue_music 'sounds/music.wav', true",
     1, "", 0, "$args.audio.keys == [:VEX_LEGACY_AUDIO_API_MUSIC] && $args.audio.values[0][:looping] == true", 1, 1.0f,
     ""},
    {"StopMusicRemovesIt", "$vex.queue_music 'sounds/music.wav', true", 2, "$vex.stop_music", 1, "$args.audio.empty?",
     0, -1, ""},
    {"QueueSoundNumbersItsEntries", "$vex.queue_sound 'sounds/coin.wav'; $vex.queue_sound 'sounds/coin.wav'", 1, "", 0,
     "$args.audio.keys == [:VEX_LEGACY_AUDIO_API_SOUND_1, :VEX_LEGACY_AUDIO_API_SOUND_2]", 2, -1, ""},
    {"OutputsSoundsBecomeEntries",
     "$on_tick = ->(args) { args.outputs.sounds << 'sounds/coin.wav' << 'sounds/music.ogg' << 'notes.txt'; $on_tick = nil }",
     1, "", 0,
     "$args.audio.keys.sort == [:VEX_LEGACY_AUDIO_API_MUSIC, :VEX_LEGACY_AUDIO_API_SOUND_1] && "
     "$args.outputs.instance_variable_get(:@sounds).empty?",
     -1, -1, "~Outputs#sounds~ is deprecated"},
    {"NonHashAudioDuringATickEmptiesTheTableAndStopsEverything", kLooping, 2,
     "$on_tick = ->(args) { args.audio = 5; $on_tick = nil }", 1, "$args.audio == {}", 0, -1, ""},
    {"AudioThatIsNotAHashSkipsTheFrame", kLooping, 2, "$vex.define_singleton_method(:audio) { 5 }", 2,
     "$args.audio[:m][:cptr].class == FFI::CPtr", 1, 1.0f, ""},
    {"FrozenTableSkipsTheFrame", kLooping, 2, "$args.audio = $args.audio.dup.freeze", 2, "$args.audio.frozen?", 1,
     1.0f, "args.audio is frozen"},
};

// Joins the harness with gtest's parameter interface so each BridgeCase runs with a fresh game.
class AudioBridgeTable : public AudioBridgeHarness, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(AudioBridgeTable, EdgeCase) {
    const BridgeCase &c = GetParam();
    start_game();
    take_log();
    // Appending "; nil" makes a successful setup answer "nil", so any other answer, such as an
    // error's text, fails at once.
    ASSERT_EQ(ruby(std::string(c.setup) + "; nil"), "nil");
    step(c.frames);
    if (*c.change) {
        // The change only has to avoid raising: rfind with position 0 tests whether the answer
        // starts with "raised".
        ASSERT_NE(ruby(std::string(c.change) + "; nil").rfind("raised", 0), 0u);
        step(c.more_frames);
    }
    // On failure, the whole table is printed to show what the bridge left.
    EXPECT_EQ(ruby(c.expect), "true") << ruby("$args.audio");
    if (c.live >= 0) {
        EXPECT_EQ(live_sources(), c.live);
    }
    // The gain is read from audio_playlist, the one source expected to remain, and skipped when
    // none is left.
    if (c.gain >= 0 && audio_playlist) {
        EXPECT_FLOAT_EQ(audio_playlist->gain, c.gain);
    }
    if (*c.log) {
        EXPECT_GE(count_log(c.log), 1);
    }
}

// Each test is named after its row's name field, so those names must be unique and valid gtest
// names.
INSTANTIATE_TEST_SUITE_P(Audio, AudioBridgeTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BridgeCase> &info) { return std::string(info.param.name); });

using AudioBridge = AudioBridgeHarness;

// A dynamic source driven by a Ruby callable plays what the callable returns.
TEST_F(AudioBridge, ProceduralSourceFromARubyCallableIsHeard) {
    start_game();
    // Blocks of 4096 samples: two in flight cover a late frame on a busy machine.
    ASSERT_EQ(ruby("$i = 0; $args.audio[:p] = { input: [1, 44100, -> { "
                   "b = Array.new(4096) { |k| 0.5 * Math.sin(2 * Math::PI * 660 * ($i + k) / 44100.0) }; "
                   "$i += 4096; $i > 44100 / 2 ? nil : b }] }; nil"),
              "nil");
    // The callable gives blocks while $i is at most 22050: 4096 × 5 = 20480 still passes, and the
    // sixth call returns nil. Stepping stops once the entry leaves, or after 60 frames.
    for (int i = 0; i < 60 && ruby("$args.audio.key?(:p)") == "true"; ++i) step(1);
    EXPECT_EQ(ruby("$args.audio.key?(:p)"), "false") << "the stream ended and its entry left";
    // The engine is started again before any assertion that can return early, so TearDown's
    // audio_quit always follows an audio_init.
    audio_quit();
    const Recording r = read_recording(wave_backend_file());
    ASSERT_EQ(audio_init(), 1);
    ASSERT_TRUE(r.ok());
    const Span span = loud_span(r);
    // 660 Hz comes from the sine the lambda builds; 6 Hz of slack allows for measuring.
    EXPECT_NEAR(frequency(r, span), 660.0, 6.0);
    // 20480 samples at 44100 Hz is about 0.464 s, with 0.1 s of slack for the real-time backend.
    EXPECT_NEAR(span.frames() / double(r.rate), 20480.0 / 44100, 0.1);  // five blocks
}

// Out of the engine's list: the game's playing entries are its sources, and
// nothing is left behind when it ends.
TEST_F(AudioBridge, EntriesAndSourcesStayOneToOne) {
    start_game();
    // Twenty looping entries share one file, with gains 0.0, 0.05, up to 0.95.
    ASSERT_EQ(ruby("20.times { |i| $args.audio[i] = { input: 'sounds/music.wav', looping: true, gain: i / 20.0 } }; nil"),
              "nil");
    step(3);
    EXPECT_EQ(live_sources(), 20);
    // The cache counts one reference per source using the file, so the count follows the number of
    // sources.
    EXPECT_EQ(audio_cache_lookup("sounds/music.wav")->refcount, 20u);
    // Deletes keys 0, 2, …, 18, leaving the ten odd keys.
    ASSERT_EQ(ruby("10.times { |i| $args.audio.delete(i * 2) }; nil"), "nil");
    step(1);
    EXPECT_EQ(live_sources(), 10);
    EXPECT_EQ(audio_cache_lookup("sounds/music.wav")->refcount, 10u);
    ASSERT_EQ(ruby("$args.audio.clear; nil"), "nil");
    step(1);
    EXPECT_EQ(live_sources(), 0);
    // The cache entry outlives its last source, so the lookup still returns it at count 0.
    EXPECT_EQ(audio_cache_lookup("sounds/music.wav")->refcount, 0u);
}

}  // namespace
}  // namespace mlk_test
