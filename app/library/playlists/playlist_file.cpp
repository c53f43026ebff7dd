/*
 * Turns the text of an M3U or PLS playlist into a list of file paths. The bytes are decoded as
 * UTF-8 and cut into lines, and each entry is tested as a Windows path, a file: URL, another URL
 * and finally a relative path, in that order. Entries that normalise to the same path are kept
 * once. A result with an error carries no files. Reading from disk comes first and hands its bytes
 * to the parser, and the coroutine runs both in the pool.
 */
#include "library/playlists/playlist_file.h"

#include "core/file_error_text.h"
#include "core/platform/platform_path.h"
#include "core/run_in_pool.h"
#include "document/desktop_library_track.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>

namespace app {

namespace {

bool isBlank(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// Trimmed, with a byte-order mark counted as white space.
QStringView trimmedLine(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin);
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isSlash(QChar c) { return c == u'/' || c == u'\\'; }

bool isWindowsAbsolute(QStringView entry)
{
    if (entry.startsWith(u"\\\\"))
        return true;
    return entry.size() >= 3 && isAsciiLetter(entry[0]) && entry[1] == u':' && isSlash(entry[2]);
}

bool startsWithCaseless(QStringView text, QStringView prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// A scheme of two or more characters followed by "://". One letter before a colon is a
// drive, and a colon elsewhere is part of a file name ("Live: Berlin.mp3").
bool isOtherUrl(QStringView entry)
{
    const qsizetype colon = entry.indexOf(u"://");
    if (colon < 2 || !isAsciiLetter(entry[0]))
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = entry[i];
        if (!(isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
            return false;
    }
    return true;
}

// "File" + digits + "=" in any case; the text after the first "=".
std::optional<QStringView> plsEntry(QStringView line)
{
    if (!startsWithCaseless(line, u"file"))
        return std::nullopt;
    // Starts behind the four letters of "file"; still 4 after the loop means no digit followed.
    // "File12=a.mp3" stops at 6, on the "=".
    qsizetype i = 4;
    while (i < line.size() && line[i] >= u'0' && line[i] <= u'9')
        ++i;
    if (i == 4 || i >= line.size() || line[i] != u'=')
        return std::nullopt;
    return trimmedLine(line.sliced(i + 1));
}

// Adds the parts of a path to those already collected, so a ".." in the entry can remove a part of
// the base folder. Both kinds of slash separate, whatever the platform.
void applySegments(QStringList& segments, QStringView path)
{
    qsizetype start = 0;
    // Runs one step past the last character so that the final segment, which no slash ends, is
    // added too.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSlash(path[i]))
            continue;
        const QStringView segment = path.sliced(start, i - start);
        start = i + 1;
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            if (!segments.isEmpty())
                segments.removeLast(); // ".." at the root stays there
            continue;
        }
        segments.append(segment.toString());
    }
}

// The root part of an absolute folder ("/", "C:/", "//server/") and the rest.
qsizetype rootLength(QStringView folder)
{
    if (folder.size() >= 2 && isSlash(folder[0]) && isSlash(folder[1]))
        return 2;
    if (folder.size() >= 2 && isAsciiLetter(folder[0]) && folder[1] == u':')
        return folder.size() >= 3 && isSlash(folder[2]) ? 3 : 2;
    return !folder.isEmpty() && isSlash(folder[0]) ? 1 : 0;
}

QString withPlatformSeparators(QString path)
{
    const QChar separator = pathSeparator();
    path.replace(separator == u'/' ? QLatin1Char('\\') : QLatin1Char('/'), separator);
    return path;
}

// Joins an entry to the playlist's folder: "/home/m" and "../x/a.mp3" give the root "/" and the
// parts home, x, a.mp3, so "/home/x/a.mp3". The entry must not be empty, since its first character
// is read unchecked; the parser skips empty ones before.
QString resolveRelative(const QString& baseFolder, QStringView entry)
{
    QString root;
    QStringList segments;
    // A leading slash makes the entry start at the root, and the base folder is left out.
    if (isSlash(entry[0])) {
        root = pathSeparator();
    } else {
        const qsizetype rootSize = rootLength(baseFolder);
        root = withPlatformSeparators(baseFolder.left(rootSize));
        applySegments(segments, QStringView(baseFolder).sliced(rootSize));
    }
    applySegments(segments, entry);
    return root + segments.join(pathSeparator());
}

} // namespace

PlaylistFileRead parsePlaylistFile(const QByteArray& bytes, const QString& playlistPath)
{
    PlaylistFileRead read;
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(bytes);
    // Bad bytes do not stop the decoder, so its error flag has to be asked after the text was
    // produced; otherwise replacement characters would end up in the paths.
    if (decoder.hasError()) {
        read.error = QStringLiteral("Die Datei ") + playlistPath + QStringLiteral(" ist kein gültiger UTF-8-Text.");
        return read;
    }
    const bool pls = QFileInfo(playlistPath).suffix().compare(u"pls", Qt::CaseInsensitive) == 0;
    const QString baseFolder = QFileInfo(playlistPath).absolutePath();
    QSet<QString> seen;

    // Lines and entries are views into `text`, which must stay alive and unchanged during the
    // loop.
    const QStringView all(text);
    const qsizetype size = all.size();
    qsizetype pos = 0;
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QStringView line = trimmedLine(all.sliced(pos, end - pos));
        pos = end + 1;
        // CR LF counts as one line end, and a lone CR or LF ends a line as well.
        if (end < size && all[end] == u'\r' && pos < size && all[pos] == u'\n')
            ++pos;

        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringView entry = line;
        if (pls) {
            const std::optional<QStringView> value = plsEntry(line);
            if (!value || value->isEmpty())
                continue;
            entry = *value;
        }
        QString path;
        if (isWindowsAbsolute(entry)) {
            path = entry.toString();
        } else if (startsWithCaseless(entry, u"file:")) {
            path = withPlatformSeparators(QUrl(entry.toString()).toLocalFile());
            if (path.isEmpty())
                continue; // names no file
        } else if (isOtherUrl(entry)) {
            // One web address fails the whole playlist, so the paths gathered so far are dropped.
            read.files.clear();
            read.error = QStringLiteral("Die Playlist enthält eine Web-Adresse: ") + entry.toString();
            return read;
        } else {
            path = resolveRelative(baseFolder, entry);
        }
        // The normalised form is only the key for comparing; the list keeps the spelling of the
        // first occurrence.
        if (seen.contains(normalize(path)))
            continue;
        seen.insert(normalize(path));
        read.files.append(path);
    }
    return read;
}

PlaylistFileRead readPlaylistFile(const QString& path)
{
    const auto failure = [&](const QString& reason) {
        PlaylistFileRead read;
        read.error = QStringLiteral("Die Datei ") + path + QStringLiteral(" konnte nicht gelesen werden: ") + reason;
        return read;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return failure(QStringLiteral("Die Datei existiert nicht."));
    if (info.isDir())
        return failure(QStringLiteral("Das ist ein Ordner."));
    // A pipe or device would block the read or never end.
    if (!info.isFile())
        return failure(QStringLiteral("Das ist keine gewöhnliche Datei."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(fileErrorText(file));
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading fails midway, so only the error state tells
    // a cut-off list from a complete one.
    if (file.error() != QFileDevice::NoError)
        return failure(fileErrorText(file));
    return parsePlaylistFile(bytes, path);
}

QCoro::Task<PlaylistFileRead> referencedFiles(QString path)
{
    // The job holds its own copy of the path, so the worker thread shares no string object with
    // the coroutine.
    auto job = [path] { return readPlaylistFile(path); };
    co_return co_await runInPool(std::move(job));
}

} // namespace app
