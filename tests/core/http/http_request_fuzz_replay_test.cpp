#include "http_request_cases.h"

#include "support/http_request_fuzz_entry.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Replays the parser table through the fuzz target's entry, each row also cut short and
// behind every piece size. With ZORVIK_FUZZ_SEED_DIR set, also writes the rows there as the
// fuzzer's seed corpus.
TEST(HttpRequestFuzzReplayTest, SeedCorpusRunsClean)
{
    const std::vector<http_test::ParserCase> rows = http_test::parserCases();
    const QString folder = qEnvironmentVariable("ZORVIK_FUZZ_SEED_DIR");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (char piece = 0; piece < 16; ++piece)
            testing_support::feedHttpRequestParser(piece + rows[i].input);
        for (qsizetype cut = 0; cut < std::min<qsizetype>(rows[i].input.size(), 300); cut += 5)
            testing_support::feedHttpRequestParser('\x03' + rows[i].input.first(cut));
        if (!folder.isEmpty()) {
            QFile file(folder + QStringLiteral("/http-seed-%1").arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write('\x00' + rows[i].input);
        }
    }
}

} // namespace
