/*
 * Turns the build's identity constants into Qt strings and resolves the program's folders.
 * setApplicationIdentity must run before appSupportFolder, because Qt builds AppDataLocation from
 * the organisation and application names.
 */
#include "core/app_identity.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace app {

namespace {
QString& supportFolderOverride()
{
    // Function-local, so it is constructed on first use, whatever the order of static
    // initialisation.
    static QString folder;
    return folder;
}
} // namespace

QString productName() { return QString::fromUtf8(kProductName); }
QString productVersion() { return QString::fromUtf8(kProductVersion); }

void setApplicationIdentity(QCoreApplication& application)
{
    application.setOrganizationName(QString::fromUtf8(kMakerName));
    application.setApplicationName(productName());
    application.setApplicationVersion(productVersion());
}

QString appSupportFolder()
{
    if (!supportFolderOverride().isEmpty())
        return supportFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void setAppSupportFolderOverride(const QString& folder) { supportFolderOverride() = folder; }

QString programFolder() { return QCoreApplication::applicationDirPath(); }

} // namespace app
