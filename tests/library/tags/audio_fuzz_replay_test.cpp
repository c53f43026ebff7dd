#include "audio_test_files.h"

#include "support/audio_fuzz_entry.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Replays the table fixtures and a real MP3 through the fuzz target's entry. With
// ZORVIK_FUZZ_SEED_DIR set, also writes them there as the fuzzer's seed corpus.
TEST(AudioFuzzReplayTest, SeedCorpusRunsClean)
{
    std::vector<QByteArray> seeds = audio_test::seedCorpus();
    ASSERT_GT(seeds.size(), 50u);
    seeds.push_back(audio_test::readAll(audio_test::plainMp3()));
    const QString folder = qEnvironmentVariable("ZORVIK_FUZZ_SEED_DIR");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        testing_support::feedAudioByteReaders(seeds[i]);
        // Every cut of a seed is bad input too.
        for (qsizetype cut = 0; cut < std::min<qsizetype>(seeds[i].size(), 300); cut += 7)
            testing_support::feedAudioByteReaders(QByteArrayView(seeds[i]).first(cut));
        if (!folder.isEmpty()) {
            QFile file(folder + QStringLiteral("/seed-%1").arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(seeds[i]);
        }
    }
}

} // namespace
