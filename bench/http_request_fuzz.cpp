// libFuzzer target for the HTTP request parser: any bytes, whole and in pieces.
//
// Built with ZORVIK_FUZZ=ON:
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORVIK_FUZZ=ON
//         -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF
//   cmake --build build/fuzz --target http_request_fuzz
// The seed corpus comes from the parser's table tests:
//   ZORVIK_FUZZ_SEED_DIR=$PWD/build/fuzz/http_seeds build/test/bin/core_tests --gtest_filter='HttpRequestFuzz*'
//   ASAN_OPTIONS=detect_leaks=0 build/fuzz/bin/http_request_fuzz build/fuzz/http_corpus build/fuzz/http_seeds
#include "support/http_request_fuzz_entry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    testing_support::feedHttpRequestParser(QByteArrayView(data, qsizetype(size)));
    return 0;
}
