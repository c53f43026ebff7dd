/*
 * Builds the start page of the music player: a hero, shortcut tiles, and sections for recent
 * tracks, mixes, playlists and favourite stations. The constructor creates the fixed frame once
 * and ends in refresh(), which reads the library, playback and network state and passes the four
 * lower sections to their own refresh methods. Those methods remember what they last showed and
 * rebuild their cards only when it has changed. Cards report clicks as signals, and lambdas
 * connected by the page turn them into navigation, selection or playback.
 */
#include "shell/home_page.h"

#include "core/task.h"
#include "library/cover_image.h"
#include "library/library_state.h"
#include "network/network_state.h"
#include "network/radio/radio_card.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "ui/drop_shadow.h"
#include "ui/flow_layout.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QVBoxLayout>

namespace app {

// Each call builds a new page; none is kept here for reuse.
QWidget* SyncPageState::homePage() { return new HomePage(*this); }

namespace {

constexpr int kSectionGap = 30;
constexpr int kCardGap = 12;
constexpr int kRecentCount = 6;
// Applied to own and automatic playlists separately, so their section can hold up to eight tiles.
constexpr int kPlaylistCount = 4;
constexpr int kFavoriteCount = 5;

QFont sizedFont(int pixelSize, int weight)
{
    // Keeps the family and other traits of the body font and replaces size and weight. The size is
    // in pixels, which also clears any point size the theme font had.
    QFont font = themeFont(TextRole::BodyMedium);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

void clearLayout(QLayout* layout)
{
    // takeAt() hands the item over to the caller, so the item is deleted here as well as its
    // widget. The layout itself stays and can be filled again at once.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Leaving the parent now matters because the deletion comes later: findChildren() in
            // recentCards() and its siblings would otherwise still return the old cards next to
            // the new ones.
            w->setParent(nullptr);
            // Not a plain delete, because a refresh can be set off by the click of a card that is
            // being cleared, and that card's event handler is then still on the stack.
            w->deleteLater();
        }
        delete item;
    }
}

// A square tile tinted with the colour: the background at 20 %, the icon in full colour.
QLabel* tintedTile(const QString& icon, const QColor& color, QWidget* parent)
{
    auto* tile = iconLabel(icon, 24, color, parent);
    tile->setFixedSize(46, 46);
    tile->setAlignment(Qt::AlignCenter);
    tile->setAutoFillBackground(false);
    // An alpha of 51 out of 255 is the 20 %. It applies to the background alone; the icon gets the
    // unchanged colour through iconLabel().
    tile->setStyleSheet(QStringLiteral("background-color: rgba(%1,%2,%3,51); border-radius: 14px;")
                            .arg(color.red())
                            .arg(color.green())
                            .arg(color.blue()));
    return tile;
}

QPushButton* textButton(const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(literalButtonText(label), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; font-weight: 700; }")
                              .arg(themeColors().primary.name()));
    return button;
}

// The gradient tile of a mix: its colour to the same colour at 42 %, the icon in white.
class MixTile : public QWidget {
public:
    MixTile(const QString& icon, const QColor& color, QWidget* parent) : QWidget(parent), icon_(icon), color_(color)
    {
        setFixedSize(46, 46);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs from the top left to the bottom right corner, so the tile fades diagonally.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, color_);
        gradient.setColorAt(1, withAlpha(color_, 0.42));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(path, gradient);
        // The icon is text drawn in the icon font, so the pen decides its colour.
        painter.setFont(iconFont(24));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, icon_);
    }

private:
    QString icon_;
    QColor color_;
};

// The hero's stand-in for a cover: an equalizer icon on white at 12 %.
class EqualizerTile : public QWidget {
public:
    EqualizerTile(int size, int glyph, QWidget* parent) : QWidget(parent), glyph_(glyph) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 22, 22);
        painter.fillPath(path, withAlpha(Qt::white, 0.12));
        painter.setFont(iconFont(glyph_));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("equalizer"));
    }

private:
    int glyph_;
};

// The page's column: it asks for the frame's full width (the frame caps it).
class HomeColumn : public QWidget {
public:
    // Only the width is replaced; the height still comes from the layout and grows with the
    // sections.
    QSize sizeHint() const override { return {1500, QWidget::sizeHint().height()}; }
};

} // namespace

// ---- HomeClickCard

