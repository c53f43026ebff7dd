/*
 * Shows the current track with its controls in a bar of fixed height, or a hint with a button to
 * the library when there is no track. The constructor builds both rows and all controls once;
 * refresh then brings everything in line with the page and the playback state. Between refreshes,
 * the playback signals go straight to showPlaying, showPosition, showDuration and showVolume,
 * which refresh calls too, so both paths give the same display. The width decides which controls
 * are visible, so arrangeControls runs on each refresh and each resize. Most setters compare
 * first, which keeps repeated calls cheap.
 */
#include "playback/screens/mini_player_footer.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/actions/rating_buttons.h"
#include "library/library_state.h"
#include "library/track_cover.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/audio_waveform_strip.h"
#include "playback/screens/player_controls.h"
#include "ui/elided_label.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <chrono>

namespace app {

namespace {

// The handler passed on is empty because the callers connect clicked themselves. The icon is then
// set again to give it the footer's colour and size of 22.
QToolButton* footerButton(const QString& icon, const QString& tooltip, QWidget* parent)
{
    auto* button = playerIconControl(icon, [] {}, tooltip, false, false, parent);
    setPlayerIcon(button, icon, themeColors().onSurface, 22);
    return button;
}

QLabel* timeLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("0:00"), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    label->setPalette(palette);
    return label;
}

// Whole milliseconds are enough here: 83 500 900 µs becomes 83 500 ms, the rest is cut off.
QString timeText(qint64 us) { return formatDuration(std::chrono::milliseconds(us / 1000)); }

// Asks isVisibleTo the parent and not isVisible, which is false for every child while the row or
// the window is hidden. With isVisible, a control in a hidden row would look hidden already, and a
// request to hide it would be skipped; it would then turn up with the row.
void setVisibleIfChanged(QWidget* widget, bool visible)
{
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
}

} // namespace

