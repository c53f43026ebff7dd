/*
 * Reads ZIP archives and writes them to memory or to a file through libzip, whose errors become
 * exceptions with German text. Reading lists the entries of an opened archive first, and an
 * entry's index then selects what to read. Both writers only register entries at first: zip_close
 * in finish() pulls in the contents, compresses them and writes the result, so held bytes and
 * callback states must outlive it. The file writer gives libzip two callbacks, one to write the
 * archive and one to read an entry's file; they note the cause of a failure for finish() to
 * report.
 */
#include "core/zip_archive.h"

#include "core/file_error_text.h"
#include "core/platform/platform_files.h"

#include <QFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>

namespace app {

namespace {

constexpr qint64 kPieceBytes = 256 * 1024;

// libzip's words, with a reason of the system in German in place of its English one.
QString zipReason(zip_error_t* error)
{
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return fileErrorText(zip_error_code_system(error));
    return QString::fromUtf8(zip_error_strerror(error));
}

// The text is built before the throw, so callers may close the entry or discard the archive that
// owns the error while the exception travels.
[[noreturn]] void fail(zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    const QString text = zipReason(error);
    throw ZipError(zipErrorText(code, text));
}

} // namespace

ZipError::ZipError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

// Only codes without a sentence of their own show libzipText. For example, ZIP_ER_CRC gives the
// fixed text about a damaged file, while ZIP_ER_OPEN with ENOENT ends in the system's reason that
// zipReason supplied.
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

// The moved-from reader is left with a null handle, so just one of the two destructors discards
// the archive. Moving the QByteArray keeps its heap block, and with it the address libzip reads
// from.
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
        // For a code of the system type libzip takes the reason from errno at this point, so no
        // call that may change errno belongs between zip_open and this line.
        zip_error_init_with_code(&error, code);
        const QString text = zipReason(&error);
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
    // The 0 tells libzip not to free the buffer, and it makes no copy either. The bytes must
    // therefore stay in place for as long as the archive is open, which is why they move into the
    // reader below.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        const QString text = zipReason(&error);
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        throw ZipError(zipErrorText(code, text));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(source);
        const QString text = zipReason(&error);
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
            // The upper 16 bits hold the Unix mode. A symbolic link with mode 0120777 leaves
            // 0120000 after the mask and is special; 0100644 leaves 0100000, a plain file. A type
            // of 0 means none was recorded and isn't special.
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
            // Counted before the sink sees the piece, so it never gets more than maxBytes in
            // total. With a limit of 300 KiB and full pieces, the first 256 KiB are delivered and
            // the second piece throws, so a sink must cope with partial data.
            total += got;
            if (total > maxBytes)
                throw ZipError(QStringLiteral("Eine Datei im ZIP-Archiv ist zu groß."));
            sink(QByteArrayView(buffer.constData(), got));
        }
    } catch (...) {
        // The sink may throw as well, so this covers its errors too. The result of closing is
        // ignored here because the first error is already on its way.
        zip_fclose(file);
        throw;
    }
    const int closed = zip_fclose(file);
    if (closed != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        const QString text = zipReason(&error);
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

namespace {
// zlib's own default, as `zip -6`: libzip reads 0 as its strongest level, which takes
// several times as long for an archive a few percent smaller.
constexpr zip_uint32_t kDeflateLevel = 6;
} // namespace

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source) {
        const QString text = zipReason(&error);
        zip_error_fini(&error);
        throw ZipError(QStringLiteral("Das ZIP-Archiv kann nicht angelegt werden: ") + text);
    }
    // Kept alive past zip_close, which would free it otherwise: its buffer is the result.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!archive) {
        const QString text = zipReason(&error);
        zip_error_fini(&error);
        // Two references exist here, one from the creation and one from zip_source_keep. The
        // failed open took over neither, so both are released.
        zip_source_free(source);
        zip_source_free(source);
        throw ZipError(QStringLiteral("Das ZIP-Archiv kann nicht angelegt werden: ") + text);
    }
    zip_error_fini(&error);
    source_ = source;
    archive_ = archive;
}

// An unfinished archive is discarded unwritten, which drops its own reference to the source; the
// kept reference goes after that. Once finish() has closed the archive, only the second step
// remains.
ZipWriter::~ZipWriter()
{
    if (archive_)
        zip_discard(static_cast<zip_t*>(archive_));
    if (source_)
        zip_source_free(static_cast<zip_source_t*>(source_));
}

namespace {

// Takes over the source: freed here when it cannot be added.
void addEntry(zip_t* archive, const QString& name, zip_source_t* data, qint64 modifiedSeconds)
{
    // A name that exists already is replaced rather than added twice. Success passes the source to
    // the archive, so the failure branch further down must not free it.
    const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(data);
        fail(zip_get_error(archive));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0
        || zip_file_set_mtime(archive, zip_uint64_t(index), time_t(modifiedSeconds), 0) != 0)
        fail(zip_get_error(archive));
}

