/*
 * Exercises the shared CoverLoader directly and through the two widgets that show its pictures,
 * TrackCover and CoverImage. A lookup returns the current state at once and starts a load if one
 * is needed; the result arrives later through the event loop, so the tests wait and then look
 * again. Pictures come from a temporary folder or from a small local HTTP server that can also
 * misbehave. The striped test picture makes scaling and cropping visible, because a correct square
 * crop is entirely green.
 */
#include "document/desktop_library_track.h"
#include "library/cover_image.h"
#include "library/cover_loader.h"
#include "library/track_cover.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "ui/theme.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace app;
using testing_support::makeTempFolder;
using testing_support::waitUntil;
using testing_support::writeFile;

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

// 300 × 100, red thirds left and right, green in the middle: a square centre crop is all green.
QImage stripedImage()
{
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(kRed);
    QPainter painter(&image);
    painter.fillRect(100, 0, 100, 100, kGreen);
    return image;
}

// Encodes in memory, so the same bytes can be written to a file or sent by the server.
QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The checksum PNG requires, computed bit by bit. Subtracting the low bit from zero gives a mask
// of all ones or all zeros, so the polynomial is applied just when that bit is set. For the four
// bytes "IEND" the result is AE426082.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length field counts the data alone, while the checksum covers type and data. An empty chunk
// therefore still takes 4 + 4 + 0 + 4 = 12 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray length(4, '\0');
    qToBigEndian(quint32(data.size()), length.data());
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return length + type + data + crc;
}

// A valid PNG header that claims 100000 × 100000 pixels, followed by no real picture.
QByteArray hugeDeclaredPng()
{
    // Width and height are the first eight bytes, and the zeros left at the end select the
    // standard compression, filter and no interlacing. At four bytes a pixel the claimed picture
    // would need 40,000,000,000 bytes. The checksums are correct, so a reader gets as far as the
    // size and has to refuse it there.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(100000), header.data());
    qToBigEndian(quint32(100000), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(16, '\0'))
        + pngChunk("IEND", {});
}

// Answers every request on 127.0.0.1: the picture for /cover.png, a too large body for
// /big.png, 404 for anything else.
class PictureServer {
public:
    explicit PictureServer(QByteArray picture) : picture_(std::move(picture))
    {
        // Port 0 lets the system pick a free port, which address reads back later.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied. The
            // server lives on the test's own thread and answers while that thread's event loop
            // runs.
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }
    QString address(const QString& path, const QString& scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server_.serverPort()).arg(path);
    }
    int requests() const { return requests_; }