MiniPlayerFooter::MiniPlayerFooter(PageContext& page, QWidget* parent)
    : QWidget(parent), page_(page), playback_(page.playback())
{
    setObjectName(QStringLiteral("miniPlayerFooter"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 3, 18, 4);
    column->setSpacing(1);

    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    QFont small = themeFont(TextRole::BodySmall);
    status_->setFont(small);
    QPalette tinted = status_->palette();
    tinted.setColor(QPalette::WindowText, withAlpha(themeColors().primary, 0.9));
    status_->setPalette(tinted);
    status_->setFixedHeight(16);
    // Elided to the width by showStatus; a long line never holds the window wide.
    QSizePolicy statusPolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A layout normally gives the space of a hidden widget to the others; this keeps the 16 pixels
    // taken while there is no line to show.
    statusPolicy.setRetainSizeWhenHidden(true);
    status_->setSizePolicy(statusPolicy);
    status_->hide();
    column->addWidget(status_);

    auto* body = new QHBoxLayout;
    body->setSpacing(8);
    column->addLayout(body, 1);
    auto* rowsBox = new QWidget(this);
    // An explicit minimum replaces the one the layout would add up from all controls of the track
    // row. That lets the window become narrower than the full row, and arrangeControls hides what
    // no longer fits.
    rowsBox->setMinimumWidth(kMinimumWidth);
    rows_ = new QStackedLayout(rowsBox);
    body->addWidget(rowsBox, 1);

    // Without a track.
    noteRow_ = new QWidget(rowsBox);
    auto* note = new QHBoxLayout(noteRow_);
    note->setContentsMargins(0, 0, 0, 0);
    note->addWidget(iconLabel(QStringLiteral("music_note"), 22, themeColors().onSurfaceVariant, noteRow_));
    auto* noteText = new ElidedLabel(QStringLiteral("Wähle einen Titel in deiner Mediathek, um die Wiedergabe zu starten."),
                                     themeFont(TextRole::BodyMedium), 2, themeColors().onSurfaceVariant, noteRow_);
    note->addWidget(noteText, 1);
    auto* openLibrary = textButton(QStringLiteral("library_music"), QStringLiteral("openLibrary"), noteRow_);
    openLibrary->setText(QStringLiteral("Mediathek öffnen"));
    connect(openLibrary, &QPushButton::clicked, this, [this] { page_.showPage(PageId::AllTracks); });
    note->addWidget(openLibrary);
    rows_->addWidget(noteRow_);

    // With a track.
    trackRow_ = new QWidget(rowsBox);
    auto* row = new QHBoxLayout(trackRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    previous_ = footerButton(QStringLiteral("skip_previous"), QStringLiteral("Vorheriger Titel"), trackRow_);
    connect(previous_, &QToolButton::clicked, this, [this] { detach(playback_.previousTrack()); });
    row->addWidget(previous_);
    auto* playBox = new QWidget(trackRow_);
    playBox_ = playBox;
    playBox->setFixedSize(40, 40);
    // The order of the two pages matters: showPlaying picks the button as index 0 and the ring as
    // index 1, and casts this box's layout back to QStackedLayout.
    auto* playStack = new QStackedLayout(playBox);
    play_ = new QToolButton(playBox);
    play_->setFixedSize(40, 40);
    play_->setCursor(Qt::PointingHandCursor);
    play_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }")
                             .arg(themeColors().secondaryContainer.name()));
    connect(play_, &QToolButton::clicked, this, [this] { playback_.togglePlayPause(); });
    playStack->addWidget(play_);
    auto* ringBox = new QWidget(playBox);
    auto* ringRow = new QHBoxLayout(ringBox);
    ringRow->setContentsMargins(0, 0, 0, 0);
    ringRow->setAlignment(Qt::AlignCenter);
    ring_ = new Spinner(ringBox);
    ringRow->addWidget(ring_);
    playStack->addWidget(ringBox);
    row->addWidget(playBox);
    next_ = footerButton(QStringLiteral("skip_next"), QStringLiteral("Nächster Titel"), trackRow_);
    connect(next_, &QToolButton::clicked, this, [this] { detach(playback_.skipTrack(true)); });
    row->addWidget(next_);
    stop_ = footerButton(QStringLiteral("stop"), QStringLiteral("Stoppen"), trackRow_);
    // The player is looked up on each click, because there may be none and it is not kept here.
    connect(stop_, &QToolButton::clicked, this, [this] {
        if (MediaPlayer* player = playback_.mainPlayer())
            detach(player->stop());
    });
    row->addWidget(stop_);

    // Starts with an empty track; refresh sets the real one as soon as there is one.
    cover_ = new TrackCover(DesktopLibraryTrack(DesktopLibraryTrackFields{}), 40, trackRow_);
    row->addWidget(cover_);

    auto* titleBlock = new QWidget(trackRow_);
    titleBlock_ = titleBlock;
    // Ignored drops the size hint, so a long title can't push the controls aside. The width comes
    // from the stretch factors, 3 here against 4 for the waveform: 350 free pixels are split into
    // 150 and 200, as long as the minimum widths set in arrangeControls allow it.
    titleBlock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(4, 0, 4, 0);
    titleColumn->setSpacing(2);
    QFont bold = themeFont(TextRole::TitleSmall);
    title_ = new ClickableText(bold, themeColors().onSurface, true, titleBlock);
    connect(title_, &ClickableText::clicked, this, [this] { page_.showPage(PageId::Player); });
    titleColumn->addWidget(title_);
    auto* artistRow = new QHBoxLayout;
    artistRow->setSpacing(0);
    artist_ = new ClickableText(themeFont(TextRole::BodySmall), themeColors().primary, true, titleBlock);
    // The artist asks for the width of its text, while the album beside it ignores its own and
    // fills the rest. When space is short, the album gives way first.
    artist_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The track is read at the moment of the click, so the link follows the track shown then and
    // does nothing if there is none.
    connect(artist_, &ClickableText::clicked, this, [this] {
        if (const std::optional<DesktopLibraryTrack> track = playback_.shownTrack())
            playback_.openArtistFromMiniPlayer(*track);
    });
    artistRow->addWidget(artist_);
    album_ = new ElidedLabel(QString(), themeFont(TextRole::BodySmall), 1, themeColors().onSurfaceVariant, titleBlock);
    album_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    artistRow->addWidget(album_, 1);
    titleColumn->addLayout(artistRow);
    row->addWidget(titleBlock, 3);

    stars_ = new RatingStarsMenuButton(page_, 15, trackRow_);
    row->addWidget(stars_);

    auto* waveBlock = new QWidget(trackRow_);
    waveBlock_ = waveBlock;
    waveBlock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* waveColumn = new QVBoxLayout(waveBlock);
    waveColumn->setContentsMargins(0, 0, 0, 0);
    waveColumn->setSpacing(1);
    // Fed by the stream handlers below; the track comes with each refresh.
    strip_ = new AudioWaveformStrip(playback_, 28, true, waveBlock);
    // Has to be the colour paintEvent fills the footer with, here and for the two time labels
    // below; otherwise they would stand out as rectangles.
    strip_->setBackdrop(themeColors().surfaceContainer);
    waveColumn->addWidget(strip_);
    auto* times = new QHBoxLayout;
    position_ = timeLabel(waveBlock);
    duration_ = timeLabel(waveBlock);
    setOpaqueBackdrop(position_, themeColors().surfaceContainer);
    setOpaqueBackdrop(duration_, themeColors().surfaceContainer);
    times->addWidget(position_);
    times->addStretch(1);
    times->addWidget(duration_);
    waveColumn->addLayout(times);
    row->addWidget(waveBlock, 4);

    // Shuffle, repeat and mute start without a tooltip, as theirs depends on the state; refresh
    // and showVolume fill them in.
    shuffle_ = footerButton(QStringLiteral("shuffle"), QString(), trackRow_);
    connect(shuffle_, &QToolButton::clicked, this,
            [this] { playback_.setShuffleEnabled(!playback_.shuffleEnabled); });
    row->addWidget(shuffle_);
    repeat_ = footerButton(QStringLiteral("repeat"), QString(), trackRow_);
    connect(repeat_, &QToolButton::clicked, this, [this] { playback_.toggleRepeatMode(); });
    row->addWidget(repeat_);
    mute_ = footerButton(QStringLiteral("volume_up"), QString(), trackRow_);
    connect(mute_, &QToolButton::clicked, this, [this] { detach(playback_.togglePlayerMute()); });
    row->addWidget(mute_);
    volume_ = new VolumeSlider(playback_, trackRow_);
    volume_->setFixedWidth(90);
    row->addWidget(volume_);
    openPlayer_ = footerButton(QStringLiteral("open_in_full"), QStringLiteral("Player öffnen"), trackRow_);
    connect(openPlayer_, &QToolButton::clicked, this, [this] { page_.showPage(PageId::Player); });
    row->addWidget(openPlayer_);
    rows_->addWidget(trackRow_);

    // A child of the footer and placed beside the stacked rows, not inside the track row, so the
    // phone can be disconnected without a track as well.
    disconnect_ = footerButton(QStringLiteral("link_off"), QStringLiteral("Handy trennen"), this);
    connect(disconnect_, &QToolButton::clicked, this, [this] { page_.disconnectPhone(); });
    disconnect_->hide();
    body->addWidget(disconnect_);

    // These signals update only their own part. A position event thus costs a strip update and a
    // label, not a full refresh with cover, stars and waveform lookup.
    connect(&playback_, &PlaybackState::playingChanged, this, &MiniPlayerFooter::showPlaying);
    connect(&playback_, &PlaybackState::positionChanged, this, &MiniPlayerFooter::showPosition);
    connect(&playback_, &PlaybackState::durationChanged, this, &MiniPlayerFooter::showDuration);
    // The signal's value is left aside for userVolume(), the same source refresh reads, so the
    // slider and the mute button can't switch between two values.
    connect(&playback_, &PlaybackState::volumeChanged, this, [this](double) { showVolume(playback_.userVolume()); });
    // Of the 78 pixels, 3 + 4 go to the margins, 16 to the status line and 1 to the spacing, which
    // leaves 54 for the row of 40-pixel controls.
    setFixedHeight(kHeight);
    refresh();
}

