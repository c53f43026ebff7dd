#pragma once

#include "app_export.h"

#include "core/http/http_cancel.h"
#include "core/http/http_client.h"
#include "maintenance/update_manifest.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// Lets the caller stop a running download or update check; a partial package is removed.
using DownloadCancel = HttpCancel;

// The network side of updates: the manifest and the version comparison.
class APP_EXPORT UpdateService {
public:
    // Whether the version is newer than the built-in one: the part before "+" compared piece
    // by piece at ".", a piece that is no whole number counting as 0.
    static bool isNewer(const QString& version);

    // The manifest request: its address, time limits and size bound.
    static HttpClientRequest manifestRequest();
    // The server's manifest; none when its JSON holds no usable one. Throws on network,
    // time-out, status and read failures, and once `cancel` ends it (with its reason).
    // The request is manifestRequest() as it is when the fetch starts, unless given.
    static QCoro::Task<std::optional<UpdateManifest>> fetchManifest(std::shared_ptr<HttpCancel> cancel = {},
                                                                    std::optional<HttpClientRequest> request = {});
    // Reads a manifest reply's body; blocking, free of application state.
    static std::optional<UpdateManifest> readManifest(const QByteArray& body);

    // Downloads the manifest's package into the updates folder, chunk by chunk, reporting
    // (received, total or -1) after each, then checks its SHA-256; gives the file. One
    // package file has one writer: a second download of it cancels the first and waits for
    // its end. The body is bounded by maxUpdatePackageBytes and the free space. The body goes
    // into the unverified file beside and takes the package's name once checked; a failed,
    // stopped or unverified file is removed.
    static QCoro::Task<QString> downloadPackage(UpdateManifest manifest, std::function<void(qint64, qint64)> progress,
                                                std::shared_ptr<DownloadCancel> cancel = {});
    // Stops every running download; completes once each has ended and removed its file.
    // The close awaits it, so that no partial package outlives the program.
    static QCoro::Task<> stopDownloads();
    // Completes when the file's SHA-256 is the expected one (any letter case).
    static QCoro::Task<> verifySha256(QString path, QString expected);

    // Why this system cannot install the manifest's package (an installer outside Windows);
    // empty when it can. Asked before the download.
    static QString installRefusal(const UpdateManifest& manifest);
    // Starts the installer (Windows) or the updater with the package and completes once it
    // runs; the caller ends the program then.
    static QCoro::Task<> launchUpdater(QString packagePath, qint64 nowMicroseconds);
    // The updater program taken from the package's root entry, unpacked into the updates
    // folder; gives its file.
    static QCoro::Task<QString> bootstrapUpdaterFromPackage(QString packagePath, qint64 nowMicroseconds);
    // The text with each of the five single quotes PowerShell knows doubled.
    static QString escapePowerShell(const QString& text);
    // The updater's arguments, each one argument.
    static QStringList updaterArguments(qint64 processId, const QString& packagePath, const QString& programFolder,
                                        const QString& hostExecutable);
    // Blocking: the Linux form of the bootstrap's extraction.
    static QString extractBootstrapUpdater(const QString& packagePath, const QString& bootstrapFolder, qint64 micros);
    // Blocking: the Windows form, through PowerShell (`powerShell` names its program). Built on
    // every platform, so a test runs it with a stand-in for PowerShell.
    static QString unpackBootstrapWithPowerShell(const QString& powerShell, const QString& packagePath,
                                                 const QString& bootstrapFolder, qint64 micros);
};

} // namespace app
