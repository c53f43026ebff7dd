/*
 * Builds the window's main frame: sidebar, top bar with banners, footer and page area, plus the
 * queue sidebar on demand. The page state is the shared source; each part reads it in its
 * refresh(), and MainFrame::refresh() passes the call on to the parts already placed. Sidebar and
 * PageArea compare a key of what they were built from with the current one, rebuild on a
 * difference and otherwise update in place. The frame is built either at once or in steps spread
 * over event loop turns, where each part is built hidden, drawn offscreen, then placed, and the
 * next one waits for a paint.
 */
#include "shell/main_frame.h"

#include "core/app_identity.h"
#include "core/own_error.h"
#include "core/stack_trace.h"
#include "library/library_state.h"
#include "library/playlists/playlist_sidebar.h"
#include "library/table/library_sidebar.h"
#include "library/table/library_tracks_page.h"
#include "maintenance/data_notice_banner.h"
#include "network/network_state.h"
#include "playback/playback_state.h"
#include "playback/screens/mini_player_footer.h"
#include "shell/player_error_surface.h"
#include "shell/sync_page_state.h"
#include "shell/ui_error_log.h"
#include "sync/screens/sync_sidebar.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"
#include "ui/elided_label.h"
#include "ui/formatters.h"
#include "ui/group_header.h"
#include "ui/icons.h"
#include "ui/nav_item.h"
#include "ui/page_frame.h"
#include "ui/theme.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace app {

namespace {

// Both texts are UTF-8 literals with umlauts, so they have to be read through QString::fromUtf8.
struct PageTexts {
    const char* title;
    const char* subtitle;
};

// Indexed by page number, so the order of the rows is the mapping: row 7 is "Alle Titel" and row
// 16 the home page. A new page needs its row at its own number. Too many rows do not compile, but
// too few leave null texts at the end without a message.
constexpr std::array<PageTexts, kPageCount> kPages = {{
    {"Übersicht", "Alles Wichtige auf einen Blick."},
    {"Synchronisieren", "Musik sicher mit deinem Handy abgleichen."},
    {"Quellen", "Auswahl für den nächsten Sync verwalten."},
    {"Geräte", "Handy verbinden und Verbindungsdaten prüfen."},
    {"Aktivität", "Fortschritt, Meldungen und technische Details."},
    {"Einstellungen", "Verhalten der Windows-App und der lokalen Mediathek festlegen."},
    {"Player", "Ausgewählten Titel direkt in Zorvik's Music Player wiedergeben."},
    {"Alle Titel", "Alle Titel aus deinen hinterlegten Musikordnern."},
    {"Interpreten", "Deine Musik nach Interpreten gruppiert."},
    {"Alben", "Deine Musik nach Alben gruppiert."},
    {"Genres", "Deine Musik nach Genres gruppiert."},
    {"Ordner", "Deine Musik nach Quellordnern gruppiert."},
    {"Playlists", "Eigene und automatisch gepflegte Playlists verwalten."},
    {"Warteschlange", "Nächste Titel verwalten und die Wiedergabereihenfolge festlegen."},
    {"Zuletzt gespielt", "Die zuletzt gestarteten Titel aus deiner Mediathek."},
    {"Radio", "Internetradio entdecken, hören und als Favorit speichern."},
    {"Startseite", "Deine Musik, Wiedergabe und Entdeckungen auf einen Blick."},
    {"Komponisten", "Deine Titel nach Komponist gruppiert."},
    {"Jahre", "Deine Titel nach Erscheinungsjahr gruppiert."},
    {"Verlage", "Deine Titel nach Verlag gruppiert."},
    {"Bewertungen", "Deine Titel nach Sternbewertung gruppiert."},
    {"Zu bearbeiten", "Fehlende oder unvollständige Angaben schnell finden."},
    {"Tools", "Zusatzwerkzeuge für deine Musikdateien."},
    {"Audio-Konverter", "Audioformate lokal umwandeln und die Ausgabe kontrollieren."},
    {"Musik schneiden", "Audio visuell schneiden, prüfen und sicher speichern."},
    {"Live-Radio", "Starte einen eigenen Hörraum direkt von diesem PC."},
    {"WLAN-Fernbedienung", "Steuere diesen Windows-Player sicher von einem vertrauten Handy im WLAN."},
}};


// Plain text keeps a string that looks like markup from being read as rich text, and the colour
// goes through the palette rather than a style sheet.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// A one-line label that takes the largest pixel size up to its font's that fits its width
// (at least 9 px), for fonts wider than the one the sidebar was laid out for.
class FittedLabel : public QLabel {
public:
    // The font must carry a pixel size. pixelSize() gives -1 for a font set in points, and the
    // fitting loop would then never run.
    FittedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
        : QLabel(text, parent), basePixelSize_(font.pixelSize())
    {
        setTextFormat(Qt::PlainText);
        setFont(font);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, color);
        setPalette(p);
        // The width comes from the layout, never from the text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Taken once from the full-size font, so a smaller fitted font leaves the row's height,
        // and with it the layout around it, unchanged.
        setFixedHeight(QFontMetrics(font).height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QFont fitted = font();
        // Starts from the original size on each resize, not from the current one, so the text
        // grows back when the label widens. With a base of 12 it tries 12, 11, 10 and 9; if even 9
        // is too wide, 9 stays and the text is cut off.
        for (int size = basePixelSize_; size >= 9; --size) {
            fitted.setPixelSize(size);
            if (QFontMetrics(fitted).horizontalAdvance(text()) <= contentsRect().width())
                break;
        }
        // Setting a font invalidates the label's layout and repaints it, so an unchanged size is
        // left alone.
        if (fitted != font())
            setFont(fitted);
        QLabel::resizeEvent(event);
    }

private:
    int basePixelSize_;
};

// Our own app icon: an equaliser glyph on the primary container square.
class AppIcon : public QWidget {
public:
    explicit AppIcon(QWidget* parent) : QWidget(parent) { setFixedSize(34, 34); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColors().primaryContainer);
        painter.drawRoundedRect(rect(), 12, 12);
        painter.setFont(iconFont(22));
        painter.setPen(themeColors().onPrimaryContainer);
        // The string is a glyph name: in the icon font it draws as the equaliser, in a text font
        // it would appear as a word.
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("graphic_eq"));
    }
};

} // namespace

