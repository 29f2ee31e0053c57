// The audio engine against what OpenAL Soft's wave backend records.
#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>

#include "tests/audio/audio_fixture.h"

namespace mlk_test {
namespace {

// Rate for every generated clip and for the producer's sine.
constexpr int kRate = 44100;

// A 16-bit WAV of a sine; the defaults give a 0.3 s mono 440 Hz tone.
std::string tone_wav(double hz = 440.0, double seconds = 0.3, int channels = 1) {
    return wav_s16(sine(hz, seconds, kRate, channels), kRate, channels);
}

// A template for a static block. data points into samples, so the vector must outlive the play
// call. sample_count counts samples across all channels, not frames.
AudioSource static_template(std::vector<float> &samples, int channels, int rate) {
    AudioSource t{};
    t.kind = AUDIO_KIND_STATIC;
    t.data = samples.data();
    t.detail.block.sample_count = static_cast<uint32_t>(samples.size());
    t.channels = static_cast<uint32_t>(channels);
    t.frequency = static_cast<uint32_t>(rate);
    t.gain = 1.0f;
    t.pitch = 1.0f;
    return t;
}

// Each format the engine reads, made here from a 440 Hz tone, comes out at 440 Hz.
TEST_F(AudioEngine, FileClipsOfEveryFormatPlayAt440Hz) {
    const std::vector<float> mono = sine(440.0, 0.3, kRate, 1);
    const std::vector<float> stereo = sine(440.0, 0.3, kRate, 2);
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"tone16.wav", wav_s16(mono, kRate, 1)},
        {"tone8.wav", wav_u8(stereo, kRate, 2)},
        {"tone.ogg", ogg_vorbis(mono, kRate, 1)},
        {"tone.mp3", mp3(stereo, kRate, 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 100u);
        write(c.name, c.bytes);
        // Each format is played, waited on until decoded and then until finished, and the
        // recording is checked for length and pitch.
        AudioSource *s = play_file(c.name);
        wait_decoded(s);
        EXPECT_NEAR(s->length, 0.3f, 0.07f);  // MP3 decoding may keep a frame or two of padding
        run(1000, [&] { return s->finished != 0; });
        EXPECT_TRUE(s->finished);
        audio_stop_source(s);
        const Recording r = record();
        ASSERT_TRUE(r.ok());
        const Span span = loud_span(r);
        // The audible part should also last 0.3 s, within the same slack as the decoded length.
        EXPECT_NEAR(span.frames() / double(r.rate), 0.3, 0.07);
        EXPECT_NEAR(frequency(r, span), 440.0, 5.0);
    }
}

TEST_F(AudioEngine, GainPositionAndPitchShapeWhatIsHeard) {
    write("tone.wav", tone_wav());
    struct Case {
        const char *name;
        float gain, x, pitch;
    };
    // Each case changes one thing from plain: silence, a position at x = 1, or double pitch.
    const Case cases[] = {{"plain", 1, 0, 1}, {"gain 0", 0, 0, 1}, {"x = 1", 1, 1, 1}, {"pitch 2", 1, 0, 2}};
    Recording heard[4];
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        AudioSource *s = play_file("tone.wav", [&](AudioSource &t) {
            t.gain = cases[i].gain;
            t.x = cases[i].x;
            t.pitch = cases[i].pitch;
        });
        ASSERT_NE(s, nullptr);
        run(1000, [&] { return s->finished != 0; });
        EXPECT_TRUE(s->finished);
        heard[i] = record();
        ASSERT_TRUE(heard[i].ok());
    }
    const Span plain = loud_span(heard[0]);
    // Channels 0 and 1 are compared by RMS over the loud span of the plain case.
    EXPECT_NEAR(rms(heard[0], plain, 0), rms(heard[0], plain, 1), 0.01) << "a centred source is even";
    EXPECT_EQ(loud_span(heard[1], 0.001f).frames(), 0u) << "gain 0 is silent";
    const Span right = loud_span(heard[2]);
    // At x = 1, channel 1 must be more than twice as loud as channel 0.
    EXPECT_GT(rms(heard[2], right, 1), 2.0 * rms(heard[2], right, 0)) << "positive x is louder on the right";
    const Span high = loud_span(heard[3]);
    // Pitch 2 doubles 440 Hz to 880 Hz and halves the 0.3 s clip to 0.15 s.
    EXPECT_NEAR(frequency(heard[3], high), 880.0, 10.0);
    EXPECT_NEAR(high.frames() / double(heard[3].rate), 0.15, 0.04) << "twice as fast";
}

