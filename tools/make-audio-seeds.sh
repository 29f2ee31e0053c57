#!/bin/sh
# Writes the seed inputs of the sound decoders' fuzz target
# (tests/fuzz/seeds/fuzz_audio_decoders/): a short 440 Hz tone as 16-bit
# and 8-bit WAV, Ogg Vorbis and MP3, encoded by the same test support code
# the audio tests use. Needs libvorbis-dev and libmp3lame-dev.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/tests/fuzz/seeds/fuzz_audio_decoders"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cat > "$WORK/seeds.cpp" <<'CPP'
#include <fstream>
#include "tests/support/audio_clips.h"
using namespace mlk_test;
static void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
int main(int, char **argv) {
    const std::string dir = argv[1];
    put(dir + "/tone16.wav", wav_s16(sine(440.0, 0.02, 22050, 1), 22050, 1));
    put(dir + "/tone8.wav", wav_u8(sine(440.0, 0.02, 22050, 2), 22050, 2));
    put(dir + "/tone.ogg", ogg_vorbis(sine(440.0, 0.05, 22050, 1), 22050, 1));
    put(dir + "/tone.mp3", mp3(sine(440.0, 0.05, 22050, 2), 22050, 2));
    return 0;
}
CPP
c++ -std=c++20 -I"$ROOT" "$WORK/seeds.cpp" "$ROOT/tests/support/audio_clips.cpp" \
    $(pkg-config --cflags --libs vorbisenc vorbis ogg lame) -lgtest -lpthread -o "$WORK/seeds"
mkdir -p "$OUT"
"$WORK/seeds" "$OUT"
ls -l "$OUT"
