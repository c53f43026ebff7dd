/*
 * Shows the current track with its controls, or a card leading to the library when there is none.
 * The constructor builds both, connects the playback signals and calls refresh, which reads the
 * playback state and updates the whole panel. Playing state, position, duration and volume also
 * have their own show methods, so their signals need no full refresh. Resizes arrive through the
 * event filter at applyLayout, which picks a wide, narrow or compact arrangement and calls refresh
 * to build a cover of the matching size. Buttons only send commands to the playback state; what
 * they look like is read back from it.
 */
#include "playback/screens/player_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/actions/rating_buttons.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/audio_waveform_strip.h"
#include "playback/screens/player_controls.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <chrono>
#include <cmath>

namespace app {

namespace {

QColor panelColor() { return withAlpha(themeColors().surfaceContainerHigh, 0.7); }

// The panel's colour on the page background: what the strip and the time labels stand on.
// The frame's gradient beneath the panel stays within one colour level of that background.
QColor panelBackdrop()
{
    // Ordinary alpha blending, done by hand for each channel: with an alpha of 0.7, a channel of
    // 0.2 over 0.1 gives 0.17. The result carries no transparency, which setOpaqueBackdrop needs
    // for the time labels.
    const QColor top = panelColor();
    const QColor below = themeColors().pageBackground;
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

// The rounded panel behind cover and details.
class PlayerPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelColor());
        painter.drawRoundedRect(QRectF(rect()), 28, 28);
    }
};

QLabel* plainLabel(const QString& text, QWidget* parent, int pixelSize, const QColor& color)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // The colour goes into the palette and not into a style sheet, because showVolume later
    // compares and replaces this same role.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Takes microseconds; the integer division drops the part below a millisecond.
QString timeText(qint64 us) { return formatDuration(std::chrono::milliseconds(us / 1000)); }

void setVisibleIfChanged(QWidget* widget, bool visible)
{
    // isVisibleTo tells whether the widget would show if its parent did. Plain isVisible is false
    // for everything on a page that is not on screen, so the comparison would then say nothing
    // about the widget itself.
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
}

void setEnabledIfChanged(QWidget* widget, bool enabled)
{
    if (widget->isEnabled() != enabled)
        widget->setEnabled(enabled);
}

QFont titleFont(int pixelSize)
{
    QFont font = themeFont(TextRole::HeadlineLarge);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::ExtraBold);
    return font;
}

} // namespace

PlayerPage::PlayerPage(PageContext& page, QWidget* parent)
    : PageFrame(new QWidget, parent), page_(page), playback_(page.playback())
{
    setObjectName(QStringLiteral("playerPage"));
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setAlignment(Qt::AlignHCenter);
    bodyColumn->setSpacing(10);
    bodyColumn->addWidget(iconLabel(QStringLiteral("album"), 72, themeColors().onSurfaceVariant, body), 0,
                          Qt::AlignHCenter);
    auto* none = textLabel(QStringLiteral("Noch kein Titel ausgewählt."), TextRole::TitleMedium,
                           themeColors().onSurface, body, false);
    bodyColumn->addWidget(none, 0, Qt::AlignHCenter);
    bodyColumn->addWidget(textLabel(QStringLiteral("Öffne deine Mediathek und starte einen Song."),
                                    TextRole::BodyMedium, themeColors().onSurfaceVariant, body, false),
                          0, Qt::AlignHCenter);
    auto* toLibrary = new QPushButton(icon(QStringLiteral("library_music"), 18, themeColors().onPrimary),
                                      QStringLiteral("Zur Mediathek"), body);
    toLibrary->setObjectName(QStringLiteral("toLibrary"));
    toLibrary->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                            "border-radius: 18px; padding: 8px 18px; }")
                                 .arg(themeColors().primary.name(), themeColors().onPrimary.name()));
    connect(toLibrary, &QPushButton::clicked, this, [this] { page_.showPage(PageId::AllTracks); });
    bodyColumn->addWidget(toLibrary, 0, Qt::AlignHCenter);
    emptyCard_ = new Card(QStringLiteral("play_circle"), QStringLiteral("Player"),
                          QStringLiteral("Deine aktuelle Wiedergabe erscheint hier mit allen wichtigen Steuerelementen."),
                          body, content());
    column->addWidget(emptyCard_);

    panel_ = new PlayerPanel(content());
    column->addWidget(panel_);
    // Has to come before the event filters, the connections and refresh, since all of them lead to
    // code that uses the widgets created here.
    buildPanel();
    // Both the content and the viewport are watched, as either can change size without the other:
    // a lower window changes only the height shown.
    content()->installEventFilter(this);
    // The height shown decides whether the cover fits above the details.
    scrollArea()->viewport()->installEventFilter(this);

    connect(&playback_, &PlaybackState::playingChanged, this, &PlayerPage::showPlaying);
    connect(&playback_, &PlaybackState::positionChanged, this, &PlayerPage::showPosition);
    connect(&playback_, &PlaybackState::durationChanged, this, &PlayerPage::showDuration);
    // The value carried by the signal is ignored in favour of userVolume, the same source refresh
    // uses, so both paths show the same number.
    connect(&playback_, &PlaybackState::volumeChanged, this, [this](double) { showVolume(playback_.userVolume()); });
    // Fills the page from the current state, as the signals report only later changes.
    refresh();
}

