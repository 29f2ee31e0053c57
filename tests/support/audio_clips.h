// Sound clips made by the tests themselves (a sine tone as WAV, Ogg Vorbis
// or MP3, encoded in-process), and OpenAL Soft's wave-file backend as a
// recorder of what the engine played.
#ifndef MLK_TESTS_SUPPORT_AUDIO_CLIPS_H
#define MLK_TESTS_SUPPORT_AUDIO_CLIPS_H

#include <cstdint>
#include <string>
#include <vector>

namespace mlk_test {

// `seconds` of a sine tone at `hz`, amplitude 0.5, interleaved over `channels`.
std::vector<float> sine(double hz, double seconds, int rate, int channels = 1);

// Encoded files (bytes) of float samples in [-1, 1].
std::string wav_s16(const std::vector<float> &samples, int rate, int channels);
std::string wav_u8(const std::vector<float> &samples, int rate, int channels);
std::string ogg_vorbis(const std::vector<float> &samples, int rate, int channels);
std::string mp3(const std::vector<float> &samples, int rate, int channels);

// Points OpenAL Soft at its wave-file backend writing `wav_path` (stereo,
// 16-bit, 44100 Hz). Must run before the process's first OpenAL call: the
// library reads its configuration once.
void use_wave_backend(const std::string &wav_path, int period_frames = 512);
// The file the wave backend writes (set by use_wave_backend), or "".
const std::string &wave_backend_file();

// What the wave backend recorded: stereo frames as floats.
struct Recording {
    int rate = 0;
    std::vector<float> left, right;
    bool ok() const { return rate > 0 && !left.empty(); }
};
// Reads the backend's file (its WAVE_FORMAT_EXTENSIBLE header parsed by hand).
Recording read_recording(const std::string &path);

// First and one-past-last frame whose level exceeds `threshold` on either channel.
struct Span {
    size_t begin = 0, end = 0;
    size_t frames() const { return end > begin ? end - begin : 0; }
};
Span loud_span(const Recording &r, float threshold = 0.02f);
// Frequency from upward zero crossings of the channel's mix over the frames.
double frequency(const Recording &r, Span span);
// Root-mean-square level of one channel (0 left, 1 right) over the frames.
double rms(const Recording &r, Span span, int channel);

}  // namespace mlk_test

#endif
