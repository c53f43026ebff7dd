// libFuzzer target for the pure readers of audio files (tag walk and text values, rating,
// picture, ID3v1, the MP3/WAV/FLAC headers, FFmpeg output). Built with ZORVIK_FUZZ=ON:
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORVIK_FUZZ=ON
//         -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF
//   cmake --build build/fuzz --target audio_tag_fuzz
// The seed corpus comes from the table tests:
//   ZORVIK_FUZZ_SEED_DIR=$PWD/build/fuzz/seeds bin/library_tests --gtest_filter='AudioFuzz*'
//   ASAN_OPTIONS=detect_leaks=0 build/fuzz/bin/audio_tag_fuzz -max_len=65536 build/fuzz/corpus build/fuzz/seeds
// Given files instead of folders, it runs each of them once.
#include "support/audio_fuzz_entry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    testing_support::feedAudioByteReaders(QByteArrayView(data, qsizetype(size)));
    return 0;
}
