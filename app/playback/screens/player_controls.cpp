/*
 * Provides the small widgets that a playback screen is assembled from: icon buttons, chips, a
 * play/pause control with a busy ring, one-line text, a volume slider and a cover with a drop
 * shadow. State flows in through setters such as setState, setText and showVolume, which compare
 * with what is already shown, so a caller may push the same state again at little cost. User input
 * flows out as clicked signals, stored actions or, for the slider, a direct call to the playback
 * state. The covers share one cache of blurred shadow pixmaps, filled on the first paint of each
 * size.
 */
#include "playback/screens/player_controls.h"

#include "core/task.h"
#include "library/cover_image.h"
#include "playback/playback_state.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace app {

// The rounded number decides the wording as well: 100.4 gives "100 %", while 100.5 rounds to 101
// and gives "101 % verstärkt". Pass a finite value, since llround has no defined result for NaN or
// infinity; showVolume clamps before it calls this.
QString volumeLabel(double volume)
{
    const qint64 n = std::llround(volume);
    return volume > 100 && n > 100 ? QStringLiteral("%1 % verstärkt").arg(n) : QStringLiteral("%1 %").arg(n);
}

QColor amplifiedVolumeColor() { return QColor(0xFF, 0xA7, 0x26); }

void setToolTipIfChanged(QWidget* widget, const QString& text)
{
    if (widget->toolTip() != text)
        widget->setToolTip(text);
}

void setOpaqueBackdrop(QWidget* widget, const QColor& color)
{
    // Changes one role in a copy of the widget's own palette, so its text colour survives. The
    // colour needs full alpha, or Qt cannot treat the filled widget as opaque.
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setPlayerIcon(QToolButton* button, const QString& icon, const QColor& color, int size)
{
    // Icon, colour with alpha, and size form one key, such as "shuffle|#ffffffff|24", kept as a
    // property on the button. An equal key returns before an icon is rendered. The key knows only
    // what was set through this function, so an icon set directly on the button would go
    // unnoticed.
    const QString key = icon + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size);
    if (button->property("iconKey").toString() == key)
        return;
    button->setProperty("iconKey", key);
    button->setProperty("iconName", icon);
    button->setIcon(app::icon(icon, size, color));
    button->setIconSize(QSize(size, size));
}

QToolButton* playerIconControl(const QString& icon, std::function<void()> action, const QString& tooltip, bool active,
                               bool large, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    const int size = large ? 38 : 24;
    setPlayerIcon(button, icon, active ? themeColors().primary : themeColors().onSurface, size);
    button->setEnabled(bool(action));
    // The button is the connection's context, so the connection ends with it. Whatever the action
    // captures must live at least as long as the button.
    if (action)
        QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// Chip

PlayerInfoChip::PlayerInfoChip(const QString& icon, const QString& text, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    row->addWidget(iconLabel(icon, 14, themeColors().onSurfaceVariant, this));
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    QFont font = text_->font();
    font.setPixelSize(12);
    text_->setFont(font);
    row->addWidget(text_);
    setText(text);
}

void PlayerInfoChip::setText(const QString& text)
{
    if (text_->text() != text)
        text_->setText(text);
    if (text_->isHidden() != text.isEmpty())
        text_->setHidden(text.isEmpty());
}

QString PlayerInfoChip::text() const { return text_->text(); }

void PlayerInfoChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::white, 0.08));
    // The half-pixel inset keeps the antialiased edge inside the widget, and half the height as
    // radius gives round ends: a chip 28 px high draws a box of 27 with a radius of 13.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

PlayerInfoChip* playerInfoChip(const QString& icon, const QString& text, QWidget* parent)
{
    return new PlayerInfoChip(icon, text, parent);
}

// Play control