TEST_F(AudioEngine, LoopingSoundKeepsPlaying) {
    write("short.wav", tone_wav(440.0, 0.1));
    // The clip is 0.1 s long, so after run(600) it is only still playing because looping is set.
    AudioSource *s = play_file("short.wav", [](AudioSource &t) { t.looping = 1; });
    ASSERT_NE(s, nullptr);
    run(600);
    EXPECT_FALSE(s->finished);
    EXPECT_TRUE(audio_source_playing(s));
    const Recording r = record();
    const Span span = loud_span(r);
    EXPECT_GT(span.frames() / double(r.rate), 0.45) << "five loops of a 0.1 s clip";
    EXPECT_NEAR(frequency(r, span), 440.0, 5.0);
}

TEST_F(AudioEngine, PausedSoundStopsAndResumes) {
    write("tone.wav", tone_wav(440.0, 0.4));
    AudioSource *s = play_file("tone.wav");
    wait_decoded(s);
    run(150);
    s->paused = 1;
    run(400);
    EXPECT_FALSE(audio_source_playing(s));
    EXPECT_FALSE(s->finished);
    // The clip is 0.4 s long, so a playtime between 0.05 and 0.35 shows it stopped partway
    // through.
    const float at_pause = s->playtime;
    EXPECT_GT(at_pause, 0.05f);
    EXPECT_LT(at_pause, 0.35f);
    s->paused = 0;
    run(1000, [&] { return s->finished != 0; });
    EXPECT_TRUE(s->finished);
    const Recording r = record();
    const Span all = loud_span(r);
    // Somewhere inside the sound there is a silence of the pause's length.
    size_t longest = 0, quiet = 0;
    // Counts consecutive quiet samples on the left channel, resetting on each loud one; longest
    // keeps the longest run.
    for (size_t i = all.begin; i < all.end; ++i) {
        quiet = std::fabs(r.left[i]) < 0.01f ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    EXPECT_GT(longest / double(r.rate), 0.3);
    EXPECT_NEAR((all.frames() - longest) / double(r.rate), 0.4, 0.08) << "all of the sound, in two parts";
}

TEST_F(AudioEngine, CacheSharesOneBufferAndCountsItsSources) {
    write("tone.wav", tone_wav());
    AudioSource *a = play_file("tone.wav");
    wait_decoded(a);
    AudioSource *b = play_file("tone.wav");
    ASSERT_NE(b, nullptr);
    // With the file already decoded, the second play shares the cached buffer instead of waiting.
    EXPECT_FALSE(b->waiting) << "a cached file starts at once";
    EXPECT_TRUE(audio_source_playing(b));
    AudioBufferCacheEntry *entry = audio_cache_lookup("tone.wav");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(a->detail.cache_entry, entry);
    EXPECT_EQ(b->detail.cache_entry, entry);
    EXPECT_NE(entry->buffer, 0u);
    EXPECT_EQ(entry->refcount, 2u);
    EXPECT_EQ(entry->bits, 16u);
    EXPECT_EQ(entry->channels, 1u);
    EXPECT_EQ(entry->frequency, 44100u);
    EXPECT_EQ(entry->next, nullptr) << "one entry for one path";
    audio_stop_source(a);
    EXPECT_EQ(entry->refcount, 1u);
    audio_stop_source(b);
    // The entry stays cached at refcount 0, so a later play needs no decode.
    EXPECT_EQ(audio_cache_lookup("tone.wav"), entry) << "stays decoded at 0";
    EXPECT_EQ(entry->refcount, 0u);
    EXPECT_EQ(audio_playlist, nullptr);
}

TEST_F(AudioEngine, EveryOpenALNameIsReleasedAfterQuit) {
    write("tone.wav", tone_wav());
    std::vector<float> block(64, 0.1f);
    AudioSource st = static_template(block, 1, kRate);
    st.looping = 1;
    ASSERT_NE(audio_play_source(&st), nullptr);
    int calls = 0;
    AudioSource dyn = static_template(block, 1, kRate);
    dyn.kind = AUDIO_KIND_DYNAMIC;
    // The unary + turns the captureless lambda into a plain function pointer, which is stored in
    // data as the producer; the counter goes through userdata.
    dyn.data = reinterpret_cast<void *>(+[](void *user, uint32_t *count) -> float * {
        ++*static_cast<int *>(user);
        *count = 256;
        return static_cast<float *>(SDL_calloc(256, sizeof(float)));
    });
    dyn.detail.userdata = &calls;
    ASSERT_NE(audio_play_source(&dyn), nullptr);
    AudioSource *file = play_file("tone.wav");
    wait_decoded(file);
    // 3 sources, the static one's buffer, two stream buffers, the cached file's buffer.
    EXPECT_EQ(audio_al_names_held(), 7);
    const ALuint cached = audio_cache_lookup("tone.wav")->buffer;
    EXPECT_TRUE(alIsBuffer(cached));
    // After quit, every counted name is released, the playlist and cache are empty, and no context
    // is current; the engine is then restarted for TearDown.
    audio_quit();
    EXPECT_EQ(audio_al_names_held(), 0);
    EXPECT_EQ(audio_playlist, nullptr);
    EXPECT_EQ(audio_cache_lookup("tone.wav"), nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    ASSERT_EQ(audio_init(), 1);
}

// A broken file never crashes: the source waits, the decode fails, the log
// names the file, the source finishes, and the next attempt tries again.
TEST_F(AudioEngine, CorruptFilesFailWithALogLineNamingThem) {
    const std::string wav = tone_wav();
    const std::string ogg = ogg_vorbis(sine(440.0, 0.3, kRate), kRate, 1);
    std::string zero_rate = wav;
    zero_rate[24] = zero_rate[25] = zero_rate[26] = zero_rate[27] = 0;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty.wav", ""},
        {"text.ogg", "this is not a sound"},
        {"header_only.wav", wav.substr(0, 44)},
        {"zero_rate.wav", zero_rate},
        {"truncated.ogg", ogg.substr(0, ogg.size() / 8)},
        {"junk.mp3", std::string(4096, '\xff')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        AudioSource *s = play_file(c.name);
        // play_file may return null for some broken files; either way, exactly one log line naming
        // the file is expected.
        if (s) {
            run(3000, [&] { return s->finished != 0; });
            EXPECT_TRUE(s->finished);
            EXPECT_FALSE(audio_source_playing(s));
            audio_stop_source(s);
        }
        EXPECT_EQ(count_log(std::string("\"") + c.name + "\""), 1);
        // Tried afresh, not remembered as failed.
        write(c.name, tone_wav());
        AudioSource *again = play_file(c.name);
        wait_decoded(again);
        EXPECT_FALSE(again->finished);
        audio_stop_source(again);
    }
    // A path that does not exist takes the same path as a corrupt file: the source finishes and
    // one log line names it.
    AudioSource *missing = play_file("no/such.wav");
    if (missing) {
        run(3000, [&] { return missing->finished != 0; });
        EXPECT_TRUE(missing->finished);
    }
    EXPECT_EQ(count_log("\"no/such.wav\""), 1);
}

TEST_F(AudioEngine, StaticBlocksKeepWholeFramesAndAFloatLength) {
    struct Case {
        std::vector<float> samples;
        int channels, rate;
        uint32_t kept;
        double length;
    };
    const Case cases[] = {
        {std::vector<float>(4, 0.0f), 1, 3, 4, 4.0 / 3.0},     // not 1 (integer division)
        {std::vector<float>(5, 0.0f), 2, 44100, 4, 2.0 / 44100},  // half a frame is cut
        {std::vector<float>(2, 0.0f), 2, 44100, 2, 1.0 / 44100},  // one stereo frame
    };
    for (auto c : cases) {
        AudioSource t = static_template(c.samples, c.channels, c.rate);
        AudioSource *s = audio_play_source(&t);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->detail.block.sample_count, c.kept);
        EXPECT_FLOAT_EQ(s->length, static_cast<float>(c.length));
        audio_stop_source(s);
    }
    std::vector<float> one(2, 0.0f);
    // Each pair is channels and rate: rate 0, three channels and zero channels are all refused
    // with the same SDL error text.
    for (auto bad : {std::pair{1, 0}, std::pair{3, 44100}, std::pair{0, 44100}}) {
        AudioSource t = static_template(one, bad.first, bad.second);
        EXPECT_EQ(audio_play_source(&t), nullptr);
        EXPECT_STREQ(SDL_GetError(), "bogus params supplied");
    }
}

TEST_F(AudioEngine, RequestedPlaytimeIsClampedToTheSound) {
    // 24000 silent samples at 8000 Hz make a 3 s clip.
    write("three.wav", wav_s16(std::vector<float>(3 * 8000, 0.0f), 8000, 1));
    // Sources are paused so playtime stays at what the request set.
    AudioSource *first = play_file("three.wav", [](AudioSource &t) { t.paused = 1; });
    wait_decoded(first);
    EXPECT_FLOAT_EQ(first->length, 3.0f);
    struct Case {
        float requested;
        uint32_t looping;
        float applied;
    };
    // A negative request becomes 0. Past the 3 s length, a looping source goes to 0 and a one-shot
    // source sits at 3.0. A request of 1.5 is kept as it is.
    for (const Case c : {Case{-1.0f, 0, 0.0f}, Case{5.0f, 1, 0.0f}, Case{5.0f, 0, 3.0f}, Case{1.5f, 0, 1.5f}}) {
        AudioSource *s = play_file("three.wav", [&](AudioSource &t) {
            t.playtime_requested = c.requested;
            t.looping = c.looping;
            t.paused = 1;
        });
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->playtime, c.applied);
        EXPECT_FLOAT_EQ(s->playtime_requested, c.applied);
        audio_stop_source(s);
    }
}

