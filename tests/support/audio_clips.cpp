/*
 * Builds audio for tests and measures what a device played. Sine samples, stored as interleaved
 * floats, are encoded to WAV (16-bit or 8-bit), to Ogg Vorbis or to MP3. use_wave_backend points
 * OpenAL Soft at its wave-writer driver through a config file and the ALSOFT_CONF variable.
 * read_recording turns that driver's stereo 16-bit output back into per-channel floats. loud_span,
 * frequency and rms then measure the part that was actually heard.
 */
#include "tests/support/audio_clips.h"

#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace mlk_test {

namespace {

// Writes the low byte first, as RIFF fields are little-endian.
void put16(std::string &s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// Builds a 44-byte PCM header. The RIFF size counts from after its own field: "WAVE" (4), the fmt
// chunk (8+16) and the data header (8) make 36, so 1000 data bytes give 1036. Format tag 1 is
// plain PCM.
std::string wav(const std::string &data, int rate, int channels, int bits) {
    std::string s = "RIFF";
    put32(s, static_cast<uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, static_cast<uint32_t>(channels));
    put32(s, static_cast<uint32_t>(rate));
    // For example, 44100 Hz stereo 16-bit gives a byte rate of 176400 and a block alignment of 4.
    put32(s, static_cast<uint32_t>(rate * channels * bits / 8));
    put16(s, static_cast<uint32_t>(channels * bits / 8));
    put16(s, static_cast<uint32_t>(bits));
    s += "data";
    put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

// Keeps samples in [-1, 1] so scaling by 32767 or 127 cannot overflow the target type.
float clamp1(float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

// Set from static constructors of test programs: made on first use.
std::string &wave_file_storage() {
    // A function-local static is built on first use, so a static constructor in another
    // translation unit can assign it whatever the initialisation order.
    static std::string path;
    return path;
}

uint32_t get16(const std::string &s, size_t at) {
    // Each char is cast to uint8_t before shifting so a negative char does not spread sign bits.
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t get32(const std::string &s, size_t at) { return get16(s, at) | (get16(s, at + 2) << 16); }

}  // namespace

std::vector<float> sine(double hz, double seconds, int rate, int channels) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        // Amplitude 0.5 leaves headroom, and every channel of a frame gets the same value. One
        // second at 44100 gives 44100 frames.
        const float v = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

std::string wav_s16(const std::vector<float> &samples, int rate, int channels) {
    std::string data;
    // Truncating toward zero maps 0.5 to 16383 and -1 to -32767. The uint16_t cast keeps the
    // two's-complement bit pattern.
    for (float v : samples) put16(data, static_cast<uint16_t>(static_cast<int16_t>(clamp1(v) * 32767.0f)));
    return wav(data, rate, channels, 16);
}

std::string wav_u8(const std::vector<float> &samples, int rate, int channels) {
    std::string data;
    // Unsigned 8-bit PCM centres on 128, so 0 becomes 128, 1 becomes 255 and -1 becomes 1.
    for (float v : samples) data.push_back(static_cast<char>(static_cast<uint8_t>(128 + clamp1(v) * 127.0f)));
    return wav(data, rate, channels, 8);
}

std::string ogg_vorbis(const std::vector<float> &samples, int rate, int channels) {
    std::string out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // VBR quality 0.3. An empty string is returned if the encoder cannot be set up for this rate
    // and channel count.
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.3f) != 0) return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    auto append = [&]() {
        out.append(reinterpret_cast<const char *>(page.header), static_cast<size_t>(page.header_len));
        out.append(reinterpret_cast<const char *>(page.body), static_cast<size_t>(page.body_len));
    };
    while (ogg_stream_flush(&os, &page)) append();
    auto drain = [&]() {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) append();
            }
        }
    };
    const size_t frames = samples.size() / channels;
    // Audio is fed 4096 frames at a time and split from interleaved order into the encoder's
    // per-channel buffers.
    for (size_t at = 0; at < frames; at += 4096) {
        const size_t n = std::min<size_t>(4096, frames - at);
        float **buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * channels + c];
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
    }
    // Writing zero frames marks the end of the stream, so the last blocks come out and the final
    // partial page is flushed.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) append();
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::string mp3(const std::vector<float> &samples, int rate, int channels) {
    lame_t lame = lame_init();
    lame_set_num_channels(lame, channels);
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    // Fixed 128 kbit/s, mono for one channel and stereo otherwise.
    lame_set_mode(lame, channels == 1 ? MONO : STEREO);
    lame_set_brate(lame, 128);
    std::string out;
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return out;
    }
    const size_t frames = samples.size() / channels;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = samples[i * channels];
        // Right takes the last channel, so for mono both arrays hold the same samples.
        right[i] = samples[i * channels + (channels - 1)];
    }
    std::vector<unsigned char> buffer(frames * 5 / 4 + 7200);
    int n = lame_encode_buffer_ieee_float(lame, left.data(), right.data(), static_cast<int>(frames), buffer.data(),
                                          static_cast<int>(buffer.size()));
    if (n > 0) out.append(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(n));
    n = lame_encode_flush(lame, buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) out.append(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(n));
    // The tag frame that tells decoders the encoder's delay and padding goes first.
    const size_t tag = lame_get_lametag_frame(lame, buffer.data(), buffer.size());
    // Overwrites the first tag bytes of the output in place, and is skipped when no tag was
    // produced or the output is shorter than it.
    if (tag > 0 && tag <= out.size()) out.replace(0, tag, reinterpret_cast<const char *>(buffer.data()), tag);
    lame_close(lame);
    return out;
}

