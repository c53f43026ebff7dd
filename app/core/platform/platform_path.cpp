/*
 * Joins and splits paths as plain text, without asking the file system.
 */
#include "core/platform/platform_path.h"

namespace app {

QChar pathSeparator()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString joinPath(const QString& folder, const QString& name)
{
    // A separator added here would turn the relative "a.txt" into "/a.txt".
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(pathSeparator()))
        return folder + name;
    return folder + pathSeparator() + name;
}

QStringList splitPath(const QString& path) { return path.split(pathSeparator()); }

} // namespace app