HomeClickCard::HomeClickCard(bool doubleClicks, QWidget* parent) : QFrame(parent), doubleClicks_(doubleClicks)
{
    // With doubleClicks_ set, a release does not emit clicked() directly but starts this timer,
    // and clicked() follows when it runs out. A double click in the meantime stops it, so the user
    // gets one signal or the other, not both. The price is that single clicks arrive late by the
    // system's double-click interval.
    setCursor(Qt::PointingHandCursor);
    singleClickTimer_.setSingleShot(true);
    connect(&singleClickTimer_, &QTimer::timeout, this, &HomeClickCard::fireSingleClick);
}

void HomeClickCard::fireSingleClick()
{
    // Has no effect when the timeout led here, but after a direct call it keeps the pending
    // timeout from emitting clicked() a second time.
    singleClickTimer_.stop();
    emit clicked();
}

void HomeClickCard::mousePressEvent(QMouseEvent* event)
{
    // A double click may arrive without the release of its second press.
    swallowRelease_ = false;
    // The default handler ignores a press, which would pass it on to the parent widget. Accepting
    // it makes this card the one that receives the matching release.
    event->accept();
}

void HomeClickCard::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Dragging off the card before letting go cancels the click. If swallowRelease_ is still set
    // at this return, the next press clears it.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // A full double click arrives as press, release, double click, release. The first release
    // starts the timer, the double click stops it and sets this flag, and the last release ends
    // here. Without the flag that last release would start the timer again and a clicked() would
    // follow the doubleClicked().
    if (swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    if (!doubleClicks_) {
        emit clicked();
        return;
    }
    singleClickTimer_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void HomeClickCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Qt delivers the second press as this event instead of a mousePressEvent(), so the reset done
    // there has to happen here too. Two quick clicks on such a card then emit clicked() twice,
    // once per release.
    if (!doubleClicks_) {
        // Without a double action the second click counts as another click.
        swallowRelease_ = false;
        return;
    }
    // The first release has already started the timer; left running, it would report a single
    // click after the double click.
    singleClickTimer_.stop();
    swallowRelease_ = true;
    emit doubleClicked();
}

void HomeClickCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 18, 18);
    // The background colour is read at each paint, while the labels of the derived cards get their
    // colours once, in the constructors.
    painter.fillPath(path, themeColors().surfaceContainer);
}

// ---- HomeTileCard

