/*
 * Builds the track pages of the library, with or without a search field and a back button, and
 * picks the widget for a library page id. A page holds no list of its own: it asks its track
 * source again at every refresh and hands the result to the table. Typed text goes first to
 * librarySearchController, and only the debounce timeout copies it to librarySearch, inside
 * setState. Both texts live in LibraryState, so a newly built page starts with the text already
 * typed.
 */
#include "library/table/library_tracks_page.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "library/table/library_track_table.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

// Only the search variant creates back_, search_ and clear_. refresh() tests search_ alone before
// using all three, so they must be created together.
LibraryTracksPage::LibraryTracksPage(PageContext& page, TrackSource tracks, bool withSearch, QWidget* parent)
    : PageWidget(parent), page_(page), tracks_(std::move(tracks))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 18, 32, 20);
    layout->setSpacing(12);
    const ThemeColors& colors = themeColors();
    if (withSearch) {
        back_ = new QPushButton(icon(QStringLiteral("arrow_back"), 18, colors.primary),
                                QStringLiteral("Zurück zur Auswahl"), this);
        back_->setFlat(true);
        back_->setCursor(Qt::PointingHandCursor);
        connect(back_, &QPushButton::clicked, this, &LibraryTracksPage::goBack);
        layout->addWidget(back_, 0, Qt::AlignLeft);

        search_ = new QLineEdit(this);
        search_->setPlaceholderText(QStringLiteral("Mediathek durchsuchen"));
        search_->setMinimumHeight(44);
        search_->addAction(icon(QStringLiteral("search"), 20, colors.onSurfaceVariant), QLineEdit::LeadingPosition);
        clear_ = search_->addAction(icon(QStringLiteral("close"), 18, colors.onSurfaceVariant),
                                    QLineEdit::TrailingPosition);
        clear_->setToolTip(QStringLiteral("Suche zurücksetzen"));
        connect(clear_, &QAction::triggered, this, &LibraryTracksPage::clearSearch);
        // Only the user's edits start the debounce; refresh() sets the text without them.
        connect(search_, &QLineEdit::textEdited, this, &LibraryTracksPage::searchEdited);
        // The timer belongs to the library state, not to the page; with this page as receiver, the
        // connection ends when the page is destroyed.
        connect(&page.library().librarySearchDebounce, &QTimer::timeout, this, &LibraryTracksPage::applySearch);
        layout->addWidget(search_);
    }
    table_ = new LibraryTrackTable(page, tracks_(), this);
    table_->setMinimumHeight(180);
    layout->addWidget(table_, 1);
    refresh();
}

void LibraryTracksPage::refresh()
{
    if (search_) {
        const LibraryState& lib = page_.library();
        back_->setVisible(lib.openedLibraryGroupName.has_value());
        // Setting the text moves the cursor to the end and drops the undo history, so it is set
        // only when it differs. While the user types, searchEdited() has already made both equal.
        if (search_->text() != lib.librarySearchController)
            search_->setText(lib.librarySearchController);
        // Follows the applied search, not the typed text, so the button waits for the debounce.
        clear_->setVisible(!lib.librarySearch.isEmpty());
    }
    table_->setTracks(tracks_());
}

void LibraryTracksPage::searchEdited(const QString& text)
{
    LibraryState& lib = page_.library();
    lib.librarySearchController = text;
    lib.librarySearchDebounce.start(); // restarts a running one
}

void LibraryTracksPage::applySearch()
{
    LibraryState& lib = page_.library();
    // Typing "abc" and going back to an applied "ab" before the timeout changes no state.
    if (!page_.mounted() || lib.librarySearchController == lib.librarySearch)
        return;
    // Stored untrimmed; the filter trims.
    page_.setState([&] { lib.librarySearch = lib.librarySearchController; });
}

void LibraryTracksPage::clearSearch()
{
    LibraryState& lib = page_.library();
    // Clearing applies at once instead of waiting for the debounce.
    lib.librarySearchDebounce.stop();
    lib.librarySearchController.clear();
    search_->clear();
    page_.setState([&] { lib.librarySearch.clear(); });
}

void LibraryTracksPage::goBack()
{
    LibraryState& lib = page_.library();
    // Nothing is saved and no view applied: the sub-list's layout stays active.
    page_.setState([&] {
        // Must be read before the reset below; without an origin the page falls back to all
        // tracks.
        page_.pageId = lib.openedLibraryGroupOrigin.value_or(PageId::AllTracks);
        lib.openedLibraryGroupName.reset();
        lib.openedLibraryGroupTracks = std::nullopt;
        lib.openedLibraryGroupOrigin.reset();
    });
}

QWidget* libraryTrackList(PageContext& page, const QList<DesktopLibraryTrack>& tracks, QWidget* parent)
{
    return new LibraryTrackTable(page, tracks, parent);
}

QWidget* libraryPage(PageContext& page, PageId pageId)
{
    LibraryState& lib = page.library();
    switch (pageId) {
    case PageId::AllTracks:
        // The source holds the library state by reference, so that state must outlive the page.
        return new LibraryTracksPage(page, [&lib] { return lib.filteredLibraryTracks(); }, true);
    case PageId::RecentlyPlayed:
        return new LibraryTracksPage(page, [&lib] { return lib.recentLibraryTracks(); }, false);
    case PageId::Artists: case PageId::Albums: case PageId::Genres: case PageId::Folders:
    case PageId::Composers: case PageId::Years: case PageId::Publishers: case PageId::Ratings:
        return new LibraryGroupPage(page, pageId);
    case PageId::Audit:
        return new LibraryAuditPage(page);
    default:
        return nullptr; // no library page
    }
}

} // namespace app

#include "moc_library_tracks_page.cpp"
