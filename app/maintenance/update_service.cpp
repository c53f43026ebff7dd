/*
 * Fetches the update description, downloads and checks the package, and starts its installation.
 * fetchManifest() sends the request and has the reply parsed in the pool; isNewer() compares a
 * version with the installed one. downloadPackage() streams into a file under an interim name,
 * verifies its SHA-256 and only then gives it the final name. A table keyed by final path allows
 * one writer per file: a newcomer cancels the running download and waits for its end.
 * launchUpdater() starts an installer or the updater program, which it unpacks from the package if
 * the program folder has none.
 */
#include "maintenance/update_service.h"

#include "core/app_identity.h"
#include "core/file_error_text.h"
#include "core/json/json_read.h"
#include "core/own_error.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_path.h"
#include "core/platform/platform_process.h"
#include "core/platform/platform_update.h"
#include "core/run_in_pool.h"
#include "core/zip_archive.h"
#include "maintenance/disk_space.h"
#include "maintenance/maintenance_pool.h"
#include "maintenance/update_endpoint.h"
#include "maintenance/update_storage.h"
#include "ui/formatters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>

#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr qint64 kMaxManifestBytes = 1024 * 1024;
// The updater is a few megabytes; an entry beyond this is no updater of ours.
constexpr qint64 kMaxUpdaterBytes = 512LL * 1024 * 1024;

const QString kUnverifiable = u"Die Prüfsumme konnte nicht geprüft werden."_s;
const QString kCorrupt = u"Die heruntergeladene Update-Datei ist beschädigt oder unvollständig."_s;
const QString kCancelled = u"Der Download wurde abgebrochen."_s;
const QString kCheckStopped = u"Die Suche nach Updates wurde abgebrochen."_s;
const QString kPackageMissing = u"Die heruntergeladene Update-Datei wurde nicht gefunden."_s;
const QString kUnpackFailed = u"Die enthaltene Update-Anwendung konnte nicht entpackt werden."_s;
const QString kInstallerOnlyOnWindows = u"Installationsprogramme lassen sich nur unter Windows ausführen."_s;

#ifdef Q_OS_WIN
const QString kBootstrapName = u"zorviks_sync_updater_bootstrap.exe"_s;
#else
const QString kBootstrapName = u"zorviks_sync_updater_bootstrap"_s;
#endif

// The download that writes a package file now; a second one waits for its end.
struct ActiveDownload {
    std::shared_ptr<DownloadCancel> cancel;
    // Set before the waiters are woken, so a coroutine that awaits the end afterwards does not
    // suspend at all.
    bool ended = false;
    std::vector<std::coroutine_handle<>> waiters;
};

// There is no lock, so the table and the waiter lists must be used from one thread. Waiters are
// resumed on that of the application object.
QHash<QString, std::shared_ptr<ActiveDownload>>& activeDownloads()
{
    static QHash<QString, std::shared_ptr<ActiveDownload>> downloads;
    return downloads;
}

