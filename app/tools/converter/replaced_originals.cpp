#include "tools/converter/replaced_originals.h"

#include "core/app_identity.h"
#include "core/file_error_text.h"
#include "core/platform/platform_files.h"
#include "document/desktop_library_track.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <mutex>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace app {

namespace {
std::function<QString(const QString&)>& disposalHook()
{
    static std::function<QString(const QString&)> hook;
    return hook;
}

std::function<void()>& renameHook()
{
    static std::function<void()> hook;
    return hook;
}

// Beside the new file while it has not taken the original's name: the trash entry made for
// that original, which a start finds again when the rename never happened.
QString trashNote(const QString& newFile) { return newFile + QStringLiteral(".papierkorb"); }
} // namespace

void setOriginalDisposalHook(std::function<QString(const QString& path)> hook) { disposalHook() = std::move(hook); }
void setOriginalRenameHook(std::function<void()> hook) { renameHook() = std::move(hook); }

namespace {

// A trash entry made for an original before its name is taken; removed again when the
// replacement does not happen.
struct TrashEntry {
    QString file;
    QString info;
    void undo() const
    {
        if (!file.isEmpty())
            QFile::remove(file);
        if (!info.isEmpty())
            QFile::remove(info);
    }
};

#ifdef Q_OS_LINUX
// The desktop's trash in the user's data folder (the freedesktop.org layout): the original's
// data goes in as a second link where it shares the file system, else as a copy, with the
// record of where it came from. The original itself is not touched.
std::optional<TrashEntry> keepInHomeTrash(const QString& path)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || QDir::isRelativePath(data))
        return std::nullopt;
    const QString trash = data + QStringLiteral("/Trash");
    if (!QDir().mkpath(trash + QStringLiteral("/files")) || !QDir().mkpath(trash + QStringLiteral("/info")))
        return std::nullopt;
    const QString name = QFileInfo(path).fileName();
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")
                              + "\nDeletionDate="
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8()
                              + '\n';
    for (int n = 1; n < 1000; ++n) {
        const QString entry = n == 1 ? name : name + u'.' + QString::number(n);
        TrashEntry made{trash + QStringLiteral("/files/") + entry, trash + QStringLiteral("/info/") + entry
                                                                       + QStringLiteral(".trashinfo")};
        // The record is made first and only where none is: it reserves the name.
        QFile info(made.info);
        if (!info.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        const bool recorded = info.write(record) == record.size() && info.flush();
        info.close();
        if (!recorded || QFileInfo::exists(made.file)) {
            QFile::remove(made.info);
            if (!recorded)
                return std::nullopt;
            continue;
        }
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(made.file).constData()) == 0
            || QFile::copy(path, made.file))
            return made;
        QFile::remove(made.file);
        QFile::remove(made.info);
        return std::nullopt;
    }
    return std::nullopt;
}
#endif

// A whole copy of the original in the desktop's trash, the original staying where it is;
// none where there is no trash that takes it.
std::optional<TrashEntry> keepInTrash(const QString& path)
{
#ifdef Q_OS_LINUX
    if (std::optional<TrashEntry> entry = keepInHomeTrash(path))
        return entry;
#endif
    // Elsewhere a copy under the original's name goes to the trash from a folder of its own.
    QTemporaryDir beside(QFileInfo(path).absolutePath() + QStringLiteral("/.zorvik-original-XXXXXX"));
    if (!beside.isValid())
        return std::nullopt;
    const QString copy = beside.path() + u'/' + QFileInfo(path).fileName();
    if (!QFile::copy(path, copy))
        return std::nullopt;
    QFile trashed(copy);
    if (!trashed.moveToTrash())
        return std::nullopt;
    return TrashEntry{trashed.fileName(), {}};
}

} // namespace