HomeTileCard::HomeTileCard(int width, const QString& title, const QString& subtitle, const QString& icon,
                           const QColor& color, QWidget* parent)
    : HomeClickCard(false, parent)
{
    // Only the width is fixed; the height follows from the layout. At 260 px, the two margins of
    // 14, the tile of 46 and the gap of 12 leave 174 px for the texts, and at 225 px they leave
    // 139. Longer texts are elided to one line.
    setFixedWidth(width);
    const ThemeColors& colors = themeColors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(tintedTile(icon, color, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ElidedLabel(title, themeFont(TextRole::TitleSmall), 1, colors.onSurface, this);
    subtitle_ = new ElidedLabel(subtitle, themeFont(TextRole::BodySmall), 1, colors.onSurfaceVariant, this);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
}

QString HomeTileCard::title() const { return title_->text(); }
QString HomeTileCard::subtitle() const { return subtitle_->text(); }
// Lets refresh() update a shortcut in place instead of building a new tile.
void HomeTileCard::setSubtitle(const QString& subtitle) { subtitle_->setText(subtitle); }

// ---- HomeTrackCard

HomeTrackCard::HomeTrackCard(SyncPageState&, const DesktopLibraryTrack& track, QWidget* parent)
    : HomeClickCard(true, parent), track_(track)
{
    // Both sides are fixed, so cards with long titles line up with the others; the labels are
    // limited to one line to fit.
    setFixedSize(148, fixedHeight());
    const ThemeColors& colors = themeColors();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    // The cover alone: the now-playing cover's shadow needs more room than the card has,
    // and squeezed into 128 px it cut the cover at its right and lower edges.
    auto* cover = new CoverImage(track.coverPath(), 14, this);
    cover->setFixedSize(kCoverSize, kCoverSize);
    column->addWidget(cover);
    title_ = new ElidedLabel(track.title(), themeFont(TextRole::TitleSmall), 1, colors.onSurface, this);
    artist_ = new ElidedLabel(track.artist(), themeFont(TextRole::BodySmall), 1, colors.onSurfaceVariant, this);
    column->addWidget(title_);
    column->addWidget(artist_);
    column->addStretch();
}

// Needs no card, so refreshRecent() can size the strip before it creates any. Cover, title and
// artist are three items, hence two gaps. A further line in the constructor's column has to be
// added here too, or the card becomes too short for its content.
int HomeTrackCard::fixedHeight()
{
    // The card is as tall as its cover and both lines, so the strip around it can give it room.
    return 2 * kPadding + kCoverSize + 2 * kSpacing + QFontMetrics(themeFont(TextRole::TitleSmall)).lineSpacing()
        + QFontMetrics(themeFont(TextRole::BodySmall)).lineSpacing();
}

QString HomeTrackCard::titleText() const { return title_->text(); }
QString HomeTrackCard::artistText() const { return artist_->text(); }

// ---- HomeMixCard

HomeMixCard::HomeMixCard(const GeneratedMix& mix, QWidget* parent) : HomeClickCard(true, parent), mix_(mix)
{
    const ThemeColors& colors = themeColors();
    const QFont titleFont = themeFont(TextRole::TitleSmall);
    const QFont lineFont = themeFont(TextRole::BodySmall);
    // The hint is smaller than the line above it, so its line height is measured separately below.
    QFont hintFont = lineFont;
    hintFont.setPixelSize(11);
    // Every mix card has room for its tile, the title and two lines of each text: the cards of
    // a row share one height, and no text is pushed over the tile.
    constexpr int kPadding = 14;
    constexpr int kSpacing = 6;
    constexpr int kTileSize = 46;
    // Padding, tile and gaps take 2 * 14 + 46 + 3 * 6 = 92 px; the rest is one title line, two
    // subtitle lines and two hint lines. Four widgets make three gaps. The height depends on the
    // fonts alone, not on how long the texts of this mix are.
    setFixedSize(225, 2 * kPadding + kTileSize + 3 * kSpacing + QFontMetrics(titleFont).lineSpacing()
                          + 2 * QFontMetrics(lineFont).lineSpacing() + 2 * QFontMetrics(hintFont).lineSpacing());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    column->addWidget(new MixTile(mix.icon, mix.color, this));
    column->addWidget(new ElidedLabel(mix.title, titleFont, 1, colors.onSurface, this));
    // A mix of 25 tracks gives "25 Titel · " followed by its subtitle. This label is kept as a
    // member because lineText() reads it back; the title and the hint are not needed again.
    line_ = new ElidedLabel(formatCount(mix.tracks.size()) + QStringLiteral(" Titel · ") + mix.subtitle, lineFont,
                            2, colors.onSurfaceVariant, this);
    column->addWidget(line_);
    column->addWidget(new ElidedLabel(QStringLiteral("Öffnen oder doppelklicken zum Starten"), hintFont, 2, mix.color, this));
    column->addStretch(1);
}

QString HomeMixCard::lineText() const { return line_->text(); }

// ---- HomeSectionHeader

HomeSectionHeader::HomeSectionHeader(const QString& title, const QString& actionLabel, std::function<void()> onAction,
                                     QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 12);
    title_ = new QLabel(title, this);
    // By default a QLabel guesses whether its text is rich text; this shows a title with angle
    // brackets as it is written.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(sizedFont(21, QFont::ExtraBold));
    row->addWidget(title_, 1);
    // Both a label and a callback are needed for a button; the mix section passes neither and gets
    // a bare title. Code that uses action(), such as refreshRecent(), relies on its header having
    // been given both.
    if (!actionLabel.isEmpty() && onAction) {
        action_ = textButton(actionLabel, this);
        connect(action_, &QPushButton::clicked, this, [onAction] { onAction(); });
        row->addWidget(action_);
    }
}

QString HomeSectionHeader::title() const { return title_->text(); }

// ---- HomeEmptyState

HomeEmptyState::HomeEmptyState(const QString& buttonLabel, std::function<void()> action, QWidget* parent)
    : QFrame(parent)
{
    const ThemeColors& colors = themeColors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(14);
    row->addWidget(iconLabel(QStringLiteral("history"), 28, colors.onSurfaceVariant, this));
    auto* text = new QLabel(
        QStringLiteral("Starte einen Song aus deiner Mediathek – zuletzt gehörte Titel erscheinen dann hier."), this);
    text->setWordWrap(true);
    text->setFont(themeFont(TextRole::BodyMedium));
    row->addWidget(text, 1);
    button_ = new QPushButton(literalButtonText(buttonLabel), this);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 16px; "
                                          "padding: 7px 16px; background: transparent; }")
                               .arg(colors.primary.name(), colors.outline.name()));
    // The callback is called without a check, unlike in HomeSectionHeader, so callers have to pass
    // a real one: calling an empty std::function throws.
    connect(button_, &QPushButton::clicked, this, [action] { action(); });
    row->addWidget(button_);
}

void HomeEmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 18, 18);
    painter.fillPath(path, themeColors().surfaceContainerLow);
}

// ---- HomeHero

HomeHero::HomeHero(SyncPageState& page, QWidget* parent) : QFrame(parent), page_(page)
{
    // A lower bound only: the hero can grow taller when the compact arrangement stacks the cover
    // above the texts.
    setMinimumHeight(270);
    body_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    body_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    coverSlot_ = new QVBoxLayout;
    coverSlot_->setContentsMargins(0, 0, 0, 0);
    body_->addLayout(coverSlot_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    overline_ = new QLabel(this);
    QFont overlineFont = sizedFont(11, QFont::ExtraBold);
    overlineFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.8);
    overline_->setFont(overlineFont);
    overline_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,191);"));
    headline_ = new ElidedLabel({}, sizedFont(34, QFont::Black), 2, Qt::white, this);
    subline_ = new ElidedLabel({}, themeFont(TextRole::BodyLarge), 2, withAlpha(Qt::white, 0.78), this);
    // Together with the stretch after the buttons this centres the text block vertically beside
    // the cover.
    texts->addStretch();
    texts->addWidget(overline_);
    texts->addWidget(headline_);
    texts->addWidget(subline_);

    auto* buttons = new QWidget(this);
    auto* flow = new FlowLayout(buttons, 10, 10);
    primary_ = new QPushButton(buttons);
    primary_->setCursor(Qt::PointingHandCursor);
    primary_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px; "
                                           "padding: 10px 18px; font-weight: 700; }")
                                .arg(themeColors().primary.name(), themeColors().onPrimary.name()));
    radio_ = new QPushButton(icon(QStringLiteral("radio"), 18, Qt::white), QStringLiteral("Radio entdecken"), buttons);
    radio_->setCursor(Qt::PointingHandCursor);
    radio_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: white; border: 1px solid "
                                         "rgba(255,255,255,97); border-radius: 20px; padding: 10px 18px; }"));
    flow->addWidget(primary_);
    flow->addWidget(radio_);
    texts->addSpacing(6);
    texts->addWidget(buttons);
    texts->addStretch();
    body_->addLayout(texts, 1);

    // The target is chosen at the time of the click, by the same test that refresh() uses for the
    // button's text: with a track shown it opens the player, otherwise the library.
    connect(primary_, &QPushButton::clicked, this, [this] {
        page_.showPage(page_.playback().shownTrack() ? PageId::Player : PageId::AllTracks);
    });
    connect(radio_, &QPushButton::clicked, this, [this] { page_.showPage(PageId::InternetRadio); });

    // Both calls need the widgets above to exist, so they come last. arrange() builds the first
    // cover and records its track; refresh() then finds the cover up to date and only fills in
    // texts and icon.
    arrange(false);
    refresh();
}

QString HomeHero::overline() const { return overline_->text(); }
QString HomeHero::headline() const { return headline_->text(); }
QString HomeHero::subline() const { return subline_->text(); }

