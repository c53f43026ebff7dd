// libFuzzer target for the HTTP request parser: any bytes, whole and in pieces.
//
// Built only as a fuzz target. By hand (Clang), with the parser's sources compiled in, so
// they carry the fuzzer's coverage:
//   clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -Iapp -Ibuild/test/app
//         $(pkg-config --cflags Qt6Core) bench/http_request_fuzz.cpp app/core/http_request.cpp
//         app/core/http_request_parser.cpp app/core/http_request_fuzz_entry.cpp
//         -o build/test/http_request_fuzz $(pkg-config --libs Qt6Core)
// The seed corpus comes from the parser's table tests:
//   ZORVIK_FUZZ_SEED_DIR=$PWD/build/test/http_seeds bin/core_tests --gtest_filter='HttpRequestFuzz*'
//   ASAN_OPTIONS=detect_leaks=0 build/test/http_request_fuzz -max_total_time=20 corpus build/test/http_seeds
#include "core/http_request_fuzz_entry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    app::feedHttpRequestParser(QByteArrayView(data, qsizetype(size)));
    return 0;
}
