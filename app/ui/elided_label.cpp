/*
 * Breaks a text into a limited number of lines, cuts the last one with an ellipsis and draws the
 * result as a widget. Painting, the height for a width and the check for a cut share elidedLines,
 * so the measured lines are the painted ones. New text, a new line limit or a resize can turn the
 * cut on or off, so they end in updateToolTip.
 */
#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QtMath>
#include <QPainter>
#include <QTextLayout>

namespace app {

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, int maxLines, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(qMax(1, maxLines)), color_(color)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on the wrapping, so layouts must ask heightForWidth; they look at this
    // flag of the policy.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
    updateToolTip();
}

void ElidedLabel::setMaxLines(int lines)
{
    maxLines_ = qMax(1, lines);
    updateGeometry();
    update();
    updateToolTip();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    elideMode_ = mode;
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

// Empty text or a width of zero or less gives no lines; a limit below 1 counts as 1.
QStringList elidedLines(const QString& text, const QFont& font, int maxLines, int width, Qt::TextElideMode mode)
{
    QStringList result;
    if (text.isEmpty() || width <= 0)
        return result;
    maxLines = qMax(1, maxLines);
    const QFontMetrics metrics(font);
    if (mode == Qt::ElideMiddle && maxLines == 1) {
        // The text as it is: a path's spaces are part of it.
        result.append(metrics.elidedText(text, Qt::ElideMiddle, width));
        return result;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last allowed line takes the whole rest, not just what fits, so elidedText can see
        // that something is left over and cut it. With maxLines 2 the second line gets everything
        // from its start to the end of the text. The rest is simplified, so line breaks in it
        // become spaces.
        if (result.size() == maxLines - 1) {
            result.append(metrics.elidedText(text.mid(line.textStart()).simplified(), mode, width));
            break;
        }
        result.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

bool textElided(const QString& text, const QFont& font, int width)
{
    return QFontMetrics(font).horizontalAdvance(text) > width;
}

// Looks for an ellipsis in the lines as they would be shown. A text with an ellipsis of its own
// reports false, since finding one there would prove nothing.
bool ElidedLabel::elided() const
{
    const QChar ellipsis(0x2026);
    return !text_.isEmpty() && !text_.contains(ellipsis) && lines(width()).join(QString()).contains(ellipsis);
}

void ElidedLabel::updateToolTip()
{
    if (elided()) {
        // Writes into an empty tooltip or over the label's own, so new text replaces the old; a
        // tooltip set from outside is left alone.
        if (toolTip().isEmpty() || ownToolTip_) {
            setToolTip(text_);
            ownToolTip_ = true;
        }
    } else if (ownToolTip_) {
        setToolTip(QString());
        ownToolTip_ = false;
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

QStringList ElidedLabel::lines(int width) const { return elidedLines(text_, font(), maxLines_, width, elideMode_); }

int ElidedLabel::heightForWidth(int width) const
{
    // Text without lines still takes the height of one, so an empty label does not collapse.
    return qMax<qsizetype>(1, lines(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up: at a width a fraction short of the text the label would cut it.
    const int width = qMin(qCeil(QFontMetricsF(font()).horizontalAdvance(text_)), 400);
    return {width, heightForWidth(qMax(width, 1))};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    // The same spacing as in heightForWidth, so the lines fill just the height asked for.
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : lines(width())) {
        painter.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}

} // namespace app

#include "moc_elided_label.cpp"