// A number cast to a page that does not exist shows the home page, under the program's name.
QString pageTitle(PageId pageId)
{
    if (!pageIdFromNumber(pageNumber(pageId)))
        return QString::fromUtf8(kProductName);
    // The check above keeps a number outside the table from being used as an index here.
    return QString::fromUtf8(kPages[size_t(pageNumber(pageId))].title);
}

QString pageSubtitle(PageId pageId)
{
    if (!pageIdFromNumber(pageNumber(pageId)))
        return QStringLiteral("Wähle eine Funktion aus dem Menü.");
    return QString::fromUtf8(kPages[size_t(pageNumber(pageId))].subtitle);
}

// An opened group is shown on the AllTracks page under the title of the page it came from: the
// group "Rock" opened from the genres reads "Genres · Rock". Without a known origin the first half
// is "Musikliste". On other pages an opened group has no effect on the title.
QString topBarTitle(const SyncPageState& page)
{
    const LibraryState& lib = page.library();
    const QString originTitle = lib.openedLibraryGroupOrigin ? pageTitle(*lib.openedLibraryGroupOrigin) : QString();
    if (page.pageId == PageId::AllTracks && lib.openedLibraryGroupName)
        return (originTitle.isEmpty() ? QStringLiteral("Musikliste") : originTitle) + QStringLiteral(" · ")
            + *lib.openedLibraryGroupName;
    return pageTitle(page.pageId);
}

// The count is taken from the filtered tracks, so on the AllTracks page this text changes with the
// filter and has to be read again on each refresh. The other pages have a fixed subtitle.
QString topBarSubtitle(const SyncPageState& page)
{
    const LibraryState& lib = page.library();
    if (page.pageId == PageId::AllTracks) {
        const QString originTitle = lib.openedLibraryGroupOrigin ? pageTitle(*lib.openedLibraryGroupOrigin) : QString();
        return (originTitle.isEmpty() ? QStringLiteral("Alle Titel") : originTitle) + QStringLiteral(" · ")
            + formatCount(lib.filteredLibraryTracks().size())
            + QStringLiteral(" Titel · Doppelklick startet die Wiedergabe, Rechtsklick öffnet weitere Aktionen. "
                             "Spalten passt du direkt per Rechtsklick auf die Tabellenüberschrift an.");
    }
    return pageSubtitle(page.pageId);
}

// Makes a sidebar row for a page. The target page stored on the item is what Sidebar::refresh()
// later uses to update highlight and badge; both are also set here so that a new row is right
// before any refresh. The page state is the connection's context, so the captured reference is not
// used once that object is gone.
NavItem* navItem(SyncPageState& page, PageId pageId, const QString& icon, const QString& label, bool nested,
                 QWidget* parent)
{
    auto* item = new NavItem(icon, label, nested, parent);
    item->setTargetPage(pageId);
    QObject::connect(item, &NavItem::clicked, &page, [&page, pageId] { page.navigateTo(pageId); });
    item->setHighlighted(page.navItemHighlighted(pageId));
    item->setBadge(page.navBadge(pageId));
    return item;
}

