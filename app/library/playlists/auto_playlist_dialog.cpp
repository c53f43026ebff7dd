/*
 * Lets the user create or edit an automatic playlist, whose tracks follow from rules on genre,
 * year, artist and rating. The constructor builds the form and fills it from an existing record if
 * there is one. Saving turns the form into a record, puts it into the library, refreshes the
 * automatic playlists so that the rules take effect, and then writes the document. The dialog does
 * all this itself while still open and closes only at the end, so whoever opened it has no result
 * to handle.
 */
#include "library/playlists/auto_playlist_dialog.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/task.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "ui/dialog_actions.h"
#include "ui/flow_box.h"
#include "ui/settings_controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace app {

namespace {

// A whole number that fits an int; none for an empty or other text.
std::optional<int> yearOf(const QString& text)
{
    const std::optional<qint64> value = json::parseWholeNumber(QStringView(text).trimmed());
    // Numbers beyond the int range are dropped before the cast could change them: 2147483648 is
    // one too many and gives none.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

QString starsLabel(int n) { return QString::number(n) + (n == 1 ? QStringLiteral(" Stern") : QStringLiteral(" Sterne")); }

// The label serves as both caption and placeholder, and the buddy link ties the caption to its
// field.
QLineEdit* field(const QString& label, QVBoxLayout* layout, QWidget* parent)
{
    auto* caption = new QLabel(label, parent);
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(label);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
}

} // namespace

// Having an existing record or not decides between editing and creating, in the titles here and in
// the id and kept values when saving.
AutoPlaylistDialog::AutoPlaylistDialog(PageContext& page, std::optional<AutoPlaylist> existing, QWidget* parent)
    : QDialog(parent), page_(&page), existing_(std::move(existing))
{
    setObjectName(QStringLiteral("autoPlaylistDialog"));
    setWindowTitle(existing_ ? QStringLiteral("Auto-Playlist bearbeiten") : QStringLiteral("Auto-Playlist erstellen"));
    // Must come before the chips are made, because they read their checked state from this set. A
    // stored genre that no track has any more gets no chip but stays in the set, so saving keeps
    // it.
    if (existing_)
        genres_ = existing_->genres;

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(8);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    name_ = field(QStringLiteral("Name der Auto-Playlist"), layout, content);
    layout->addWidget(new QLabel(QStringLiteral("Erlaubte Genres (leer = alle Genres)"), content));
    // The distinct stored genres, taken once, ordered by UTF-16 code units.
    QSet<QString> seen;
    QStringList choices;
    for (const DesktopLibraryTrack& track : page.library().libraryTracks()) {
        // The set answers whether a genre was seen, while the list holds what is to be sorted.
        if (!seen.contains(track.genre())) {
            seen.insert(track.genre());
            choices.append(track.genre());
        }
    }
    // Sorting by code units puts capitals before small letters: "Rock" comes before "jazz", as R
    // is 82 and j is 106.
    std::sort(choices.begin(), choices.end(), [](const QString& a, const QString& b) {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    });
    auto* chipRow = new FlowBox(content);
    for (const QString& genre : choices) {
        QToolButton* button = chip(QString(), genre, chipRow);
        // Keeps the genre exactly as stored, apart from what the chip shows.
        button->setProperty("genre", genre);
        // Done before the connection below, so setting the initial state does not run the handler.
        button->setChecked(genres_.contains(genre));
        connect(button, &QToolButton::toggled, this, [this, genre](bool on) {
            if (on)
                genres_.insert(genre);
            else
                genres_.remove(genre);
        });
        chipRow->add(button);
        chips_.append(button);
    }
    layout->addWidget(chipRow);

    auto* years = new QHBoxLayout();
    auto* fromColumn = new QVBoxLayout();
    auto* toColumn = new QVBoxLayout();
    yearFrom_ = field(QStringLiteral("Jahr von"), fromColumn, content);
    yearTo_ = field(QStringLiteral("Jahr bis"), toColumn, content);
    // The hint only steers on-screen keyboards. Other text can still be entered, which is why
    // yearOf checks it.
    yearFrom_->setInputMethodHints(Qt::ImhDigitsOnly);
    yearTo_->setInputMethodHints(Qt::ImhDigitsOnly);
    years->addLayout(fromColumn);
    years->addLayout(toColumn);
    layout->addLayout(years);
    artist_ = field(QStringLiteral("Interpret enthält (optional)"), layout, content);

    layout->addWidget(new QLabel(QStringLiteral("Mindestens diese Bewertung (optional)"), content));
    rating_ = new QComboBox(content);
    // This entry carries no data, which is how record() recognizes that no minimum is wanted.
    rating_->addItem(QStringLiteral("Keine Mindestbewertung"));
    for (int n = 1; n <= 5; ++n)
        rating_->addItem(starsLabel(n), n);
    if (existing_ && existing_->minimumRating) {
        const int stored = *existing_->minimumRating;
        // A stored value outside the offered ones stays choosable, so saving keeps it.
        if (stored < 1 || stored > 5)
            rating_->addItem(starsLabel(stored), stored);
        // Looked up by value, not by row: a stored 4 is found at row 4, behind the entry without
        // data, but an added value such as 7 sits at row 6.
        rating_->setCurrentIndex(rating_->findData(stored));
    }
    layout->addWidget(rating_);
    auto* note = new QLabel(QStringLiteral("Beim Programmstart und nach dem Neu-Einlesen der Mediathek wird diese "
                                           "Playlist automatisch aktualisiert."),
                            content);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);

