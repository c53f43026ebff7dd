#pragma once

// The screen room of playback: the player page, the mini player footer and dialog, the
// shared controls, the waveform strip and its painter, the sleep timer sheet.

#include "app_export.h"

#include "ui/page_frame.h"

#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace app {

class AudioWaveformStrip;
class Card;
class ElidedLabel;
class NowPlayingCover;
class PageContext;
class PlaybackState;
class PlayerInfoChip;
class PlayerPlayControl;
class RatingMenuButton;
class VolumeSlider;

// Page 6: the current track with its cover, details, seek strip and controls, refreshed in
// place; stream events reach only the widgets that show them.
class APP_EXPORT PlayerPage : public PageFrame {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 820;

    explicit PlayerPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

    bool narrow() const { return narrow_; }
    // Narrow and too low for the cover above the details: a small cover beside the title,
    // so the controls show without scrolling.
    bool compact() const { return compact_; }
    static constexpr int kCompactCover = 112;
    Card* emptyCard() const { return emptyCard_; }
    QWidget* panel() const { return panel_; }
    NowPlayingCover* cover() const { return cover_; }
    ElidedLabel* titleText() const { return title_; }
    ElidedLabel* artistText() const { return artist_; }
    ElidedLabel* albumText() const { return album_; }
    PlayerInfoChip* genreChip() const { return genre_; }
    PlayerInfoChip* yearChip() const { return year_; }
    PlayerInfoChip* bpmChip() const { return bpm_; }
    PlayerInfoChip* queueChip() const { return queue_; }
    AudioWaveformStrip* strip() const { return strip_; }
    QLabel* positionText() const { return position_; }
    QLabel* durationText() const { return duration_; }
    QToolButton* shuffleButton() const { return shuffle_; }
    QToolButton* previousButton() const { return previous_; }
    PlayerPlayControl* playControl() const { return play_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* repeatButton() const { return repeat_; }
    QPushButton* equalizerButton() const { return equalizer_; }
    QToolButton* sleepButton() const { return sleep_; }
    QToolButton* miniPlayerButton() const { return mini_; }
    QToolButton* muteButton() const { return mute_; }
    VolumeSlider* volumeSlider() const { return volume_; }
    QLabel* volumeText() const { return volumeText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPanel();
    void applyLayout();
    void showPlaying(bool playing);
    void showPosition(qint64 positionUs);
    void showDuration(qint64 durationUs);
    void showVolume(double volume);

    PageContext& page_;
    PlaybackState& playback_;
    bool narrow_ = false;
    bool layoutApplied_ = false;
    bool compact_ = false;
    QWidget* headerCoverSlot_ = nullptr;
    Card* emptyCard_ = nullptr;
    QWidget* panel_ = nullptr;
    QBoxLayout* panelLayout_ = nullptr;
    QWidget* coverSlot_ = nullptr;
    QWidget* details_ = nullptr;
    NowPlayingCover* cover_ = nullptr;
    QString coverKey_;
    ElidedLabel* title_ = nullptr;
    ElidedLabel* artist_ = nullptr;
    ElidedLabel* album_ = nullptr;
    PlayerInfoChip* genre_ = nullptr;
    PlayerInfoChip* year_ = nullptr;
    PlayerInfoChip* bpm_ = nullptr;
    PlayerInfoChip* queue_ = nullptr;
    AudioWaveformStrip* strip_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* duration_ = nullptr;
    QToolButton* shuffle_ = nullptr;
    QToolButton* previous_ = nullptr;
    PlayerPlayControl* play_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* repeat_ = nullptr;
    RatingMenuButton* rating_ = nullptr;
    QPushButton* equalizer_ = nullptr;
    QToolButton* sleep_ = nullptr;
    QToolButton* mini_ = nullptr;
    QToolButton* mute_ = nullptr;
    VolumeSlider* volume_ = nullptr;
    QLabel* volumeText_ = nullptr;
};

} // namespace app
