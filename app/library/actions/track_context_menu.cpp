/*
 * Builds the context menu of a library track, waits for the user's choice and runs the matching
 * action. fillTrackContextMenu stores a key string in each entry; showTrackContextMenu gets the
 * chosen key back, works out the affected tracks and passes both to handleTrackContextAction, or
 * opens showRatingSubmenu for "ratings". These are coroutines that suspend while a menu is open or
 * an action runs. The page can go away in that time, so they hold a QPointer to it and check
 * stillShown before using the page again.
 */
#include "library/actions/track_context_menu.h"

#include "context/page_context.h"
#include "core/file_manager.h"
#include "library/actions/track_cover_refresh.h"
#include "library/actions/track_metadata_editor.h"
#include "library/actions/track_removal.h"
#include "library/library_state.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <cmath>
#include <memory>

namespace app {

namespace {

constexpr int kIconSize = 20;

// Menu entries 48 px high; everything else as the application style draws it.
class TallMenuStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion style passed here.
    TallMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // The cast gives null for an option of another kind; separators keep their own height, so
        // only real entries grow to kRowHeight.
        if (type == CT_MenuItem && item && item->menuItemType != QStyleOptionMenuItem::Separator)
            result.setHeight(TrackContextMenu::kRowHeight);
        return result;
    }
};

QStyle* tallMenuStyle()
{
    // Owned by the application object, so it outlives every menu.
    static QPointer<QStyle> style;
    // QWidget::setStyle takes no ownership, so one style is shared by the menus and parented to
    // the application. The QPointer turns null when the application deletes it, and the next call
    // then builds a new one.
    if (!style) {
        style = new TallMenuStyle();
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

struct Entry {
    const char* key;
    const char* text;
    const char* icon;
};

QAction* addEntry(QMenu& menu, const Entry& entry, const QColor& color)
{
    QAction* action = menu.addAction(icon(QString::fromLatin1(entry.icon), kIconSize, color), QString::fromUtf8(entry.text));
    action->setData(QString::fromLatin1(entry.key));
    return action;
}

bool hasUsableBpm(const DesktopLibraryTrack& track)
{
    // A missing, NaN, infinite, zero or negative BPM counts as none, which keeps the BPM analysis
    // entry enabled.
    const std::optional<double> bpm = track.bpm();
    return bpm && std::isfinite(*bpm) && *bpm > 0;
}

QString starEntryText(int stars)
{
    // starEntryText(3) gives three filled and two outlined stars; stars must lie in 0 to 5 so that
    // neither count is negative.
    return QString(stars, QChar(0x2605)) + QString(5 - stars, QChar(0x2606));
}

} // namespace

TrackContextMenu::TrackContextMenu(QWidget* parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("trackContextMenu"));
    setStyle(tallMenuStyle());
}

void TrackContextMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    if (action && action->property(kDangerProperty).toBool()) {
        const QColor error = themeColors().error;
        // HighlightedText is included so that the entry keeps the error colour while the pointer
        // is on it.
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                               QPalette::HighlightedText})
            option->palette.setColor(role, error);
    }
}

void fillTrackContextMenu(TrackContextMenu& menu, const DesktopLibraryTrack& track)
{
    const QColor normal = themeColors().onSurface;
    addEntry(menu, {"play", "Jetzt abspielen", "play_arrow"}, normal);
    addEntry(menu, {"next", "Als Nächstes abspielen", "playlist_play"}, normal);
    addEntry(menu, {"queue", "Zur Warteschlange hinzufügen", "queue_music"}, normal);
    menu.addSeparator();
    addEntry(menu, {"playlist", "Zu Playlist hinzufügen", "playlist_add"}, normal);
    addEntry(menu, {"edit", "Song-Informationen bearbeiten", "edit"}, normal);
    addEntry(menu, {"metadata_lookup", "Fehlende Metadaten online suchen", "auto_fix_high"}, normal);
    addEntry(menu, {"cover_refresh", "Cover aus Datei oder Ordner neu einlesen", "image_search"}, normal);
    // Only the clicked track decides whether this is enabled, even when the action later runs on a
    // whole selection.
    addEntry(menu, {"bpm_analyze", "BPM automatisch ermitteln", "speed"}, normal)->setEnabled(!hasUsableBpm(track));
    menu.addSeparator();
    QAction* ratings = addEntry(menu, {"ratings", "Bewertung", "star_outline"}, normal);
    // A plain entry that opens the submenu itself, so the chevron is drawn beside the text.
    ratings->setText(ratings->text() + QStringLiteral("\t") + QChar(0x203A));
    menu.addSeparator();
    addEntry(menu, {"properties", "Eigenschaften", "info"}, normal);
    addEntry(menu, {"explorer", "Im Explorer anzeigen", "folder_open"}, normal);
    addEntry(menu, {"copy_path", "Speicherort kopieren", "content_copy"}, normal);
    menu.addSeparator();
    QAction* remove = addEntry(menu, {"remove", "Aus Mediathek entfernen", "remove_circle"}, themeColors().error);
    // The icon gets the error colour through addEntry; the text gets it from initStyleOption,
    // which looks for this property.
    remove->setProperty(TrackContextMenu::kDangerProperty, true);
}

