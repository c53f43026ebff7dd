#pragma once

#include "app_export.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QStyleOptionToolButton;

namespace app {

// One playlist row of the playlists page as one widget: the name, a subtitle of at most two
// lines and a row of icon buttons, which it draws, clicks, tooltips and focuses itself. The
// page shows hundreds of rows; as child widgets (labels, tool buttons, layouts) they took
// several times longer to build and show than the rest of the page. A click on the row
// outside the buttons opens.
class APP_EXPORT PlaylistTile : public QWidget {
    Q_OBJECT
public:
    struct Button {
        QString glyph;
        QString toolTip;
        std::function<void()> action;
    };

    PlaylistTile(const QString& name, const QString& subtitle, std::vector<Button> buttons,
                 std::function<void()> open, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    const QString& subtitle() const { return subtitle_; }
    int buttonCount() const { return int(buttons_.size()); }
    const QString& buttonToolTip(int button) const { return buttons_[size_t(button)].toolTip; }
    // Where the button is drawn at the tile's current size.
    QRect buttonRect(int button) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    static constexpr int kNone = -1;
    static constexpr int kSurface = -2;

    int buttonAt(const QPoint& point) const;
    QSize buttonSize() const;
    int textWidth(int width) const;
    int textHeight(int width) const;
    int nameAdvance() const;
    int subtitleAdvance() const;
    const QStringList& subtitleLines(int width) const;
    void initButtonOption(QStyleOptionToolButton& option, int button) const;
    void setHovered(int button);
    void trigger(int button);

    QString name_;
    QString subtitle_;
    std::vector<Button> buttons_;
    std::vector<QIcon> icons_;
    std::function<void()> open_;
    QFont nameFont_;
    QFont subtitleFont_;
    int hovered_ = kNone;
    int pressed_ = kNone; // a button, the surface, or none
    int keyPressed_ = kNone;
    int focused_ = 0;
    mutable QSize buttonSize_;
    bool plainSubtitle_ = false; // no line break or control character: one line where it fits
    mutable int nameAdvance_ = -1;
    mutable int subtitleAdvance_ = -1;
    mutable int linesWidth_ = -1;
    mutable QStringList lines_;
};

} // namespace app