QString disposeOfOriginal(const QString& path)
{
    if (const auto& hook = disposalHook()) {
        if (QString refused = hook(path); !refused.isEmpty())
            return refused;
    }
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return {};
    QFile original(path);
#ifdef Q_OS_LINUX
    // The same trash as a replacement under the same name, made where it is missing: Qt's own
    // move would put a trash without the data folder into the working directory.
    if (const std::optional<TrashEntry> kept = QFileInfo(path).isSymLink() ? std::nullopt : keepInHomeTrash(path)) {
        if (original.remove())
            return {};
        const QString error = fileErrorText(original);
        kept->undo();
        return error;
    }
#else
    if (original.moveToTrash())
        return {};
#endif
    // No trash here (or none that takes the file): the original is deleted.
    if (original.remove())
        return {};
    return fileErrorText(original);
}

QString putOverOriginal(const QString& newFile, const QString& original)
{
    if (const auto& hook = disposalHook()) {
        if (QString refused = hook(original); !refused.isEmpty())
            return QStringLiteral("Originaldatei konnte nicht entfernt werden: ") + refused;
    }
    // The old file goes to the trash whole before its name is taken; where there is no trash
    // the rename replaces it for good.
    const std::optional<TrashEntry> kept = QFileInfo::exists(original) ? keepInTrash(original) : std::nullopt;
    const QString note = trashNote(newFile);
    if (kept)
        writeFileDurably(note, (kept->file + u'\n' + kept->info).toUtf8()); // without it only a clean-up is lost
    if (const auto& hook = renameHook())
        hook();
    // One rename over the original (atomic on Linux, MoveFileEx with replace on Windows): the
    // name holds the old file or the complete new one at every instant.
    if (const QString error = replaceFile(newFile, original); !error.isEmpty()) {
        if (kept)
            kept->undo();
        QFile::remove(note);
        return QStringLiteral("Datei konnte nicht umbenannt werden: ") + error;
    }
    QFile::remove(note);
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

namespace {

const QString kUnfinishedSuffix = QStringLiteral(".zorvik-unfertig");

// FFmpeg's name for the container of an extension; empty for one it would not know.
QString muxerFor(const QString& output)
{
    const QString extension = QFileInfo(output).suffix().toLower();
    if (extension == QLatin1String("m4a"))
        return QStringLiteral("ipod");
    for (const char* own : {"mp3", "opus", "ogg", "flac", "wav"}) {
        if (extension == QLatin1String(own))
            return extension;
    }
    return {};
}

std::mutex& journalMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString journalPath() { return appSupportFolder() + QStringLiteral("/unfinished_tool_outputs.txt"); }

QStringList journalLines()
{
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A list longer than any run leaves is no list of ours.
    const QByteArray bytes = file.read(4 * 1024 * 1024);
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

void writeJournal(const QStringList& lines)
{
    if (lines.isEmpty()) {
        QFile::remove(journalPath());
        return;
    }
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    replaceFileDurably(journalPath(), bytes); // a list that cannot be written is only a later clean-up lost
}

} // namespace

QString unfinishedOutputPath(const QString& output)
{
    const qsizetype slash = std::max(output.lastIndexOf(u'/'), output.lastIndexOf(u'\\'));
    return output.left(slash + 1) + u'.' + output.mid(slash + 1) + kUnfinishedSuffix;
}

QStringList withUnfinishedOutput(QStringList arguments, const QString& output)
{
    const QString muxer = muxerFor(output);
    if (arguments.isEmpty() || muxer.isEmpty())
        return arguments;
    arguments.removeLast();
    arguments << QStringLiteral("-f") << muxer << unfinishedOutputPath(output);
    return arguments;
}

SettledToolOutput settleToolOutput(const AudioConversionDestination& destination, bool replace, int exitCode,
                                   const QString& ffmpegError, const QString& noFileError)
{
    SettledToolOutput settled;
    const QString unfinished = muxerFor(destination.output).isEmpty() ? destination.output
                                                                       : unfinishedOutputPath(destination.output);
    const bool written = pathExistsOnDisk(unfinished);
    if (exitCode != 0 || !written) {
        if (written)
            QFile::remove(unfinished);
        settled.error = ffmpegError.isEmpty() ? noFileError : ffmpegError;
        return settled;
    }
    if (replace && normalize(destination.output) != normalize(destination.finalFile)) {
        // The original's own name: the complete file takes it.
        const QString error = putOverOriginal(unfinished, destination.finalFile);
        if (error.isEmpty()) {
            settled.file = destination.finalFile;
            return settled;
        }
        // The new file keeps its copy name; nothing is lost.
        settled.error = error;
        if (unfinished != destination.output && !QFile::rename(unfinished, destination.output))
            QFile::remove(unfinished);
        return settled;
    }
    if (unfinished != destination.output) {
        QFile file(unfinished);
        // Never over a file that took the name meanwhile.
        if (!file.rename(destination.output)) {
            settled.error = QStringLiteral("Datei konnte nicht umbenannt werden: ") + fileErrorText(file);
            QFile::remove(unfinished);
            return settled;
        }
    }
    settled.file = destination.output;
    return settled;
}

void noteUnfinishedOutput(const QString& unfinished)
{
    const std::lock_guard lock(journalMutex());
    QStringList lines = journalLines();
    lines.append(unfinished);
    writeJournal(lines);
}

void forgetUnfinishedOutput(const QString& unfinished)
{
    const std::lock_guard lock(journalMutex());
    QStringList lines = journalLines();
    lines.removeAll(unfinished);
    writeJournal(lines);
}

namespace {

// Whether a path a note names is a trash entry: a file below a trash's "files" or its record
// below "info" (the freedesktop.org layout), or an entry of the Windows recycle bin.
bool isTrashEntry(const QString& path)
{
    const QStringList parts = QDir::fromNativeSeparators(path).split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return false;
    if (parts.contains(QStringLiteral("$Recycle.Bin"), Qt::CaseInsensitive))
        return true;
    const QString kind = parts[parts.size() - 2];
    const bool trashFolder = parts[parts.size() - 3].startsWith(QStringLiteral("Trash"))
        || parts[parts.size() - 3].startsWith(QStringLiteral(".Trash"));
    return trashFolder
        && (kind == QLatin1String("files")
            || (kind == QLatin1String("info") && path.endsWith(QLatin1String(".trashinfo"))));
}

// A trash entry of an original whose new file never took its name goes; one of an
// original that was replaced stays, as the user's only copy of it.
void settleTrashNote(const QString& unfinished)
{
    const QString note = trashNote(unfinished);
    QFile file(note);
    if (!file.exists())
        return;
    if (QFileInfo(unfinished).isFile() && file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.read(64 * 1024).split('\n')) {
            const QString entry = QString::fromUtf8(line);
            if (!entry.isEmpty() && isTrashEntry(entry))
                QFile::remove(entry);
        }
        file.close();
    }
    QFile::remove(note);
}

const QString kHandOverPrefix = QStringLiteral("ersetzen\t");

} // namespace

int removeStaleUnfinishedOutputs()
{
    const std::lock_guard lock(journalMutex());
    int removed = 0;
    QStringList handOvers;
    for (const QString& line : journalLines()) {
        if (line.startsWith(kHandOverPrefix)) {
            handOvers.append(line);
            continue;
        }
        // Only what our runs name so: a damaged list deletes no file of the user's.
        if (!line.endsWith(kUnfinishedSuffix))
            continue;
        settleTrashNote(line);
        if (QFileInfo(line).isFile() && QFile::remove(line))
            ++removed;
    }
    writeJournal(handOvers);
    return removed;
}

QString handOverJournalLine(const QString& source, const QString& output)
{
    return kHandOverPrefix + source + u'\t' + output;
}

QList<UnfinishedHandOver> unfinishedHandOvers()
{
    const std::lock_guard lock(journalMutex());
    QList<UnfinishedHandOver> handOvers;
    for (const QString& line : journalLines()) {
        if (!line.startsWith(kHandOverPrefix))
            continue;
        // A path with a tab in it cannot be told apart: such a line is left to the user.
        const QStringList parts = line.mid(kHandOverPrefix.size()).split(u'\t');
        if (parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()
            && normalize(parts[0]) != normalize(parts[1]))
            handOvers.append(UnfinishedHandOver{parts[0], parts[1]});
    }
    return handOvers;
}

} // namespace app