// An entry from bytes the writer holds until the archive is written (libzip reads them then).
void addHeldBytes(zip_t* archive, QList<QByteArray>& held, const QString& name, QByteArray content,
                  qint64 modifiedSeconds)
{
    // The bytes go into the list first, so that libzip gets the address of the stored ones. When
    // the list grows later, the QByteArray objects may move, but their heap blocks stay where they
    // are.
    held.append(std::move(content));
    zip_source_t* data = zip_source_buffer(archive, held.last().constData(), zip_uint64_t(held.last().size()), 0);
    if (!data)
        fail(zip_get_error(archive));
    addEntry(archive, name, data, modifiedSeconds);
}

} // namespace

void ZipWriter::addFile(const QString& name, QByteArray content, qint64 modifiedSeconds)
{
    addHeldBytes(static_cast<zip_t*>(archive_), contents_, name, std::move(content), modifiedSeconds);
}

QByteArray ZipWriter::finish()
{
    auto* archive = static_cast<zip_t*>(archive_);
    auto* source = static_cast<zip_source_t*>(source_);
    // The contents are read and compressed in here. On failure the archive still exists and
    // archive_ stays set, so the destructor discards it.
    if (zip_close(archive) != 0)
        fail(zip_get_error(archive));
    // A successful zip_close has freed the archive, so the pointer is cleared before anything
    // below can throw; otherwise the destructor would discard it a second time. The held bytes are
    // no longer needed either.
    archive_ = nullptr;
    contents_.clear();
    QByteArray bytes;
    if (zip_source_open(source) != 0)
        fail(zip_source_error(source));
    zip_source_seek(source, 0, SEEK_END);
    // The position at the end is the size to allocate. If it comes back as -1, the array becomes
    // empty, got is 0, and the comparison below throws, as it does for a short read.
    const zip_int64_t size = zip_source_tell(source);
    zip_source_seek(source, 0, SEEK_SET);
    bytes.resize(size < 0 ? 0 : qsizetype(size));
    const zip_int64_t got = size > 0 ? zip_source_read(source, bytes.data(), zip_uint64_t(size)) : 0;
    zip_source_close(source);
    if (got != size)
        throw ZipError(QStringLiteral("Das ZIP-Archiv kann nicht angelegt werden."));
    return bytes;
}

ZipWriteError::ZipWriteError(QString source, QString reason)
    : ZipError(source.isEmpty() ? QStringLiteral("Das ZIP-Archiv kann nicht geschrieben werden: ") + reason
                                : source + QStringLiteral(" kann nicht gelesen werden: ") + reason),
      source_(std::move(source)), reason_(std::move(reason))
{
}

// The archive's file as libzip writes it: forward, with seeks back to fill in each entry's
// header once its data is written.
struct ZipFileWriter::Output {
    explicit Output(const QString& path) : file(path) { zip_error_init(&error); }
    ~Output() { zip_error_fini(&error); }

    DurableFileWriter file;
    // Where the next write lands, while size is the furthest end reached. After 100 bytes, a seek
    // to 0 and 30 more bytes, position is 30 and size is still 100.
    zip_uint64_t position = 0;
    zip_uint64_t size = 0;
    zip_error_t error;
    QString failure;
    // Stays false when libzip never asks for a commit, which is how finish() notices an archive
    // without entries.
    bool committed = false;
};

// One file whose content becomes an entry, opened only while libzip reads it.
struct ZipFileWriter::Input {
    Input(const QString& path, const QString& shownName, qint64 size) : path(path), shownName(shownName), size(size)
    {
        zip_error_init(&error);
    }
    ~Input() { zip_error_fini(&error); }

    QString path;
    QString shownName;
    qint64 size = 0;
    QFile file;
    zip_error_t error;
    QString failure;
};