void HomeHero::arrange(bool compact)
{
    // resizeEvent() calls this for every new size, but only a change between wide and compact has
    // work to do. arranged_ lets the very first call through even if compact_ already has the
    // requested value.
    if (arranged_ && compact == compact_)
        return;
    arranged_ = true;
    compact_ = compact;
    body_->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    body_->setSpacing(compact ? 20 : 28);
    coverSlot_->setAlignment(compact ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
    headline_->setFont(sizedFont(compact ? 25 : 34, QFont::Black));
    headline_->setMaxLines(compact ? 4 : 2);
    // Has to follow the assignment to compact_, which decides the size of the cover. The cover is
    // made for one size, so a change of arrangement needs a new one.
    rebuildCover();
}

void HomeHero::rebuildCover()
{
    // The old cover stays in the slot until the event loop deletes it. A hidden widget takes no
    // room in a layout, so the new cover stands alone there right away.
    if (cover_) {
        cover_->hide();
        cover_->deleteLater();
    }
    const std::optional<DesktopLibraryTrack> track = page_.playback().shownTrack();
    const int size = compact_ ? 92 : 170;
    if (track)
        cover_ = page_.nowPlayingCover(*track, size, this);
    else
        cover_ = new EqualizerTile(size, compact_ ? 42 : 68, this);
    coverSlot_->addWidget(cover_);
    // Recorded here and not in refresh(), because arrange() rebuilds the cover as well and the
    // comparison in refresh() must hold after either path.
    shownTrack_ = track;
    coverBuilt_ = true;
}

void HomeHero::refresh()
{
    const std::optional<DesktopLibraryTrack> track = page_.playback().shownTrack();
    // An empty shownTrack_ can mean that the placeholder is shown or that nothing has been built
    // yet; coverBuilt_ tells the two apart. The texts below are set on every call, whether or not
    // the cover changed.
    if (!coverBuilt_ || shownTrack_ != track)
        rebuildCover();
    if (track) {
        overline_->setText(QStringLiteral("JETZT WIEDERGABE"));
        headline_->setText(track->title());
        subline_->setText(track->artist() + QStringLiteral(" · ") + track->album());
        primary_->setText(QStringLiteral("Player öffnen"));
        primary_->setIcon(icon(QStringLiteral("open_in_full"), 18, themeColors().onPrimary));
    } else {
        overline_->setText(QStringLiteral("WILLKOMMEN ZURÜCK"));
        headline_->setText(QStringLiteral("Deine Musik. Dein Player."));
        subline_->setText(
            QStringLiteral("Starte deine Lieblingsmusik, entdecke Radiosender oder öffne eine Playlist."));
        primary_->setText(QStringLiteral("Mediathek öffnen"));
        primary_->setIcon(icon(QStringLiteral("play_arrow"), 18, themeColors().onPrimary));
    }
}

void HomeHero::resizeEvent(QResizeEvent* event)
{
    // The limit applies to the room inside the margins, not to the full width. Most resizes end at
    // the early return in arrange().
    arrange(width() - 2 * kMargin < kCompactBelow);
    QFrame::resizeEvent(event);
}

void HomeHero::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // These colours are fixed and dark instead of coming from the theme, because the hero's
    // headline, subline and radio button are always white or a translucent white.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(0xFF2A2F5C));
    gradient.setColorAt(0.55, QColor(0xFF1A1D38));
    gradient.setColorAt(1, QColor(0xFF111322));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 28, 28);
    painter.fillPath(path, gradient);
}

// ---- HomePage

