/*
 * Shows one level as a label, a painted bar and a percent text. setLevel is the single entry for
 * new values: it clamps the level for the bar, picks the colours and hands both to Bar, which
 * repaints only on a change. The clamped level and the bar colour are also kept in the row for its
 * getters, while the texts and the percent colour are read back from the labels.
 */
#include "playback/speaking/speaking_level_row.h"

#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace app {

// Paints a faint full-width track and over it the filled part. It does not clamp, so the row must
// pass a level within 0..1.
class SpeakingLevelRow::Bar : public QWidget {
public:
    explicit Bar(QWidget* parent) : QWidget(parent) { setFixedHeight(kBarHeight); }

    void setLevel(double level, const QColor& color)
    {
        // Polls often bring the same values again; these cost no repaint.
        if (level == level_ && color == color_)
            return;
        level_ = level;
        color_ = color;
        QWidget::update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF area = rect();
        // Half the height makes the ends round: 4 at a height of 8.
        const qreal radius = area.height() / 2;
        painter.setBrush(withAlpha(themeColors().onSurface, 0.12));
        painter.drawRoundedRect(area, radius, radius);
        if (level_ > 0) {
            QRectF filled = area;
            // The fill grows from the left: a level of 0.35 on a bar 200 wide fills 70.
            filled.setWidth(area.width() * level_);
            painter.setBrush(color_);
            painter.drawRoundedRect(filled, radius, radius);
        }
    }

private:
    double level_ = 0;
    QColor color_;
};

SpeakingLevelRow::SpeakingLevelRow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("speakingLevelRow"));
    const ThemeColors& colors = themeColors();
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    label_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, this, false);
    label_->setFixedWidth(kLabelWidth);
    line->addWidget(label_);
    bar_ = new Bar(this);
    line->addWidget(bar_, 1, Qt::AlignVCenter);
    line->addSpacing(10);
    percent_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, this, false);
    percent_->setFixedWidth(kPercentWidth);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(percent_);
}

void SpeakingLevelRow::setLevel(const QString& label, bool enabled, double level, double threshold)
{
    const ThemeColors& colors = themeColors();
    setTextIfChanged(label_, label);
    barLevel_ = std::clamp(level, 0.0, 1.0);
    // The raw level is compared, not the clamped one, and reaching the threshold exactly counts. A
    // disabled trigger stays pale however loud it is.
    barColor_ = enabled && level >= threshold ? colors.primary : withAlpha(QColor(Qt::white), 0.28);
    bar_->setLevel(barLevel_, barColor_);
    // A level outside 0..1 shows its own percent; only the bar is clamped.
    setTextIfChanged(percent_, QString::number(std::llround(level * 100)) + QStringLiteral(" %"));
    const QColor text = enabled ? colors.onSurface : withAlpha(colors.onSurface, 0.45);
    // The palette is set only when the colour differs, so repeated polls leave the label alone.
    if (percent_->palette().color(QPalette::WindowText) != text) {
        QPalette palette = percent_->palette();
        palette.setColor(QPalette::WindowText, text);
        percent_->setPalette(palette);
    }
}

// Starts from kLabelWidth on each call, so shorter texts can narrow the column again. A widest
// text of 190 gives 202 with the gap, while one of 150 gives 162 and the column stays at 180.
void SpeakingLevelRow::fitLabels(const QStringList& labels)
{
    constexpr int kGap = 12;
    const QFontMetrics metrics(label_->font());
    int width = kLabelWidth;
    for (const QString& label : labels)
        width = std::max(width, metrics.horizontalAdvance(label) + kGap);
    label_->setFixedWidth(width);
}

int SpeakingLevelRow::labelWidth() const { return label_->width(); }

QString SpeakingLevelRow::labelText() const { return label_->text(); }

QString SpeakingLevelRow::percentText() const { return percent_->text(); }

QColor SpeakingLevelRow::percentColor() const { return percent_->palette().color(QPalette::WindowText); }

} // namespace app

#include "moc_speaking_level_row.cpp"