// The first part holds with or without a track: status line, choice of row, phone button and
// arrangement. Everything after the early return needs a track, so without one the hidden track
// row keeps its old contents until the next track arrives.
void MiniPlayerFooter::refresh()
{
    showStatus();
    const std::optional<DesktopLibraryTrack> track = playback_.shownTrack();
    rows_->setCurrentWidget(track ? trackRow_ : noteRow_);
    setVisibleIfChanged(disconnect_, page_.phoneConnected());
    if (disconnect_->isEnabled() != page_.phoneMayDisconnect())
        disconnect_->setEnabled(page_.phoneMayDisconnect());
    // The space for the phone button depends on the connection, so a connect or disconnect has to
    // pass through here even when the width stays the same.
    arrangeControls();
    if (!track)
        return;

    cover_->setTrack(*track);
    title_->setText(track->title());
    artist_->setText(track->artist());
    const QString album = track->album().isEmpty() ? QStringLiteral(" · ") : QStringLiteral(" · ") + track->album();
    album_->setText(album);
    stars_->setTrack(*track);
    strip_->setTrack(*track);

    const bool queued = !playback_.playbackQueue.isEmpty();
    if (previous_->isEnabled() != queued)
        previous_->setEnabled(queued);
    if (next_->isEnabled() != queued)
        next_->setEnabled(queued);

    const QColor on = themeColors().primary;
    const QColor off = themeColors().onSurface;
    setPlayerIcon(shuffle_, QStringLiteral("shuffle"), playback_.shuffleEnabled ? on : off, 22);
    setToolTipIfChanged(shuffle_, playback_.shuffleEnabled ? QStringLiteral("Zufallswiedergabe ausschalten")
                                                           : QStringLiteral("Zufallswiedergabe einschalten"));
    const RepeatMode mode = playback_.repeatMode;
    // Off and all share one icon and differ only in colour; one has its own icon and the active
    // colour.
    setPlayerIcon(repeat_, mode == RepeatMode::one ? QStringLiteral("repeat_one") : QStringLiteral("repeat"),
                  mode == RepeatMode::off ? off : on, 22);
    setToolTipIfChanged(repeat_, mode == RepeatMode::off   ? QStringLiteral("Wiederholen einschalten")
                                 : mode == RepeatMode::all ? QStringLiteral("Alle Titel wiederholen")
                                                           : QStringLiteral("Diesen Titel wiederholen"));

    const MediaPlayer* player = playback_.mainPlayer();
    // Without a player the row shows a paused state and zero times, and the duration of 0 also
    // makes the strip stop accepting seeks.
    showPlaying(player && player->playing());
    showDuration(player ? player->duration() : 0);
    showPosition(player ? player->position() : 0);
    showVolume(playback_.userVolume());
}