HomePage::HomePage(SyncPageState& page, QWidget* parent) : PageFrame(new HomeColumn, parent), page_(page)
{
    // content() is the HomeColumn handed to PageFrame, and every section below goes into this one
    // column. Its spacing is zero because the sections bring their own gaps.
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    hero_ = new HomeHero(page, content());
    new DropShadow(hero_, ShadowStyle{withAlpha(Qt::black, 0.35), 32, QPoint(0, 12), 28});
    column->addWidget(hero_);
    column->addSpacing(28);

    column->addWidget(new HomeSectionHeader(QStringLiteral("Schnellzugriff"), QStringLiteral("Mediathek öffnen"),
                                            [this] { navigate(PageId::AllTracks); }, content()));
    auto* shortcutRow = new QWidget(content());
    auto* shortcutFlow = new FlowLayout(shortcutRow, kCardGap, kCardGap);
    const ThemeColors& colors = themeColors();
    struct Shortcut {
        const char* title;
        const char* icon;
        QColor color;
        PageId target;
    };
    // The order is fixed: refresh() sets the subtitles by index, with 0 for the tracks, 1 for
    // radio, 2 for the queue and 3 for the playlists. Moving or inserting a row means changing the
    // indexes there as well.
    const Shortcut table[] = {
        {"Alle Titel", "library_music", colors.primary, PageId::AllTracks},
        {"Radio", "radio", colors.tertiary, PageId::InternetRadio},
        {"Warteschlange", "queue_music", colors.secondary, PageId::Queue},
        {"Playlists", "playlist_play", QColor(0xFFFFB86B), PageId::Playlists},
    };
    for (const Shortcut& s : table) {
        auto* card = new HomeTileCard(260, QString::fromUtf8(s.title), {}, QString::fromUtf8(s.icon), s.color, shortcutRow);
        // The lambda outlives the table, which is local to the constructor, so it gets its own
        // copy of the target and no reference into the row.
        const PageId target = s.target;
        connect(card, &HomeClickCard::clicked, this, [this, target] { navigate(target); });
        shortcutFlow->addWidget(card);
        shortcuts_.append(card);
    }
    column->addWidget(shortcutRow);

    auto* recentSection = section(column);
    recentHeader_ = new HomeSectionHeader(QStringLiteral("Zuletzt gehört"), QStringLiteral("Alle anzeigen"),
                                          [this] { navigate(PageId::RecentlyPlayed); }, recentSection);
    recentSection->layout()->addWidget(recentHeader_);
    recentBody_ = new QWidget(recentSection);
    // Constructing a layout with a widget installs it there, and later code reaches it through
    // layout(). A plain column is enough here because this body holds one widget at a time, either
    // the strip or the empty state; the other sections hold loose cards and use a FlowLayout.
    new QVBoxLayout(recentBody_);
    recentBody_->layout()->setContentsMargins(0, 0, 0, 0);
    recentSection->layout()->addWidget(recentBody_);

    mixSection_ = section(column);
    // The empty label and callback leave this header without a button.
    mixSection_->layout()->addWidget(new HomeSectionHeader(QStringLiteral("Für dich gemischt"), {}, {}, mixSection_));
    auto* note = new QLabel(QStringLiteral("Jeder Mix wird beim Programmstart neu aus deiner Mediathek zusammengestellt."),
                            mixSection_);
    note->setFont(sizedFont(12, QFont::Normal));
    note->setStyleSheet(QStringLiteral("color: %1; margin-bottom: 12px;").arg(colors.onSurfaceVariant.name()));
    mixSection_->layout()->addWidget(note);
    mixBody_ = new QWidget(mixSection_);
    new FlowLayout(mixBody_, kCardGap, kCardGap);
    mixSection_->layout()->addWidget(mixBody_);

    playlistSection_ = section(column);
    playlistSection_->layout()->addWidget(new HomeSectionHeader(QStringLiteral("Deine Playlists"),
                                                                QStringLiteral("Alle Playlists"),
                                                                [this] { navigate(PageId::Playlists); }, playlistSection_));
    playlistBody_ = new QWidget(playlistSection_);
    new FlowLayout(playlistBody_, kCardGap, kCardGap);
    playlistSection_->layout()->addWidget(playlistBody_);

    favoriteSection_ = section(column);
    favoriteSection_->layout()->addWidget(new HomeSectionHeader(QStringLiteral("Lieblingssender"),
                                                                QStringLiteral("Radio öffnen"),
                                                                [this] { navigate(PageId::InternetRadio); }, favoriteSection_));
    favoriteBody_ = new QWidget(favoriteSection_);
    new FlowLayout(favoriteBody_, kCardGap, kCardGap);
    favoriteSection_->layout()->addWidget(favoriteBody_);

    column->addStretch();
    // Comes last because it uses the hero, all four shortcuts and every section body.
    refresh();
}

QWidget* HomePage::section(QVBoxLayout* column)
{
    // Header and body share one widget, and the gap above is that widget's own margin. Hiding it
    // therefore removes title, cards and gap together. sectionTitles() depends on the header being
    // a direct child of this widget.
    auto* widget = new QWidget(content());
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, kSectionGap, 0, 0);
    layout->setSpacing(0);
    column->addWidget(widget);
    return widget;
}

void HomePage::navigate(PageId pageId) { page_.showPage(pageId); }

void HomePage::refresh()
{
    // Suited to repeated calls: the hero's texts and the shortcut subtitles are simply set again,
    // while the four section methods return early when their data is unchanged.
    const LibraryState& lib = page_.library();
    hero_->refresh();
    const qsizetype queued = page_.playback().playbackQueue.size();
    shortcuts_[0]->setSubtitle(formatCount(lib.libraryTracks().size()) + QStringLiteral(" Titel"));
    shortcuts_[1]->setSubtitle(QStringLiteral("Deutsche Sender entdecken"));
    shortcuts_[2]->setSubtitle(queued == 0 ? QStringLiteral("Noch keine Titel eingereiht")
                                           : formatCount(queued) + QStringLiteral(" Titel bereit"));
    // Counts all playlists, not just those with a tile further down: 3 own and 6 automatic ones
    // read "9 gespeichert", although only 4 of the automatic ones are shown.
    shortcuts_[3]->setSubtitle(QString::number(lib.musicPlaylists.size() + lib.autoPlaylists.size())
                               + QStringLiteral(" gespeichert"));
    refreshRecent();
    refreshMixes();
    refreshPlaylists();
    refreshFavorites();
}