PlayerPlayControl::PlayerPlayControl(QWidget* parent) : QWidget(parent)
{
    setFixedSize(68, 68);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setFixedSize(68, 68);
    button_->setCursor(Qt::PointingHandCursor);
    // The radius of 34 is half the fixed 68, which makes the square button a circle; change both
    // together.
    button_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 34px; }")
                               .arg(themeColors().primary.name()));
    connect(button_, &QToolButton::clicked, this, &PlayerPlayControl::clicked);
    auto* ringBox = new QWidget(this);
    auto* ringRow = new QHBoxLayout(ringBox);
    ringRow->setAlignment(Qt::AlignCenter);
    ring_ = new Spinner(ringBox);
    ring_->setFixedSize(24, 24);
    ringRow->addWidget(ring_);
    // The order of adding gives the page numbers that setState uses: 0 is the button, 1 the ring.
    stack_->addWidget(button_);
    stack_->addWidget(ringBox);
}

void PlayerPlayControl::setState(bool playing, bool starting)
{
    // Icon and tooltip are kept current even while the ring covers the button, so the right symbol
    // is there when the ring goes.
    setPlayerIcon(button_, playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), Qt::black, 40);
    setToolTipIfChanged(button_, playing ? QStringLiteral("Pausieren") : QStringLiteral("Wiedergabe"));
    const int index = starting ? 1 : 0;
    // shown_ starts at -1, so the first call applies its page and enabled state in either case.
    // While a start runs the button is disabled too, so a click() from code does nothing.
    if (index != shown_) {
        shown_ = index;
        stack_->setCurrentIndex(index);
        button_->setEnabled(!starting);
    }
}

bool PlayerPlayControl::ringShown() const { return shown_ == 1; }

PlayerPlayControl* playerPlayControl(bool playing, QWidget* parent)
{
    auto* control = new PlayerPlayControl(parent);
    control->setState(playing, false);
    return control;
}

// Text

ClickableText::ClickableText(const QFont& font, const QColor& color, bool clickable, QWidget* parent)
    : QWidget(parent), color_(color), clickable_(clickable)
{
    QFont shown = font;
    // Clickable text in the ordinary onSurface colour gets no underline; only the hand cursor
    // marks it.
    shown.setUnderline(clickable && color != themeColors().onSurface);
    setFont(shown);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
}

void ClickableText::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    // The size hint depends on the text, so the layout has to ask again; update() alone would only
    // repaint at the old size.
    updateGeometry();
    update();
    updateToolTip();
}