// Maps the page state's current page to a new widget from the area that owns it. The grouped
// library views share one builder, which gets the page id to tell them apart. The result may be
// null; PageArea::replacePage() puts an empty frame in its place.
QWidget* currentPage(SyncPageState& page)
{
    switch (page.pageId) {
    case PageId::SyncOverview: return page.sync().overviewPage();
    case PageId::Sync: return page.sync().syncPage();
    case PageId::SyncSources: return page.sync().sourcesPage();
    case PageId::Devices: return page.sync().devicesPage();
    case PageId::SyncActivity: return page.sync().activityPage();
    case PageId::Settings: return page.settingsPage();
    case PageId::Player: return page.playback().playerPage();
    case PageId::AllTracks: case PageId::Artists: case PageId::Albums: case PageId::Genres: case PageId::Folders:
    case PageId::RecentlyPlayed: case PageId::Composers: case PageId::Years: case PageId::Publishers:
    case PageId::Ratings: case PageId::Audit:
        return libraryPage(page, page.pageId);
    case PageId::Playlists: return playlistsPage(page);
    case PageId::Queue: return page.playback().queuePage();
    case PageId::InternetRadio: return page.network().radioBrowserPage();
    case PageId::Tools: return page.tools().toolsPage();
    case PageId::AudioConverter: return page.tools().audioConverterPage();
    case PageId::AudioEditor: return page.tools().audioEditorPage();
    case PageId::ListeningRoom: return page.network().liveRadioPage();
    case PageId::RemoteControl: return page.network().remoteControlPage();
    case PageId::Home: return page.homePage();
    }
    // Reached for a number that matches no case, and by a new page until it gets a case above.
    return page.homePage();
}

// Sidebar

Sidebar::Sidebar(SyncPageState& page, QWidget* parent) : QWidget(parent), page_(page)
{
    // Header and the two rows at the bottom stay fixed, while the groups between them scroll. The
    // width is also what MainFrame reads as the minimum width when it sizes the other parts ahead
    // of their placement.
    setFixedWidth(226);
    // The scrolling block's bar lies in the right margin, so it takes no width from the rows;
    // the fixed parts keep the margin themselves.
    constexpr int kMargin = 8;
    static_assert(kScrollBarExtent == kMargin);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, 14, 0, 10);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 0, kMargin, 8);
    header->setSpacing(10);
    header->addWidget(new AppIcon(this));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    QFont nameFont = themeFont(TextRole::BodyMedium);
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::Black);
    names->addWidget(textLabel(productName(), nameFont, themeColors().onSurface, this));
    QFont versionFont = themeFont(TextRole::BodySmall);
    versionFont.setPixelSize(12);
    // The name column gets 160 px: 226 less 8 for the left margin, 14 for the header's own
    // margins, 34 for the icon and 10 for the spacing. A version text wider than that shrinks
    // instead of pushing the sidebar wider.
    names->addWidget(new FittedLabel(QStringLiteral("Windows Player · Version ") + productVersion(), versionFont,
                                     themeColors().onSurfaceVariant, this));
    header->addLayout(names, 1);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the width of the rows each time a menu is opened or
    // closed.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* block = new QWidget;
    groups_ = new QVBoxLayout(block);
    groups_->setContentsMargins(0, 0, 0, 0);
    groups_->setSpacing(2);
    scroll->setWidget(block);
    layout->addWidget(scroll, 1);

    auto* fixed = new QVBoxLayout;
    fixed->setContentsMargins(0, 0, kMargin, 0);
    fixed->setSpacing(layout->spacing());
    // These two rows lie outside the rebuilt block, so they live as long as the sidebar. As
    // children of it they are still found by items() and refreshed with the rest.
    fixed->addWidget(navItem(page_, PageId::Tools, QStringLiteral("handyman"), QStringLiteral("Tools"), false, this));
    fixed->addWidget(navItem(page_, PageId::Settings, QStringLiteral("settings"), QStringLiteral("Einstellungen"), false, this));
    layout->addLayout(fixed);
    // Needs groups_ and its block, and sets the three header pointers that refresh() dereferences.
    rebuildGroups();
}

// Describes which rows the groups should have, so a changed string means a rebuild. A capital
// letter marks an open menu, and only an open menu adds its content, so changes inside a closed
// one cost nothing. With just the playlists open and one own playlist with id 7 named Rock, the
// key is l, P, 0x1F, 7, 0x1E, Rock, |, s. The control characters keep ids and names from running
// together, and the bar separates own from automatic playlists.
QString Sidebar::structureKey() const
{
    const LibraryState& lib = page_.library();
    QString key;
    key += page_.libraryMenuExpanded ? u'L' : u'l';
    if (page_.libraryMenuExpanded) {
        // The ids are written in menu order, so moving a visible entry changes the key as well,
        // while moving a hidden one does not.
        for (PageId id : lib.libraryMenuOrder) {
            if (!lib.hiddenLibraryMenuItems.contains(id))
                key += QString::number(pageNumber(id)) + u',';
        }
    }
    key += page_.playlistsMenuExpanded ? u'P' : u'p';
    if (page_.playlistsMenuExpanded) {
        for (const MusicPlaylist& p : lib.musicPlaylists)
            key += u'\x1f' + p.id + u'\x1e' + p.name;
        key += u'|';
        for (const AutoPlaylist& p : lib.autoPlaylists)
            key += u'\x1f' + p.id + u'\x1e' + p.name;
    }
    key += page_.syncMenuExpanded ? u'S' : u's';
    return key;
}

