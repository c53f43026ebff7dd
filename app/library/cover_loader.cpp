#include "library/cover_loader.h"

#include "core/run_in_pool.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QBrush>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPaintDevice>
#include <QPainter>
#include <QThread>
#include <QTransform>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Room for about 12,000 covers at table size before the least used ones go.
constexpr qsizetype kPixmapBudgetBytes = 64 * 1024 * 1024;
constexpr qsizetype kFailedPathsKept = 4096;
// A single picture may take at most a quarter of the budget, so one load never empties it.
constexpr int kLargestSide = 2048;
constexpr int kDecodeLimitMegabytes = 256;

// Scales so the picture covers the target, then cuts the middle out. A null image when the
// data is no picture, declares an absurd size or is larger than the decode limit.
QImage decodeCover(QIODevice& device, QSize target)
{
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (declared.width() > CoverLoader::kMaxImageSide || declared.height() > CoverLoader::kMaxImageSide
            || declared.isEmpty())
            return {};
        reader.setScaledSize(declared.scaled(target, Qt::KeepAspectRatioByExpanding));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A rotated picture or one whose size the reader could not tell arrives unscaled.
    const QSize covering = image.size().scaled(target, Qt::KeepAspectRatioByExpanding);
    if (covering != image.size())
        image = image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.size() != target)
        image = image.copy(QRect(QPoint((image.width() - target.width()) / 2, (image.height() - target.height()) / 2),
                                 target));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Runs on a worker: touches nothing but its arguments. One image per size, null on failure.
QList<QImage> decodeJob(const QString& filePath, const QByteArray& data, const QList<QSize>& sizes)
{
    QList<QImage> images;
    try {
        for (const QSize& size : sizes) {
            if (filePath.isEmpty()) {
                QBuffer buffer;
                buffer.setData(data);
                images.append(buffer.open(QIODevice::ReadOnly) ? decodeCover(buffer, size) : QImage());
            } else {
                QFile file(filePath);
                images.append(file.open(QIODevice::ReadOnly) ? decodeCover(file, size) : QImage());
            }
        }
    } catch (...) {
        images.clear();
    }
    return images;
}

// Keeps the shape of the request but never beyond the largest side.
QSize boundedSize(QSize size)
{
    if (size.width() > kLargestSide || size.height() > kLargestSide)
        size = size.scaled(kLargestSide, kLargestSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return size;
}

} // namespace

bool isWebCoverAddress(const QString& path)
{
    const QString scheme = QUrl(path).scheme();
    return scheme.compare(u"http", Qt::CaseInsensitive) == 0 || scheme.compare(u"https", Qt::CaseInsensitive) == 0;
}

CoverLoader& CoverLoader::instance()
{
    // Owned by the application object, so it goes before the GUI is torn down.
    static QPointer<CoverLoader> loader;
    if (!loader) {
        Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
        loader = new CoverLoader(QCoreApplication::instance());
    }
    return *loader;
}

CoverLoader::CoverLoader(QObject* parent)
    : QObject(parent), pixmaps_(kPixmapBudgetBytes), failed_(kFailedPathsKept), network_(new QNetworkAccessManager(this))
{
    // Process-wide; Qt's own default, pinned because a hostile cover relies on it.
    QImageReader::setAllocationLimit(kDecodeLimitMegabytes);
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

CoverLookup CoverLoader::lookup(const QString& coverPath, QSize devicePixelSize)
{
    if (coverPath.isEmpty() || failed_.contains(coverPath))
        return {CoverState::failed, {}};
    if (devicePixelSize.isEmpty())
        return {CoverState::loading, {}};
    const Key key{coverPath, boundedSize(devicePixelSize)};
    if (const QPixmap* pixmap = pixmaps_.object(key))
        return {CoverState::ready, *pixmap};
    if (!inFlight_.contains(key)) {
        inFlight_.insert(key);
        if (isWebCoverAddress(coverPath))
            startDownload(coverPath, key.size);
        else
            startFileLoad(coverPath, key.size);
    }
    return {CoverState::loading, {}};
}

void CoverLoader::startFileLoad(const QString& path, QSize size)
{
    ++loadsStarted_;
    startDecode(path, path, {}, {size});
}

void CoverLoader::startDownload(const QString& address, QSize size)
{
    // Sizes asked for while the address downloads share that download.
    const auto running = downloads_.find(address);
    if (running != downloads_.end()) {
        running->sizes.append(size);
        return;
    }
    ++loadsStarted_;
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    downloads_.insert(address, Download{reply, {size}});
    // A declared length over the cap ends the transfer before any of the body is kept.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxDownloadBytes)
            reply->abort();
    });
    // The body stays in the reply until it ends, so its size is the bytes available.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxDownloadBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, address] { finishDownload(address); });
}

