// libFuzzer target for the MP3 tag writers: any bytes as a whole MP3 file, rewritten with
// new values and with a new rating, then read back. Built with ZORVIK_FUZZ=ON like
// audio_tag_fuzz.cpp, and fed from the same seed corpus:
//   ASAN_OPTIONS=detect_leaks=0 build/fuzz/bin/mp3_tag_writer_fuzz -max_len=65536 build/fuzz/writer-corpus build/fuzz/seeds
#include "support/mp3_tag_writer_fuzz_entry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    testing_support::feedMp3TagWriters(QByteArrayView(data, qsizetype(size)));
    return 0;
}
