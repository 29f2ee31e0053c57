/*
 * Gives each audio test a fresh game folder, a captured log, a mounted virtual file system and the
 * janitor, then starts audio and requires that a real device opened. Tests start sources with
 * play_file, advance them in real time with run or wait_decoded, and call record to close the
 * device, read the wave file it wrote and start audio again. A file-scope object points the wave
 * backend at a per-process file before any test runs, and deletes that file and its .conf sibling
 * when the program ends.
 */
#include "tests/audio/audio_fixture.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>

#include "util/janitor.h"

namespace mlk_test {

namespace {

// Before main, so before the first OpenAL call of the process.
struct WaveBackend {
    std::string path;
    // The process id in the name keeps test programs that run at the same time from sharing one
    // recording.
    WaveBackend() : path("/tmp/mlk-audio-test-" + std::to_string(getpid()) + ".wav") { use_wave_backend(path); }
    ~WaveBackend() {
        std::remove(path.c_str());
        std::remove((path + ".conf").c_str());
    }
};
WaveBackend wave_backend;

}  // namespace

void AudioEngine::SetUp() {
    log_ = std::make_unique<LogScope>();
    vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{dir_.path()}, dir_.path());
    ASSERT_EQ(janitor_init(), 1);
    ASSERT_EQ(audio_init(), 1);
    ASSERT_FALSE(audio_is_silent()) << "the wave backend did not open";
}

void AudioEngine::TearDown() {
    audio_quit();
    janitor_quit();
}

AudioSource *AudioEngine::play_file(const std::string &path, const std::function<void(AudioSource &)> &adjust) {
    AudioSource t{};
    t.kind = AUDIO_KIND_FILE;
    // data borrows path's buffer, so it is only valid while the caller's string lives.
    t.data = const_cast<char *>(path.c_str());
    t.gain = 1.0f;
    t.pitch = 1.0f;
    if (adjust) adjust(t);
    return audio_play_source(&t);
}

void AudioEngine::run(int ms, const std::function<bool()> &until) {
    const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(ms);
    while (SDL_GetTicks64() < end) {
        // Walks the playlist from audio_playlist through the prev links, updating every source
        // once per pass; a pass is followed by a 16 ms delay.
        for (AudioSource *s = audio_playlist; s; s = s->prev) audio_update_source(s);
        if (until && until()) return;
        SDL_Delay(16);
    }
}

void AudioEngine::wait_decoded(AudioSource *source) {
    ASSERT_NE(source, nullptr);
    run(5000, [&] { return !source->waiting; });
    ASSERT_FALSE(source->waiting) << "the file was never decoded";
}

// audio_quit comes first so the device is closed before its file is read; the audio_init
// afterwards leaves the engine running for the rest of the test and for TearDown.
Recording AudioEngine::record() {
    audio_quit();
    Recording r = read_recording(wave_backend_file());
    EXPECT_EQ(audio_init(), 1);
    return r;
}

int AudioEngine::count_log(const std::string &needle) {
    int n = 0;
    for (const auto &m : log_->take_messages()) {
        if (m.find(needle) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace mlk_test
