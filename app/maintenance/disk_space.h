#pragma once

#include "app_export.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

class QFile;

// Free space and full disks as the user reads them.
namespace app {

// The bytes free for us on the volume that holds the folder (or its nearest existing
// parent); -1 when the system cannot tell.
APP_EXPORT qint64 freeDiskBytes(const QString& folder);
// For tests only: a fixed answer in place of the volume's.
APP_EXPORT void setFreeDiskBytesOverride(std::function<qint64(const QString&)> probe);

// "Nicht genug Speicherplatz: <needed> benötigt, <free> frei."
APP_EXPORT QString notEnoughSpaceText(qint64 needed, qint64 available);
// The system's reason for a failed write or copy, in German (fileErrorText; a refused write
// says so).
APP_EXPORT QString writeFailureText(int errorNumber);

// Writes every byte to the open file, going on after short writes; the reason of a
// failure (writeFailureText), empty on success.
APP_EXPORT QString writeAllBytes(QFile& file, QByteArrayView bytes);

// Copies the file over the target, replacing it, with the source's rights; the German
// reason of a failure ("<file> kann nicht gelesen werden: …" or the write's reason), empty
// on success. A failed copy leaves no part of a target file.
APP_EXPORT QString copyFileWhole(const QString& from, const QString& to);

} // namespace app
