/*
 * Turns a track into editor texts and editor texts back into a track, then stores the result.
 * trackFieldValue supplies the texts; editedTrackMetadata rejects an invalid playback range,
 * cleans up the numbers and returns a changed copy without touching the library. saveTrackMetadata
 * writes that copy to the MP3 file first and to the library afterwards, so a failed tag write
 * leaves the library unchanged. The key strings from trackEditorFields tie these steps together
 * and must match in each of them.
 */
#include "library/actions/track_metadata.h"

#include "context/page_context.h"
#include "library/actions/playback_time.h"
#include "library/library_state.h"
#include "library/tags/mp3_tag_writer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

bool usableBpm(std::optional<double> bpm) { return bpm && std::isfinite(*bpm) && *bpm > 0; }

QString valueOr(const QMap<QString, QString>& values, const char* key, const QString& fallback)
{
    // Only an absent key gives the fallback; a key with blank text gives an empty string, so a
    // field can be emptied.
    const auto it = values.constFind(QLatin1String(key));
    return it == values.cend() ? fallback : it->trimmed();
}

qint64 integerOr(const QString& text, qint64 fallback, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok);
    // For a rating with limits 0 and 5, "9" becomes 5 and "-2" becomes 0, while "abc" or an empty
    // text gives the fallback. The fallback is clamped as well.
    return std::clamp(ok ? parsed : fallback, low, high);
}

} // namespace

const QList<TrackEditorField>& trackEditorFields()
{
    // A field added here also needs a branch in trackFieldValue and a line in editedTrackMetadata,
    // or it shows empty and its input is dropped.
    static const QList<TrackEditorField> fields{
        {"title", "Titel", false},
        {"artist", "Interpret", false},
        {"album", "Album", false},
        {"genre", "Genre", false},
        {"composer", "Komponist", false},
        {"publisher", "Verlag", false},
        {"producer", "Produzent", false},
        {"year", "Jahr", true},
        {"bpm", "BPM", true},
        {"rating", "Bewertung (0 bis 5 Sterne)", true},
        {"playCount", "Wiedergaben", true},
        {"playbackStart", "Wiedergabe startet bei (MM:SS)", true},
        {"playbackEnd", "Wiedergabe endet bei (MM:SS)", true},
    };
    return fields;
}

QString trackFieldValue(const DesktopLibraryTrack& track, const QString& key)
{
    if (key == u"title")
        return track.title();
    if (key == u"artist")
        return track.artist();
    if (key == u"album")
        return track.album();
    if (key == u"genre")
        return track.genre();
    if (key == u"composer")
        return track.composer();
    if (key == u"publisher")
        return track.publisher();
    if (key == u"producer")
        return track.producer();
    if (key == u"year")
        return track.year();
    if (key == u"bpm") {
        const std::optional<double> bpm = track.bpm();
        // 127.6 is shown as "128"; a missing, NaN or infinite BPM leaves the field empty.
        return bpm && std::isfinite(*bpm) ? QString::number(std::llround(*bpm)) : QString();
    }
    if (key == u"rating")
        return QString::number(track.rating());
    if (key == u"playCount")
        return QString::number(track.playCount());
    if (key == u"playbackStart")
        return formatPlaybackTime(track.playbackStartMs());
    if (key == u"playbackEnd")
        return formatPlaybackTime(track.playbackEndMs());
    return {};
}

QString invalidPlaybackRangeField(const DesktopLibraryTrack& track, const QMap<QString, QString>& values)
{
    const QString startKey = QStringLiteral("playbackStart");
    const QString endKey = QStringLiteral("playbackEnd");
    const QString startText = valueOr(values, "playbackStart", {});
    const QString endText = valueOr(values, "playbackEnd", {});
    const std::optional<qint64> start = parsePlaybackTime(startText);
    const std::optional<qint64> end = parsePlaybackTime(endText);
    // An empty field is allowed and means no limit; text that does not parse is an error in that
    // field.
    if (!startText.isEmpty() && !start)
        return startKey;
    if (!endText.isEmpty() && !end)
        return endKey;
    // Start 0:30 with end 0:30 is rejected, because the range must not be empty. The end field is
    // the one reported.
    if (start && end && *end <= *start)
        return endKey;
    // A duration of 0 is no known duration: with it no range at all could be saved.
    const std::optional<qint64> duration = track.durationMs();
    if (duration && *duration > 0) {
        // With a duration of 200000 ms, a start of 200000 fails because nothing would be left to
        // play, while an end of 200000 is allowed. Unset values count as 0 and pass both tests.
        if (start.value_or(0) >= *duration)
            return startKey;
        if (end.value_or(0) > *duration)
            return endKey;
    }
    return {};
}