void ClickableText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ClickableText::updateToolTip()
{
    // Whether the text is cut depends on both text and width, which is why setText and resizeEvent
    // both end here. Text that fits gets an empty tooltip.
    const QString tip = textElided(text_, font(), width()) ? text_ : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

QSize ClickableText::sizeHint() const
{
    // Long text asks for no more than 600 px, so a 900 px title cannot stretch the layout; it is
    // elided when painted.
    return {std::min(fontMetrics().horizontalAdvance(text_) + 2, 600), fontMetrics().height()};
}

QSize ClickableText::minimumSizeHint() const { return {20, fontMetrics().height()}; }

void ClickableText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color_);
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void ClickableText::mousePressEvent(QMouseEvent* event)
{
    // The signal fires on press, not on release. Other buttons, and text that is not clickable, go
    // to QWidget, which ignores the press so that a parent can take it.
    if (clickable_ && event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Volume

VolumeSlider::VolumeSlider(PlaybackState& playback, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), playback_(playback)
{
    // The slider counts steps of 5 percent: 40 steps make 200, and a page step of 4 moves by 20.
    setRange(0, 40);
    setSingleStep(1);
    setPageStep(4);
    setAccessibleName(QStringLiteral("Lautstärke"));
    // Runs for each value change that is not blocked, including setValue from code: step 21 sends
    // 105. The playback state is held by reference and must outlive the slider.
    connect(this, &QSlider::valueChanged, this, [this](int steps) {
        setAccessibleDescription(volumeLabel(steps * 5.0));
        detach(playback_.setPlayerVolume(steps * 5.0));
    });
}

void VolumeSlider::showVolume(double volume)
{
    // NaN and infinity become 0 here, because clamp would pass NaN on to the rounding.
    const double clamped = std::isfinite(volume) ? std::clamp(volume, 0.0, 200.0) : 0.0;
    const int steps = int(std::lround(clamped / 5.0));
    if (value() != steps) {
        // Without the block, rounding would feed back into the player: a volume of 52 puts the
        // handle on step 10, and valueChanged would then send 50. The earlier blocking state is
        // restored afterwards.
        const bool blocked = blockSignals(true);
        setValue(steps);
        blockSignals(blocked);
    }
    // The blocked signal skips the description as well, so it is set here, from the exact volume
    // and not from the step.
    const QString label = volumeLabel(clamped);
    if (accessibleDescription() != label)
        setAccessibleDescription(label);
}

// Cover

namespace {

// Also the padding around the shape in the shadow image, so it must stay larger than the distance
// the blur spreads.
constexpr int kShadowBlur = 28;
constexpr int kShadowOffset = 16;

// Three box blurs approximate the Gaussian of the blur radius. They run on a plain copy of
// the alpha plane: a QImage pixel access per step costs a detach check each time.
void boxBlurAlpha(QImage& image, int radius)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // Reading pixels as QRgb requires a 32-bit format such as the ARGB32 that shadowPixmap
        // creates.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(row[x]);
    }
    std::vector<int> line(std::max(w, h));
    // Along rows (stride 1 within a row) or along columns (stride w).
    auto pass = [&](int outer, int inner, size_t outerStride, size_t innerStride) {
        for (int o = 0; o < outer; ++o) {
            int* base = alpha.data() + size_t(o) * outerStride;
            // The pass overwrites the line in place while the window still needs the old values on
            // its left, so it reads from a copy.
            for (int i = 0; i < inner; ++i)
                line[i] = base[size_t(i) * innerStride];
            // Sum of the window around position 0; cells beyond the ends count as 0, so the shadow
            // fades towards the edge.
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[i] : 0;
            for (int i = 0; i < inner; ++i) {
                base[size_t(i) * innerStride] = sum / (2 * radius + 1);
                const int out = i - radius;
                const int in = i + radius + 1;
                sum += (in < inner ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, size_t(w), 1);
        pass(w, h, 1, size_t(w));
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(0, 0, 0, alpha[size_t(y) * w + x]);
    }
}

QPixmap shadowPixmap(int size)
{
    // Entries stay for the life of the process, one per size. There is no lock; the only caller is
    // a paint event, which runs on the GUI thread.
    static QHash<int, QPixmap> cache;
    const auto found = cache.constFind(size);
    if (found != cache.constEnd())
        return *found;
    const int pad = kShadowBlur;
    QImage image(size + 2 * pad, size + 2 * pad, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the blur would spread them.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur works on the image's pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(0.38 * 255)));
        painter.drawRoundedRect(QRectF(pad, pad, size, size), 22, 22);
    }
    // A sigma of about half the blur radius, spread over three boxes.
    boxBlurAlpha(image, std::max(1, kShadowBlur / 6));
    QPixmap pixmap = QPixmap::fromImage(image);
    cache.insert(size, pixmap);
    return pixmap;
}

} // namespace

QMargins NowPlayingCover::shadowMargins()
{
    // Left 28, top 12, right 28, bottom 44: the shadow sits 16 lower than the cover, so the top
    // needs less room and the bottom more. A cover of 350 thus makes a widget of 406 x 406.
    return QMargins(kShadowBlur, kShadowBlur - kShadowOffset, kShadowBlur, kShadowBlur + kShadowOffset);
}

NowPlayingCover::NowPlayingCover(const DesktopLibraryTrack& track, int size, QWidget* parent)
    : QWidget(parent), size_(size)
{
    const QMargins m = shadowMargins();
    setFixedSize(size + m.left() + m.right(), size + m.top() + m.bottom());
    // An empty path or a failed load shows the album placeholder.
    box_ = new CoverImage(track.coverPath(), 22, this);
    box_->setGeometry(m.left(), m.top(), size, size);
}

void NowPlayingCover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QMargins m = shadowMargins();
    // With the margins above, both coordinates come to 0 and the pixmap, 56 px larger than the
    // cover, fills the widget exactly. Changing the margins alone would shift or clip the shadow.
    painter.drawPixmap(QPointF(m.left() - kShadowBlur, m.top() - kShadowBlur + kShadowOffset), shadowPixmap(size_));
}

} // namespace app

#include "moc_player_controls.cpp"