// Discards the rows and builds them again from the current state. It may run from a click on one
// of these rows, so the old widgets must outlive the call.
void Sidebar::rebuildGroups()
{
    // Rows added to a shown block show one by one on the next turn, and each lays out the
    // whole block again: with hundreds of playlists that held the window for tens of
    // milliseconds. Built hidden, the block shows them all in one layout.
    QWidget* block = groups_->parentWidget();
    // False during construction, when nothing is shown yet; the block then appears together with
    // its parents.
    const bool shown = block->isVisible();
    if (shown)
        block->hide();
    while (QLayoutItem* item = groups_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once, so lookups see only the new rows; deleted on the next turn.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it leaves the widget alone. The
        // stretch at the end has no widget and goes here too.
        delete item;
    }
    const LibraryState& lib = page_.library();

    groups_->addWidget(navItem(page_, PageId::Home, QStringLiteral("home"), QStringLiteral("Startseite"), false, block));

    // The three header pointers must be replaced in each rebuild, since the old headers are about
    // to be deleted and refresh() uses the pointers without a check.
    libraryHeader_ = libraryMenuHeader(page_, block);
    groups_->addWidget(libraryHeader_);
    if (page_.libraryMenuExpanded) {
        for (PageId id : lib.libraryMenuOrder) {
            if (lib.hiddenLibraryMenuItems.contains(id))
                continue;
            // The helper may return null for an id, which then simply has no row.
            if (NavItem* item = draggableLibraryNavigationItem(page_, id, block))
                groups_->addWidget(item);
        }
    }

    playlistsHeader_ = playlistsMenuHeader(page_, block);
    groups_->addWidget(playlistsHeader_);
    if (page_.playlistsMenuExpanded) {
        groups_->addWidget(navItem(page_, PageId::Playlists, QStringLiteral("library_books"), QStringLiteral("Alle Playlists"), true, block));
        if (!lib.musicPlaylists.isEmpty()) {
            groups_->addWidget(playlistMenuLabel(QStringLiteral("EIGENE PLAYLISTS"), ownPlaylistColor(), block));
            for (qsizetype i = 0; i < lib.musicPlaylists.size(); ++i)
                groups_->addWidget(ownPlaylistNavItem(page_, lib.musicPlaylists[i].id, i, block));
        }
        if (!lib.autoPlaylists.isEmpty()) {
            groups_->addWidget(playlistMenuLabel(QStringLiteral("AUTO-PLAYLISTS"), autoPlaylistColor(), block));
            for (qsizetype i = 0; i < lib.autoPlaylists.size(); ++i)
                groups_->addWidget(autoPlaylistNavItem(page_, lib.autoPlaylists[i].id, i, block));
        }
    }

    syncHeader_ = syncMenuHeader(page_, block);
    groups_->addWidget(syncHeader_);
    if (page_.syncMenuExpanded) {
        groups_->addWidget(navItem(page_, PageId::Sync, QStringLiteral("sync"), QStringLiteral("Synchronisieren"), true, block));
        groups_->addWidget(navItem(page_, PageId::SyncSources, QStringLiteral("library_music"), QStringLiteral("Quellen"), true, block));
        groups_->addWidget(navItem(page_, PageId::Devices, QStringLiteral("smartphone"), QStringLiteral("Geräte"), true, block));
        groups_->addWidget(navItem(page_, PageId::SyncActivity, QStringLiteral("receipt_long"), QStringLiteral("Aktivität"), true, block));
    }
    // Takes up the spare height, so a short list of rows stays at the top instead of spreading
    // out.
    groups_->addStretch();
    // Recorded once the rows exist, so the next refresh() compares against the state they were
    // built from.
    builtKey_ = structureKey();
    if (shown)
        block->show();
}

// Rebuilds when the set of rows differs, then updates headers, highlights and badges in place. The
// header calls have to come after the possible rebuild, which replaces the headers.
void Sidebar::refresh()
{
    if (structureKey() != builtKey_)
        rebuildGroups();
    refreshLibraryMenuHeader(*libraryHeader_, page_);
    refreshPlaylistsMenuHeader(*playlistsHeader_, page_);
    refreshSyncMenuHeader(*syncHeader_, page_);
    const LibraryState& lib = page_.library();
    for (NavItem* item : items()) {
        if (const std::optional<PageId> target = item->targetPage()) {
            item->setHighlighted(page_.navItemHighlighted(*target));
            item->setBadge(page_.navBadge(*target));
        } else {
            // Rows without a target page stand for a playlist. Such a row is lit when the opened
            // group came from the playlists and carries the row's label as its name.
            item->setHighlighted(lib.openedLibraryGroupOrigin == PageId::Playlists && lib.openedLibraryGroupName == item->label());
        }
    }
}

