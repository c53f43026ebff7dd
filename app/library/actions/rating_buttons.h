#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QWidget>

#include <optional>

namespace app {

class SyncPageState;

// The track's five stars; a press opens the rating menu.
class APP_EXPORT RatingStarsMenuButton : public QWidget {
    Q_OBJECT
public:
    RatingStarsMenuButton(SyncPageState& page, int starSize, QWidget* parent = nullptr);
    void setTrack(const DesktopLibraryTrack& track);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    SyncPageState& page_;
    int starSize_;
    std::optional<DesktopLibraryTrack> track_;
};

// The rating as a pill: an outlined star and "Bewerten" while unrated, else the rating text;
// a press opens the rating menu.
class APP_EXPORT RatingMenuButton : public QWidget {
    Q_OBJECT
public:
    RatingMenuButton(SyncPageState& page, QWidget* parent = nullptr);
    void setTrack(const DesktopLibraryTrack& track);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    SyncPageState& page_;
    std::optional<DesktopLibraryTrack> track_;
};

APP_EXPORT RatingStarsMenuButton* ratingStarsMenuButton(SyncPageState& page, const DesktopLibraryTrack& track,
                                                        int starSize = 17, QWidget* parent = nullptr);
APP_EXPORT RatingMenuButton* ratingMenuButton(SyncPageState& page, const DesktopLibraryTrack& track,
                                              QWidget* parent = nullptr);

} // namespace app
