/*
 * Presents a block of memory and the beginning of a file as one seekable, read-only device. The
 * device's position runs over both parts, and readData() splits a read at the border between them.
 * The first failure leaves a text behind that makes later reads fail as well, until open() clears
 * it.
 */
#include "core/file_section_device.h"

#include "core/file_error_text.h"

#include <algorithm>
#include <cstring>

namespace app {

// A negative length counts as 0, which leaves the prefix alone.
FileSectionDevice::FileSectionDevice(QByteArray prefix, const QString& filePath, qint64 length)
    : prefix_(std::move(prefix)), file_(filePath), length_(std::max<qint64>(0, length))
{
}

FileSectionDevice::~FileSectionDevice() = default;

QString FileSectionDevice::shortFileMessage() { return QStringLiteral("Die Datei wurde während des Sendens kürzer."); }

bool FileSectionDevice::open(OpenMode mode)
{
    // ReadWrite contains this bit too and is refused as well.
    if ((mode & WriteOnly) != 0) {
        setErrorString(QStringLiteral("Nur zum Lesen."));
        return false;
    }
    failure_.clear();
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        failure_ = fileErrorText(file_);
        setErrorString(failure_);
        return false;
    }
    // Our own reads go straight to readData; QIODevice's buffer would only copy.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void FileSectionDevice::close()
{
    QIODevice::close();
    file_.close();
}

bool FileSectionDevice::seek(qint64 pos)
{
    // The end itself is a valid position; a read there gives 0 bytes.
    if (pos < 0 || pos > size())
        return false;
    return QIODevice::seek(pos);
}

qint64 FileSectionDevice::fail(const QString& text)
{
    const bool first = failure_.isEmpty();
    failure_ = text;
    setErrorString(text);
    // A repeated failure replaces the text but does not call the hook again.
    if (first && failureHook_)
        failureHook_();
    return -1;
}

qint64 FileSectionDevice::readData(char* data, qint64 maxSize)
{
    if (failed())
        return -1;
    qint64 at = pos();
    qint64 done = 0;
    if (at < prefix_.size()) {
        done = std::min<qint64>(maxSize, prefix_.size() - at);
        std::memcpy(data, prefix_.constData() + at, static_cast<size_t>(done));
        at += done;
    }
    // With a prefix of 100 bytes, a read of 50 at position 90 copies 10 from the prefix, then
    // wants 40 from file offset 0.
    const qint64 offset = at - prefix_.size();
    const qint64 want = std::min(maxSize - done, length_ - offset);
    if (want <= 0)
        return done;
    // Reads in sequence find the file already in place; a seek is needed after a rewind or jump.
    if (file_.pos() != offset && !file_.seek(offset))
        return fail(fileErrorText(file_));
    const qint64 got = file_.read(data + done, want);
    if (got < 0)
        return fail(fileErrorText(file_));
    // Bytes are still owed here, so an end of file means it shrank. Prefix bytes copied in this
    // call are given up with it.
    if (got == 0)
        return fail(shortFileMessage());
    return done + got;
}

qint64 FileSectionDevice::writeData(const char*, qint64) { return -1; }

} // namespace app