void PlayerPage::buildPanel()
{
    // A QBoxLayout and not a QHBoxLayout, because applyLayout turns its direction for narrow
    // pages.
    panelLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, panel_);
    panelLayout_->setContentsMargins(28, 28, 28, 28);
    coverSlot_ = new QWidget(panel_);
    auto* coverColumn = new QVBoxLayout(coverSlot_);
    coverColumn->setContentsMargins(0, 0, 0, 0);
    coverColumn->setAlignment(Qt::AlignCenter);
    details_ = new QWidget(panel_);
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);

    const QColor dim = themeColors().onSurfaceVariant;
    auto* header = new QHBoxLayout;
    header->setSpacing(18);
    // Second place for the cover, beside the titles. Only one of the two slots is shown at a time,
    // and refresh puts the cover into that one.
    headerCoverSlot_ = new QWidget(details_);
    auto* headerCover = new QVBoxLayout(headerCoverSlot_);
    headerCover->setContentsMargins(0, 0, 0, 0);
    headerCover->setAlignment(Qt::AlignTop);
    headerCoverSlot_->hide();
    header->addWidget(headerCoverSlot_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(plainLabel(QStringLiteral("NOW PLAYING"), details_, 12, themeColors().primary));
    title_ = new ElidedLabel(QString(), titleFont(38), 2, themeColors().onSurface, details_);
    titles->addWidget(title_);
    artist_ = new ElidedLabel(QString(), themeFont(TextRole::TitleLarge), 1, themeColors().onSurface, details_);
    titles->addWidget(artist_);
    album_ = new ElidedLabel(QString(), themeFont(TextRole::BodyLarge), 1, dim, details_);
    titles->addWidget(album_);
    header->addLayout(titles, 1);
    details->addLayout(header);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // The chips start without text; refresh fills them and hides those for year and tempo when the
    // track has no value.
    genre_ = playerInfoChip(QStringLiteral("category"), QString(), details_);
    year_ = playerInfoChip(QStringLiteral("calendar_today"), QString(), details_);
    bpm_ = playerInfoChip(QStringLiteral("speed"), QString(), details_);
    queue_ = playerInfoChip(QStringLiteral("queue_music"), QString(), details_);
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget* chip : {static_cast<QWidget*>(genre_), static_cast<QWidget*>(year_), static_cast<QWidget*>(bpm_),
                          static_cast<QWidget*>(queue_)})
        chips->addWidget(chip);
    chips->addStretch(1);
    details->addLayout(chips);

    strip_ = new AudioWaveformStrip(playback_, 72, false, details_);
    strip_->setBackdrop(panelBackdrop());
    details->addWidget(strip_);
    auto* times = new QHBoxLayout;
    position_ = plainLabel(QStringLiteral("0:00"), details_, 12, dim);
    duration_ = plainLabel(QStringLiteral("0:00"), details_, 12, dim);
    // The backdrop has to match what the panel paints behind the labels, or they would stand out
    // as rectangles.
    setOpaqueBackdrop(position_, panelBackdrop());
    setOpaqueBackdrop(duration_, panelBackdrop());
    times->addWidget(position_);
    times->addStretch(1);
    times->addWidget(duration_);
    details->addLayout(times);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(14);
    transport->addStretch(1);
    // The lambda reads shuffleEnabled at the time of the click and does not recolour the button;
    // refresh does that from the playback state. Repeat works the same way.
    shuffle_ = playerIconControl(
        QStringLiteral("shuffle"),
        [this] { playback_.setShuffleEnabled(!playback_.shuffleEnabled); },
        QStringLiteral("Zufallswiedergabe"), false, false, details_);
    previous_ = playerIconControl(
        QStringLiteral("skip_previous"), [this] { detach(playback_.previousTrack()); },
        QStringLiteral("Vorheriger Titel"), false, true, details_);
    play_ = playerPlayControl(false, details_);
    connect(play_, &PlayerPlayControl::clicked, this, [this] { playback_.togglePlayPause(); });
    next_ = playerIconControl(
        QStringLiteral("skip_next"), [this] { detach(playback_.skipTrack(true)); }, QStringLiteral("Nächster Titel"),
        false, true, details_);
    repeat_ = playerIconControl(
        QStringLiteral("repeat"), [this] { playback_.toggleRepeatMode(); }, QStringLiteral("Wiederholen"), false,
        false, details_);
    for (QWidget* control : {static_cast<QWidget*>(shuffle_), static_cast<QWidget*>(previous_),
                             static_cast<QWidget*>(play_), static_cast<QWidget*>(next_),
                             static_cast<QWidget*>(repeat_)})
        transport->addWidget(control);
    transport->addStretch(1);
    details->addLayout(transport);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    rating_ = new RatingMenuButton(page_, details_);
    bottom->addWidget(rating_);
    equalizer_ = new QPushButton(QStringLiteral("Equalizer"), details_);
    equalizer_->setObjectName(QStringLiteral("equalizer"));
    connect(equalizer_, &QPushButton::clicked, this, [this] { playback_.showEqualizerDialog(); });
    bottom->addWidget(equalizer_);
    // The empty action is there because playerIconControl disables a button without one. The real
    // work is connected separately and passes the button along to the menu call.
    sleep_ = playerIconControl(QStringLiteral("bedtime"), [] {}, QString(), false, false, details_);
    connect(sleep_, &QToolButton::clicked, this, [this] { detach(playback_.showSleepTimerMenu(sleep_)); });
    // The tooltip starts empty and is filled by eventFilter when Qt asks for it.
    sleep_->installEventFilter(this);
    bottom->addWidget(sleep_);
    mini_ = playerIconControl(
        QStringLiteral("picture_in_picture"), [this] { detach(playback_.showMiniPlayer()); },
        QStringLiteral("Mini-Player öffnen"), false, false, details_);
    bottom->addWidget(mini_);
    bottom->addStretch(1);
    mute_ = playerIconControl(
        QStringLiteral("volume_up"), [this] { detach(playback_.togglePlayerMute()); },
        QStringLiteral("Stummschalten oder Ton wieder einschalten"), false, false, details_);
    // Replaces the 24 px icon from playerIconControl with one of 20 px.
    setPlayerIcon(mute_, QStringLiteral("volume_up"), themeColors().onSurface, 20);
    bottom->addWidget(mute_);
    auto* volumeBox = new QWidget(details_);
    volumeBox->setFixedWidth(210);
    auto* volumeRow = new QHBoxLayout(volumeBox);
    volumeRow->setContentsMargins(0, 0, 0, 0);
    volume_ = new VolumeSlider(playback_, volumeBox);
    volumeRow->addWidget(volume_, 1);
    volumeText_ = plainLabel(QString(), volumeBox, 13, themeColors().onSurface);
    // A fixed width with right alignment keeps the slider from changing length as the text grows
    // from "5 %" to "200 %".
    volumeText_->setFixedWidth(54);
    volumeText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    volumeRow->addWidget(volumeText_);
    bottom->addWidget(volumeBox);
    details->addLayout(bottom);

    panelLayout_->addWidget(coverSlot_);
    panelLayout_->addWidget(details_);
}