std::optional<DesktopLibraryTrack> editedTrackMetadata(const DesktopLibraryTrack& track,
                                                       const QMap<QString, QString>& values)
{
    // This check guarantees that every non-empty time below has parsed, so start and end hold a
    // value wherever they are assigned.
    if (!invalidPlaybackRangeField(track, values).isEmpty())
        return std::nullopt;
    const QString startText = valueOr(values, "playbackStart", {});
    const QString endText = valueOr(values, "playbackEnd", {});
    const std::optional<qint64> start = parsePlaybackTime(startText);
    const std::optional<qint64> end = parsePlaybackTime(endText);

    DesktopLibraryTrack::Changes changes;
    changes.title = valueOr(values, "title", track.title());
    changes.artist = valueOr(values, "artist", track.artist());
    changes.album = valueOr(values, "album", track.album());
    changes.genre = valueOr(values, "genre", track.genre());
    changes.composer = valueOr(values, "composer", track.composer());
    changes.publisher = valueOr(values, "publisher", track.publisher());
    changes.producer = valueOr(values, "producer", track.producer());
    changes.year = valueOr(values, "year", track.year());

    const auto bpmKey = values.constFind(QStringLiteral("bpm"));
    if (bpmKey == values.cend()) {
        // Without a bpm key the stored value stays if it is usable and is cleared otherwise.
        if (usableBpm(track.bpm()))
            changes.bpm = track.bpm();
        else
            changes.clearBpm = true;
    } else {
        QString text = bpmKey->trimmed();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double bpm = text.toDouble(&ok);
        if (ok && usableBpm(bpm))
            changes.bpm = bpm;
        else
            changes.clearBpm = true;
    }

    changes.rating = integerOr(valueOr(values, "rating", QString::number(track.rating())), track.rating(), 0, 5);
    changes.playCount = integerOr(valueOr(values, "playCount", QString::number(track.playCount())),
                                  track.playCount(), 0, 4294967295LL);
    // An empty field removes the limit through the clear flag rather than through an unset value.
    if (startText.isEmpty())
        changes.clearPlaybackStart = true;
    else
        changes.playbackStartMs = start;
    if (endText.isEmpty())
        changes.clearPlaybackEnd = true;
    else
        changes.playbackEndMs = end;
    return track.copyWith(changes);
}

QCoro::Task<> saveTrackMetadata(PageContext& state, DesktopLibraryTrack track, QMap<QString, QString> values)
{
    const QPointer<PageContext> page(&state);
    const std::optional<DesktopLibraryTrack> edited = editedTrackMetadata(track, values);
    if (!edited) {
        state.showSnackBar(QString::fromUtf8(kPlaybackRangeMessage));
        co_return;
    }
    const auto fail = [page](const QString& error) {
        if (stillShown(page))
            page->showSnackBar(QStringLiteral("Song-Informationen konnten nicht gespeichert werden: ") + error);
    };
    // The test ignores case, so "SONG.MP3" counts; other file types skip the tag and change only
    // the library.
    if (track.path().toLower().endsWith(QLatin1String(".mp3"))) {
        TagWriteOptions options;
        options.rating = edited->rating();
        options.playCount = edited->playCount();
        auto writing = writeEmbeddedMetadata(track.path(), *edited, options);
        const TagWriteResult written = co_await writing;
        if (!written.error.isEmpty()) {
            fail(written.error); // the library stays as it was
            co_return;
        }
    }
    if (!stillShown(page))
        co_return;
    LibraryState& lib = state.library();
    // Looked up only now, after the wait, because the library may have changed meanwhile. Nothing
    // suspends between here and setState, so pointer and index still refer to this entry.
    const DesktopLibraryTrack* entry = lib.trackForNormalizedPath(track.normalizedPath());
    if (!entry)
        co_return; // removed while the editor was open: not brought back
    const qsizetype index = lib.libraryIndexOf(entry);
    state.setState([&] {
        lib.replaceLibraryTrack(index, *edited);
        if (lib.selectedTrack && lib.selectedTrack->path() == track.path())
            lib.selectedTrack = *edited;
        state.replaceFirstQueueTrack(*edited);
    });
    auto refreshing = lib.refreshAutoPlaylists(false);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    auto saving = state.saveDesktopLibrary();
    const QString error = co_await saving;
    if (!error.isEmpty()) {
        // The change stays in memory; only the saving failed and is reported.
        fail(error);
        co_return;
    }
    if (stillShown(page))
        state.showSnackBar(QStringLiteral("Song-Informationen gespeichert."));
}

} // namespace app