// Searches the whole subtree, so it covers the scrolling rows and the two fixed ones. Rows dropped
// by a rebuild are missing at once, because they have already lost their parent.
QList<NavItem*> Sidebar::items() const { return findChildren<NavItem*>(); }

// Gives the first row with exactly this label, or null when there is none, for instance because
// its menu is closed.
NavItem* Sidebar::item(const QString& label) const
{
    for (NavItem* item : items()) {
        if (item->label() == label)
            return item;
    }
    return nullptr;
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor panel = themeColors().surface;
    // Slightly transparent, so the gradient that MainFrame paints behind the sidebar shows
    // through.
    panel.setAlphaF(0.85f);
    painter.fillRect(rect(), panel);
    painter.setPen(QColor(255, 255, 255, 20));
    // The last pixel column of the widget; at width() the line would fall outside and not be seen.
    painter.drawLine(width() - 1, 0, width() - 1, height());
}

// Top bar

TopBar::TopBar(SyncPageState& page, QWidget* parent) : QWidget(parent), page_(page)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 14, 20, 14);
    row->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QFont titleFont = themeFont(TextRole::HeadlineLarge);
    titleFont.setPixelSize(25);
    titleFont.setWeight(QFont::ExtraBold);
    // A list's name of any length elides; it never widens the window.
    title_ = new ElidedLabel(QString(), titleFont, 1, themeColors().onSurface, this);
    title_->setObjectName(QStringLiteral("topBarTitle"));
    subtitle_ = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 2, QColor(255, 255, 255, qRound(255 * 0.65)),
                                this);
    subtitle_->setObjectName(QStringLiteral("topBarSubtitle"));
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    queueToggle_ = new QToolButton(this);
    queueToggle_->setAutoRaise(true);
    queueToggle_->setIcon(icon(QStringLiteral("view_sidebar"), 22, themeColors().onSurface));
    queueToggle_->setIconSize(QSize(22, 22));
    connect(queueToggle_, &QToolButton::clicked, &page_, [this] { page_.toggleQueueSidebar(); });
    row->addWidget(queueToggle_);

    connection_ = connectionIndicator(this);
    row->addWidget(connection_);
    // The labels start empty and get their first texts here.
    refresh();
}

QString TopBar::title() const { return title_->text(); }

QString TopBar::subtitle() const { return subtitle_->text(); }

void TopBar::refresh()
{
    // The texts are compared before they are set, since refreshes are frequent and setting a text
    // makes the label lay out and paint again.
    const QString title = topBarTitle(page_);
    if (title_->text() != title)
        title_->setText(title);
    const QString subtitle = topBarSubtitle(page_);
    if (subtitle_->text() != subtitle)
        subtitle_->setText(subtitle);
    const PlaybackState& playback = page_.playback();
    // With an empty queue there is nothing to show or hide, so the button disappears.
    // MainFrame::refresh() applies the same condition to the queue sidebar itself.
    queueToggle_->setVisible(!playback.playbackQueue.isEmpty());
    queueToggle_->setToolTip(playback.queueSidebarVisible ? QStringLiteral("Warteschlange ausblenden")
                                                          : QStringLiteral("Warteschlange einblenden"));
    connection_->refresh(page_);
}

void TopBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(255, 255, 255, 20));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

// Page area

PageArea::PageArea(SyncPageState& page, QWidget* parent) : QWidget(parent), page_(page)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Builds the first page at once, so the page state must already hold the page to show when
    // this object is made.
    replacePage();
}

// Names what the shown page was built for; refresh() replaces the page when this string changes.
// On the AllTracks page, number 7, the opened group is part of it: "Rock" from the genres, number
// 10, with 42 tracks gives "7|Rock|10|42", and no group at all gives "7||-1|-1".
QString PageArea::pageKey() const
{
    // A constant key: a page from the factory is built once and then refreshed, wherever the page
    // state navigates.
    if (factory_)
        return QStringLiteral("factory");
    const LibraryState& lib = page_.library();
    QString key = QString::number(pageNumber(page_.pageId));
    if (page_.pageId == PageId::AllTracks) {
        key += u'|' + lib.openedLibraryGroupName.value_or(QString()) + u'|'
            + QString::number(lib.openedLibraryGroupOrigin ? pageNumber(*lib.openedLibraryGroupOrigin) : -1) + u'|'
            + QString::number(lib.openedLibraryGroupTracks->has_value() ? (*lib.openedLibraryGroupTracks)->size() : -1);
    }
    return key;
}