void HomePage::refreshRecent()
{
    const LibraryState& lib = page_.library();
    // An empty library matters for the empty state's button even with the same paths.
    if (recentRevision_ == lib.libraryTracksRevision() && recentPaths_ == *lib.recentlyPlayedPaths)
        return;
    // The revision is kept beside the paths because the same paths can lead to different tracks
    // once the library has changed.
    recentRevision_ = lib.libraryTracksRevision();
    recentPaths_ = *lib.recentlyPlayedPaths;

    QList<DesktopLibraryTrack> recent;
    for (const QString& path : *lib.recentlyPlayedPaths) {
        if (recent.size() == kRecentCount)
            break;
        // Paths without a track in the library are skipped and do not count towards the limit. If
        // two of the first six are missing, the seventh and eighth take their places.
        if (const DesktopLibraryTrack* track = lib.trackForPath(path))
            recent.append(*track);
    }

    clearLayout(recentBody_->layout());
    // "Alle anzeigen" would lead to an empty list. The section itself stays visible, since the
    // empty state takes the place of the cards.
    recentHeader_->action()->setVisible(!recent.isEmpty());
    if (recent.isEmpty()) {
        // With tracks in the library the button leads to them; without any there is nothing to
        // play yet, so it leads to the settings.
        const bool hasTracks = !lib.libraryTracks().isEmpty();
        const PageId target = hasTracks ? PageId::AllTracks : PageId::Settings;
        recentBody_->layout()->addWidget(new HomeEmptyState(
            hasTracks ? QStringLiteral("Titel entdecken") : QStringLiteral("Musikquellen einrichten"),
            [this, target] { navigate(target); }, recentBody_));
        return;
    }
    auto* strip = new QScrollArea(recentBody_);
    strip->setFrameShape(QFrame::NoFrame);
    // The horizontal scrollbar takes its room below the cards, not from them.
    strip->setFixedHeight(HomeTrackCard::fixedHeight() + strip->horizontalScrollBar()->sizeHint().height());
    // The row fills the viewport when there are few cards. The cards have a fixed size, so with
    // too many for the width the row keeps its minimum width and the strip scrolls.
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below takes ownership of it.
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kCardGap);
    for (const DesktopLibraryTrack& track : recent) {
        auto* card = new HomeTrackCard(page_, track, row);
        // The track is captured by value: the list it comes from is local to this method, while
        // the card lives on.
        connect(card, &HomeClickCard::clicked, this, [this, track] {
            page_.setState([this, track] { page_.library().selectedTrack = track; });
        });
        // The second argument is the whole library, not the six recent tracks shown here.
        connect(card, &HomeClickCard::doubleClicked, this, [this, track] {
            page_.startLibraryTrack(track, page_.library().libraryTracks());
        });
        rowLayout->addWidget(card);
    }
    // Takes up the spare width of the stretched row, so that a few cards stay together at the
    // left.
    rowLayout->addStretch();
    // Done after the row has its layout and cards, since a scroll area does not pick up a layout
    // that is added to its widget later.
    strip->setWidget(row);
    recentBody_->layout()->addWidget(strip);
}

void HomePage::refreshMixes()
{
    const QList<GeneratedMix>& mixes = page_.library().generatedMixes;
    // Without mixesBuilt_ an empty list on the first call would equal the still empty shownMixes_,
    // and the section would stay visible with nothing in it.
    if (mixesBuilt_ && shownMixes_ == mixes)
        return;
    mixesBuilt_ = true;
    shownMixes_ = mixes;
    clearLayout(mixBody_->layout());
    mixSection_->setVisible(!mixes.isEmpty());
    for (const GeneratedMix& mix : mixes) {
        auto* card = new HomeMixCard(mix, mixBody_);
        // Each lambda holds its own copy of the mix, so a card keeps working with what it shows
        // even if generatedMixes is replaced before the next refresh. Opening waits for the
        // double-click interval, because mix cards tell the two kinds of click apart.
        connect(card, &HomeClickCard::clicked, this, [this, mix] { openGeneratedMix(page_.library(), mix); });
        connect(card, &HomeClickCard::doubleClicked, this,
                [this, mix] { page_.playPlaylistTracks(mix.tracks); });
        mixBody_->layout()->addWidget(card);
    }
}

