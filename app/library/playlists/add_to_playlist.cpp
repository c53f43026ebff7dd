/*
 * Adds tracks to one of the user's own playlists. Without any playlist yet, a dialog asks for a
 * name and a new one is created; otherwise a dialog offers the existing ones and only tracks not
 * yet in the chosen one are appended. Both ways change the library inside setState first and save
 * the document afterwards. The work is a coroutine that waits for the dialogs, so everything that
 * may have vanished meanwhile is checked again after each wait.
 */
#include "library/playlists/add_to_playlist.h"

#include "context/page_context.h"
#include "core/ordered_set.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "library/playlists/library_playlists.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

QLabel* dialogHeading(const QString& text, QWidget* parent)
{
    auto* heading = new QLabel(text, parent);
    // Keeps Qt from reading a text that looks like markup as rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    return heading;
}

// Saves the library document; a failure is logged, the change stays in memory.
QCoro::Task<> saveLibrary(QPointer<PageContext> page)
{
    // The page is used here without a check, so callers must pass one that is still alive. It is
    // checked again only after the wait.
    auto saving = page->saveDesktopLibrary();
    const QString error = co_await saving;
    if (stillShown(page) && !error.isEmpty())
        page->log(librarySaveFailedText(error));
}

} // namespace

PlaylistChoiceDialog::PlaylistChoiceDialog(const QList<MusicPlaylist>& playlists, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("playlistChoiceDialog"));
    setWindowTitle(QStringLiteral("Zu Playlist hinzufügen"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(dialogHeading(windowTitle(), this));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("playlistChoiceList"));
    // Rows are not selected, because a click already makes the choice and closes the dialog.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    const QIcon playlistIcon = icon(QStringLiteral("queue_music"), 20, themeColors().primary);
    for (qsizetype i = 0; i < playlists.size(); ++i) {
        const MusicPlaylist& playlist = playlists[i];
        // Passing the list as parent also adds the item to it. A playlist "Jazz" with 12 paths
        // shows its name and, on a second line, "12 Titel".
        auto* item = new QListWidgetItem(
            playlistIcon, playlist.name + QLatin1Char('\n') + QString::number(playlist.trackPaths.size()) + QStringLiteral(" Titel"),
            list_);
        item->setData(Qt::UserRole, playlist.id);
        // The position is kept beside the id so that addTracksToPlaylist can hand both to
        // playlistIndex when it looks the playlist up again.
        item->setData(Qt::UserRole + 1, i);
    }
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // Must be set before confirming, since the waiting coroutine reads the choice once the
        // dialog has been answered.
        choice_ = std::pair(item->data(Qt::UserRole).toString(), item->data(Qt::UserRole + 1).value<qsizetype>());
        confirmDialog(this);
    });
    layout->addWidget(list_);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    // Push buttons in a dialog are auto-default, so without this the Enter key could trigger
    // cancelling.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    layout->addLayout(actions);
}

NewPlaylistDialog::NewPlaylistDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("newPlaylistDialog"));
    setWindowTitle(QStringLiteral("Neue Playlist erstellen"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(dialogHeading(windowTitle(), this));

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("newPlaylistName"));
    name_->setPlaceholderText(QStringLiteral("Name der Playlist"));
    name_->setAccessibleName(QStringLiteral("Name der Playlist"));
    name_->setMinimumWidth(360);
    layout->addWidget(name_);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    create_ = new QPushButton(QStringLiteral("Erstellen"), this);
    // Enter in the name field creates the playlist.
    create_->setDefault(true);
    // An empty name is not refused here; addTracksToPlaylist drops it after the dialog has closed.
    connect(create_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(create_);
    layout->addLayout(actions);
    // Focus given to the dialog as a whole goes on to the name field.
    setFocusProxy(name_);
    name_->setFocus();
}

// The tracks are taken by value because the coroutine still needs them after its waits, when the
// caller's list may be gone.
QCoro::Task<> addTracksToPlaylist(PageContext& page, QList<DesktopLibraryTrack> tracks)
{
    if (tracks.isEmpty())
        co_return;
    // Tells after a wait whether the page still exists. The plain references page and lib may be
    // used again only once stillShown has agreed.
    const QPointer<PageContext> state(&page);
    LibraryState& lib = page.library();

    if (lib.musicPlaylists.isEmpty()) {
        const QPointer<NewPlaylistDialog> dialog = new NewPlaylistDialog(dialogParentWindow());
        auto asking = openDialog(dialog);
        const std::optional<bool> answer = co_await asking;
        // The dialog can be destroyed during the wait, for example with its parent window, so it
        // is checked first. The name has to be read before the dialog is handed over for deletion.
        const QString name = dialog ? dialog->nameField()->text().trimmed() : QString();
        if (dialog)
            dialog->deleteLater();
        if (!isConfirmed(answer) || name.isEmpty() || !stillShown(state))
            co_return;
        MusicPlaylist playlist;
        playlist.id = lib.newPlaylistId();
        playlist.name = name;
        for (const DesktopLibraryTrack& track : tracks)
            playlist.trackPaths.append(track.path());
        playlist.createdAtIso = page.clock().nowUtc().toString(Qt::ISODateWithMs);
        // The change shows at once and is written afterwards, so a failed save does not take it
        // back.
        page.setState([&] { lib.musicPlaylists.append(std::move(playlist)); });
        co_await saveLibrary(state);
        co_return;
    }

    const QPointer<PlaylistChoiceDialog> dialog = new PlaylistChoiceDialog(lib.musicPlaylists, dialogParentWindow());
    auto asking = openDialog(dialog);
    const std::optional<bool> answer = co_await asking;
    // Copied out, because the dialog that holds the choice is deleted next.
    const auto choice = dialog ? dialog->choice() : std::nullopt;
    if (dialog)
        dialog->deleteLater();
    if (!isConfirmed(answer) || !choice || !stillShown(state))
        co_return;
    // The list may have changed while the dialog was open.
    const qsizetype at = playlistIndex(lib.musicPlaylists, choice->second, choice->first);
    // The chosen playlist no longer exists, so nothing is added.
    if (at < 0)
        co_return;

    // Paths are compared in normalized form but stored as the track gives them, so two spellings
    // that normalize alike count as one.
    OrderedSet<QString> known;
    for (const QString& path : lib.musicPlaylists[at].trackPaths)
        known.insert(normalize(path));
    QStringList added;
    for (const DesktopLibraryTrack& track : tracks) {
        // insert tells whether the path was new, which also removes doubles within the added
        // tracks: a playlist with A and B given B, C, C gains a single C.
        if (known.insert(track.normalizedPath()))
            added.append(track.path());
    }
    // With nothing new, neither a state change nor a save takes place.
    if (added.isEmpty())
        co_return;
    // The index is still right, because there is no wait between looking it up and using it.
    page.setState([&] { lib.musicPlaylists[at].trackPaths.append(added); });
    co_await saveLibrary(state);
}

} // namespace app

#include "moc_add_to_playlist.cpp"