void PageArea::setPageFactory(std::function<QWidget*()> factory)
{
    factory_ = std::move(factory);
    // pageKey() is never empty, so clearing the key forces the following refresh() to replace the
    // page. An empty factory leads back to the page state's own pages in the same way.
    shownKey_.clear();
    refresh();
}

void PageArea::replacePage()
{
    if (current_) {
        current_->hide();
        // Deleted on a later turn, because the navigation that led here may have started in a
        // signal of this very page.
        current_->deleteLater();
    }
    // Holds a copy of the factory or a lambda for the current page, so guardedBuild() gets the
    // same kind of callable either way. The lambda turns a missing page into an empty frame.
    const auto build = factory_ ? factory_ : [this]() -> QWidget* {
        QWidget* built = currentPage(page_);
        return built ? built : new PageFrame();
    };
    // The result is used right away without a check, so it has to be a widget even when the build
    // fails.
    current_ = guardedBuild(build, this);
    layout_->addWidget(current_);
    current_->show();
    shownKey_ = pageKey();
}

// Does one of three things: replaces the page when its key changed, refreshes it in place, or
// swaps it for an error surface when that refresh throws.
void PageArea::refresh()
{
    if (pageKey() != shownKey_) {
        replacePage();
        return;
    }
    // The shown widget need not be a page that can be refreshed; any other kind stays as it is
    // until the key changes.
    auto* page = qobject_cast<PageWidget*>(current_.data());
    if (!page)
        return;
    QString error;
    try {
        page->refresh();
        return;
    } catch (...) {
        // The exception has to be read inside the handler, as current_exception() is null outside
        // it. Logging and building the surface follow after the handler has ended.
        error = errorMessage(std::current_exception());
    }
    writeUiErrorLog(error, captureStackTrace());
    current_->hide();
    current_->deleteLater();
    // shownKey_ keeps its value, so the next refresh() does not rebuild the failed page; a changed
    // key, such as after navigating elsewhere, does.
    current_ = new PlayerErrorSurface(error, this);
    layout_->addWidget(current_);
}

// Frame

namespace {
// A part waits this long for its paint; a window not shown paints none.
constexpr int kUnshownPartsDelayMs = 100;
// The page waits for the library's restore, which picks it, though never longer than this.
constexpr int kRestoreWaitMs = 3000;
// How long one turn draws a built part's widgets into the scratch image.
constexpr qint64 kWarmTurnMs = 4;
} // namespace

// Sets up the empty layouts, then either places the parts right here or leaves them to the steps.
// In the second case the part pointers stay null until their turn comes, which is why refresh()
// goes by placedParts_.
MainFrame::MainFrame(SyncPageState& page, QWidget* parent, FrameBuild build) : QWidget(parent), page_(page)
{
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    auto* column = new QWidget(this);
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    row_->addWidget(column, 1);
    restoreWait_.setSingleShot(true);
    restoreWait_.setInterval(kRestoreWaitMs);
    connect(&restoreWait_, &QTimer::timeout, this, [this] {
        // Set before resuming, because nextStep() checks it and would otherwise start waiting for
        // the restore again.
        pageWaitOver_ = true;
        resumeSteps(Awaiting::restore);
    });
    if (build == FrameBuild::inSteps) {
        // After the first paint; a window not yet shown gets its parts a little later.
        awaiting_ = Awaiting::paint;
        // Paint and timer race for the same start. Whichever comes first clears awaiting_, and the
        // later one finds nothing to resume.
        QTimer::singleShot(kUnshownPartsDelayMs, this, [this] { resumeSteps(Awaiting::paint); });
        return;
    }
    for (int part = 0; part < kPartCount; ++part) {
        buildPart(part);
        placePart(part);
    }
    refresh();
}

// Creates a part's widgets with their final parent, so they are owned from the start, but adds
// them to no layout. They stay unseen until placePart().
void MainFrame::buildPart(int part)
{
    QWidget* column = column_->parentWidget();
    switch (part) {
    case kSidebarPart:
        sidebar_ = new Sidebar(page_, this);
        break;
    case kBarsPart:
        topBar_ = new TopBar(page_, column);
        banner_ = syncBanner(page_, column);
        dataNotices_ = new DataNoticeBanner(page_, column);
        break;
    case kFooterPart:
        // The footer holds the status line, so the window shows it once.
        footer_ = page_.playback().miniPlayerFooter(column);
        break;
    case kPagePart:
        pageArea_ = new PageArea(page_, column); // builds the current page
        break;
    }
}