bool PlayerPage::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the event goes on to the base class and is not consumed here. The tooltip text
    // is set before the button handles the event, so the fresh text is what appears.
    if ((watched == content() || watched == scrollArea()->viewport()) && event->type() == QEvent::Resize)
        applyLayout();
    // The sleep tooltip is computed when it is shown.
    if (watched == sleep_ && event->type() == QEvent::ToolTip)
        sleep_->setToolTip(QStringLiteral("Sleep-Timer: ") + playback_.sleepTimerLabel());
    return PageFrame::eventFilter(watched, event);
}

void PlayerPage::applyLayout()
{
    // The width the page gives the content, not the content's own: the wide layout's least
    // width would keep the content wide, and the narrow layout would never come back.
    const QWidget* holder = content()->parentWidget();
    // Without a parent layout the margins count as zero.
    const QMargins margins = holder && holder->layout() ? holder->layout()->contentsMargins() : QMargins();
    // The content's maximum width caps the result: a viewport of 1000 with margins of 30 on each
    // side offers 940, or the maximum if that is smaller.
    const int available = std::min(content()->maximumWidth(),
                                   scrollArea()->viewport()->width() - margins.left() - margins.right());
    const bool narrow = available < kNarrowBelow;
    // The page's margins, the panel's, the cover of 270 and the gap above the details.
    const int tallHeight = 38 + 56 + 270 + 24 + details_->sizeHint().height();
    // Compact applies only to narrow pages whose visible height cannot hold cover and details one
    // above the other. The fixed parts come to 388, so details of 400 need 788; a viewport of 700
    // then moves the cover into the header.
    const bool compact = narrow && scrollArea()->viewport()->height() < tallHeight;
    // Most resizes end here, including those caused by the rearrangement below, which would
    // otherwise come back into this method over and over.
    if (layoutApplied_ && narrow == narrow_ && compact == compact_)
        return;
    // Set before refresh is called below: refresh calls applyLayout while this is false, and the
    // two would call each other without end.
    layoutApplied_ = true;
    narrow_ = narrow;
    compact_ = compact;
    coverSlot_->setVisible(!compact);
    headerCoverSlot_->setVisible(compact);
    panelLayout_->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    panelLayout_->setSpacing(narrow ? 24 : 42);
    // In the wide layout cover and details share the width 4 to 5, so 900 px split into 400 and
    // 500 as far as minimum sizes allow. Stacked, neither gets a stretch.
    panelLayout_->setStretchFactor(coverSlot_, narrow ? 0 : 4);
    panelLayout_->setStretchFactor(details_, narrow ? 0 : 5);
    title_->setFont(titleFont(narrow ? 30 : 38));
    // Forces refresh to build the cover anew, since it must move to the slot that is now visible
    // even if size and path were the same.
    coverKey_.clear();
    refresh();
}