private:
    void answer(QTcpSocket* socket)
    {
        // A request may arrive in pieces. They are collected in a property of the socket until the
        // blank line that ends the headers, so requests_ counts whole requests and not reads.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        ++requests_;
        // The declared length is one byte over the limit and the connection stays open, so the
        // loader can refuse by the header but cannot wait for the body to end.
        if (request.startsWith("GET /big.png ")) {
            // Declares more than a cover may weigh and sends only the start of it.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                          + QByteArray::number(CoverLoader::kMaxDownloadBytes + 1) + "\r\n\r\n"
                          + pngBytes(stripedImage()));
            return;
        }
        // Without a declared length the limit can be noticed only by counting received bytes, so
        // the body is 1 MiB longer than allowed.
        if (request.startsWith("GET /endless.png ")) {
            // No declared length; the body only ends when the connection does.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n"
                          + QByteArray(CoverLoader::kMaxDownloadBytes + 1024 * 1024, 'x'));
            return;
        }
        const bool known = request.startsWith("GET /cover.png ");
        const QByteArray body = known ? picture_ : QByteArray("not here");
        socket->write((known ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                             : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n")
                      + QByteArray("Content-Length: ") + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        // Closes after the pending bytes have been written, so the answer is not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QByteArray picture_;
    int requests_ = 0;
};


// The first lookup starts the load and the repeated ones poll it. If the wait runs out, the last
// lookup still reports loading and the caller's comparison fails.
CoverState settledState(const QString& path, QSize size)
{
    CoverLoader& loader = CoverLoader::instance();
    // Beyond the transfer time-out, so a slow machine fails no case that ends by the time-out.
    waitUntil([&] { return loader.lookup(path, size).state != CoverState::loading; },
              2 * CoverLoader::kTransferTimeoutMs);
    return loader.lookup(path, size).state;
}

DesktopLibraryTrack trackWithCover(const QString& coverPath)
{
    return testing_support::makeTrack(QStringLiteral("/music/Band - Song.mp3"),
                                      [&](DesktopLibraryTrackFields& f) { f.coverPath = coverPath; });
}

// Each test gets its own folder and server, but the loader is one instance for the whole process
// and keeps its cache and counters. Tests therefore compare loadsStarted with a value taken
// beforehand.
class CoverLoaderTest : public ::testing::Test {
protected:
    QString folder_ = makeTempFolder();
    PictureServer server_{pngBytes(stripedImage())};
};

TEST_F(CoverLoaderTest, LocalPictureIsScaledToCoverTheSquareAndCroppedInTheMiddle)
{
    const QString path = folder_ + QStringLiteral("/cover.png");
    ASSERT_TRUE(stripedImage().save(path));
    CoverLoader& loader = CoverLoader::instance();
    const int started = loader.loadsStarted();
    QSignalSpy finished(&loader, &CoverLoader::coverFinished);

    EXPECT_EQ(loader.lookup(path, QSize(40, 40)).state, CoverState::loading);
    // No events are processed between the two lookups, so the first load is still open and the
    // second has to join it.
    EXPECT_EQ(loader.lookup(path, QSize(40, 40)).state, CoverState::loading);
    EXPECT_EQ(loader.loadsStarted(), started + 1); // one load in flight, not two
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished.first().first().toString(), path);

    const CoverLookup found = loader.lookup(path, QSize(40, 40));
    ASSERT_EQ(found.state, CoverState::ready);
    const QImage image = found.pixmap.toImage();
    EXPECT_EQ(image.size(), QSize(40, 40));
    // To cover 40 x 40, the 300 x 100 picture is scaled to 120 x 40 and cropped from x = 40 to 80,
    // exactly the green third. Points close to the edges would turn red if it were squeezed or
    // cropped off centre.
    for (const QPoint point : {QPoint(3, 3), QPoint(36, 20), QPoint(20, 36), QPoint(3, 36)})
        EXPECT_EQ(image.pixelColor(point), kGreen) << point.x() << "," << point.y();
    EXPECT_EQ(loader.loadsStarted(), started + 1); // served from the cache
}

TEST_F(CoverLoaderTest, UnloadableCoversFailOnceAndAreNotTriedAgain)
{
    const QString deleted = writeFile(folder_ + QStringLiteral("/deleted.png"), pngBytes(stripedImage()));
    QFile::remove(deleted);
    QByteArray noise(4096, '\0');
    // The fixed seed gives the same noise on every run. The fill works in 32-bit steps, hence the
    // size divided by four.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"deleted file", deleted},
        {"random bytes", writeFile(folder_ + QStringLiteral("/noise.png"), noise)},
        {"huge declared size", writeFile(folder_ + QStringLiteral("/huge.png"), hugeDeclaredPng())},
        {"refused address", QStringLiteral("http://127.0.0.1:%1/cover.png").arg(testing_support::freeLoopbackPort())},
        {"missing web picture", server_.address(QStringLiteral("/gone.png"))},
        {"too large web picture", server_.address(QStringLiteral("/big.png"))},
        {"endless web body", server_.address(QStringLiteral("/endless.png"))},
        {"folder", folder_},
    };
    CoverLoader& loader = CoverLoader::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the first lookup of the case, so the one expected signal cannot be
        // missed, and signals of earlier cases are not counted.
        QSignalSpy finished(&loader, &CoverLoader::coverFinished);
        EXPECT_EQ(settledState(c.path, QSize(36, 36)), CoverState::failed);
        EXPECT_EQ(finished.size(), 1);

        const int started = loader.loadsStarted();
        EXPECT_EQ(loader.lookup(c.path, QSize(36, 36)).state, CoverState::failed);
        // The failure was recorded at 36 x 36, yet another size must not start a load either: it
        // belongs to the path, not to the size.
        EXPECT_EQ(loader.lookup(c.path, QSize(72, 72)).state, CoverState::failed);
        // Lets a wrongly queued load or signal arrive before the counts are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(loader.loadsStarted(), started);
        EXPECT_EQ(finished.size(), 1);
    }
}