namespace {

// libzip calls this for each step, with the Output as state. A negative result means failure, and
// libzip then fetches the details with ZIP_SOURCE_ERROR, so each failing branch leaves an error in
// out->error first.
zip_int64_t writeOutput(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* out = static_cast<ZipFileWriter::Output*>(state);
    const auto failed = [out] {
        zip_error_set(&out->error, ZIP_ER_WRITE, 0);
        return zip_int64_t(-1);
    };
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        // libzip refuses an archive source that doesn't announce reading and seeking, so these
        // commands are listed although such calls end in the default branch. The -1 closes the
        // list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
        // Always a new archive: libzip takes this as "no file yet" and reads nothing.
        zip_error_set(&out->error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&out->error, data, length);
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_ROLLBACK_WRITE: // the file goes with the writer
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
        if (out->file.failed())
            return failed();
        out->position = out->size = 0;
        return 0;
    case ZIP_SOURCE_WRITE:
        out->file.write(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
        if (out->file.failed())
            return failed();
        out->position += length;
        out->size = std::max(out->size, out->position);
        return zip_int64_t(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(out->position, out->size, data, length, &out->error);
        if (to < 0)
            return -1;
        out->file.seek(to);
        if (out->file.failed())
            return failed();
        out->position = zip_uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(out->position);
    case ZIP_SOURCE_COMMIT_WRITE:
        // An empty text means success. Any other is kept for finish(), because the error handed to
        // libzip carries only ZIP_ER_WRITE and not the reason.
        out->failure = out->file.commit();
        if (!out->failure.isEmpty())
            return failed();
        out->committed = true;
        return 0;
    default:
        zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Reads one entry's file for libzip from front to back; seeking is not announced. The system's
// reason for a failed open or read goes into in->failure, since the libzip error gets just a code,
// and finish() looks for it there.
zip_int64_t readInput(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* in = static_cast<ZipFileWriter::Input*>(state);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &in->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        stat->size = zip_uint64_t(in->size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
        in->file.setFileName(in->path);
        if (!in->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            in->failure = fileErrorText(in->file);
            zip_error_set(&in->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 got = in->file.read(static_cast<char*>(data), qint64(length));
        if (got < 0) {
            in->failure = fileErrorText(in->file);
            zip_error_set(&in->error, ZIP_ER_READ, 0);
            return -1;
        }
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        in->file.close();
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&in->error, data, length);
    case ZIP_SOURCE_FREE:
        return 0; // the state belongs to the writer
    default:
        zip_error_set(&in->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

ZipFileWriter::ZipFileWriter(const QString& path) : output_(std::make_unique<Output>(path))
{
    if (output_->file.failed()) {
        const QString reason = output_->file.commit();
        throw ZipWriteError({}, reason);
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(writeOutput, output_.get(), &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        const QString text = zipReason(&error);
        zip_error_fini(&error);
        if (source)
            zip_source_free(source);
        throw ZipWriteError({}, text);
    }
    zip_error_fini(&error);
    archive_ = archive;
}

ZipFileWriter::~ZipFileWriter()
{
    // Before the states its sources point to; the file is removed with the output unless committed.
    if (archive_)
        zip_discard(static_cast<zip_t*>(archive_));
}

void ZipFileWriter::addFile(const QString& name, const QString& sourcePath, const QString& shownName,
                            qint64 modifiedSeconds)
{
    auto* archive = static_cast<zip_t*>(archive_);
    QString statusError;
    const std::optional<FileStatus> status = readFileStatus(sourcePath, &statusError);
    if (!status)
        throw ZipWriteError(shownName, statusError);
    // Each Input has a heap block of its own, so the address passed to libzip stays valid when the
    // vector grows. It remains in the list even if adding the entry fails.
    inputs_.push_back(std::make_unique<Input>(sourcePath, shownName, status->size));
    zip_source_t* data = zip_source_function(archive, readInput, inputs_.back().get());
    if (!data)
        fail(zip_get_error(archive));
    addEntry(archive, name, data, modifiedSeconds);
}

void ZipFileWriter::addBytes(const QString& name, QByteArray content, qint64 modifiedSeconds)
{
    addHeldBytes(static_cast<zip_t*>(archive_), contents_, name, std::move(content), modifiedSeconds);
}

void ZipFileWriter::finish()
{
    auto* archive = static_cast<zip_t*>(archive_);
    if (zip_close(archive) == 0) {
        // The archive is gone after a successful close, so the pointer is cleared before the throw
        // below; the destructor would otherwise discard it again.
        archive_ = nullptr;
        if (!output_->committed) // an archive without entries, which libzip leaves unwritten
            throw ZipWriteError({}, QStringLiteral("Das Archiv hat keinen Eintrag."));
        return;
    }
    // The first cause: the archive's own file, then a file being read, then libzip's word.
    if (!output_->failure.isEmpty() || output_->file.failed()) {
        // Without a text from the commit, a write or seek has failed, and commit() is called for
        // its reason.
        const QString reason = output_->failure.isEmpty() ? output_->file.commit() : output_->failure;
        throw ZipWriteError({}, reason);
    }
    for (const auto& input : inputs_) {
        if (!input->failure.isEmpty())
            throw ZipWriteError(input->shownName, input->failure);
    }
    // A failed zip_close leaves the archive in existence, so its error can still be read here; the
    // destructor discards it later.
    throw ZipWriteError({}, zipReason(zip_get_error(archive)));
}

} // namespace app
