#pragma once

#include "app_export.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace app {

// A cover path shown at whatever size the caller gives it, clipped to the corner radius.
// A local file that cannot be read, an empty path and (for now) a web address show the
// placeholder: the album symbol at 42 % of the size on a plain tile.
class APP_EXPORT CoverImage : public QWidget {
    Q_OBJECT
public:
    explicit CoverImage(const QString& path, qreal cornerRadius = 0, QWidget* parent = nullptr);
    void setPath(const QString& path);
    const QString& path() const { return path_; }
    bool showsPlaceholder() const { return image_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QPixmap image_;
    qreal radius_;
};

} // namespace app
