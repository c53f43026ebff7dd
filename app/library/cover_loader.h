#pragma once

#include "app_export.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

class QByteArray;
class QNetworkAccessManager;
class QNetworkReply;
class QPainter;
class QRectF;

namespace app {

enum class CoverState { loading, ready, failed };

struct CoverLookup {
    CoverState state;
    QPixmap pixmap;
};

// True when the path parses as an address with the scheme http or https (any letter case).
APP_EXPORT bool isWebCoverAddress(const QString& path);

// Loads cover pictures (local files and web addresses) off the UI thread, scaled and
// centre-cropped to the size asked for, and keeps them in a bounded cache. Painting code
// asks with lookup() on every paint; it never blocks, and a load that ends is announced
// with coverFinished so the painter can repaint. One per process, UI thread only.
class APP_EXPORT CoverLoader : public QObject {
    Q_OBJECT
public:
    static CoverLoader& instance();

    // The cover at this size in device pixels; starts a load when neither cached nor failed.
    // An empty path is failed at once and never loaded.
    CoverLookup lookup(const QString& coverPath, QSize devicePixelSize);

    // Drops what is known of the path (pictures, a failure, loads under way), so the next
    // lookup reads the file again, and tells the painters with coverFinished.
    void forget(const QString& coverPath);

    // Loads started so far (file decodes and downloads), so tests can tell a retry.
    int loadsStarted() const { return loadsStarted_; }

    static constexpr qint64 kMaxDownloadBytes = 20 * 1024 * 1024;
    static constexpr int kMaxImageSide = 20000;
    static constexpr int kTransferTimeoutMs = 15000;

signals:
    // A load ended, ready or failed.
    void coverFinished(const QString& coverPath);

private:
    explicit CoverLoader(QObject* parent);

    struct Key {
        QString path;
        QSize size;
        bool operator==(const Key& other) const { return path == other.path && size == other.size; }
    };
    friend size_t qHash(const Key& key, size_t seed) noexcept { return qHashMulti(seed, key.path, key.size.width(), key.size.height()); }

    struct Download {
        QPointer<QNetworkReply> reply;
        QList<QSize> sizes;
    };

    void startFileLoad(const QString& path, QSize size);
    void startDownload(const QString& address, QSize size);
    void finishDownload(const QString& address);
    void startDecode(const QString& path, const QString& filePath, const QByteArray& data, const QList<QSize>& sizes);
    void finishLoad(const QString& path, const QList<QSize>& sizes, const QList<QImage>& images);

    QCache<Key, QPixmap> pixmaps_;
    // Paths that could not be loaded; bounded so a long session does not grow it forever.
    QCache<QString, bool> failed_;
    QSet<Key> inFlight_;
    // Bumped by forget(): a load started before it ends without effect.
    QHash<QString, quint64> generation_;
    QHash<QString, Download> downloads_;
    QNetworkAccessManager* network_ = nullptr;
    int loadsStarted_ = 0;
};

// The dark tile with the album symbol at `symbolFraction` of the square's side, clipped to the radius.
APP_EXPORT void paintCoverPlaceholder(QPainter& painter, const QRectF& rect, qreal symbolFraction, qreal radius);

// A track cover in a square: placeholder for an empty path or a failed load, nothing while loading,
// the image clipped to the radius when ready. Returns the state so a caller can repaint later.
APP_EXPORT CoverState paintTrackCover(QPainter& painter, const QRectF& square, const QString& coverPath,
                                      qreal radius = 5);

// Draws a pixmap into the rect, scaled to fill it, with the corners rounded (antialiased).
APP_EXPORT void paintRoundedPixmap(QPainter& painter, const QRectF& rect, const QPixmap& pixmap, qreal radius);

// The size in device pixels that painting `rect` on the painter's device covers.
APP_EXPORT QSize devicePixelSizeOf(const QPainter& painter, const QRectF& rect);

} // namespace app