// Gives blocks of 2048 samples, blocks times, then null. calls counts every call, including the
// final null, which is why the tests expect blocks + 1.
struct Producer {
    int calls = 0;
    int blocks = 0;  // blocks before saying stop
    static float *next(void *user, uint32_t *count) {
        auto *p = static_cast<Producer *>(user);
        // The post-increment compares the count of earlier calls, so call number blocks + 1 is the
        // first to return null.
        if (p->calls++ >= p->blocks) return nullptr;
        *count = 2048;
        auto *block = static_cast<float *>(SDL_malloc(2048 * sizeof(float)));
        // calls has already been incremented, so block k (from 0) starts at sample k × 2048 and
        // the sine's phase carries over between blocks.
        const double start = (p->calls - 1) * 2048.0;  // the tone runs on across blocks
        for (int i = 0; i < 2048; ++i) block[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * (start + i) / kRate));
        return block;
    }
};

TEST_F(AudioEngine, DynamicSourcesPlayWhatTheProducerGivesUntilItStops) {
    std::vector<float> none(1);
    // Zero blocks tests a producer that ends on its first call; six gives a span long enough to
    // measure pitch.
    for (int blocks : {0, 1, 6}) {
        SCOPED_TRACE(blocks);
        Producer p;
        p.blocks = blocks;
        AudioSource t = static_template(none, 1, kRate);
        t.kind = AUDIO_KIND_DYNAMIC;
        t.data = reinterpret_cast<void *>(&Producer::next);
        t.detail.userdata = &p;
        AudioSource *s = audio_play_source(&t);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->length, 0.0f);
        // With no blocks, the first call made by audio_play_source already returns null.
        if (blocks == 0) {
            EXPECT_TRUE(s->finished) << "finished before its first update";
            EXPECT_FALSE(audio_source_playing(s));
        }
        run(2000, [&] { return s->finished != 0; });
        EXPECT_TRUE(s->finished);
        EXPECT_EQ(p.calls, blocks + 1);
        audio_stop_source(s);
        const Recording r = record();
        const Span span = loud_span(r);
        // The 600-frame slack covers the real-time backend's start and stop.
        EXPECT_NEAR(span.frames(), blocks * 2048.0, 600.0);
        if (blocks > 1) {
            EXPECT_NEAR(frequency(r, span), 440.0, 5.0);
        }
    }
}

