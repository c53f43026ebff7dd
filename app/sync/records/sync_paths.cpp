/*
 * Returns what follows a path's last separator; a path that ends in a separator gives an empty
 * text.
 */
#include "sync/records/sync_paths.h"

#include "core/platform/platform_path.h"

#include <algorithm>

namespace app {

QString lastPathPiece(const QString& path)
{
    qsizetype at = path.lastIndexOf(pathSeparator());
#ifdef Q_OS_WIN
    // The later separator wins in mixed paths.
    at = std::max(at, path.lastIndexOf(QLatin1Char('/')));
#endif
    return at < 0 ? path : path.mid(at + 1);
}

} // namespace app
