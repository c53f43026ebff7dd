#pragma once

#include "app_export.h"

#include <QColor>
#include <QWidget>

namespace app {

// The lines an ElidedLabel of that width shows; for widgets that draw such a text themselves.
APP_EXPORT QStringList elidedLines(const QString& text, const QFont& font, int maxLines, int width,
                                   Qt::TextElideMode mode = Qt::ElideRight);

// Text cut with an ellipsis after at most `maxLines` lines: at the end of the last line, or
// in its middle (a path on one line keeps its start and its file name). While cut, its
// tooltip holds the whole text. Its minimum width is 0: a long text never widens the window.
class APP_EXPORT ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, const QFont& font, int maxLines, const QColor& color, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setMaxLines(int lines);
    // Qt::ElideRight (the default) or Qt::ElideMiddle.
    void setElideMode(Qt::TextElideMode mode);
    void setColor(const QColor& color);
    // Whether the text is cut at the label's width now.
    bool elided() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList lines(int width) const;
    void updateToolTip();

    QString text_;
    int maxLines_;
    QColor color_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    // The tooltip is ours while it shows the cut text; one set from outside stays.
    bool ownToolTip_ = false;
};

// Whether a line of that width cuts the text.
APP_EXPORT bool textElided(const QString& text, const QFont& font, int width);

} // namespace app