// Awaitable for the end of a download. Its shared pointer keeps the record alive after the entry
// has left the table.
struct EndOf {
    std::shared_ptr<ActiveDownload> download;
    bool await_ready() const noexcept { return download->ended; }
    void await_suspend(std::coroutine_handle<> handle) { download->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

// Holds the file for its download; letting go wakes those who wait for it, a turn later.
struct WriterSlot {
    QString path;
    std::shared_ptr<ActiveDownload> download;
    // Runs however downloadPackage() ends, by return or by exception, so waiters are not left
    // hanging.
    ~WriterSlot()
    {
        download->ended = true;
        // Removes its own entry only; an entry that another download has put under the path stays.
        if (activeDownloads().value(path) == download)
            activeDownloads().remove(path);
        // Queued rather than called: a waiter resumed here would run inside this destructor, in
        // the middle of the other coroutine's clean-up.
        for (const std::coroutine_handle<> waiter : std::exchange(download->waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
};

// The state that the coroutine and the two request handlers share. They hold it by shared pointer,
// so it lives as long as the last of them.
struct DownloadFile {
    explicit DownloadFile(const QString& path) : file(path) {}
    QFile file;
    // True from the opening of the file until its rename. discard() deletes only in that span and
    // leaves alone a file this download never opened.
    bool created = false;
    qint64 received = 0;
    // -1 until the head arrives; a negative value means that the length is unknown.
    qint64 total = -1;
    qint64 free = -1; // on the volume when the head came; -1: unknown
    std::function<void(qint64, qint64)> progress;

    // A file that was not completed and checked is not left behind.
    void discard()
    {
        // Closed first, as Windows does not delete a file that is still open.
        file.close();
        if (created)
            QFile::remove(file.fileName());
        created = false;
    }
};

// Drops a build part after "+" and reads the rest as numbers: "1.4.2+7" gives 1, 4, 2. A piece
// that is no whole number counts as 0, so "1.x" gives 1, 0.
QList<qint64> versionPieces(const QString& version)
{
    const qsizetype plus = version.indexOf(u'+');
    const QString numbered = plus < 0 ? version : version.left(plus);
    QList<qint64> pieces;
    for (const QString& piece : numbered.split(u'.'))
        pieces.append(json::parseWholeNumber(QStringView(piece).trimmed()).value_or(0));
    return pieces;
}

} // namespace

// Compares number by number from the left, with missing pieces as 0. So 1.10 is newer than 1.9,
// because 10 is greater than 9, while 1.2 and 1.2.0 are equal and give false.
bool UpdateService::isNewer(const QString& version)
{
    const QList<qint64> candidate = versionPieces(version);
    const QList<qint64> installed = versionPieces(productVersion());
    const qsizetype length = std::max(candidate.size(), installed.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 a = candidate.value(i, 0);
        const qint64 b = installed.value(i, 0);
        if (a != b)
            return a > b;
    }
    return false;
}

// The default for fetchManifest(), which takes a request from its caller instead if there is one.
HttpClientRequest UpdateService::manifestRequest()
{
    HttpClientRequest request;
    request.url = updateManifestUrl();
    request.connectTimeout = std::chrono::seconds(12);
    // Also the longest pause while the body comes: a stalled server fails the check.
    request.headTimeout = updateStallTimeoutOverride().value_or(std::chrono::seconds(20));
    request.maxBodyBytes = kMaxManifestBytes;
    request.peer = u"Update-Server"_s;
    request.caCertificates = updateCaCertificates();
    return request;
}

// Failures come out as OwnError with a text for the user; a well-formed document without a usable
// manifest gives nullopt instead.
std::optional<UpdateManifest> UpdateService::readManifest(const QByteArray& body)
{
    // Checked before parsing, so a wrong encoding gets a message of its own and not a JSON
    // position.
    if (!body.isValidUtf8())
        throw OwnError(u"Die Antwort des Update-Servers ist kein gültiges UTF-8."_s);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw OwnError(u"Die Antwort des Update-Servers ist kein gültiges JSON (Position %1: %2)."_s.arg(parseError.offset)
                           .arg(parseError.errorString()));
    // A root that is no object becomes an array value, which fromJson() answers with nullopt.
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    try {
        return UpdateManifest::fromJson(root);
    } catch (const json::JsonTypeError& e) {
        throw OwnError(u"Die Update-Beschreibung ist fehlerhaft: %1 (%2)."_s.arg(e.message(), e.key()));
    }
}

// Gives nullopt when the server answers properly but offers no usable manifest; other failures are
// thrown. After a cancel the stop is reported in place of the error it caused, with the reason
// from the token if it has one.
QCoro::Task<std::optional<UpdateManifest>> UpdateService::fetchManifest(std::shared_ptr<HttpCancel> cancel,
                                                                         std::optional<HttpClientRequest> request)
{
    if (!request)
        request = manifestRequest();
    if (!cancel)
        cancel = std::make_shared<HttpCancel>();
    const std::shared_ptr<HttpClient> client = HttpClient::create(1);
    cancel->watch(client);
    try {
        auto sending = client->send(std::move(*request));
        HttpClientReply reply = co_await sending;
        if (reply.status != 200)
            throw OwnError(u"Update-Server antwortet mit %1."_s.arg(reply.status));
        // The pool hands over only Qt's own exception type: the failure comes back as a value.
        auto read = [body = std::move(reply.body)]() -> std::pair<std::optional<UpdateManifest>, std::exception_ptr> {
            try {
                return {readManifest(body), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        };
        auto [manifest, failure] = co_await runInPool(std::move(read));
        // Thrown again on this side of the pool with its original type, so an OwnError from
        // readManifest() keeps its message.
        if (failure)
            std::rethrow_exception(failure);
        client->forceClose();
        // A cancel during the parsing does not interrupt it, so the token is asked once more
        // before the result is handed out. The throw passes through the handler below, which ends
        // with the same message.
        if (cancel->cancelled())
            throw OwnError(cancel->reason().isEmpty() ? kCheckStopped : cancel->reason());
        co_return manifest;
    } catch (...) {
        client->forceClose();
        if (cancel->cancelled())
            throw OwnError(cancel->reason().isEmpty() ? kCheckStopped : cancel->reason());
        throw;
    }
}

// Returns the final path of the checked package. The arguments are taken by value because the
// coroutine goes on after the caller's variables may be gone. `progress` gets the received and the
// total bytes after each written chunk, with a negative total if the length is unknown.
QCoro::Task<QString> UpdateService::downloadPackage(UpdateManifest manifest, std::function<void(qint64, qint64)> progress,
                                                    std::shared_ptr<DownloadCancel> cancel)
{
    if (!cancel)
        cancel = std::make_shared<DownloadCancel>();
    auto locating = UpdateStorage::updatePackageFile(manifest);
    const QString path = co_await locating;
    // A loop, as the path may be taken again after the wait. If B and C both wait for A, B wakes
    // first and enters itself; C then finds B, cancels it and waits once more, so the latest
    // caller wins.
    while (const std::shared_ptr<ActiveDownload> running = activeDownloads().value(path)) {
        running->cancel->cancel();
        EndOf end{running};
        co_await end;
    }
    // Nothing is awaited between the check above and the insert, so no other download can take the
    // path in between.
    auto active = std::make_shared<ActiveDownload>();
    active->cancel = cancel;
    activeDownloads().insert(path, active);
    const WriterSlot slot{path, active};
    // This call may itself have been cancelled while it waited. The slot already exists, so the
    // throw frees the path and wakes those who wait for it.
    if (cancel->cancelled())
        throw OwnError(kCancelled);

    const std::shared_ptr<HttpClient> client = HttpClient::create(1);
    cancel->watch(client);
    // Under the final name only once checked: a kill or a power cut never leaves a partial
    // package that looks whole, and the next start removes what it finds of this.
    auto target = std::make_shared<DownloadFile>(UpdateStorage::unverifiedPackageFile(path));
    target->progress = std::move(progress);
    HttpClientRequest request;
    request.url = QUrl(manifest.packageUrl);
    request.connectTimeout = std::chrono::seconds(15);
    // Also the longest pause while the body comes; a slow steady download takes its time.
    request.headTimeout = updateStallTimeoutOverride().value_or(std::chrono::seconds(30));
    request.peer = u"Download-Server"_s;
    request.caCertificates = updateCaCertificates();
    request.maxBodyBytes = maxUpdatePackageBytes();
    request.tooLargeMessage = u"Die Update-Datei ist größer als %1 und wird nicht geladen."_s.arg(
        formatBytes(request.maxBodyBytes));
    // Prepares the file before the body comes. The announced length is held against the free space
    // before anything is created; if either number is unknown, this check is left out.
    request.headHandler = [target](int status, qint64 length) {
        if (status != 200)
            return; // no file for a refusal
        target->total = length;
        target->free = freeDiskBytes(QFileInfo(target->file.fileName()).absolutePath());
        if (length >= 0 && target->free >= 0 && length > target->free)
            throw OwnError(notEnoughSpaceText(length, target->free));
        // Truncate drops what an earlier attempt may have left under the interim name. Without
        // QFile's buffer, a write error shows at the chunk that causes it.
        if (!target->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw OwnError(u"Die Update-Datei konnte nicht angelegt werden: "_s + fileErrorText(target->file));
        target->created = true;
    };
    // Free space was measured once, at the head, and is compared with the running sum: with 100
    // bytes free and 90 received, a chunk of 20 is refused before it is written.
    request.chunkHandler = [target](QByteArrayView chunk) {
        // Without an announced length the disk is not filled to its last byte either.
        if (target->free >= 0 && target->received + chunk.size() > target->free)
            throw OwnError(notEnoughSpaceText(target->received + chunk.size(), target->free));
        if (const QString error = writeAllBytes(target->file, chunk); !error.isEmpty())
            throw OwnError(u"Die Update-Datei konnte nicht geschrieben werden: "_s + error);
        // Counted after the write, so the progress covers only bytes that went to the file.
        target->received += chunk.size();
        if (target->progress)
            target->progress(target->received, target->total);
    };
    try {
        auto sending = client->send(std::move(request));
        const HttpClientReply reply = co_await sending;
        if (reply.status != 200)
            throw OwnError(u"Download-Server antwortet mit %1."_s.arg(reply.status));
        // Flushing and closing can both bring out a late write error, so each is checked before
        // the content is verified.
        if (!target->file.flush() || !target->file.isOpen())
            throw OwnError(u"Die Update-Datei konnte nicht geschrieben werden: "_s + fileErrorText(target->file));
        target->file.close();
        if (target->file.error() != QFileDevice::NoError)
            throw OwnError(u"Die Update-Datei konnte nicht geschrieben werden: "_s + fileErrorText(target->file));
        // The hash is taken from the file and not from the chunks, so it covers what was really
        // stored.
        auto verifying = verifySha256(target->file.fileName(), manifest.sha256);
        co_await verifying;
        // A stop during the check (the program closes) leaves nothing either.
        if (cancel->cancelled())
            throw OwnError(kCancelled);
        if (const QString error = replaceFile(target->file.fileName(), path); !error.isEmpty())
            throw OwnError(u"Die Update-Datei konnte nicht gespeichert werden: "_s + error);
        // The interim file now has its final name, and discard() must no longer try to delete it.
        target->created = false;
        client->forceClose();
        co_return path;
    } catch (...) {
        // Connection first, then the file. After a cancel, the reason from the token or the
        // standard text replaces the network error that the stop caused.
        client->forceClose();
        target->discard();
        if (cancel->cancelled())
            throw OwnError(cancel->reason().isEmpty() ? kCancelled : cancel->reason());
        throw;
    }
}

// Cancels all downloads before it waits for the first, so that they wind down side by side. The
// list is a copy, since entries leave the table while this coroutine waits.
QCoro::Task<> UpdateService::stopDownloads()
{
    const QList<std::shared_ptr<ActiveDownload>> running = activeDownloads().values();
    for (const std::shared_ptr<ActiveDownload>& download : running)
        download->cancel->cancel();
    // Each ends with its file removed.
    for (const std::shared_ptr<ActiveDownload>& download : running) {
        EndOf end{download};
        co_await end;
    }
}

// Returns only if the digest matches. An empty expected value is refused, so a package whose
// manifest has no checksum does not get its final name.
QCoro::Task<> UpdateService::verifySha256(QString path, QString expected)
{
    if (expected.isEmpty())
        throw OwnError(kUnverifiable);
    auto hash = [path] { return fileSha256(path); };
    const std::optional<QString> actual = co_await runInPool(std::move(hash));
    if (!actual)
        throw OwnError(kUnverifiable);
    // No result at all was reported above as not checkable; an empty digest counts as a damaged
    // file here.
    if (actual->isEmpty() || *actual != expected.toLower())
        throw OwnError(kCorrupt);
}

// For text inside a single-quoted PowerShell string, where a doubled quote stands for one: "it's"
// becomes "it''s". PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so
// these are doubled as well.
QString UpdateService::escapePowerShell(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        escaped.append(c);
        if (c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B))
            escaped.append(c);
    }
    return escaped;
}

// Options and values are separate list elements, so a path with blanks needs no quoting here.
QStringList UpdateService::updaterArguments(qint64 processId, const QString& packagePath, const QString& programFolder,
                                            const QString& hostExecutable)
{
    return {u"--pid"_s, QString::number(processId), u"--zip"_s, packagePath,
            u"--target"_s, programFolder, u"--app"_s, hostExecutable};
}

// An empty text means no objection. This goes by the manifest's package type, whereas
// launchUpdater() goes by the file's ending.
QString UpdateService::installRefusal(const UpdateManifest& manifest)
{
#ifdef Q_OS_WIN
    Q_UNUSED(manifest);
    return {};
#else
    return manifest.isInstaller() ? kInstallerOnlyOnWindows : QString();
#endif
}

// Returns as soon as the installer or updater has been started and does not wait for it; throws
// OwnError if the start fails.
QCoro::Task<> UpdateService::launchUpdater(QString packagePath, qint64 nowMicroseconds)
{
    if (packagePath.toLower().endsWith(".exe"_L1)) {
#ifdef Q_OS_WIN
        const QString error = startDetached(packagePath, {u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/NOCANCEL"_s,
                                                          u"/CLOSEAPPLICATIONS"_s});
        if (!error.isEmpty())
            throw OwnError(error);
        co_return;
#else
        throw OwnError(kInstallerOnlyOnWindows);
#endif
    }
    const QString host = hostExecutablePath();
    const QString folder = hostProgramFolder();
    QString updater = joinPath(folder, QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME));
    // The updater in the program folder is preferred; the package is opened only if there is none.
    if (!QFileInfo::exists(updater)) {
        auto unpacking = bootstrapUpdaterFromPackage(packagePath, nowMicroseconds);
        updater = co_await unpacking;
    }
    // The target stays the program folder even when the updater runs from the bootstrap folder.
    // The process id is that of this program.
    const QString error = startDetached(updater, updaterArguments(ownProcessId(), packagePath, folder, host));
    if (!error.isEmpty())
        throw OwnError(error);
}

// Takes the one updater entry out of the package with ZipReader and puts it under the bootstrap
// name, replacing an earlier one. It works in a folder of its own, so the result appears only
// after the entry was read in full.
QString UpdateService::extractBootstrapUpdater(const QString& packagePath, const QString& bootstrapFolder, qint64 micros)
{
    if (!QFileInfo::exists(packagePath))
        throw OwnError(kPackageMissing);
    const QString made = createFolder(bootstrapFolder);
    if (!made.isEmpty())
        throw OwnError(u"Der Ordner für die Update-Anwendung konnte nicht angelegt werden: "_s + made);
    // The time in the name keeps the folders of separate attempts apart.
    const QString extract = joinPath(bootstrapFolder, u"extract_"_s + QString::number(micros));
    const QString result = joinPath(bootstrapFolder, kBootstrapName);
    // Removes the extraction folder on return and on a throw. It stands before the folder is made,
    // so a failure in between leaves nothing either.
    struct Cleanup {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup{extract};
    if (!createFolder(extract).isEmpty())
        throw OwnError(kUnpackFailed);
    const QString entryName = QString::fromUtf8(ZORVIK_UPDATER_NEXT_FILE_NAME);
    const QString extracted = joinPath(extract, entryName);
    try {
        const ZipReader package = ZipReader::openFile(packagePath);
        std::optional<qint64> index;
        for (const ZipEntry& entry : package.entries()) {
            // The whole name must match, so an updater inside a subfolder of the archive is not
            // taken.
            if (entry.name == entryName && !entry.isFolder) {
                index = entry.index;
                break;
            }
        }
        if (!index)
            throw OwnError(kUnpackFailed);
        QFile out(extracted);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw OwnError(kUnpackFailed);
        package.readEntry(
            *index,
            [&out](QByteArrayView piece) {
                // A short write, as on a full disk, ends the extraction and does not leave a
                // cut-off program to be started.
                if (out.write(piece.data(), piece.size()) != piece.size())
                    throw OwnError(kUnpackFailed);
            },
            kMaxUpdaterBytes);
        // Closing writes out what QFile still buffers; the copy below must see the complete file.
        out.close();
    } catch (const ZipError& e) {
        throw OwnError(e.message());
    }
    // QFile::copy() does not overwrite, so an earlier result has to go first.
    QFile::remove(result);
    if (!QFile::copy(extracted, result))
        throw OwnError(kUnpackFailed);
    // The extracted file was created as plain data. Without the execute right the updater could
    // not be started on Unix systems.
    QFile::setPermissions(result, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
    if (!QFileInfo::exists(result))
        throw OwnError(kUnpackFailed);
    return result;
}

// The Windows counterpart of extractBootstrapUpdater(): one PowerShell command expands the
// package, copies the updater out and removes the folder. It blocks until PowerShell has ended.
QString UpdateService::unpackBootstrapWithPowerShell(const QString& powerShell, const QString& packagePath,
                                                     const QString& bootstrapFolder, qint64 micros)
{
    if (!QFileInfo::exists(packagePath))
        throw OwnError(kPackageMissing);
    const QString made = createFolder(bootstrapFolder);
    if (!made.isEmpty())
        throw OwnError(made);
    const QString result = joinPath(bootstrapFolder, kBootstrapName);
    const QString extract = joinPath(bootstrapFolder, u"extract_"_s + QString::number(micros));
    // With the preference set to Stop, the first failing step ends the command, so nothing is
    // copied after a failed extraction. LiteralPath keeps brackets in a path from being read as
    // wildcards.
    const QString command = u"$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath '"_s
        + escapePowerShell(packagePath) + u"' -DestinationPath '"_s + escapePowerShell(extract)
        + u"' -Force; Copy-Item -LiteralPath '"_s + escapePowerShell(extract)
        + u"\\zorviks_sync_updater.next.exe' -Destination '"_s + escapePowerShell(result)
        + u"' -Force; Remove-Item -LiteralPath '"_s + escapePowerShell(extract) + u"' -Recurse -Force"_s;
    const ProgramRun powershell =
        runToEnd(powerShell, {u"-NoProfile"_s, u"-ExecutionPolicy"_s, u"Bypass"_s, u"-Command"_s, command});
    const QString errors = QString::fromLocal8Bit(powershell.errorOutput).trimmed();
    // The exit code alone is not enough: the updater must also be there under its bootstrap name.
    const bool ok = powershell.startError.isEmpty() && powershell.exitCode == 0 && QFileInfo::exists(result);
    // The command's own removal is not reached if an earlier step fails, so the folder is removed
    // here in either case.
    QDir(extract).removeRecursively();
    if (!ok)
        throw OwnError(errors.isEmpty() ? kUnpackFailed : errors);
    return result;
}

// Both ways of unpacking block on the disk or on another program, so they run in the pool. The
// lambdas hold copies of the paths and do not depend on this coroutine's variables.
QCoro::Task<QString> UpdateService::bootstrapUpdaterFromPackage(QString packagePath, qint64 nowMicroseconds)
{
    const QString bootstrapFolder = joinPath(UpdateStorage::file(u"updates"_s), u"updater_bootstrap"_s);
#ifdef Q_OS_WIN
    auto unpack = [packagePath, bootstrapFolder, nowMicroseconds] {
        return unpackBootstrapWithPowerShell(systemProgramPath(u"WindowsPowerShell\\v1.0\\powershell.exe"_s), packagePath,
                                             bootstrapFolder, nowMicroseconds);
    };
#else
    auto unpack = [packagePath, bootstrapFolder, nowMicroseconds] {
        return extractBootstrapUpdater(packagePath, bootstrapFolder, nowMicroseconds);
    };
#endif
    auto unpacking = inPool<QString>(std::move(unpack));
    co_return co_await unpacking;
}

} // namespace app
