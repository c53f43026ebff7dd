#pragma once

#include <QString>

#include <vector>

namespace testing_support {

// Audio files made with the FFmpeg program, in the run's temporary folder.
struct AudioFixtures {
    static constexpr int toneSeconds = 5;
    static constexpr int longSeconds = 40;
    static constexpr int veryLongSeconds = 200;

    struct Tone {
        QString format; // file extension: mp3, flac, wav, ogg, opus, m4a, wma, aiff
        QString path;
    };

    QString folder;
    // A 440 Hz sine tone of toneSeconds in every format.
    std::vector<Tone> tones;
    QString longMp3;         // longSeconds
    QString veryLongMp3;     // veryLongSeconds at a low bitrate
    QString randomBytesMp3;  // 200 KB of random bytes
    QString emptyMp3;        // zero bytes

    // The tone in the given format; throws for an unknown format.
    QString tone(const QString& format) const;
    static std::vector<QString> toneFormats();
};

// Made once per build (about a second, by the first process that needs them) and copied into
// the run's temporary folder on first use, then shared by every test of the process.
// Throws when FFmpeg is missing or fails.
const AudioFixtures& audioFixtures();

} // namespace testing_support