void CoverLoader::finishDownload(const QString& address)
{
    const Download download = downloads_.take(address);
    QNetworkReply* reply = download.reply;
    if (!reply) {
        finishLoad(address, download.sizes, {});
        return;
    }
    reply->deleteLater();
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->read(kMaxDownloadBytes + 1) : QByteArray();
    if (body.isEmpty() || body.size() > kMaxDownloadBytes) {
        finishLoad(address, download.sizes, {});
        return;
    }
    startDecode(address, {}, body, download.sizes);
}

void CoverLoader::startDecode(const QString& path, const QString& filePath, const QByteArray& data,
                              const QList<QSize>& sizes)
{
    auto* watcher = new QFutureWatcher<QList<QImage>>(this);
    const quint64 generation = generation_.value(path);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path, sizes, generation] {
        watcher->deleteLater();
        if (generation_.value(path) != generation)
            return; // forgotten meanwhile; a new load may be under way for the same keys
        finishLoad(path, sizes, watcher->future().resultCount() > 0 ? watcher->result() : QList<QImage>());
    });
    watcher->setFuture(QtConcurrent::run(&workPool(), decodeJob, filePath, data, sizes));
}

void CoverLoader::forget(const QString& coverPath)
{
    if (coverPath.isEmpty())
        return;
    ++generation_[coverPath];
    failed_.remove(coverPath);
    for (const Key& key : pixmaps_.keys()) {
        if (key.path == coverPath)
            pixmaps_.remove(key);
    }
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        if (it->path == coverPath)
            it = inFlight_.erase(it);
        else
            ++it;
    }
    emit coverFinished(coverPath);
}

void CoverLoader::finishLoad(const QString& path, const QList<QSize>& sizes, const QList<QImage>& images)
{
    bool anyFailed = false;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const Key key{path, sizes[i]};
        inFlight_.remove(key);
        const QImage image = images.value(i);
        if (image.isNull()) {
            anyFailed = true;
            continue;
        }
        auto* pixmap = new QPixmap(QPixmap::fromImage(image));
        pixmaps_.insert(key, pixmap, qsizetype(pixmap->width()) * pixmap->height() * 4);
    }
    if (anyFailed)
        failed_.insert(path, new bool(true));
    emit coverFinished(path);
}

QSize devicePixelSizeOf(const QPainter& painter, const QRectF& rect)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return QSize(qRound(rect.width() * ratio), qRound(rect.height() * ratio));
}

void paintRoundedPixmap(QPainter& painter, const QRectF& rect, const QPixmap& pixmap, qreal radius)
{
    if (pixmap.isNull() || rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A textured brush keeps the rounded corners antialiased, which a clip path does not.
    const qreal scale = std::max(rect.width() / pixmap.width(), rect.height() / pixmap.height());
    QTransform transform;
    transform.translate(rect.center().x() - pixmap.width() * scale / 2, rect.center().y() - pixmap.height() * scale / 2);
    transform.scale(scale, scale);
    QBrush brush(pixmap);
    brush.setTransform(transform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void paintCoverPlaceholder(QPainter& painter, const QRectF& rect, qreal symbolFraction, qreal radius)
{
    if (rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColors().surfaceContainerHighest);
    painter.drawRoundedRect(rect, radius, radius);
    const int glyph = std::max(1, int(std::lround(std::min(rect.width(), rect.height()) * symbolFraction)));
    painter.setFont(iconFont(glyph));
    QColor color = Qt::white;
    color.setAlphaF(0.8f);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QStringLiteral("album"));
    painter.restore();
}

CoverState paintTrackCover(QPainter& painter, const QRectF& square, const QString& coverPath, qreal radius)
{
    constexpr qreal kSymbolFraction = 0.62;
    const CoverLookup found = coverPath.isEmpty()
        ? CoverLookup{CoverState::failed, {}}
        : CoverLoader::instance().lookup(coverPath, devicePixelSizeOf(painter, square));
    if (found.state == CoverState::failed)
        paintCoverPlaceholder(painter, square, kSymbolFraction, radius);
    else if (found.state == CoverState::ready)
        paintRoundedPixmap(painter, square, found.pixmap, radius);
    return found.state;
}

} // namespace app

#include "moc_cover_loader.cpp"