QList<DesktopLibraryTrack> contextTracks(const LibraryState& library, const DesktopLibraryTrack& track)
{
    // With A, B and C selected, a click on B yields all three and a click on D yields D alone. If
    // the selection resolves to no tracks, the clicked one is used, so the result is never empty.
    if (library.librarySelection.contains(track.normalizedPath())) {
        QList<DesktopLibraryTrack> selected = library.selectedMetadataTracks();
        if (!selected.isEmpty())
            return selected;
    }
    return {track};
}

QCoro::Task<> showTrackContextMenu(PageContext& state, DesktopLibraryTrack track, QPoint globalPosition)
{
    const QPointer<PageContext> page(&state);
    // Owned here, so nothing else can delete it while it is awaited.
    const auto menu = std::make_unique<TrackContextMenu>();
    fillTrackContextMenu(*menu, track);
    auto choosing = popupMenuChoice(menu.get(), globalPosition);
    const QString choice = co_await choosing;
    // state is a plain reference and may dangle after the wait, so this check has to come before
    // its next use. An empty choice means there is nothing to carry out.
    if (choice.isEmpty() || !stillShown(page))
        co_return;
    // Read after the choice, so the selection as it is now counts, not the one from when the menu
    // opened.
    QList<DesktopLibraryTrack> tracks = contextTracks(state.library(), track);
    if (choice == u"ratings") {
        auto rating = showRatingSubmenu(state, std::move(tracks), globalPosition);
        co_await rating;
        co_return;
    }
    auto acting = handleTrackContextAction(state, std::move(tracks), choice);
    co_await acting;
}

QCoro::Task<> handleTrackContextAction(PageContext& state, QList<DesktopLibraryTrack> tracks, QString action)
{
    // tracks.first() below needs a non-empty list.
    if (tracks.isEmpty())
        co_return;
    const QPointer<PageContext> page(&state);
    // The actions edit, properties, explorer and copy_path use this track alone; play passes it
    // together with the whole list.
    const DesktopLibraryTrack first = tracks.first();
    if (action == u"play") {
        state.startLibraryTrack(first, tracks);
    } else if (action == u"next" || action == u"queue") {
        state.enqueueTracks(tracks, action == u"next");
    } else if (action == u"playlist") {
        auto adding = state.library().addTracksToPlaylist(tracks);
        co_await adding;
    } else if (action == u"edit") {
        auto editing = showTrackMetadataEditor(state, first);
        co_await editing;
    } else if (action == u"properties") {
        auto showing = showTrackProperties(state, first);
        co_await showing;
    } else if (action == u"metadata_lookup") {
        auto enriching = state.startMetadataEnrichment(tracks);
        co_await enriching;
    } else if (action == u"bpm_analyze") {
        auto analysing = state.startBpmAnalysis(tracks);
        co_await analysing;
    } else if (action == u"cover_refresh") {
        for (const DesktopLibraryTrack& track : tracks) {
            // Each refresh suspends, so the page is checked again before every track; the
            // remaining ones are dropped once it is gone.
            if (!stillShown(page))
                co_return;
            auto refreshing = refreshTrackCover(state, track);
            co_await refreshing;
        }
    } else if (action == u"explorer") {
        auto showing = showInFileManager(first.path());
        const QString failure = co_await showing;
        if (!failure.isEmpty() && stillShown(page))
            state.showSnackBar(QStringLiteral("Der Speicherort konnte nicht angezeigt werden: ") + failure);
    } else if (action == u"copy_path") {
        QApplication::clipboard()->setText(first.path());
        if (stillShown(page))
            state.showSnackBar(QStringLiteral("Speicherort wurde kopiert."));
    } else if (action == u"remove") {
        auto removing = removeTracksFromLibrary(state, std::move(tracks));
        co_await removing;
    }
}

QCoro::Task<> showRatingSubmenu(PageContext& state, QList<DesktopLibraryTrack> tracks, QPoint globalPosition)
{
    const QPointer<PageContext> page(&state);
    const auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("ratingSubmenu"));
    for (int stars = 5; stars >= 1; --stars)
        menu->addAction(starEntryText(stars))->setData(QString::number(stars));
    // "0" is not empty, so it passes the check below and reaches setTrackRating as 0.
    menu->addAction(QStringLiteral("Bewertung entfernen"))->setData(QStringLiteral("0"));
    auto choosing = popupMenuChoice(menu.get(), globalPosition);
    const QString choice = co_await choosing;
    if (choice.isEmpty() || !stillShown(page))
        co_return;
    const int stars = choice.toInt();
    // One rating is awaited before the next starts; a page that goes away ends the loop and leaves
    // the later tracks unchanged.
    for (const DesktopLibraryTrack& track : tracks) {
        if (!stillShown(page))
            co_return;
        auto rating = state.library().setTrackRating(track, stars);
        co_await rating;
    }
}

} // namespace app

#include "moc_track_context_menu.cpp"
