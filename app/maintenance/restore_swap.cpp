#include "maintenance/restore_swap.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"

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

} // namespace

RestoreSwap::RestoreSwap(QString folder) : folder_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())) {}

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
    snapshot_ = snapshot;
    writeMarker(u"staging"_s);
    step(u"marker"_s);
    removeTree(staged());
    if (exists(folder_))
        removeTree(old()); // a leftover of an earlier attempt, whose swap had ended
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

void RestoreSwap::finishForward()
{
    // Each step looks at what is there, so a second run after a kill goes on where the
    // first one stopped.
    if (exists(staged())) {
        if (exists(folder_)) {
            moveKeptFolders();
            if (exists(old()))
                throw OwnError(u"Ein älterer Datenordner liegt noch im Weg: "_s + QDir::toNativeSeparators(old()));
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

void RestoreSwap::rollBack()
{
    // The old data back in its place, with the kept folders that had moved over; new data
    // already in place goes back to the staging folder first.
    if (exists(folder_) && exists(old()) && !exists(staged()))
        QDir().rename(folder_, staged());
    if (!exists(folder_) && exists(old()))
        QDir().rename(old(), folder_);
    if (exists(folder_) && exists(staged())) {
        for (const QString& kept : kKeptFolders) {
            const QString moved = QDir(staged()).filePath(kept);
            const QString home = QDir(folder_).filePath(kept);
            if (exists(moved) && !exists(home))
                QDir().rename(moved, home);
        }
    }
    if (exists(folder_)) {
        removeTree(staged());
        if (!snapshot_.isEmpty())
            removeTree(snapshot_);
        QFile::remove(marker());
    }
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
        rollBack();
        throw;
    }
}

QString RestoreSwap::recover(const QString& folder)
{
    RestoreSwap swap(folder);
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
    if (phase == "swapping"_L1) {
        try {
            swap.finishForward();
            return u"Eine unterbrochene Wiederherstellung wurde abgeschlossen: die Daten des Backups sind jetzt in Gebrauch."_s;
        } catch (const std::exception&) {
            // The snapshot moved with the kept folders; undoing brings it back first.
        }
        swap.rollBack();
        return exists(swap.folder_)
            ? u"Eine unterbrochene Wiederherstellung wurde rückgängig gemacht: deine bisherigen Daten sind unverändert."_s
            : u"Eine unterbrochene Wiederherstellung konnte weder abgeschlossen noch rückgängig gemacht werden. Die Daten "
              "liegen in %1."_s.arg(QDir::toNativeSeparators(swap.old()));
    }
    // Still staging: nothing of the data was touched.
    swap.rollBack();
    return u"Eine unterbrochene Wiederherstellung wurde verworfen: deine bisherigen Daten sind unverändert."_s;
}

} // namespace app
