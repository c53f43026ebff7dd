#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QWidget>

#include <optional>

namespace app {

class PageContext;

// The track's five stars; a press opens the rating menu.
class APP_EXPORT RatingStarsMenuButton : public QWidget {
    Q_OBJECT
public:
    RatingStarsMenuButton(PageContext& page, int starSize, QWidget* parent = nullptr);
    void setTrack(const DesktopLibraryTrack& track);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PageContext& page_;
    int starSize_;
    std::optional<DesktopLibraryTrack> track_;
};

// The rating as a pill: an outlined star and "Bewerten" while unrated, else the rating text;
// a press opens the rating menu.
class APP_EXPORT RatingMenuButton : public QWidget {
    Q_OBJECT
public:
    RatingMenuButton(PageContext& page, QWidget* parent = nullptr);
    void setTrack(const DesktopLibraryTrack& track);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PageContext& page_;
    std::optional<DesktopLibraryTrack> track_;
};

APP_EXPORT RatingStarsMenuButton* ratingStarsMenuButton(PageContext& page, const DesktopLibraryTrack& track,
                                                        int starSize = 17, QWidget* parent = nullptr);
APP_EXPORT RatingMenuButton* ratingMenuButton(PageContext& page, const DesktopLibraryTrack& track,
                                              QWidget* parent = nullptr);

} // namespace app
