#include "maintenance/restore_swap.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QStringList kKeptFolders = {u"updates"_s, u"backups"_s};
constexpr qint64 kMaxMarkerBytes = 64 * 1024;

std::function<void(const QString&)>& stepHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

bool exists(const QString& path) { return QFileInfo::exists(path); }

void renameOrThrow(const QString& from, const QString& to)
{
    if (!QDir().rename(from, to))
        throw OwnError(u"%1 konnte nicht nach %2 verschoben werden."_s.arg(QDir::toNativeSeparators(from),
                                                                          QDir::toNativeSeparators(to)));
}

void removeTree(const QString& path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A data folder that is a link (or a junction) is restored into its target: the link stays,
// and the swap's renames stay on the target's own volume.
QString linkTarget(const QString& folder)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (int depth = 0; depth < 32; ++depth) {
        const QFileInfo info(path);
        const QString target = info.isSymLink() ? info.symLinkTarget() : info.isJunction() ? info.junctionTarget() : QString();
        if (target.isEmpty())
            return path;
        path = QDir::cleanPath(QFileInfo(QFileInfo(path).absolutePath(), target).absoluteFilePath());
    }
    return path;
}

} // namespace

RestoreSwap::RestoreSwap(QString folder)
    : link_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())), folder_(linkTarget(folder))
{
}

void RestoreSwap::checkFolder() const
{
    const QFileInfo info(folder_);
    if (info.isSymLink() || info.isJunction())
        throw OwnError(u"Der Datenordner %1 ist eine Verknüpfung, deren Ziel nicht gefunden wird. Es wurde nichts "
                       "verändert."_s.arg(shown(link_)));
    if (!info.isDir() && link_ != folder_)
        throw OwnError(u"Der Datenordner %1 ist eine Verknüpfung auf %2, und dort liegt kein Ordner. Es wurde nichts "
                       "verändert."_s.arg(shown(link_), shown(folder_)));
    if (!info.isDir())
        throw OwnError(u"Der Datenordner %1 fehlt. Es wurde nichts verändert."_s.arg(shown(folder_)));
}

void RestoreSwap::setStepHook(std::function<void(const QString&)> hook) { stepHook() = std::move(hook); }

void RestoreSwap::step(const QString& name)
{
    if (stepHook())
        stepHook()(name);
}

void RestoreSwap::writeMarker(const QString& phase)
{
    JsonWriter out;
    out.beginObject();
    out.field("phase"_L1, phase);
    out.field("snapshot"_L1, snapshot_);
    out.endObject();
    if (const QString error = replaceFileDurably(marker(), out.take()); !error.isEmpty())
        throw OwnError(u"Die Wiederherstellung kann nicht vorbereitet werden: "_s + error);
}

void RestoreSwap::begin(const QString& snapshot)
{
    checkFolder();
    snapshot_ = snapshot;
    writeMarker(u"staging"_s);
    step(u"marker"_s);
    removeTree(staged());
    if (exists(folder_))
        removeTree(old()); // a leftover of an earlier attempt, whose swap had ended
    // The swap's recovery reads a data folder beside an old one as one it did not make.
    if (exists(old()))
        throw OwnError(u"Ein älterer Datenordner liegt noch im Weg: "_s + shown(old()));
    if (const QString error = createFolder(staged()); !error.isEmpty())
        throw OwnError(u"Der Ordner für die Wiederherstellung kann nicht angelegt werden: "_s + error);
}

void RestoreSwap::abandon()
{
    removeTree(staged());
    if (!snapshot_.isEmpty())
        removeTree(snapshot_);
    QFile::remove(marker());
}

void RestoreSwap::moveKeptFolders()
{
    for (const QString& kept : kKeptFolders) {
        const QString from = QDir(folder_).filePath(kept);
        const QString to = QDir(staged()).filePath(kept);
        if (exists(from) && !exists(to)) {
            renameOrThrow(from, to);
            step(u"moved "_s + kept);
        }
    }
}

QString RestoreSwap::foundName() const
{
    const QString stem = folder_ + u".im-weg-gefunden-"_s
        + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_s);
    QString name = stem;
    for (int n = 2; exists(name); ++n)
        name = stem + u'-' + QString::number(n);
    return name;
}

void RestoreSwap::moveFoundAside()
{
    // The data folder went aside before the kill: what stands in its place now was made by
    // someone else since. It is kept, under a name that says where it came from.
    const QString aside = foundName();
    step(u"found in the way"_s);
    renameOrThrow(folder_, aside);
    found_ = aside;
}

void RestoreSwap::finishForward()
{
    // Each step looks at what is there, so a second run after a kill goes on where the
    // first one stopped.
    if (exists(staged())) {
        if (exists(folder_) && exists(old()))
            moveFoundAside();
        if (exists(folder_)) {
            moveKeptFolders();
            renameOrThrow(folder_, old());
            step(u"old aside"_s);
        }
        renameOrThrow(staged(), folder_);
        step(u"new in place"_s);
    }
    if (!exists(folder_))
        throw OwnError(u"Der wiederhergestellte Datenordner fehlt."_s);
    if (!QFile::remove(marker()) && exists(marker()))
        throw OwnError(u"Die Markierung der Wiederherstellung kann nicht entfernt werden."_s);
    step(u"marker removed"_s);
    removeTree(old());
}

