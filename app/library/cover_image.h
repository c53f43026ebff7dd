#pragma once

#include "app_export.h"
#include "library/cover_loader.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace app {

// A cover path (local file or web address) shown at whatever size the caller gives it,
// clipped to the corner radius. It loads at its current size and again after a resize.
// Nothing is drawn while it loads; an empty path or a failed load shows the placeholder:
// the album symbol at 42 % of the size on a plain tile.
class APP_EXPORT CoverImage : public QWidget {
    Q_OBJECT
public:
    explicit CoverImage(const QString& path, qreal cornerRadius = 0, QWidget* parent = nullptr);
    void setPath(const QString& path);
    const QString& path() const { return path_; }
    bool showsPlaceholder() const { return coverState() == CoverState::failed; }
    // What the control shows now; asking starts the load like painting does.
    CoverState coverState() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CoverLookup lookup() const;
    void coverFinished(const QString& path);

    QString path_;
    // The last picture shown for this path, drawn while another size loads.
    QPixmap shown_;
    qreal radius_;
};

} // namespace app
