#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// A small reader of ZIP archives on libzip. Failures throw ZipError with a German text.
namespace app {

class APP_EXPORT ZipError : public std::runtime_error {
public:
    explicit ZipError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct ZipEntry {
    qint64 index = 0;
    QString name;           // as stored, "/" between folders
    bool isFolder = false;  // the name ends with "/"
    qint64 declaredSize = -1;
    // A link, device or the like by the Unix mode an archive may record; such an entry
    // holds no file's content.
    bool isSpecial = false;
};

class APP_EXPORT ZipReader {
public:
    // Opens the file, or bytes held in memory; both check the archive's consistency.
    static ZipReader openFile(const QString& path);
    static ZipReader openBytes(QByteArray bytes);
    ~ZipReader();
    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&&) = delete;
    ZipReader(const ZipReader&) = delete;

    QList<ZipEntry> entries() const;
    // Reads the entry to its end, whatever size it declares, and hands the bytes to the sink
    // in pieces; more than `maxBytes` fails.
    void readEntry(qint64 index, const std::function<void(QByteArrayView)>& sink, qint64 maxBytes) const;
    QByteArray readEntry(qint64 index, qint64 maxBytes) const;

private:
    explicit ZipReader(void* archive, QByteArray bytes);
    void* archive_ = nullptr; // zip_t
    QByteArray bytes_;        // the archive when opened from memory
};

// An archive built in memory: deflated entries with UTF-8 names, handed back as bytes.
class APP_EXPORT ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // The name as it is stored ("/" between folders); the time in seconds since 1970.
    void addFile(const QString& name, QByteArray content, qint64 modifiedSeconds);
    // The archive's bytes; the writer is spent afterwards.
    QByteArray finish();

private:
    void* source_ = nullptr;  // zip_source_t, the buffer the archive is written to
    void* archive_ = nullptr; // zip_t
    QList<QByteArray> contents_; // held until the archive is written
};

// What stopped an archive written to a file: its own file (no source), or the file that an
// entry is read from, by the name that entry was added with.
class APP_EXPORT ZipWriteError : public ZipError {
public:
    ZipWriteError(QString source, QString reason);
    const QString& source() const { return source_; }
    const QString& reason() const { return reason_; }

private:
    QString source_;
    QString reason_;
};

// An archive written straight to a file: deflated entries with UTF-8 names, each file's
// content read from the disk in pieces while the archive is written, so neither a file nor
// the archive is ever whole in memory. The file is forced to the disk before finish()
// returns; unless finished, it is removed again. Failures throw ZipWriteError.
class APP_EXPORT ZipFileWriter {
public:
    // Creates or truncates the file.
    explicit ZipFileWriter(const QString& path);
    ~ZipFileWriter();
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

    // The file is read only when the archive is written; `shownName` names it in a failure.
    void addFile(const QString& name, const QString& sourcePath, const QString& shownName, qint64 modifiedSeconds);
    void addBytes(const QString& name, QByteArray content, qint64 modifiedSeconds);
    // Writes the archive; the writer is spent afterwards.
    void finish();

    struct Output;
    struct Input;

private:
    std::unique_ptr<Output> output_;
    std::vector<std::unique_ptr<Input>> inputs_;
    QList<QByteArray> contents_; // held until the archive is written
    void* archive_ = nullptr;    // zip_t
};

// The German text of a libzip error code (ZIP_ER_*), with libzip's own text for the rest.
APP_EXPORT QString zipErrorText(int code, const QString& libzipText);

} // namespace app
