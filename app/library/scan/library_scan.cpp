#include "library/scan/library_scan.h"

#include "context/page_context.h"
#include "core/folder_choice.h"
#include "library/library_state.h"
#include "library/scan/music_library_scan.h"

#include <QPointer>

#include <utility>

namespace app {

LibraryScan::LibraryScan(PageContext& page) : page_(page) {}

QCoro::Task<> LibraryScan::scanMusicLibrary() { return runMusicLibraryScan(page_); }

QCoro::Task<> LibraryScan::addMusicLibraryFolder()
{
    QPointer<PageContext> self(&page_);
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
    page_.setState([&] { sourceFolders.append(*chosen); });
    co_await page_.saveDesktopLibrary();
    if (!stillShown(self))
        co_return;
    co_await scanMusicLibrary();
}

QCoro::Task<> LibraryScan::removeMusicLibraryFolder(QString folder)
{
    page_.setState([&] { page_.library().sourceFolders.removeOne(folder); });
    // The scan's save stores the shorter folder list, even when no track went with it.
    co_await runMusicLibraryScan(page_, true);
}

} // namespace app