void MainFrame::refreshPart(int part)
{
    switch (part) {
    case kSidebarPart: sidebar_->refresh(); break;
    case kBarsPart:
        topBar_->refresh();
        dataNotices_->refresh();
        // The banner is shown during a sync, so it is not brought up to date outside of one.
        if (page_.sync().syncRunning)
            banner_->refresh();
        break;
    case kFooterPart: footer_->refresh(); break;
    case kPagePart: pageArea_->refresh(); break;
    }
}

// Lists the widgets of a part for warming and placing. The part must have been built, or the list
// holds null pointers.
QList<QWidget*> MainFrame::partWidgets(int part) const
{
    switch (part) {
    case kSidebarPart: return {sidebar_};
    case kBarsPart: return {topBar_, dataNotices_, banner_};
    case kFooterPart: return {footer_};
    case kPagePart: return {pageArea_};
    }
    return {};
}

// Adds a built part to its layout and shows it. Each part may be placed once, in the order of the
// part numbers, as placedParts_ doubles as the number of the next part.
void MainFrame::placePart(int part)
{
    switch (part) {
    // Inserted at 0, since the column already sits in the row and the sidebar belongs to its left.
    case kSidebarPart: row_->insertWidget(0, sidebar_); break;
    case kBarsPart:
        column_->addWidget(topBar_);
        column_->addWidget(dataNotices_);
        column_->addWidget(banner_);
        break;
    case kFooterPart: column_->addWidget(footer_); break;
    // The page goes directly above the footer and takes the spare height. The footer must be
    // placed before it: indexOf() would otherwise give -1, and the page would be appended at the
    // end.
    case kPagePart: column_->insertWidget(column_->indexOf(footer_), pageArea_, 1); break;
    }
    for (QWidget* widget : partWidgets(part)) {
        if (widget != banner_) // shown while a sync runs, by refresh()
            widget->show();
    }
    // From here on refresh() includes this part.
    ++placedParts_;
}

// Gets a built part ready for offscreen drawing: brings its content up to date, gives its widgets
// their likely size, queues them with their descendants and makes an image large enough for the
// largest.
void MainFrame::prepareWarming(int part)
{
    if (part != kPagePart) // the page area builds its page current
        refreshPart(part);
    QWidget* column = column_->parentWidget();
    // The column's own layout may not have made room for the sidebar yet, so the width is
    // computed: a 1200 px window less the 226 px sidebar leaves 974. At least 1 keeps the size
    // valid in a tiny window.
    const int columnWidth = std::max(1, width() - (sidebar_ ? sidebar_->minimumWidth() : 0));
    QSize largest;
    for (QWidget* root : partWidgets(part)) {
        // Hidden until placed; sized about as it will be, so its texts elide as they will.
        root->hide();
        if (root == sidebar_)
            root->resize(sidebar_->minimumWidth(), height());
        else if (root == pageArea_)
            root->resize(columnWidth, std::max(1, column->height() - (topBar_ ? topBar_->height() : 0)
                                                      - (footer_ ? footer_->height() : 0)));
        else
            root->resize(columnWidth, std::max(1, root->sizeHint().height()));
        largest = largest.expandedTo(root->size());
        warming_.append(root);
        for (QWidget* child : root->findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the child would show if the root did, which works
            // although the root is hidden. Children that are windows of their own do not belong to
            // the part's frame.
            if (!child->isWindow() && child->isVisibleTo(root))
                warming_.append(child);
        }
    }
    // At the window's scale, so the glyphs drawn are the ones its frames use.
    const qreal ratio = devicePixelRatioF();
    // One image serves the whole part. A largest size of 974 by 600 at a scale of 1.5 gives 1461
    // by 900 pixels.
    scratch_ = QImage((QSizeF(largest) * ratio).toSize(), QImage::Format_RGB32);
    scratch_.setDevicePixelRatio(ratio);
}