bool RestoreSwap::rollBack(bool swapping)
{
    // The old data back in its place, with the kept folders that had moved over; new data
    // already in place goes back to the staging folder first, and a folder that neither is
    // goes aside. Nothing is deleted unless the old data is in place again. Before the swap
    // the data folder was never touched.
    if (swapping && exists(folder_) && exists(old())) {
        if (!exists(staged())) {
            QDir().rename(folder_, staged());
        } else {
            try {
                moveFoundAside();
            } catch (const RestoreInterrupted&) {
                throw;
            } catch (const std::exception&) {
                return false;
            }
        }
    }
    if (swapping && !exists(folder_) && exists(old()))
        QDir().rename(old(), folder_);
    if (swapping && (!exists(folder_) || exists(old())))
        return false;
    if (exists(staged())) {
        for (const QString& kept : kKeptFolders) {
            const QString moved = QDir(staged()).filePath(kept);
            const QString home = QDir(folder_).filePath(kept);
            if (exists(moved) && !exists(home))
                QDir().rename(moved, home);
        }
    }
    removeTree(staged());
    if (!snapshot_.isEmpty())
        removeTree(snapshot_);
    QFile::remove(marker());
    return true;
}

void RestoreSwap::swap()
{
    try {
        writeMarker(u"swapping"_s);
        step(u"swapping"_s);
        finishForward();
    } catch (const RestoreInterrupted&) {
        throw;
    } catch (...) {
        rollBack(true);
        throw;
    }
}

QString RestoreSwap::recover(const QString& folder)
{
    RestoreSwap swap(folder);
    // A kill at the marker's own rename leaves its temporary file; the marker is whole or absent.
    QFile::remove(swap.marker() + u".tmp"_s);
    QFile file(swap.marker());
    if (!file.exists()) {
        // Staged without a marker is no attempt anyone knows of.
        removeTree(swap.staged());
        if (!exists(swap.folder_) && exists(swap.old()))
            QDir().rename(swap.old(), swap.folder_);
        else
            removeTree(swap.old());
        return {};
    }
    QString phase;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxMarkerBytes) {
        const QJsonObject marker = QJsonDocument::fromJson(file.read(kMaxMarkerBytes)).object();
        phase = json::textOr(marker.value("phase"_L1), {});
        swap.snapshot_ = json::textOr(marker.value("snapshot"_L1), {});
    }
    file.close();
    // Only a path of ours below the folder's backups: a damaged marker must not name others.
    const QString backups = QDir(swap.folder_).filePath(u"backups"_s) + u'/';
    const QString cleaned = QDir::cleanPath(swap.snapshot_);
    if (!cleaned.startsWith(backups) || !QFileInfo(cleaned).fileName().startsWith("before_update_"_L1))
        swap.snapshot_.clear();
    const QString found = u" Ein Ordner, der an der Stelle des Datenordners lag, ist jetzt %1."_s;
    if (phase == "swapping"_L1) {
        try {
            swap.finishForward();
            QString line = u"Eine unterbrochene Wiederherstellung wurde abgeschlossen: die Daten des Backups sind jetzt in Gebrauch."_s;
            if (!swap.found_.isEmpty())
                line += found.arg(shown(swap.found_));
            return line;
        } catch (const RestoreInterrupted&) {
            throw;
        } catch (const std::exception&) {
            // The snapshot moved with the kept folders; undoing brings it back first.
        }
    }
    // Still staging, nothing of the data was touched; or a swap that cannot be finished.
    const bool swapping = phase == "swapping"_L1;
    if (!swap.rollBack(swapping)) {
        // Both versions stay where they are, and so does the marker: the next start tries again.
        QString line = u"Eine unterbrochene Wiederherstellung konnte weder abgeschlossen noch rückgängig gemacht werden."_s;
        const bool inTheWay = exists(swap.folder_) && exists(swap.staged()) && exists(swap.old());
        if (exists(swap.staged()) || (exists(swap.old()) && exists(swap.folder_)))
            line += u" Die Daten des Backups liegen in %1."_s.arg(
                shown(exists(swap.staged()) ? swap.staged() : swap.folder_));
        if (exists(swap.old()))
            line += u" Deine bisherigen Daten liegen in %1."_s.arg(shown(swap.old()));
        if (inTheWay)
            line += u" Ein Ordner, der an der Stelle des Datenordners liegt, blieb unverändert: %1."_s.arg(
                shown(swap.folder_));
        else if (!swap.found_.isEmpty())
            line += found.arg(shown(swap.found_));
        return line;
    }
    QString line = swapping
        ? u"Eine unterbrochene Wiederherstellung wurde rückgängig gemacht: deine bisherigen Daten sind unverändert."_s
        : u"Eine unterbrochene Wiederherstellung wurde verworfen: deine bisherigen Daten sind unverändert."_s;
    if (!swap.found_.isEmpty())
        line += found.arg(shown(swap.found_));
    return line;
}

} // namespace app