TEST_F(CoverLoaderTest, EmptyPathFailsWithoutALoad)
{
    CoverLoader& loader = CoverLoader::instance();
    const int started = loader.loadsStarted();
    // The answer is immediate; there is no loading state to wait for.
    EXPECT_EQ(loader.lookup(QString(), QSize(36, 36)).state, CoverState::failed);
    EXPECT_EQ(loader.loadsStarted(), started);
}

TEST_F(CoverLoaderTest, SizesOfOneWebAddressShareOneDownload)
{
    // The scheme is matched in any letter case.
    const QString address = server_.address(QStringLiteral("/cover.png"), QStringLiteral("HTTP"));
    CoverLoader& loader = CoverLoader::instance();
    EXPECT_EQ(loader.lookup(address, QSize(40, 40)).state, CoverState::loading);
    // Asked for while the first size is still loading, so both sizes have to be served from the
    // one transfer. The request count at the end proves it.
    EXPECT_EQ(loader.lookup(address, QSize(80, 80)).state, CoverState::loading);
    for (const QSize size : {QSize(40, 40), QSize(80, 80)}) {
        ASSERT_EQ(settledState(address, size), CoverState::ready);
        const QImage image = loader.lookup(address, size).pixmap.toImage();
        EXPECT_EQ(image.size(), size);
        // At either size the crop is the green third: for 80 x 80 the picture is scaled to 240 x
        // 80 and cut from x = 80 to 160.
        EXPECT_EQ(image.pixelColor(3, size.height() / 2), kGreen);
    }
    EXPECT_EQ(server_.requests(), 1);
}

TEST_F(CoverLoaderTest, TrackCoverShowsThePlaceholderUnlessThePictureLoads)
{
    const QString deleted = writeFile(folder_ + QStringLiteral("/deleted.png"), pngBytes(stripedImage()));
    QFile::remove(deleted);
    // A failed cover is an expected outcome here. The widget must settle in that state and draw
    // its placeholder, not stay in loading.
    const struct {
        const char* name;
        QString coverPath;
        CoverState state;
    } cases[] = {
        {"empty path", QString(), CoverState::failed},
        {"deleted file", deleted, CoverState::failed},
        {"web address", server_.address(QStringLiteral("/cover.png")), CoverState::ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackCover cover(trackWithCover(c.coverPath));
        EXPECT_EQ(cover.size(), QSize(36, 36));
        waitUntil([&] { return cover.coverState() != CoverState::loading; }, 8000);
        // Stops the test before the grab, since the expected colour depends on the state.
        ASSERT_EQ(cover.coverState(), c.state);
        const QImage shown = cover.grab().toImage();
        // Left of the centred symbol: the tile for the placeholder, the picture otherwise.
        const QColor expected = c.state == CoverState::ready ? kGreen : themeColors().surfaceContainerHighest;
        EXPECT_EQ(shown.pixel(3, 18), expected.rgb());
    }
}

TEST_F(CoverLoaderTest, CoverImageLoadsAtItsOwnSizeAndAgainAfterAResize)
{
    const QString path = folder_ + QStringLiteral("/cover.png");
    ASSERT_TRUE(stripedImage().save(path));
    CoverImage cover(path, 22);
    cover.resize(50, 50);
    // Waiting here keeps the load for 50 x 50 out of the count taken below.
    ASSERT_TRUE(waitUntil([&] { return cover.coverState() == CoverState::ready; }));
    EXPECT_FALSE(cover.showsPlaceholder());
    const int started = CoverLoader::instance().loadsStarted();
    cover.resize(120, 120);
    ASSERT_TRUE(waitUntil([&] { return cover.coverState() == CoverState::ready; }));
    // The larger size counts as one further load of the local file; the small pixmap is not just
    // stretched.
    EXPECT_EQ(CoverLoader::instance().loadsStarted(), started + 1);
    EXPECT_EQ(cover.grab().toImage().pixelColor(60, 60), kGreen);

    // No such file was written, so the widget has to give up the picture it already shows and
    // return to the placeholder.
    cover.setPath(folder_ + QStringLiteral("/missing.png"));
    ASSERT_TRUE(waitUntil([&] { return cover.coverState() == CoverState::failed; }));
    EXPECT_TRUE(cover.showsPlaceholder());
    // Sampled near the left edge at half height, away from the middle of the 120 x 120 widget, to
    // hit the plain tile.
    EXPECT_EQ(cover.grab().toImage().pixel(10, 60), themeColors().surfaceContainerHighest.rgb());
}

} // namespace
