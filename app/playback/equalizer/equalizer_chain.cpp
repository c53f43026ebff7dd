// PlaybackState: the equalizer's filter chain on the players.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "document/desktop_library_store.h"
#include "playback/equalizer/equalizer_dialog.h"
#include "ui/dialog_actions.h"

#include <QPointer>

#include <exception>

namespace app {

QString PlaybackState::audioFilterChain() const
{
    QStringList filters;
    if (playbackSettings.loudnessNormalization)
        filters << QStringLiteral("loudnorm=I=-16:TP=-1.5:LRA=11");
    if (equalizerSettings.enabled)
        filters << equalizerSettings.audioFilter();
    filters.removeAll(QString());
    return filters.join(u',');
}

QCoro::Task<> PlaybackState::applyEqualizer(MediaPlayer* player)
{
    QPointer<MediaPlayer> target = player ? player : mainPlayer();
    if (!target || !target->hasEngine())
        co_return;
    QPointer<PlaybackState> self(this);
    // The settings of this moment: of overlapping calls, the last to reach the engine wins.
    const QString chain = audioFilterChain();
    const QString gapless = playbackSettings.gaplessPlayback ? QStringLiteral("yes") : QStringLiteral("no");
    QString failure;
    try {
        const QString filterName = QStringLiteral("af");
        co_await target->setProperty(filterName, chain);
        if (!self || !target)
            co_return;
        const QString gaplessName = QStringLiteral("gapless-audio");
        co_await target->setProperty(gaplessName, gapless);
        co_return;
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    // A player disposed meanwhile is no failure of the chain.
    if (self && target)
        page_.log(QStringLiteral("Equalizer konnte nicht an die Audioausgabe übergeben werden: ") + failure);
}

QCoro::Task<> PlaybackState::saveAndApplyEqualizer()
{
    QPointer<PlaybackState> self(this);
    auto saving = page_.saveDesktopLibrary();
    const QString error = co_await saving;
    if (!self)
        co_return;
    if (!error.isEmpty())
        page_.log(librarySaveFailedText(error));
    // A partner fading in becomes the main player: it needs the chain too.
    QPointer<MediaPlayer> partner = crossfadePlayer_ ? crossfadePlayer_.get() : preparingPartner_.get();
    co_await applyEqualizer();
    if (self && partner)
        co_await applyEqualizer(partner);
}

QCoro::Task<> PlaybackState::showEqualizerDialog()
{
    QPointer<EqualizerDialog> dialog = new EqualizerDialog(page_, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

} // namespace app