void MiniPlayerFooter::showStatus()
{
    const QString& line = page_.lastLogLine();
    const bool shown = !line.isEmpty();
    setVisibleIfChanged(status_, shown);
    if (shown) {
        // simplified() turns line breaks into spaces, so a log entry of several lines fits the
        // single one. The 40 covers the side margins of 18 + 18 and 4 spare pixels: a width of 900
        // leaves 860. The floor of 100 keeps some text while the footer is still very narrow.
        const QString text = status_->fontMetrics().elidedText(line.simplified(), Qt::ElideRight,
                                                               qMax(100, width() - 40));
        setTextIfChanged(status_, text);
    }
}

// Whether playback is starting is read from the state, not from the argument. A start that begins
// or ends therefore shows only with the next playingChanged or refresh.
void MiniPlayerFooter::showPlaying(bool playing)
{
    const bool starting = playback_.startingPlayback;
    auto* stack = static_cast<QStackedLayout*>(play_->parentWidget()->layout());
    if (stack->currentIndex() != (starting ? 1 : 0))
        stack->setCurrentIndex(starting ? 1 : 0);
    // The button should be enabled exactly when nothing is starting, so equal values mean it is in
    // the wrong state.
    if (play_->isEnabled() == starting)
        play_->setEnabled(!starting);
    setPlayerIcon(play_, playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                  themeColors().onSecondaryContainer, 24);
    setToolTipIfChanged(play_, playing ? QStringLiteral("Pausieren") : QStringLiteral("Wiedergeben"));
}

void MiniPlayerFooter::showPosition(qint64 positionUs)
{
    strip_->setPosition(positionUs);
    setTextIfChanged(position_, timeText(positionUs));
}

void MiniPlayerFooter::showDuration(qint64 durationUs)
{
    strip_->setDuration(durationUs);
    setTextIfChanged(duration_, timeText(durationUs));
}

