#include "tools/converter/replaced_originals.h"

#include "document/desktop_library_track.h"

#include <QFile>
#include <QFileInfo>

namespace app {

namespace {
std::function<QString(const QString&)>& disposalHook()
{
    static std::function<QString(const QString&)> hook;
    return hook;
}
} // namespace

void setOriginalDisposalHook(std::function<QString(const QString& path)> hook) { disposalHook() = std::move(hook); }

QString disposeOfOriginal(const QString& path)
{
    if (const auto& hook = disposalHook()) {
        if (QString refused = hook(path); !refused.isEmpty())
            return refused;
    }
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return {};
    QFile original(path);
    if (original.moveToTrash())
        return {};
    // No trash here (or none that takes the file): the original is deleted.
    if (original.remove())
        return {};
    return original.errorString();
}

QString putOverOriginal(const QString& newFile, const QString& original)
{
    if (const QString error = disposeOfOriginal(original); !error.isEmpty())
        return QStringLiteral("Originaldatei konnte nicht entfernt werden: ") + error;
    QFile file(newFile);
    if (!file.rename(original))
        return QStringLiteral("Datei konnte nicht umbenannt werden: ") + file.errorString();
    return {};
}

bool insideMusicFolders(const QString& folder, const QStringList& musicFolders)
{
    QString inner = normalize(folder);
    while (inner.endsWith(u'/'))
        inner.chop(1);
    for (const QString& music : musicFolders) {
        QString outer = normalize(music);
        while (outer.endsWith(u'/'))
            outer.chop(1);
        if (!outer.isEmpty() && (inner == outer || inner.startsWith(outer + u'/')))
            return true;
    }
    return false;
}

} // namespace app
