/*
 * Changes the list of music folders and leaves the walking and merging to runMusicLibraryScan.
 * Adding a folder appends it to the library's shared list, saves and then scans; removing one
 * shortens the list first and lets the scan do the saving. The methods are coroutines, so the page
 * can go away while they wait for a dialog or a save; a QPointer to it is checked after such
 * waits, before page_ is used again.
 */
#include "library/scan/library_scan.h"

#include "context/page_context.h"
#include "core/folder_choice.h"
#include "library/library_state.h"
#include "library/scan/music_library_scan.h"
#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/question_dialog.h"

#include <QPointer>

#include <utility>

namespace app {

LibraryScan::LibraryScan(PageContext& page) : page_(page) {}

QCoro::Task<> LibraryScan::scanMusicLibrary() { return runMusicLibraryScan(page_); }

QCoro::Task<> LibraryScan::addMusicLibraryFolder()
{
    QPointer<PageContext> self(&page_);
    // The new folder's first scan probes with the workers: they start while the user chooses.
    startScanProbeWorkersAhead();
    const std::optional<QString> chosen = co_await chooseFolder(QStringLiteral("Diesen Musikordner verwenden"));
    if (!stillShown(self) || !chosen || chosen->trimmed().isEmpty())
        co_return;
    const QString normalized = normalize(*chosen);
    QStringList& sourceFolders = page_.library().sourceFolders;
    for (const QString& folder : std::as_const(sourceFolders)) {
        if (normalize(folder) == normalized) {
            page_.showSnackBar(QStringLiteral("Dieser Musikordner ist bereits hinterlegt."));
            co_return;
        }
    }
    // Stored as chosen; the normalised form serves only the comparison above. The reference to the
    // list is last used here, before the next wait.
    page_.setState([&] { sourceFolders.append(*chosen); });
    const QString error = co_await page_.saveDesktopLibrary();
    if (!stillShown(self))
        co_return;
    // A failed save does not end the method: it sets saveOwed, so the scan below saves even if it
    // finds nothing changed.
    reportLibrarySave(page_, error);
    co_await scanMusicLibrary();
}

// The folder is taken by value, so the coroutine keeps its own copy while the question is open,
// even if the row that asked is rebuilt.
QCoro::Task<> LibraryScan::askRemoveMusicLibraryFolder(QString folder)
{
    const QPointer<PageContext> page(&page_);
    // The tracks the scan would drop: those read for this folder.
    const QString normalized = normalize(folder);
    qsizetype leaving = 0;
    for (const DesktopLibraryTrack& track : page_.library().libraryTracks()) {
        if (normalize(track.sourceFolder()) == normalized)
            ++leaving;
    }
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        QStringLiteral("Musikordner entfernen?"),
        formatCount(leaving) + (leaving == 1 ? QStringLiteral(" Titel verlässt") : QStringLiteral(" Titel verlassen"))
            + QStringLiteral(" die Mediathek, mit ihren Bewertungen und Wiedergabezahlen. Die Dateien in „")
            + folder + QStringLiteral("“ bleiben auf dem PC."),
        QStringLiteral("Abbrechen"), QStringLiteral("Musikordner entfernen"), QStringLiteral("delete_outline"),
        dialogParentWindow());
    dialog->setObjectName(QStringLiteral("musicFolderRemovalDialog"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    // The page is checked before page_ is touched. A scan begun while the question was open
    // cancels the removal, because a second scan returns at once and would neither drop the tracks
    // nor save the shorter list.
    if (!isConfirmed(answer) || !stillShown(page) || page_.library().libraryScanRunning)
        co_return;
    co_await removeMusicLibraryFolder(folder);
}

QCoro::Task<> LibraryScan::removeMusicLibraryFolder(QString folder)
{
    page_.setState([&] { page_.library().sourceFolders.removeOne(folder); });
    // The scan's save stores the shorter folder list, even when no track went with it.
    co_await runMusicLibraryScan(page_, true);
}

} // namespace app
