/*
 * Builds a small modal player window once and afterwards only changes the texts, icons and enabled
 * states of its widgets. The buttons act on the shared playback state and do not touch the display
 * themselves; the result comes back through the state's and the page's signals, which run refresh.
 * Position events take a shorter path and renew just the sleep timer line. The dialog keeps
 * references to the page and its playback state, so both have to outlive it.
 */
#include "playback/screens/mini_player_dialog.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/player_controls.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

MiniPlayerDialog::MiniPlayerDialog(PageContext& page, QWidget* parent)
    : QDialog(parent), page_(page), playback_(page.playback())
{
    setModal(true);
    setWindowTitle(QStringLiteral("Mini-Player"));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(iconLabel(QStringLiteral("music_note"), 32, themeColors().primary, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = textLabel(QString(), TextRole::TitleSmall, themeColors().onSurface, this, false);
    artist_ = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurfaceVariant, this, false);
    texts->addWidget(title_);
    texts->addWidget(artist_);
    row->addLayout(texts, 1);
    close_ = playerIconControl(QStringLiteral("close"), [this] { closeDialog(this); }, QStringLiteral("Schließen"),
                               false, false, this);
    row->addWidget(close_);
    column->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    previous_ = playerIconControl(
        QStringLiteral("skip_previous"), [this] { detach(playback_.previousTrack()); },
        QStringLiteral("Vorheriger Titel"), false, false, this);
    // Built by hand because it has its own size and filled background; the radius of 24 is half of
    // 48, which makes it a circle. Its icon and tooltip come from refresh.
    play_ = new QToolButton(this);
    play_->setFixedSize(48, 48);
    play_->setCursor(Qt::PointingHandCursor);
    play_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 24px; }")
                             .arg(themeColors().primary.name()));
    connect(play_, &QToolButton::clicked, this, [this] { playback_.togglePlayPause(); });
    next_ = playerIconControl(
        QStringLiteral("skip_next"), [this] { detach(playback_.skipTrack(true)); }, QStringLiteral("Nächster Titel"),
        false, false, this);
    buttons->addWidget(previous_);
    buttons->addWidget(play_);
    buttons->addWidget(next_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    sleep_ = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurfaceVariant, this, false);
    sleep_->setAlignment(Qt::AlignHCenter);
    column->addWidget(sleep_);

    // The signal's value is not used: refresh takes no argument and asks the player itself, so
    // this and the page's change signal can share one slot.
    connect(&playback_, &PlaybackState::playingChanged, this, &MiniPlayerDialog::refresh);
    // Position events come often during playback, so they renew only the line that runs with time
    // and not the whole dialog.
    connect(&playback_, &PlaybackState::positionChanged, this, [this](qint64) {
        setTextIfChanged(sleep_, QStringLiteral("Sleep-Timer: ") + playback_.sleepTimerLabel());
    });
    connect(&page_, &PageContext::changed, this, &MiniPlayerDialog::refresh);
    // Has to come last, since refresh dereferences every label and button set up above except the
    // close button.
    refresh();
}

void MiniPlayerDialog::refresh()
{
    const std::optional<DesktopLibraryTrack> track = playback_.shownTrack();
    setTextIfChanged(title_, track ? track->title() : QStringLiteral("Keine Wiedergabe"));
    setTextIfChanged(artist_, track ? track->artist() : QStringLiteral("Wähle einen Titel aus"));
    // Previous and next depend on the queue, play on the shown track, so a track without a queue
    // leaves only play enabled.
    const bool queued = !playback_.playbackQueue.isEmpty();
    if (previous_->isEnabled() != queued)
        previous_->setEnabled(queued);
    if (next_->isEnabled() != queued)
        next_->setEnabled(queued);
    const MediaPlayer* player = playback_.mainPlayer();
    // There may be no main player yet; that counts as not playing and shows the play icon.
    const bool playing = player && player->playing();
    setPlayerIcon(play_, playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), themeColors().onPrimary,
                  26);
    setToolTipIfChanged(play_, playing ? QStringLiteral("Pausieren") : QStringLiteral("Wiedergabe"));
    // Also while a start runs.
    if (play_->isEnabled() != bool(track))
        play_->setEnabled(bool(track));
    setTextIfChanged(sleep_, QStringLiteral("Sleep-Timer: ") + playback_.sleepTimerLabel());
}

} // namespace app

#include "moc_mini_player_dialog.cpp"
