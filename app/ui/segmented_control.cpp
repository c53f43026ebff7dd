/*
 * Shows a row of joined buttons of which one is chosen. Each label becomes a Segment whose id in
 * the button group is its position in the list, so the group itself holds the selection and index
 * lookups need no other bookkeeping. A click travels from the group's idClicked to segmentChosen,
 * while setSelectedIndex changes the check without that signal. Segments paint themselves, and
 * their outlines are shaped so that neighbours share one border.
 */
#include "ui/segmented_control.h"

#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace app {

namespace {

constexpr int kSidePadding = 14;
constexpr int kCheckSize = 18;
constexpr int kCheckGap = 6;
// Half the height, which makes the outer ends full semicircles.
constexpr qreal kRadius = SegmentedControl::kHeight / 2.0;

// One segment; the outer ends of the row are rounded, the selected one is filled and led
// by a check mark.
class Segment : public QToolButton {
public:
    Segment(const QString& label, bool first, bool last, QWidget* parent)
        : QToolButton(parent), label_(label), first_(first), last_(last)
    {
        setCheckable(true);
        // The button's own text is not what appears on screen: paintEvent draws label_ and
        // sizeHint measures it.
        setText(literalButtonText(label));
        setFont(themeFont(TextRole::BodyMedium));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // Room for the check mark always, so the row keeps its width when the choice moves.
        const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_)));
        // A label 50 px wide gives 14 + 18 + 6 + 50 + 14 = 102.
        return {kSidePadding + kCheckSize + kCheckGap + text + kSidePadding, SegmentedControl::kHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ThemeColors& colors = themeColors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A later segment starts its outline just outside itself: the border it shares is the
        // one its left neighbour draws.
        const QRectF area = QRectF(rect()).adjusted(first_ ? 0.5 : -0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        // The squaring rectangles below overlap the rounded one. Under the default odd-even rule
        // the overlaps would become holes; winding fill keeps them solid.
        shape.setFillRule(Qt::WindingFill);
        shape.addRoundedRect(area, kRadius, kRadius);
        // Square the inner ends, so neighbours meet along a straight line.
        if (!first_)
            shape.addRect(QRectF(area.left(), area.top(), kRadius, area.height()));
        // A middle segment gets both rectangles and ends up square on both sides; a lone segment
        // is first and last at once and stays rounded on both.
        if (!last_)
            shape.addRect(QRectF(area.right() - kRadius, area.top(), kRadius, area.height()));
        // Merges the pieces into one outline, otherwise the pen would also stroke the edges inside
        // the segment.
        shape = shape.simplified();
        const bool chosen = isChecked();
        painter.setPen(QPen(hasFocus() ? colors.primary : colors.outline, hasFocus() ? 2 : 1));
        painter.setBrush(chosen ? colors.secondaryContainer : QColor(Qt::transparent));
        painter.drawPath(shape);
        // Drawn over the fill as a translucent layer, so hover and press show on chosen and
        // unchosen segments alike.
        if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(colors.onSurface, isDown() ? 0.12 : 0.08));
            painter.drawPath(shape);
        }
        const QColor content = chosen ? colors.onSecondaryContainer : colors.onSurface;
        const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_)));
        const int lead = chosen ? kCheckSize + kCheckGap : 0;
        // Centres check mark and text as one block. In the 102 px segment, the chosen state starts
        // at (102 - 24 - 50) / 2 = 14 and puts the text at 38; unchosen, the text starts at 26.
        int x = (width() - lead - text) / 2;
        if (chosen) {
            painter.setFont(iconFont(kCheckSize));
            painter.setPen(content);
            painter.drawText(QRect(x, (height() - kCheckSize) / 2, kCheckSize, kCheckSize), Qt::AlignCenter,
                             QStringLiteral("check"));
            x += lead;
        }
        painter.setFont(font());
        painter.setPen(content);
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         label_);
    }

private:
    QString label_;
    bool first_;
    bool last_;
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        auto* segment = new Segment(labels[i], i == 0, i == labels.size() - 1, this);
        // The id must equal the list position: selectedIndex returns it, and segment and
        // setSelectedIndex look buttons up by it.
        group_->addButton(segment, int(i));
        row->addWidget(segment);
    }
    // Takes up the spare width, so the fixed-size segments stay together at the leading edge.
    row->addStretch();
    // Starts with the first segment chosen. An empty list has no button 0, and selectedIndex then
    // returns -1.
    if (!labels.isEmpty())
        group_->button(0)->setChecked(true);
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::segmentChosen);
}

int SegmentedControl::selectedIndex() const { return group_->checkedId(); }

void SegmentedControl::setSelectedIndex(int index)
{
    // An index outside the row finds no button, and the selection stays as it was.
    QAbstractButton* button = group_->button(index);
    // A programmatic check emits no click.
    if (button && !button->isChecked())
        button->setChecked(true);
}

QAbstractButton* SegmentedControl::segment(int index) const { return group_->button(index); }

int SegmentedControl::count() const { return int(group_->buttons().size()); }

} // namespace app

#include "moc_segmented_control.cpp"
