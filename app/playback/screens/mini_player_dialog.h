#pragma once

#include "app_export.h"

#include <QDialog>

class QLabel;
class QToolButton;

namespace app {

class PageContext;
class PlaybackState;

// The small modal "Mini-Player": the selected track, previous / play-pause / next and the
// sleep timer line, read again from the state on each playing and position event.
class APP_EXPORT MiniPlayerDialog : public QDialog {
    Q_OBJECT
public:
    explicit MiniPlayerDialog(PageContext& page, QWidget* parent = nullptr);
    void refresh();

    QLabel* titleText() const { return title_; }
    QLabel* artistText() const { return artist_; }
    QToolButton* closeButton() const { return close_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* playButton() const { return play_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* sleepText() const { return sleep_; }

private:
    PageContext& page_;
    PlaybackState& playback_;
    QLabel* title_;
    QLabel* artist_;
    QToolButton* close_;
    QToolButton* previous_;
    QToolButton* play_;
    QToolButton* next_;
    QLabel* sleep_;
};

} // namespace app