void PlayerPage::refresh()
{
    const std::optional<DesktopLibraryTrack> track = playback_.shownTrack();
    setVisibleIfChanged(emptyCard_, !track);
    setVisibleIfChanged(panel_, bool(track));
    // Without a track the panel is hidden and keeps its last contents; nothing below may run, as
    // it reads the track.
    if (!track)
        return;
    // The first layout waits until there is a track, unless a resize came first. applyLayout calls
    // refresh itself, so the inner call does the work; this one then finds the cover key unchanged
    // and builds no second cover.
    if (!layoutApplied_)
        applyLayout();

    const int size = compact_ ? kCompactCover : narrow_ ? 270 : 350;
    // Size and path identify the cover, so tracks that share a cover file keep the same widget and
    // no image is loaded again.
    const QString key = QString::number(size) + QLatin1Char('|') + track->coverPath();
    if (key != coverKey_) {
        // deleteLater leaves the old cover alive until control returns to the event loop, so
        // refresh can run while one of its events is still being handled.
        if (cover_)
            cover_->deleteLater();
        QWidget* slot = compact_ ? headerCoverSlot_ : coverSlot_;
        cover_ = new NowPlayingCover(*track, size, slot);
        slot->layout()->addWidget(cover_);
        coverKey_ = key;
    }
    if (title_->text() != track->title())
        title_->setText(track->title());
    if (artist_->text() != track->artist())
        artist_->setText(track->artist());
    // Only the album has a substitute text; title and artist are shown as they come.
    const QString album = track->album().isEmpty() ? QStringLiteral("Unbekanntes Album") : track->album();
    if (album_->text() != album)
        album_->setText(album);

    // The genre chip stays in the row even when the genre is empty, whereas the year chip
    // disappears completely.
    genre_->setText(track->genre());
    year_->setText(track->year());
    setVisibleIfChanged(year_, !track->year().isEmpty());
    // A missing tempo counts as 0 and hides the chip. Others are rounded: 127.6 reads "128 BPM".
    const double bpm = track->bpm().value_or(0);
    setVisibleIfChanged(bpm_, bpm > 0);
    if (bpm > 0)
        bpm_->setText(QString::number(std::llround(bpm)) + QStringLiteral(" BPM"));
    const int index = playback_.currentQueueIndex;
    // Position and total are shown counting from one: index 2 in a queue of 12 reads "3 / 12". An
    // empty queue with a negative index reads "1 / 1", as the shown track counts as a queue of its
    // own.
    const qsizetype total = playback_.playbackQueue.isEmpty() ? 1 : playback_.playbackQueue.size();
    queue_->setText(QStringLiteral("%1 / %2").arg(index >= 0 ? index + 1 : 1).arg(total));

    strip_->setTrack(*track);
    // Previous and next need a queue; the other controls stay usable for a single track.
    const bool queued = !playback_.playbackQueue.isEmpty();
    setEnabledIfChanged(previous_, queued);
    setEnabledIfChanged(next_, queued);
    const QColor on = themeColors().primary;
    const QColor off = themeColors().onSurface;
    setPlayerIcon(shuffle_, QStringLiteral("shuffle"), playback_.shuffleEnabled ? on : off, 24);
    // Three looks for the repeat button: off is the plain icon in the normal colour, one is
    // repeat_one in the primary colour, and any other mode is the plain icon in the primary
    // colour.
    const RepeatMode mode = playback_.repeatMode;
    setPlayerIcon(repeat_, mode == RepeatMode::one ? QStringLiteral("repeat_one") : QStringLiteral("repeat"),
                  mode == RepeatMode::off ? off : on, 24);
    rating_->setTrack(*track);
    const bool eq = playback_.equalizerSettings.enabled;
    // On the first call the property does not exist, and its invalid value differs from false as
    // well as true, so the icon is set in either case.
    if (equalizer_->property("eqOn") != QVariant(eq)) {
        equalizer_->setProperty("eqOn", eq);
        equalizer_->setIcon(icon(QStringLiteral("equalizer"), 18, eq ? on : off));
    }

    // The player can be null; the page then shows a stopped track with both times at zero.
    const MediaPlayer* player = playback_.mainPlayer();
    showPlaying(player && player->playing());
    showDuration(player ? player->duration() : 0);
    showPosition(player ? player->position() : 0);
    showVolume(playback_.userVolume());
}

