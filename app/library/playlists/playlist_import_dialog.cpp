/*
 * Asks a question with three answers and turns the way the dialog ended into a choice. The two
 * import buttons close it through done() with a code of their own, and any other code is read as
 * Cancel. The coroutine opens the dialog without blocking, waits for its finished signal and maps
 * the code.
 */
#include "library/playlists/playlist_import_dialog.h"

#include "ui/theme.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {
// Beyond Accepted and Rejected, one code per import kind.
constexpr int kAsPlaylists = 10;
constexpr int kAsAutoPlaylists = 11;
} // namespace

PlaylistImportDialog::PlaylistImportDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("playlistImportDialog"));
    setWindowTitle(QStringLiteral("Playlist-Dateien importieren"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* text = new QLabel(QStringLiteral("Normale Playlists werden einmalig mit ihren aktuellen Songs übernommen. "
                                           "Datei-Auto-Playlists lesen die M3U-Datei bei jedem Programmstart und bei "
                                           "„Aktualisieren“ erneut ein."),
                            this);
    text->setWordWrap(true);
    text->setMinimumWidth(420);
    layout->addWidget(text);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    playlists_ = new QPushButton(QStringLiteral("Als Playlists importieren"), this);
    autoPlaylists_ = new QPushButton(QStringLiteral("Als Datei-Auto-Playlists importieren"), this);
    // Buttons in a dialog are auto-default unless told otherwise, and the focused one would then
    // take the Enter key. With this off, Enter goes to the default button, the import as auto
    // playlists.
    cancel_->setAutoDefault(false);
    playlists_->setAutoDefault(false);
    autoPlaylists_->setDefault(true);
    const ThemeColors& colors = themeColors();
    autoPlaylists_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                                 "border-radius: 18px; padding: 8px 16px; font-weight: 700; }")
                                      .arg(colors.primary.name(), colors.onPrimary.name()));
    actions->addWidget(cancel_);
    actions->addWidget(playlists_);
    actions->addWidget(autoPlaylists_);
    layout->addLayout(actions);

    // reject() finishes with Rejected, which is neither import code and so becomes Cancel.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(playlists_, &QPushButton::clicked, this, [this] { done(kAsPlaylists); });
    connect(autoPlaylists_, &QPushButton::clicked, this, [this] { done(kAsAutoPlaylists); });
}

PlaylistImportChoice PlaylistImportDialog::choiceOf(int finishedCode)
{
    if (finishedCode == kAsPlaylists)
        return PlaylistImportChoice::AsPlaylists;
    if (finishedCode == kAsAutoPlaylists)
        return PlaylistImportChoice::AsAutoPlaylists;
    // Also reached for Accepted, which none of the buttons uses.
    return PlaylistImportChoice::Cancel;
}

QCoro::Task<PlaylistImportChoice> askPlaylistImportChoice(QWidget* parent)
{
    // The parent owns the dialog and may delete it during the wait; the guarded pointer then turns
    // null and the clean-up below is skipped.
    QPointer<PlaylistImportDialog> dialog = new PlaylistImportDialog(parent);
    dialog->open();
    const int code = co_await qCoro(dialog.data(), &QDialog::finished);
    // Closing only hides the dialog, so without this each question would leave one behind in its
    // parent. deleteLater() leaves the deletion to the event loop, which works even while the
    // dialog is still emitting a signal.
    if (dialog)
        dialog->deleteLater();
    co_return PlaylistImportDialog::choiceOf(code);
}

} // namespace app

#include "moc_playlist_import_dialog.cpp"
