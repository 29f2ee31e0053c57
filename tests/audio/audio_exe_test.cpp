// The real executable plays a game with sound where there is no sound card.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/audio_clips.h"
#include "tests/support/support.h"

namespace mlk_test {
namespace {

using namespace std::chrono_literals;

// Sounds of every kind; the game quits once they have all left args.audio.
const char *const kSoundGame = R"RUBY(
def tick args
  if args.tick_count == 1
    args.audio[:coin] = { input: "sounds/coin.wav" }
    args.audio[:music] = { input: "sounds/music.ogg", looping: true, gain: 0.5 }
    args.audio[:tone] = { input: [1, 44100, Array.new(4410) { |i| Math.sin(i / 10.0) }] }
    args.audio[:stream] = { input: [2, 22050, -> { ($blocks = ($blocks || 0) + 1) < 5 ? [0.1] * 512 : nil }] }
    args.audio[:broken] = { input: "sounds/broken.mp3" }
    args.outputs.sounds << "sounds/coin.wav"
  end
  args.audio.delete(:music) if args.tick_count == 40
  if args.tick_count > 2 && args.audio.empty? && !$done
    $done = true
    puts "sound game done at #{args.tick_count}"
    $vex.request_quit
  end
end
)RUBY";

// One row of the parameterised test: a name for the generated test, the driver list the child
// process gets as ALSOFT_DRIVERS, and whether the engine is expected to run without any sound
// device.
struct ExeCase {
    const char *name;
    const char *drivers;  // ALSOFT_DRIVERS
    // When true, the output must hold the no-device line once and no line about
    // "sounds/broken.mp3"; when false, the reverse.
    bool silent;
};

class AudioExe : public ::testing::TestWithParam<ExeCase> {};

TEST_P(AudioExe, RunsASoundGameToItsEnd) {
    EngineInstall install;
    const TempDir &dir = install.folder();
    dir.write("game/app/main.rb", kSoundGame);
    dir.write("game/metadata/game_metadata.txt", "gameid=soundgame\ngametitle=Sound Game\nversion=1.0\n");
    dir.write("game/sounds/coin.wav", wav_s16(sine(440.0, 0.1, 44100), 44100, 1));
    dir.write("game/sounds/music.ogg", ogg_vorbis(sine(440.0, 0.5, 44100), 44100, 1));
    dir.write("game/sounds/broken.mp3", "ID3 but nothing else");
    std::vector<std::string> env;
    // Any ALSOFT_DRIVERS already in the headless environment is dropped, so the one appended below
    // is the only value the child sees; rfind with position 0 is a prefix test.
    for (const std::string &e : headless_env()) {
        if (e.rfind("ALSOFT_DRIVERS=", 0) != 0) env.push_back(e);
    }
    env.push_back(std::string("ALSOFT_DRIVERS=") + GetParam().drivers);
    env.push_back("ALSOFT_CONF=");  // not this test program's recorder
    Process p({install.exe(), "game"}, env, install.dir());
    // The game prints this once args.audio is empty. The looping music leaves only when deleted at
    // tick 40, and the stream ends when its lambda yields nil on its fifth call ($blocks reaches
    // 5), so the wait must cover both.
    const bool done = p.wait_for_output("sound game done", 30s);
    // After request_quit the process must still exit on its own, with status 0, within a further
    // 20 s.
    const int status = p.wait_exit(20s);
    const std::string out = p.out();
    EXPECT_TRUE(done) << out << p.err();
    EXPECT_EQ(status, 0) << out << p.err();
    EXPECT_EQ(lines_containing(out, "No sound device could be opened").size(), GetParam().silent ? 1u : 0u) << out;
    EXPECT_EQ(lines_containing(out, "\"sounds/broken.mp3\"").size(), GetParam().silent ? 0u : 1u) << out;
}

// The "null" driver gives the engine a device that plays nowhere, while an unknown driver name
// leaves no device to open. The lambda names each generated test after its row.
INSTANTIATE_TEST_SUITE_P(Audio, AudioExe,
                         ::testing::Values(ExeCase{"NullBackend", "null", false},
                                           ExeCase{"NoDevice", "no-such-backend", true}),
                         [](const ::testing::TestParamInfo<ExeCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mlk_test