void HomePage::refreshPlaylists()
{
    const LibraryState& lib = page_.library();
    // mid() returns what there is when the list is shorter. As only these leading entries are
    // compared, a change to the fifth playlist does not rebuild the tiles.
    const QList<MusicPlaylist> own = lib.musicPlaylists.mid(0, kPlaylistCount);
    const QList<AutoPlaylist> automatic = lib.autoPlaylists.mid(0, kPlaylistCount);
    if (playlistRevision_ == lib.libraryTracksRevision() && shownPlaylists_ == own && shownAutoPlaylists_ == automatic)
        return;
    playlistRevision_ = lib.libraryTracksRevision();
    shownPlaylists_ = own;
    shownAutoPlaylists_ = automatic;
    clearLayout(playlistBody_->layout());
    playlistSection_->setVisible(!own.isEmpty() || !automatic.isEmpty());
    const ThemeColors& colors = themeColors();
    for (const MusicPlaylist& list : own) {
        // The number on the tile and the tracks opened by a click come from this one lookup, so
        // they agree. It depends on the library, which is why the revision is part of the check
        // above.
        const QList<DesktopLibraryTrack> tracks = lib.tracksForPaths(list.trackPaths);
        auto* card = new HomeTileCard(225, list.name, formatCount(tracks.size()) + QStringLiteral(" Titel"),
                                      QStringLiteral("queue_music"), colors.primary, playlistBody_);
        const QString name = list.name;
        connect(card, &HomeClickCard::clicked, this,
                [this, name, tracks] { page_.library().openPlaylistTracks(name, tracks); });
        playlistBody_->layout()->addWidget(card);
    }
    for (const AutoPlaylist& list : automatic) {
        auto* card = new HomeTileCard(225, list.name, QStringLiteral("Automatisch gepflegt"),
                                      QStringLiteral("auto_awesome"), colors.tertiary, playlistBody_);
        // The result of openAutoPlaylist() goes to detach() and is not waited for in the click
        // handler. No tracks are looked up for these tiles either, hence the fixed subtitle in
        // place of a count.
        connect(card, &HomeClickCard::clicked, this, [this, list] { detach(page_.library().openAutoPlaylist(list)); });
        playlistBody_->layout()->addWidget(card);
    }
}

void HomePage::refreshFavorites()
{
    // Cut to the limit before the comparison, so a change beyond the fifth favourite leaves the
    // cards alone.
    const QList<RadioBrowserStation> favorites = page_.network().radioFavorites.mid(0, kFavoriteCount);
    if (shownFavorites_ == favorites)
        return;
    shownFavorites_ = favorites;
    clearLayout(favoriteBody_->layout());
    favoriteSection_->setVisible(!favorites.isEmpty());
    for (const RadioBrowserStation& station : favorites) {
        // RadioCard is not a HomeClickCard, so the connection below uses its own clicked() signal.
        auto* card = new RadioCard(station, favoriteBody_);
        connect(card, &RadioCard::clicked, this, [this, station] { page_.network().playRadioStation(station); });
        favoriteBody_->layout()->addWidget(card);
    }
}

QList<HomeTrackCard*> HomePage::recentCards() const
{
    // The search has to be recursive: the cards sit in the row inside the scroll area, not
    // directly in the body.
    return recentBody_->findChildren<HomeTrackCard*>();
}

HomeEmptyState* HomePage::emptyState() const
{
    // The empty state is placed directly in the body, so the search can stop there. Gives null
    // while the strip of cards is shown.
    return recentBody_->findChild<HomeEmptyState*>(QString(), Qt::FindDirectChildrenOnly);
}

QList<HomeMixCard*> HomePage::mixCards() const
{
    // isHidden() asks about the section's own flag. isVisible() would also be false while the page
    // or one of its parents is not on screen, and the cards would then seem to be missing.
    return mixSection_->isHidden() ? QList<HomeMixCard*>() : mixBody_->findChildren<HomeMixCard*>();
}

QList<HomeTileCard*> HomePage::playlistCards() const
{
    return playlistSection_->isHidden() ? QList<HomeTileCard*>() : playlistBody_->findChildren<HomeTileCard*>();
}

QList<RadioCard*> HomePage::radioCards() const
{
    return favoriteSection_->isHidden() ? QList<RadioCard*>() : favoriteBody_->findChildren<RadioCard*>();
}

QStringList HomePage::sectionTitles() const
{
    QStringList titles;
    for (const HomeSectionHeader* header : content()->findChildren<HomeSectionHeader*>()) {
        // Sections are hidden as a whole, so the header's parent is checked too: a header inside a
        // hidden section does not count as hidden itself. The shortcut header has no section of
        // its own; its parent is the content widget.
        if (!header->isHidden() && !header->parentWidget()->isHidden())
            titles.append(header->title());
    }
    return titles;
}

} // namespace app

#include "moc_home_page.cpp"