// startingPlayback is read at the moment of the call, since the signal carries only the playing
// flag. While it is set, the ring replaces the button whatever playing says.
void PlayerPage::showPlaying(bool playing) { play_->setState(playing, playback_.startingPlayback); }

void PlayerPage::showPosition(qint64 positionUs)
{
    // The strip gets the raw microseconds, while the label needs only the formatted time.
    strip_->setPosition(positionUs);
    setTextIfChanged(position_, timeText(positionUs));
}

void PlayerPage::showDuration(qint64 durationUs)
{
    strip_->setDuration(durationUs);
    setTextIfChanged(duration_, timeText(durationUs));
}

void PlayerPage::showVolume(double volume)
{
    volume_->showVolume(volume);
    // The same limits as in the slider, so both treat bad values alike. The text keeps the single
    // percent that the slider cannot show: at 52 the handle stands at 50 and the label reads "52
    // %".
    const double clamped = std::isfinite(volume) ? std::clamp(volume, 0.0, 200.0) : 0.0;
    setTextIfChanged(volumeText_, QStringLiteral("%1 %").arg(std::llround(clamped)));
    const bool amplified = volumeAmplified(clamped);
    const QColor color = amplified ? amplifiedVolumeColor() : themeColors().onSurface;
    // Compared first, because setting a palette causes a repaint and the colour changes only when
    // the volume crosses 100.
    if (volumeText_->palette().color(QPalette::WindowText) != color) {
        QPalette palette = volumeText_->palette();
        palette.setColor(QPalette::WindowText, color);
        volumeText_->setPalette(palette);
    }
    // The sub-page is the filled part of the groove. An empty style sheet removes the orange again
    // and returns the slider to its usual look.
    const QString style = amplified ? QStringLiteral("QSlider::sub-page:horizontal { background: %1; }")
                                          .arg(amplifiedVolumeColor().name())
                                    : QString();
    // Setting a style sheet makes Qt work out the widget's style again, too costly to repeat for
    // each volume step.
    if (volume_->styleSheet() != style)
        volume_->setStyleSheet(style);
}

} // namespace app

#include "moc_player_page.cpp"