// Draws queued widgets until the turn's time is used up and returns true while some remain. Time
// is checked between widgets, so a single slow one can run past the limit.
bool MainFrame::warmSome()
{
    QElapsedTimer spent;
    spent.start();
    while (!warming_.isEmpty()) {
        if (spent.elapsed() >= kWarmTurnMs)
            return true;
        // A widget can be deleted between two turns, for instance when the page is replaced; its
        // guarded pointer is then null and the entry is skipped.
        const QPointer<QWidget> widget = warming_.takeFirst();
        // Empty flags leave out the children, which have entries of their own in the queue and
        // would otherwise be drawn repeatedly.
        if (widget)
            widget->render(&scratch_, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    // The pixels were never needed, just the drawing, so the image's memory is released once the
    // queue is empty.
    scratch_ = QImage();
    return false;
}

void MainFrame::scheduleStep()
{
    // A timer of 1 ms rather than 0: the loop paints and waits between two steps.
    QTimer::singleShot(1, this, [this] { nextStep(); });
}

// Does one piece of the stepwise build per call: load a font, build a part, warm some of its
// widgets, or place it. Each branch either schedules the next call, waits for a paint or the
// restore, or ends because the last part is placed.
void MainFrame::nextStep()
{
    // Counts 0 for the text font, 1 for the icon font, and from 2 on goes straight to the parts.
    if (fontSteps_ < 2) {
        // The first text and the first icon load their fonts, a while each: a step of their own.
        if (fontSteps_++ == 0)
            QFontMetrics(font()).height();
        else
            QFontMetrics(iconFont(20)).height();
        scheduleStep();
        return;
    }
    if (placedParts_ == kPartCount)
        return;
    // Equal counts mean that no part is in progress. While one is being warmed, builtParts_ is one
    // ahead, and the calls pass this block until placePart() evens them out.
    if (builtParts_ == placedParts_) {
        if (placedParts_ == kPagePart && !pageWaitOver_ && !page_.desktopLibraryLoadEnded()) {
            // Built before the restore, the page would be the home page and be replaced at once.
            awaiting_ = Awaiting::restore;
            // Either refresh(), seeing that the load has ended, or this timer's timeout picks the
            // steps up again.
            restoreWait_.start();
            return;
        }
        buildPart(builtParts_++);
        prepareWarming(placedParts_);
        scheduleStep();
        return;
    }
    // A part's first drawing loads its fonts and draws its glyphs: done offscreen a few widgets
    // per turn, they stay out of the frame that shows it.
    if (warmSome()) {
        scheduleStep();
        return;
    }
    placePart(placedParts_);
    // The state may have changed in the turns since the part was built, so it is brought up to
    // date as it appears.
    refresh();
    // The next part after this one's paint, so no two parts share a frame.
    awaiting_ = Awaiting::paint;
    // The count at this moment marks the timer as belonging to this wait. One started with 2 parts
    // placed that fires when 3 are placed does nothing, so it cannot cut the later wait short.
    QTimer::singleShot(kUnshownPartsDelayMs, this, [this, placed = placedParts_] {
        if (placedParts_ == placed)
            resumeSteps(Awaiting::paint);
    });
}

// Continues the steps if they are waiting for exactly this event. Calls at other times return at
// once, so paintEvent() and the timers can call it freely.
void MainFrame::resumeSteps(Awaiting what)
{
    if (awaiting_ != what)
        return;
    awaiting_ = Awaiting::nothing;
    // Once the loop has done what came with the paint or the change, so the next step does not
    // share its turn: a timer started now could fall due within it.
    idle_ = connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
                    [this] {
                        disconnect(idle_);
                        scheduleStep();
                    });
}

// Brings the frame up to the page state. It may be called at any point of a stepwise build and
// touches just the parts that exist.
void MainFrame::refresh()
{
    if (awaiting_ == Awaiting::restore && page_.desktopLibraryLoadEnded()) {
        // The load has ended, so the timeout is no longer needed.
        restoreWait_.stop();
        resumeSteps(Awaiting::restore);
    }
    // A part built and not yet placed is refreshed when it is placed.
    for (int part = 0; part < placedParts_; ++part)
        refreshPart(part);
    if (topBar())
        banner_->setVisible(page_.sync().syncRunning);

    const PlaybackState& playback = page_.playback();
    // Both have to hold: the user's choice to see the sidebar is kept while the queue is empty,
    // and it reappears once there are entries.
    const bool showQueue = !playback.playbackQueue.isEmpty() && playback.queueSidebarVisible;
    // Built when first needed and then kept, so later changes just show or hide it. A null result
    // leaves the pointer unset, and the next refresh() asks again.
    if (showQueue && !queueSidebar_) {
        if (QWidget* queue = page_.playback().queueSidebar()) {
            queueSidebar_ = queue;
            layout()->addWidget(queue);
        }
    }
    if (queueSidebar_)
        queueSidebar_->setVisible(showQueue);
}

void MainFrame::paintEvent(QPaintEvent*)
{
    // Signals that a frame is being painted, which is what the stepwise build waits for between
    // parts.
    resumeSteps(Awaiting::paint);
    // Every repaint of the window starts with this background: drawn once per size, a repaint
    // copies it, a fraction of computing the gradient anew.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, so the gradient stays sharp on scaled screens: 1000 by 700 at a
    // scale of 1.25 makes a pixmap of 1250 by 875. The ratio is compared as well as the size,
    // because the pixmap must carry the window's ratio to be drawn at the right size.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (background_.size() != pixels || background_.devicePixelRatio() != ratio) {
        background_ = QPixmap(pixels);
        background_.setDevicePixelRatio(ratio);
        QPainter drawing(&background_);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, themeColors().pageBackground);
        gradient.setColorAt(1, themeColors().surfaceContainerLow);
        drawing.fillRect(rect(), gradient);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, background_);
}

} // namespace app

#include "moc_main_frame.cpp"
