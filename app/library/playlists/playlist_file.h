#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace app {

// What a playlist file names: file paths in file order, each once (by normalised path).
// An empty error means success.
struct APP_EXPORT PlaylistFileRead {
    QStringList files;
    QString error;
};

// Parses the content of an M3U, M3U8 or PLS file (PLS by the path's extension).
// Relative entries are resolved against the folder of `playlistPath`. Touches no file.
APP_EXPORT PlaylistFileRead parsePlaylistFile(const QByteArray& bytes, const QString& playlistPath);

// Reads the file and parses it, on a worker thread.
APP_EXPORT PlaylistFileRead readPlaylistFile(const QString& path);
APP_EXPORT QCoro::Task<PlaylistFileRead> referencedFiles(QString path);

} // namespace app
