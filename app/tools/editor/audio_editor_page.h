/*
 * Declares the waveform control and the editor page that contains it. The page pushes values,
 * duration, cuts, selection and position into the waveform, and the waveform answers clicks
 * through onSeek. The state being edited lives behind PageContext; the page holds the widgets and
 * a few copies of what it last showed. The accessors hand out the page's own widgets.
 */
#pragma once

#include "app_export.h"

#include "playback/screens/audio_waveform_painter.h"
#include "tools/editor/audio_cut.h"
#include "tools/tool_option_field.h"
#include "ui/page_frame.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace app {

class ElidedLabel;
class PageContext;
class RangeSlider;
// Only declared here, so code that needs its members or deletes it belongs in the source file.
struct BusyButton;

// The waveform with the played part, the cuts and the selection; a tap seeks.
class APP_EXPORT AudioEditorWaveform : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 150;
    explicit AudioEditorWaveform(QWidget* parent = nullptr);
    void setValues(QList<double> values, const QString& key);
    // At least 1, because progress and scale divide by the duration. The progress is not
    // recomputed, so the position has to be sent again afterwards.
    void setDuration(qint64 durationMs) { durationMs_ = std::max<qint64>(1, durationMs); update(); }
    void setProgressMs(qint64 positionMs);
    void setCuts(const QList<AudioCutRange>& cuts);
    void setSelection(AudioSelectionRange selection);
    double progress() const { return progress_; }
    const QList<double>& values() const { return values_; }
    // Where a tap at x seeks, in milliseconds; none for a control without width.
    std::optional<qint64> seekTargetFor(double x) const;
    // What a tap asks for.
    std::function<void(qint64 ms)> onSeek;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QList<double> values_;
    QString key_;
    qint64 durationMs_ = 1;
    // Played part as a fraction from 0 to 1, not a time.
    double progress_ = 0;
    QList<AudioCutRange> cuts_;
    AudioSelectionRange selection_;
    // Kept between paints and given key_ each time the bars are drawn.
    AudioWaveformPixmaps pixmaps_;
};

// Page 24 "Musik schneiden".
class APP_EXPORT AudioEditorPage : public PageFrame {
    Q_OBJECT
public:
    explicit AudioEditorPage(PageContext& page, QWidget* parent = nullptr);
    ~AudioEditorPage() override;
    // Brings all widgets in line with the state; the constructor calls it once itself.
    void refresh() override;

    QPushButton* browseButton() const { return browse_; }
    QPushButton* pickButton() const { return pick_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* trackBlock() const { return trackBlock_; }
    AudioEditorWaveform* waveform() const { return waveform_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* forwardButton() const { return forward_; }
    QLabel* timeLabel() const { return time_; }
    QPushButton* startButton() const { return startCursor_; }
    QPushButton* endButton() const { return endCursor_; }
    RangeSlider* slider() const { return slider_; }
    QLabel* selectionLabel() const { return selectionText_; }
    QPushButton* addCutButton() const { return addCut_; }
    // The list is replaced when the cuts change, so pointers from an earlier call may be gone.
    QList<QPushButton*> cutChips() const { return chips_; }
    QPushButton* clearCutsButton() const { return clearCuts_; }
    QLabel* noCutsLabel() const { return noCuts_; }
    QComboBox* formatBox() const { return format_->box(); }
    QComboBox* qualityBox() const { return quality_->box(); }
    QComboBox* fadeBox() const { return fade_->box(); }
    QCheckBox* loudnessSwitch() const { return loudness_; }
    QPushButton* folderButton() const { return folder_; }
    QPushButton* besideOriginalButton() const { return beside_; }
    ElidedLabel* targetLabel() const { return target_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* saveButton() const;
    QPushButton* cancelButton() const { return cancel_; }

private:
    // The light update for running playback; refresh() includes it.
    void followPosition();
    void refreshChips();

    // A reference, so the context has to outlive the page.
    PageContext& page_;
    QPushButton* browse_;
    QPushButton* pick_;
    QLabel* empty_;
    QWidget* trackBlock_;
    QLabel* title_;
    ElidedLabel* path_;
    AudioEditorWaveform* waveform_;
    QPushButton* back_;
    QPushButton* play_;
    QPushButton* forward_;
    QLabel* time_;
    QPushButton* startCursor_;
    QPushButton* endCursor_;
    RangeSlider* slider_;
    QLabel* selectionText_;
    QPushButton* addCut_;
    QWidget* chipBox_;
    QList<QPushButton*> chips_;
    // The cuts for which chips_ was built, in the same order; a difference from the state triggers
    // the rebuild.
    QList<AudioCutRange> shownCuts_;
    QPushButton* clearCuts_;
    QLabel* noCuts_;
    ToolOptionField* format_;
    ToolOptionField* quality_;
    ToolOptionField* fade_;
    QCheckBox* loudness_;
    QPushButton* folder_;
    QPushButton* beside_;
    ElidedLabel* target_;
    QLabel* status_;
    std::unique_ptr<BusyButton> save_;
    QPushButton* cancel_;
    // Path of the track, with a suffix once it is analysed, for which the waveform last got its
    // values.
    QString waveformKey_;
    // Play state that the icon of play_ currently stands for.
    bool playingShown_ = false;
};

} // namespace app