// Takes the volume from refresh and from volumeChanged, and keeps mute icon, slider, tooltip and
// slider colour in step. A volume of 0 counts as muted; an amplified one gets the warning colour
// on both icon and slider.
void MiniPlayerFooter::showVolume(double volume)
{
    const bool amplified = volumeAmplified(volume);
    const QColor color = amplified ? amplifiedVolumeColor() : themeColors().onSurface;
    setPlayerIcon(mute_, volume > 0 ? QStringLiteral("volume_up") : QStringLiteral("volume_off"), color, 20);
    setToolTipIfChanged(mute_, volume > 0 ? QStringLiteral("Stummschalten") : QStringLiteral("Ton wieder einschalten"));
    volume_->showVolume(volume);
    const QString label = volumeLabel(volume);
    setToolTipIfChanged(volume_, amplified ? label + QStringLiteral(" – bei Verzerrungen etwas reduzieren.")
                                           : QStringLiteral("Lautstärke ") + label);
    const QString style = amplified ? QStringLiteral("QSlider::sub-page:horizontal { background: %1; }")
                                          .arg(amplifiedVolumeColor().name())
                                    : QString();
    // Setting a style sheet makes Qt style the widget again, so it is done only when crossing
    // between normal and amplified. The empty string takes the colour away again.
    if (volume_->styleSheet() != style)
        volume_->setStyleSheet(style);
}

void MiniPlayerFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), themeColors().surfaceContainer);
    painter.setPen(withAlpha(Qt::white, 0.06));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

void MiniPlayerFooter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Both depend on the width: the status text is elided again from the full line, and the
    // controls are chosen anew.
    showStatus();
    arrangeControls();
}

// Adds up the wished widths of the control groups and shows as many as fit. It works from size
// hints, not from current widths, because a hidden control has no up-to-date width and could
// otherwise never earn its place back.
void MiniPlayerFooter::arrangeControls()
{
    auto* row = static_cast<QHBoxLayout*>(trackRow_->layout());
    const int spacing = row->spacing();
    const auto widthOf = [spacing](std::initializer_list<QWidget*> widgets) {
        int sum = 0;
        for (QWidget* w : widgets)
            sum += w->sizeHint().width() + spacing;
        return sum;
    };
    const QMargins margins = layout()->contentsMargins();
    // The 8 is the body's spacing before the phone button. Without a phone, a width of 900 leaves
    // 900 - 18 - 18 = 864.
    const int available = width() - margins.left() - margins.right()
        - (page_.phoneConnected() ? disconnect_->sizeHint().width() + 8 : 0);
    const int base = widthOf({previous_, playBox_, next_, cover_, mute_, openPlayer_}) + kTitleMinWidth;
    const int wave = kWaveMinWidth + spacing;
    const int rating = widthOf({stars_, volume_});
    const int extras = widthOf({stop_, shuffle_, repeat_});
    // Stop, shuffle and repeat are controls the user needs at hand: they go last, after the
    // rating and the volume, then the waveform.
    const bool showExtras = base + extras <= available;
    // Each step requires the one before, so a small group never appears in place of a more
    // important one. With say 700 available, base 400, extras 100, wave 126 and rating 150, the
    // sums are 500, 626 and 776: stars and volume are hidden, the rest stays.
    const bool showWave = showExtras && base + extras + wave <= available;
    const bool showRating = showWave && base + extras + wave + rating <= available;
    for (QWidget* w : {static_cast<QWidget*>(stop_), static_cast<QWidget*>(shuffle_), static_cast<QWidget*>(repeat_)})
        setVisibleIfChanged(w, showExtras);
    setVisibleIfChanged(stars_, showRating);
    setVisibleIfChanged(volume_, showRating);
    setVisibleIfChanged(waveBlock_, showWave);
    // The 3 : 4 share of the free width, but never less than the title's least.
    titleBlock_->setMinimumWidth(showWave ? kTitleMinWidth : 0);
    // Without the waveform the title block is the only stretching item left and takes what
    // remains, so it needs no minimum of its own.
    waveBlock_->setMinimumWidth(showWave ? kWaveMinWidth : 0);
}

} // namespace app

#include "moc_mini_player_footer.cpp"
