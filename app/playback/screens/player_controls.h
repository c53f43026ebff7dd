#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QColor>
#include <QFont>
#include <QSlider>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace app {

class PlaybackState;
class Spinner;

// "n %" up to 100, "n % verstärkt" above, n the rounded volume.
APP_EXPORT QString volumeLabel(double volume);
// The orange marks of amplified volume test the value itself: 100.4 reads "100 %" but counts.
inline bool volumeAmplified(double volume) { return volume > 100; }
APP_EXPORT QColor amplifiedVolumeColor();

// An icon button: 24 px, 38 px when large, the primary colour when active, disabled
// without an action.
APP_EXPORT QToolButton* playerIconControl(const QString& icon, std::function<void()> action, const QString& tooltip,
                                          bool active = false, bool large = false, QWidget* parent = nullptr);
// Updates an icon control in place; nothing changes when nothing differs.
APP_EXPORT void setPlayerIcon(QToolButton* button, const QString& icon, const QColor& color, int size);
APP_EXPORT void setToolTipIfChanged(QWidget* widget, const QString& text);
// Fills the widget with the solid colour it stands on, so Qt takes it as opaque: its own
// updates (a time label's text) then repaint it without the widgets below it.
APP_EXPORT void setOpaqueBackdrop(QWidget* widget, const QColor& color);

// A small rounded chip with a 14 px icon and 12 px text (none when the text is empty).
class APP_EXPORT PlayerInfoChip : public QWidget {
    Q_OBJECT
public:
    PlayerInfoChip(const QString& icon, const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
};
APP_EXPORT PlayerInfoChip* playerInfoChip(const QString& icon, const QString& text, QWidget* parent = nullptr);

// The round play/pause control: a 68 px circle in the primary colour, or a 24 px ring while
// a start runs.
class APP_EXPORT PlayerPlayControl : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPlayControl(QWidget* parent = nullptr);
    void setState(bool playing, bool starting);
    QToolButton* button() const { return button_; }
    bool ringShown() const;

signals:
    void clicked();

private:
    QToolButton* button_;
    Spinner* ring_;
    QStackedLayout* stack_;
    int shown_ = -1;
};
APP_EXPORT PlayerPlayControl* playerPlayControl(bool playing, QWidget* parent = nullptr);

// One line of text, cut with an ellipsis, optionally clickable (a link is underlined).
class APP_EXPORT ClickableText : public QWidget {
    Q_OBJECT
public:
    ClickableText(const QFont& font, const QColor& color, bool clickable, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The whole text as tooltip while it is cut.
    void updateToolTip();

    QString text_;
    QColor color_;
    bool clickable_;
};

// The volume slider: 0..200 in 40 steps of 5. Only a user's move calls setPlayerVolume; the
// volume stream sets it with signals blocked, so it never fights the engine's own steps.
class APP_EXPORT VolumeSlider : public QSlider {
    Q_OBJECT
public:
    VolumeSlider(PlaybackState& playback, QWidget* parent = nullptr);
    void showVolume(double volume);

private:
    PlaybackState& playback_;
};

// The square now-playing cover with a radius of 22 and a drop shadow drawn from a blurred
// pixmap cached per size; the box itself stays size x size, the shadow in the margins.
class APP_EXPORT NowPlayingCover : public QWidget {
    Q_OBJECT
public:
    NowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent = nullptr);
    int coverSize() const { return size_; }
    QWidget* box() const { return box_; }
    static QMargins shadowMargins();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QWidget* box_;
};

} // namespace app