TEST_F(AudioEngine, PausedDynamicSourceIsNotRefilled) {
    Producer p;
    // With 1000 blocks, the producer does not run out during this test.
    p.blocks = 1000;
    std::vector<float> none(1);
    AudioSource t = static_template(none, 1, kRate);
    t.kind = AUDIO_KIND_DYNAMIC;
    t.data = reinterpret_cast<void *>(&Producer::next);
    t.detail.userdata = &p;
    AudioSource *s = audio_play_source(&t);
    ASSERT_NE(s, nullptr);
    run(200);
    s->paused = 1;
    run(50);
    const int at_pause = p.calls;
    run(300);
    EXPECT_EQ(p.calls, at_pause);
    EXPECT_FALSE(s->finished);
    s->paused = 0;
    run(300);
    // After resuming, the producer must be called more than twice, showing that refilling has
    // started again.
    EXPECT_GT(p.calls, at_pause + 2);
    EXPECT_TRUE(audio_source_playing(s));
}

TEST(AudioDecode, RejectsWhatItCannotPlay) {
    AudioDecoded d{};
    const std::string mp3_bytes = mp3(sine(440.0, 0.2, kRate), kRate, 1);
    // The flag decides whether 32-bit float output is allowed; MP3 is decoded only when it is.
    EXPECT_EQ(audio_decode(mp3_bytes.data(), mp3_bytes.size(), 0, &d), 0) << "MP3 needs float support";
    ASSERT_EQ(audio_decode(mp3_bytes.data(), mp3_bytes.size(), 1, &d), 1);
    EXPECT_EQ(d.bits, 32u);
    EXPECT_EQ(d.size % 4, 0u);
    audio_decoded_free(&d);
    // An Ogg whose comment header claims more comments than it has bytes for
    // (the Vorbis decoder would crash cleaning up after it), and one cut
    // inside that header.
    std::string ogg = ogg_vorbis(sine(440.0, 0.2, kRate), kRate, 1);
    // Finds the Vorbis comment header by its packet type and signature.
    const size_t header = ogg.find("\x03vorbis");
    ASSERT_NE(header, std::string::npos);
    ASSERT_EQ(audio_decode(ogg.data(), ogg.size(), 1, &d), 1);
    audio_decoded_free(&d);
    // Reads the low two bytes of the little-endian vendor length, which follows the 7-byte
    // signature.
    const uint32_t vendor = static_cast<uint8_t>(ogg[header + 7]) | static_cast<uint8_t>(ogg[header + 8]) << 8;
    std::string many = ogg;
    // header + 11 + vendor is where the four-byte comment count starts, just after the vendor
    // string.
    many.replace(header + 11 + vendor, 4, std::string("\x00\x00\x00\x20", 4));
    EXPECT_EQ(audio_decode(many.data(), many.size(), 1, &d), 0);
    // The data is cut 12 bytes into the comment header, which leaves nothing after the first byte
    // of the vendor length.
    EXPECT_EQ(audio_decode(ogg.data(), header + 12, 1, &d), 0);
    // A WAV whose chunks claim gigabytes gives what is there (the loader
    // would otherwise allocate what the header claims).
    std::string huge = wav_s16(std::vector<float>(100, 0.25f), kRate, 1);
    for (size_t at : {size_t{4}, size_t{40}}) huge.replace(at, 4, std::string("\xf0\xff\xff\xff", 4));
    ASSERT_EQ(audio_decode(huge.data(), huge.size(), 1, &d), 1);
    // 200 bytes is the 100 samples at two bytes each, which is what the file really holds.
    EXPECT_EQ(d.size, 200u);
    audio_decoded_free(&d);
    // 32-bit integer WAV is not one of the accepted sample formats.
    std::string s32 = wav_s16(std::vector<float>(64, 0.0f), kRate, 1);
    // Block align 4 matches a mono 32-bit sample, so only the sample format makes the file
    // unacceptable.
    s32[34] = 32;                  // bits per sample
    s32[32] = 4;                   // block align
    EXPECT_EQ(audio_decode(s32.data(), s32.size(), 1, &d), 0);
}

}  // namespace
}  // namespace mlk_test
