#pragma once

#include "app_export.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace app {

class AudioWaveformStrip;
class ClickableText;
class ElidedLabel;
class PageContext;
class PlaybackState;
class RatingStarsMenuButton;
class Spinner;
class TrackCover;
class VolumeSlider;

// The footer below every page: the status line, the current track's controls and the
// phone's "Handy trennen". Built once; the frame refreshes it.
class APP_EXPORT MiniPlayerFooter : public QWidget {
    Q_OBJECT
public:
    // The status line has its place reserved, so its coming and going never moves the page.
    static constexpr int kHeight = 78;
    // The least the title and artist get while the waveform shows, and the waveform's least.
    static constexpr int kTitleMinWidth = 160;
    static constexpr int kWaveMinWidth = 120;
    // The footer's own minimum: narrower windows hide controls instead of growing.
    static constexpr int kMinimumWidth = 380;

    explicit MiniPlayerFooter(PageContext& page, QWidget* parent = nullptr);
    void refresh();

    QLabel* statusLine() const { return status_; }
    QWidget* noteRow() const { return noteRow_; }
    QWidget* trackRow() const { return trackRow_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* playButton() const { return play_; }
    Spinner* ring() const { return ring_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* stopButton() const { return stop_; }
    ClickableText* titleText() const { return title_; }
    ClickableText* artistText() const { return artist_; }
    ElidedLabel* albumText() const { return album_; }
    AudioWaveformStrip* strip() const { return strip_; }
    QLabel* positionText() const { return position_; }
    QLabel* durationText() const { return duration_; }
    QToolButton* shuffleButton() const { return shuffle_; }
    QToolButton* repeatButton() const { return repeat_; }
    QToolButton* muteButton() const { return mute_; }
    VolumeSlider* volumeSlider() const { return volume_; }
    QToolButton* openPlayerButton() const { return openPlayer_; }
    QToolButton* disconnectButton() const { return disconnect_; }
    QWidget* titleBlock() const { return titleBlock_; }
    QWidget* waveBlock() const { return waveBlock_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPlaying(bool playing);
    void showPosition(qint64 positionUs);
    void showDuration(qint64 durationUs);
    void showVolume(double volume);
    void showStatus();
    // Shows as many controls as the width holds: stop, shuffle and repeat go first (the player
    // page has them), then stars and volume slider, then the waveform.
    void arrangeControls();

    PageContext& page_;
    PlaybackState& playback_;
    QLabel* status_;
    QStackedLayout* rows_;
    QWidget* noteRow_;
    QWidget* trackRow_;
    QToolButton* previous_;
    QToolButton* play_;
    Spinner* ring_;
    QToolButton* next_;
    QToolButton* stop_;
    TrackCover* cover_;
    QWidget* playBox_;
    QWidget* titleBlock_;
    QWidget* waveBlock_;
    ClickableText* title_;
    ClickableText* artist_;
    ElidedLabel* album_;
    RatingStarsMenuButton* stars_;
    AudioWaveformStrip* strip_;
    QLabel* position_;
    QLabel* duration_;
    QToolButton* shuffle_;
    QToolButton* repeat_;
    QToolButton* mute_;
    VolumeSlider* volume_;
    QToolButton* openPlayer_;
    QToolButton* disconnect_;
    QString shownPath_;
};

} // namespace app
