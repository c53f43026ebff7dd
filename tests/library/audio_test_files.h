#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "document/desktop_library_track.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/id3_tags.h"

#include <ostream>
#include <utility>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << bytes.toHex(' ').toStdString(); }

namespace app {
inline void PrintTo(const Id3v2Tags& t, std::ostream* out)
{
    *out << (QStringList{t.title, t.artist, t.album, t.genre, t.composer, t.publisher, t.producer, t.year}.join(u'|')
             + u'|' + (t.bpm ? QString::number(*t.bpm) : QStringLiteral("-")))
                .toStdString();
}
inline void PrintTo(const Id3v1Tags& t, std::ostream* out)
{
    *out << QStringList{t.title, t.artist, t.album, t.year, t.genre}.join(u'|').toStdString();
}
inline void PrintTo(const AudioProbe& p, std::ostream* out)
{
    *out << "duration " << (p.durationMs ? std::to_string(*p.durationMs) : "-") << " bitrate "
         << (p.bitrateKbps ? std::to_string(*p.bitrateKbps) : "-");
}
inline void PrintTo(const DesktopLibraryTrack& track, std::ostream* out) { *out << track.toJsonBytes().toStdString(); }
} // namespace app

// Byte builders for tag fixtures and audio files made with the real FFmpeg.
namespace audio_test {

// One frame: id and body; the size field is written for the tag's version.
QByteArray frame(int version, const QByteArray& id, const QByteArray& body);
// A tag header (declared size = the frames plus padding) followed by the frames and
// `padding` zero bytes.
QByteArray tag(int version, const QList<std::pair<QByteArray, QByteArray>>& frames, int padding = 0, quint8 flags = 0);
// A text frame body with encoding 0 (Latin-1).
QByteArray latin1Text(const QByteArray& text);
// Big-endian 32-bit and syncsafe size fields.
QByteArray bigEndian(quint32 value);
QByteArray syncSafe(quint32 value);
// A 128-byte ID3v1 block.
QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                 const QByteArray& year, quint8 genre);

// Runs the bundled FFmpeg; throws when it fails.
void runFfmpeg(const QStringList& arguments);
// A file made once per test run by FFmpeg from a generated source, e.g.
// made("tone.mp3", {"-f", "lavfi", "-i", "sine=...", "-c:a", "libmp3lame"}); the output path
// is appended to the arguments.
QString made(const QString& name, const QStringList& arguments);
// A two-second 440 Hz tone, 128 kbit/s, without tags.
QString plainMp3();
// An 8x8 PNG picture.
QString smallPng();

// The hand-made byte fixtures of the table tests; the fuzz target's seed corpus.
std::vector<QByteArray>& seedCorpus();
struct SeedRegistration {
    explicit SeedRegistration(const std::vector<QByteArray>& inputs);
};

QByteArray readAll(const QString& path);

} // namespace audio_test