void use_wave_backend(const std::string &wav_path, int period_frames) {
    wave_file_storage() = wav_path;
    const std::string conf = wav_path + ".conf";
    std::ofstream f(conf);
    // Asks for 44100 Hz stereo int16 output, so read_recording can require 2 channels of 16 bits.
    f << "[general]\ndrivers=wave\nfrequency=44100\nchannels=stereo\nsample-type=int16\nperiod_size=" << period_frames << "\nperiods=2\n"
      << "[wave]\nfile=" << wav_path << "\n";
    f.close();
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    // Removing ALSOFT_DRIVERS keeps an inherited setting from overriding the driver chosen in the
    // file.
    unsetenv("ALSOFT_DRIVERS");
}

const std::string &wave_backend_file() { return wave_file_storage(); }

Recording read_recording(const std::string &path) {
    Recording r;
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string s = ss.str();
    // A file that is too short or does not start with the RIFF and WAVE tags is a test failure and
    // yields an empty recording.
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
        ADD_FAILURE() << "no wave file at " << path << " (" << s.size() << " bytes)";
        return r;
    }
    int channels = 0, bits = 0, rate = 0;
    size_t at = 12;
    while (at + 8 <= s.size()) {
        const std::string id = s.substr(at, 4);
        // The fmt body holds channels at offset 2, rate at 4 and bits per sample at 14.
        const size_t size = get32(s, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= s.size()) {
            channels = static_cast<int>(get16(s, body + 2));
            rate = static_cast<int>(get32(s, body + 4));
            bits = static_cast<int>(get16(s, body + 14));
        } else if (id == "data") {
            // The size is written when the device closes; read to the end either way.
            if (channels != 2 || bits != 16) {
                ADD_FAILURE() << "the wave backend wrote " << channels << " channels of " << bits << " bits";
                return r;
            }
            for (size_t i = body; i + 4 <= s.size(); i += 4) {
                // Frames are 4 bytes, left then right, scaled by 1/32768 into [-1, 1). A trailing
                // partial frame is ignored.
                r.left.push_back(static_cast<int16_t>(get16(s, i)) / 32768.0f);
                r.right.push_back(static_cast<int16_t>(get16(s, i + 2)) / 32768.0f);
            }
            r.rate = rate;
            return r;
        }
        // Chunks are padded to an even size, so a chunk of size 5 moves the walk on by 8 + 5 + 1 =
        // 14 bytes.
        at = body + size + (size & 1);
    }
    return r;
}

// Spans from the first to the last frame where either channel passes the threshold, quiet frames
// between them included, with the end exclusive. Loud frames at 10 and 20 give [10, 21).
Span loud_span(const Recording &r, float threshold) {
    Span span;
    bool found = false;
    for (size_t i = 0; i < r.left.size(); ++i) {
        if (std::fabs(r.left[i]) > threshold || std::fabs(r.right[i]) > threshold) {
            if (!found) span.begin = i;
            found = true;
            span.end = i + 1;
        }
    }
    return span;
}

// Counts upward crossings of the summed channels with ±0.02 hysteresis: the signal must first drop
// below -0.02 before a rise above 0.02 counts. At 44100 Hz, 11 crossings from frame 100 to frame
// 1100 give 10 × 44100 / 1000 = 441 Hz. Fewer than 2 crossings give 0.
double frequency(const Recording &r, Span span) {
    if (span.frames() < 2 || r.rate <= 0) return 0.0;
    int crossings = 0;
    bool armed = false;
    size_t first = 0, last = 0;
    for (size_t i = span.begin; i < span.end; ++i) {
        const float v = r.left[i] + r.right[i];
        if (v < -0.02f) armed = true;
        if (armed && v > 0.02f) {
            armed = false;
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * static_cast<double>(r.rate) / static_cast<double>(last - first);
}

// Channel 0 is the left channel and any other value the right. The result is the square root of
// the mean square over the span, so a 0.5-amplitude sine gives about 0.354.
double rms(const Recording &r, Span span, int channel) {
    const std::vector<float> &c = channel == 0 ? r.left : r.right;
    if (span.frames() == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = span.begin; i < span.end; ++i) sum += static_cast<double>(c[i]) * c[i];
    return std::sqrt(sum / static_cast<double>(span.frames()));
}

}  // namespace mlk_test
