/*
 * Asks on the work pool whether each music folder is a directory and keeps the last answers for
 * the page. Each lookup has its own watcher, whose finished signal brings the answer back to this
 * object's thread.
 */
#include "library/scan/music_folder_reachability.h"

#include "context/page_context.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace app {

MusicFolderReachability::MusicFolderReachability(PageContext& page, QObject* parent) : QObject(parent), page_(page)
{
}

void MusicFolderReachability::checkIfDue()
{
    // Does nothing until check() has run once. After a check at 5000 ms, a call at 6999 is too
    // early and one at 7000 checks again.
    if (lastCheckMs_ && page_.clock().monotonicMs() - *lastCheckMs_ >= kRecheckMs)
        check();
}

void MusicFolderReachability::check()
{
    lastCheckMs_ = page_.clock().monotonicMs();
    for (const QString& folder : page_.library().sourceFolders) {
        if (checking_.contains(folder))
            continue;
        checking_.insert(folder);
        auto* watcher = new QFutureWatcher<bool>(this);
        connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, folder] {
            const bool exists = watcher->result();
            watcher->deleteLater();
            checking_.remove(folder);
            // A first answer is stored even when it equals the default of true; after that only a
            // change refreshes the page.
            if (reachable_.value(folder, true) == exists && reachable_.contains(folder))
                return;
            page_.setState([this, folder, exists] { reachable_.insert(folder, exists); });
        });
        watcher->setFuture(QtConcurrent::run(&workPool(), [folder] { return QFileInfo(folder).isDir(); }));
    }
}

} // namespace app

#include "moc_music_folder_reachability.cpp"
