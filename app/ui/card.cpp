/*
 * Builds the card's header and body layout and paints its translucent rounded background, along
 * with the round avatar in the header. Painting has two ways to the same look: at a whole device
 * scale the card is put together from a small cached drawing, otherwise the full shape is drawn
 * directly. Both take the shape from paintCardShape(), so its colours, the corner constants and
 * the slicing in Card::paintEvent() have to change together.
 */
#include "ui/card.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace app {

namespace {
constexpr qreal kCornerRadius = 17;
constexpr int kPadding = 14;
} // namespace

IconAvatar::IconAvatar(const QString& glyph, QWidget* parent) : QWidget(parent), glyph_(glyph)
{
    setFixedSize(36, 36);
}

void IconAvatar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColors().primaryContainer);
    painter.drawEllipse(rect());
    painter.setFont(iconFont(20));
    painter.setPen(themeColors().onPrimaryContainer);
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

Card::Card(const QString& icon, const QString& title, const QString& subtitle, QWidget* body, QWidget* parent)
    : QFrame(parent), body_(body)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconAvatar(icon, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    // Plain text keeps a title that contains markup characters from being rendered as rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    titleLabel->setFont(themeFont(TextRole::TitleLarge));
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* subtitleLabel = new QLabel(subtitle, this);
        subtitleLabel->setTextFormat(Qt::PlainText);
        subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
        subtitleLabel->setFont(themeFont(TextRole::BodyMedium));
        subtitleLabel->setWordWrap(true);
        QPalette palette = subtitleLabel->palette();
        palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
        subtitleLabel->setPalette(palette);
        texts->addWidget(subtitleLabel);
    }
    header->addLayout(texts, 1);
    layout->addLayout(header);
    layout->addSpacing(12);
    // The body may be null, which leaves a card with only its header and the spacing below it.
    // Otherwise the card takes the widget over as its child.
    if (body_) {
        body_->setParent(this);
        layout->addWidget(body_);
    }
}

namespace {

void paintCardShape(QPainter& painter, const QRectF& bounds)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the half-unit inset puts the outline inside the
    // bounds; at scale 1 its straight edges then fill whole pixels instead of blurring over two.
    const QRectF area = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.08)), 1));
    painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.055)));
    painter.drawRoundedRect(area, kCornerRadius, kCornerRadius);
}

// The card drawn at its smallest: its corners and one row and column of its straight edges.
// A big card's antialiased outline and fill cost milliseconds in every repaint; stretched from
// this, its edges and its inside are a few plain copies and one plain fill.
constexpr int kCorner = int(kCornerRadius) + 1;
// With a radius of 17 a corner takes 18, so this is 2 * 18 + 1 = 37: columns 0 to 17 are the left
// corner, 18 is the straight column and 19 to 36 are the right corner. The rows divide likewise.
constexpr int kSmallest = 2 * kCorner + 1;

// Draws the pieces on the first use of a scale and returns the same pixmap afterwards. The scale
// must be 1 to 4, as it indexes the array; the caller checks this. The colours are fixed, so a
// cached drawing does not go stale when the theme changes.
const QPixmap& cardPieces(int scale)
{
    static QPixmap pieces[4];
    QPixmap& drawn = pieces[scale - 1];
    if (drawn.isNull()) {
        drawn = QPixmap(kSmallest * scale, kSmallest * scale);
        drawn.setDevicePixelRatio(scale);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paintCardShape(painter, QRectF(0, 0, kSmallest, kSmallest));
    }
    return drawn;
}

} // namespace

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // What is painted on: the window's store, or an image the card is rendered into.
    const QPaintDevice* target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    // The target's ratio counts, not the widget's own, because a card rendered into an image may
    // meet another scale there than on its window.
    const qreal ratio = target ? target->devicePixelRatioF() : devicePixelRatioF();
    const int scale = qRound(ratio);
    // Pieces only meet without seams at a whole scale.
    if (qAbs(ratio - scale) > 1e-6 || scale < 1 || scale > 4 || width() < kSmallest || height() < kSmallest) {
        // A ratio of 1.25 rounds to 1 and misses it by 0.25, so it ends here, as does a card under
        // 37 in either direction, where the corners would overlap.
        paintCardShape(painter, rect());
        return;
    }
    const QPixmap& pieces = cardPieces(scale);
    // For a card 300 wide, mid is 300 - 36 = 264: the middle covers 18 to 281 and the right corner
    // starts at 282.
    const int w = width(), h = height(), c = kCorner, mid = w - 2 * c, tall = h - 2 * c;
    // Source rectangles count the pixmap's real pixels and so are multiplied by the scale, while
    // the target rectangles stay in the widget's logical units.
    const auto from = [scale](int x, int y, int pw, int ph) { return QRect(x * scale, y * scale, pw * scale, ph * scale); };
    // Corners.
    painter.drawPixmap(QRect(0, 0, c, c), pieces, from(0, 0, c, c));
    painter.drawPixmap(QRect(w - c, 0, c, c), pieces, from(c + 1, 0, c, c));
    painter.drawPixmap(QRect(0, h - c, c, c), pieces, from(0, c + 1, c, c));
    painter.drawPixmap(QRect(w - c, h - c, c, c), pieces, from(c + 1, c + 1, c, c));
    // Edges, each stretched from one straight row or column.
    painter.drawPixmap(QRect(c, 0, mid, c), pieces, from(c, 0, 1, c));
    painter.drawPixmap(QRect(c, h - c, mid, c), pieces, from(c, c + 1, 1, c));
    painter.drawPixmap(QRect(0, c, c, tall), pieces, from(0, c, c, 1));
    painter.drawPixmap(QRect(w - c, c, c, tall), pieces, from(c + 1, c, c, 1));
    // This must be the same fill as in paintCardShape(), or the middle would stand out from the
    // edges. The nine areas must not overlap either, since a translucent colour laid twice gets
    // brighter.
    painter.fillRect(QRect(c, c, mid, tall), QColor(255, 255, 255, qRound(255 * 0.055)));
}

} // namespace app

#include "moc_card.cpp"
