#include "core/zip_archive.h"

#include <QFile>

#include <zip.h>

namespace app {

namespace {

constexpr qint64 kPieceBytes = 256 * 1024;

[[noreturn]] void fail(zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    const QString text = QString::fromUtf8(zip_error_strerror(error));
    throw ZipError(zipErrorText(code, text));
}

} // namespace

ZipError::ZipError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

QString zipErrorText(int code, const QString& libzipText)
{
    switch (code) {
    case ZIP_ER_NOZIP: return QStringLiteral("Die Datei ist kein ZIP-Archiv.");
    case ZIP_ER_EOF: return QStringLiteral("Das ZIP-Archiv ist unvollständig.");
    case ZIP_ER_INCONS: return QStringLiteral("Das ZIP-Archiv ist beschädigt.");
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return QStringLiteral("Eine Datei im ZIP-Archiv ist beschädigt.");
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return QStringLiteral("Das ZIP-Archiv nutzt ein Verfahren, das nicht unterstützt wird.");
    default: return QStringLiteral("Das ZIP-Archiv kann nicht gelesen werden: ") + libzipText;
    }
}

ZipReader::ZipReader(void* archive, QByteArray bytes) : archive_(archive), bytes_(std::move(bytes)) {}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), bytes_(std::move(other.bytes_))
{
}

ZipReader::~ZipReader()
{
    if (archive_)
        zip_discard(static_cast<zip_t*>(archive_));
}

ZipReader ZipReader::openFile(const QString& path)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        const int zipCode = zip_error_code_zip(&error);
        zip_error_fini(&error);
        throw ZipError(zipErrorText(zipCode, text));
    }
    return ZipReader(archive, {});
}

ZipReader ZipReader::openBytes(QByteArray bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        throw ZipError(zipErrorText(code, text));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(source);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        throw ZipError(zipErrorText(code, text));
    }
    zip_error_fini(&error);
    return ZipReader(archive, std::move(bytes));
}

QList<ZipEntry> ZipReader::entries() const
{
    auto* archive = static_cast<zip_t*>(archive_);
    QList<ZipEntry> list;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            fail(zip_get_error(archive));
        ZipEntry entry;
        entry.index = i;
        const QByteArray raw(stat.name);
        entry.name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        entry.isFolder = raw.endsWith('/');
        entry.declaredSize = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : -1;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX) {
            constexpr zip_uint32_t kTypeBits = 0170000;
            const zip_uint32_t type = (attributes >> 16) & kTypeBits;
            entry.isSpecial = type != 0 && type != 0100000 && type != 0040000; // neither file nor folder
        }
        list.append(entry);
    }
    return list;
}

void ZipReader::readEntry(qint64 index, const std::function<void(QByteArrayView)>& sink, qint64 maxBytes) const
{
    auto* archive = static_cast<zip_t*>(archive_);
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file)
        fail(zip_get_error(archive));
    QByteArray buffer(kPieceBytes, Qt::Uninitialized);
    qint64 total = 0;
    try {
        for (;;) {
            const zip_int64_t got = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (got < 0)
                fail(zip_file_get_error(file));
            if (got == 0)
                break;
            total += got;
            if (total > maxBytes)
                throw ZipError(QStringLiteral("Eine Datei im ZIP-Archiv ist zu groß."));
            sink(QByteArrayView(buffer.constData(), got));
        }
    } catch (...) {
        zip_fclose(file);
        throw;
    }
    const int closed = zip_fclose(file);
    if (closed != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw ZipError(zipErrorText(closed, text));
    }
}

QByteArray ZipReader::readEntry(qint64 index, qint64 maxBytes) const
{
    QByteArray bytes;
    readEntry(index, [&bytes](QByteArrayView piece) { bytes.append(piece); }, maxBytes);
    return bytes;
}

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw ZipError(QStringLiteral("Das ZIP-Archiv kann nicht angelegt werden: ") + text);
    }
    // Kept alive past zip_close, which would free it otherwise: its buffer is the result.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!archive) {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        zip_source_free(source);
        zip_source_free(source);
        throw ZipError(QStringLiteral("Das ZIP-Archiv kann nicht angelegt werden: ") + text);
    }
    zip_error_fini(&error);
    source_ = source;
    archive_ = archive;
}

ZipWriter::~ZipWriter()
{
    if (archive_)
        zip_discard(static_cast<zip_t*>(archive_));
    if (source_)
        zip_source_free(static_cast<zip_source_t*>(source_));
}

void ZipWriter::addFile(const QString& name, QByteArray content, qint64 modifiedSeconds)
{
    auto* archive = static_cast<zip_t*>(archive_);
    contents_.append(std::move(content));
    const QByteArray& held = contents_.last();
    zip_source_t* data = zip_source_buffer(archive, held.constData(), zip_uint64_t(held.size()), 0);
    if (!data)
        fail(zip_get_error(archive));
    const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(data);
        fail(zip_get_error(archive));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0
        || zip_file_set_mtime(archive, zip_uint64_t(index), time_t(modifiedSeconds), 0) != 0)
        fail(zip_get_error(archive));
}

QByteArray ZipWriter::finish()
{
    auto* archive = static_cast<zip_t*>(archive_);
    auto* source = static_cast<zip_source_t*>(source_);
    if (zip_close(archive) != 0)
        fail(zip_get_error(archive));
    archive_ = nullptr;
    contents_.clear();
    QByteArray bytes;
    if (zip_source_open(source) != 0)
        fail(zip_source_error(source));
    zip_source_seek(source, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(source);
    zip_source_seek(source, 0, SEEK_SET);
    bytes.resize(size < 0 ? 0 : qsizetype(size));
    const zip_int64_t got = size > 0 ? zip_source_read(source, bytes.data(), zip_uint64_t(size)) : 0;
    zip_source_close(source);
    if (got != size)
        throw ZipError(QStringLiteral("Das ZIP-Archiv kann nicht angelegt werden."));
    return bytes;
}

} // namespace app
