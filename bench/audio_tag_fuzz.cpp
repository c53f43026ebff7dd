// libFuzzer target for the pure readers of audio files (tag walk and text values, rating,
// picture, ID3v1, the MP3/WAV/FLAC headers, FFmpeg output).
//
// In the ordinary build this is a replay program: bin/audio_tag_fuzz FILE... feeds each
// file once. For fuzzing (Clang), build the app library with coverage in a sanitizer build
// and link this file against it with libFuzzer:
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORVIK_SANITIZE=ON
//         -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
//   cmake --build build/fuzz --target app
//   clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -DZORVIK_LIBFUZZER
//         -Iapp -Ibuild/fuzz/app $(pkg-config --cflags Qt6Core) bench/audio_tag_fuzz.cpp
//         -o build/fuzz/audio_tag_fuzz -Lbuild/fuzz/bin -lapp -Wl,-rpath,$PWD/build/fuzz/bin
//         $(pkg-config --libs Qt6Core)
// The seed corpus comes from the table tests:
//   ZORVIK_FUZZ_SEED_DIR=$PWD/build/fuzz/seeds bin/library_tests --gtest_filter='AudioFuzz*'
//   ASAN_OPTIONS=detect_leaks=0 build/fuzz/audio_tag_fuzz -max_len=65536 build/fuzz/corpus build/fuzz/seeds
#include "library/audio_fuzz_entry.h"
#include "library/mp3_tag_writer_fuzz_entry.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    app::feedAudioByteReaders(QByteArrayView(data, qsizetype(size)));
    app::feedMp3TagWriters(QByteArrayView(data, qsizetype(size)));
    return 0;
}

#ifndef ZORVIK_LIBFUZZER
int main(int argc, char** argv)
{
    int fed = 0;
    for (int i = 1; i < argc; ++i) {
        QFile file(QFile::decodeName(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const QByteArray input = file.readAll();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size()));
        ++fed;
    }
    std::printf("%d inputs ran clean\n", fed);
    return 0;
}
#endif
