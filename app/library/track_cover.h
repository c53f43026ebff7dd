#pragma once

#include "app_export.h"
#include "library/cover_loader.h"

#include <QString>
#include <QWidget>

namespace app {

class DesktopLibraryTrack;

// A track's cover as a square of size × size with rounded corners: the album placeholder for
// an empty path or a cover that cannot be loaded, nothing while it loads.
class APP_EXPORT TrackCover : public QWidget {
    Q_OBJECT
public:
    explicit TrackCover(const DesktopLibraryTrack& track, int size = 36, QWidget* parent = nullptr);

    void setTrack(const DesktopLibraryTrack& track);
    const QString& coverPath() const { return coverPath_; }
    // What the control shows now; asking starts the load like painting does.
    CoverState coverState() const;

    static constexpr qreal kRadius = 5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void coverFinished(const QString& coverPath);

    QString coverPath_;
};

} // namespace app
