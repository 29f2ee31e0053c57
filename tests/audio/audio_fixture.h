// Engine tests over OpenAL Soft's wave-file backend: every test program of
// this folder records what it plays into one file (see audio_fixture.cpp),
// rewritten each time a device opens.
#ifndef MLK_TESTS_AUDIO_AUDIO_FIXTURE_H
#define MLK_TESTS_AUDIO_AUDIO_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "audio/audio.h"
#include "tests/support/audio_clips.h"
#include "tests/support/support.h"

namespace mlk_test {

class AudioEngine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file into the game folder the engine reads from.
    void write(const std::string &relative, const std::string &bytes) const { dir_.write(relative, bytes); }
    // Starts a source of a file in the game folder; `adjust` edits the template first.
    AudioSource *play_file(const std::string &path, const std::function<void(AudioSource &)> &adjust = {});
    // Updates every live source each 16 ms of real time for `ms`, or until
    // `until` holds.
    void run(int ms, const std::function<bool()> &until = {});
    // Updates until the source's file is decoded (fails the test after 5 s).
    void wait_decoded(AudioSource *source);
    // Ends audio and reads what the wave backend recorded; audio starts again.
    Recording record();
    // The log messages since the last call that contain the needle.
    int count_log(const std::string &needle);

    TempDir dir_;
    std::unique_ptr<LogScope> log_;
    std::unique_ptr<VfsScope> vfs_;
};

}  // namespace mlk_test

#endif
