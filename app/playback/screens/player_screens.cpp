// PlaybackState: the player screens and the waveform they show.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "playback/screens/audio_waveform_strip.h"
#include "playback/screens/mini_player_dialog.h"
#include "playback/screens/mini_player_footer.h"
#include "playback/screens/player_controls.h"
#include "playback/screens/player_page.h"
#include "playback/waveform_values.h"
#include "ui/dialog_actions.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <utility>

namespace app {

QWidget* PlaybackState::nowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent)
{
    return new NowPlayingCover(track, size, parent);
}

QList<double> PlaybackState::waveformFor(const DesktopLibraryTrack& track)
{
    const QString& key = track.normalizedPath();
    const auto cached = waveformCache.constFind(key);
    if (cached != waveformCache.constEnd())
        return *cached;
    if (!waveformLoading.contains(key)) {
        waveformLoading.insert(key);
        detach(loadWaveform(track, key));
    }
    return waveformPlaceholder(key);
}

QList<double> PlaybackState::waveformPlaceholder(const QString& key) { return waveformPlaceholderValues(key); }

QCoro::Task<> PlaybackState::loadWaveform(DesktopLibraryTrack track, QString key)
{
    QPointer<PlaybackState> self(this);
    const QString path = track.path();
    auto job = [path] { return readWaveformValues(path); };
    std::optional<QList<double>> raw;
    try {
        auto reading = QtConcurrent::run(&waveformPool(), job);
        raw = co_await awaitResult(reading);
        // A job that was done before the wait resumes at once; the store still belongs to a
        // later event-loop turn than the request, whatever the caller is in the middle of.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    } catch (...) {
        // Dropped: the placeholder stays and the next request tries again.
        raw.reset();
    }
    if (!self)
        co_return;
    if (raw && page_.mounted()) {
        std::optional<QList<double>> scaled = scaleWaveformValues(*raw);
        QList<double> values = scaled ? std::move(*scaled) : waveformPlaceholder(key);
        page_.setState([&] { waveformCache.insert(key, values); });
    }
    waveformLoading.remove(key);
}

AudioWaveformStrip* PlaybackState::audioWaveform(qint64 durationUs, qint64 positionUs, const DesktopLibraryTrack& track,
                                                 int height, bool compact, QWidget* parent)
{
    auto* strip = new AudioWaveformStrip(*this, height, compact, parent);
    strip->setTrack(track);
    strip->setDuration(durationUs);
    strip->setPosition(positionUs);
    connect(this, &PlaybackState::positionChanged, strip, &AudioWaveformStrip::setPosition);
    connect(this, &PlaybackState::durationChanged, strip, &AudioWaveformStrip::setDuration);
    return strip;
}

QWidget* PlaybackState::playerPage() { return new PlayerPage(page_); }

MiniPlayerFooter* PlaybackState::miniPlayerFooter(QWidget* parent) { return new MiniPlayerFooter(page_, parent); }

QCoro::Task<> PlaybackState::showMiniPlayer()
{
    // A window of the main window: it stays above it instead of sliding behind it unseen.
    QPointer<MiniPlayerDialog> dialog = new MiniPlayerDialog(page_, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

void PlaybackState::openArtistFromMiniPlayer(const DesktopLibraryTrack& track)
{
    const QString artist = track.artist().trimmed();
    if (artist.isEmpty() || artist == QStringLiteral("Unbekannter Interpret"))
        return;
    // Compared in place, without a lower-cased copy per track: large libraries stay quick.
    QList<DesktopLibraryTrack> tracks;
    for (const DesktopLibraryTrack& candidate : page_.library().libraryTracks())
        if (QStringView(candidate.artist()).trimmed().compare(artist, Qt::CaseInsensitive) == 0)
            tracks.append(candidate);
    page_.library().openLibrarySubList(libraryViewKeyForGroup(PageId::Artists, artist), artist, tracks,
                                       PageId::Artists);
}

} // namespace app