    if (existing_) {
        name_->setText(existing_->name);
        if (existing_->yearFrom)
            yearFrom_->setText(QString::number(*existing_->yearFrom));
        if (existing_->yearTo)
            yearTo_->setText(QString::number(*existing_->yearTo));
        artist_->setText(existing_->artistContains);
    }

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(existing_ ? QStringLiteral("Änderungen speichern") : QStringLiteral("Auto-Playlist speichern"),
                            this);
    // Enter saves, while the cancel button above is kept from reacting to it.
    save_->setDefault(true);
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    outer->addLayout(actions);
    resize(620, 560);

    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    // The click handler cannot wait for a coroutine, so the save is started and runs on by itself.
    connect(save_, &QPushButton::clicked, this, [this] { detach(save()); });
}

// Reads the form without changing anything. The id comes from the caller, which decides whether
// this replaces a record or becomes a new one.
AutoPlaylist AutoPlaylistDialog::record(const QString& id) const
{
    AutoPlaylist list;
    list.id = id;
    list.name = name_->text().trimmed();
    list.genres = genres_;
    // An empty field, or text that is no whole number, leaves this end of the range open.
    list.yearFrom = yearOf(yearFrom_->text());
    list.yearTo = yearOf(yearTo_->text());
    list.artistContains = artist_->text().trimmed();
    const QVariant rating = rating_->currentData();
    if (rating.isValid())
        list.minimumRating = rating.toInt();
    // The form does not show these two values, so they are carried over; otherwise editing would
    // lose the source path and leave the list empty until the next refresh.
    if (existing_) {
        list.trackPaths = existing_->trackPaths;
        list.sourcePlaylistPath = existing_->sourcePlaylistPath;
    }
    return list;
}

// Runs across two waits, during which the dialog or the page may go away. After the first one it
// uses only its own local copies and guarded pointers, never the members directly.
QCoro::Task<> AutoPlaylistDialog::save()
{
    // The disabled button also acts as a lock, so a second call while a save is running does
    // nothing. It is not enabled again afterwards.
    if (name_->text().trimmed().isEmpty() || !page_ || !save_->isEnabled())
        co_return; // the dialog stays open
    QPointer<AutoPlaylistDialog> self(this);
    const QPointer<PageContext> page = page_;
    LibraryState& lib = page->library();
    const AutoPlaylist list = record(existing_ ? existing_->id : lib.newPlaylistId());
    save_->setEnabled(false); // one save per dialog
    page->setState([&] {
        // Searched by id at the time of saving. If the edited playlist was removed while the
        // dialog was open, the record is appended again.
        const qsizetype at = playlistIndex(lib.autoPlaylists, -1, list.id);
        if (at >= 0)
            lib.autoPlaylists[at] = list;
        else
            lib.autoPlaylists.append(list);
    });
    // Comes after the record is in the library, so that the refresh sees the new rules, and before
    // the save, so that the refreshed tracks are written too.
    auto refreshing = lib.refreshAutoPlaylists(true);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    auto saving = page->saveDesktopLibrary();
    const QString error = co_await saving;
    if (!stillShown(page))
        co_return;
    // A failed save is only logged. The dialog closes all the same, as the change is already in
    // the library.
    if (!error.isEmpty())
        page->log(librarySaveFailedText(error));
    // The user may have cancelled during the waits, so the dialog is confirmed only if it still
    // exists and is showing.
    if (self && self->isVisible())
        confirmDialog(self);
}

QCoro::Task<> showAutoPlaylistDialog(PageContext& page, std::optional<AutoPlaylist> existing)
{
    QPointer<AutoPlaylistDialog> dialog = new AutoPlaylistDialog(page, std::move(existing));
    // The answer is not looked at, because save() has already done the work by the time the dialog
    // is confirmed.
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

} // namespace app

#include "moc_auto_playlist_dialog.cpp"
