/*
 * Draws one playlist row and handles its input without child widgets; painting, hit testing and
 * tooltips share the geometry from buttonRect() and textWidth(). The height depends on the width
 * because the subtitle can wrap, and the measurements are cached until a style change resets them.
 * The event handlers record the hovered, pressed and focused button and ask for a repaint, where
 * initButtonOption() turns that state into style flags. Handlers run an action as their last step,
 * because it may lead to the deletion of the tile.
 */
#include "library/playlists/playlists_page_tile.h"

#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolTip>

#include <algorithm>

namespace app {

namespace {

// The row's padding (left, top, right, bottom), the gap between its parts and the buttons' icon.
constexpr int kLeft = 8;
constexpr int kTop = 6;
constexpr int kRight = 4;
constexpr int kBottom = 6;
constexpr int kGap = 6;
constexpr int kNameGap = 2;
constexpr int kIconSize = 20;
constexpr int kSubtitleLines = 2;

} // namespace

PlaylistTile::PlaylistTile(const QString& name, const QString& subtitle, std::vector<Button> buttons,
                           std::function<void()> open, QWidget* parent)
    : QWidget(parent), name_(name), subtitle_(subtitle), buttons_(std::move(buttons)), open_(std::move(open)),
      nameFont_(themeFont(TextRole::TitleSmall)), subtitleFont_(themeFont(TextRole::BodyMedium))
{
    setObjectName(QStringLiteral("playlistTile"));
    setCursor(Qt::PointingHandCursor);
    // Without tracking, move events arrive only while a mouse button is held, and the hover look
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QColor color = themeColors().onSurfaceVariant;
    // A text with a line break or another control character goes through the line breaking.
    plainSubtitle_ = !subtitle_.trimmed().isEmpty()
                           && std::none_of(subtitle_.begin(), subtitle_.end(), [](QChar c) {
                                  // The two separators are not in the control category, so they
                                  // are tested by name. An empty or blank subtitle does not count
                                  // as plain either and goes to elidedLines().
                                  return c.category() == QChar::Other_Control || c == QChar::LineSeparator
                                         || c == QChar::ParagraphSeparator;
                              });
    icons_.reserve(buttons_.size());
    // icons_ has the same indexes as buttons_; initButtonOption() relies on that.
    for (const Button& button : buttons_)
        icons_.push_back(icon(button.glyph, kIconSize, color));
}

// With a button index this describes that button in its present state; with kNone it gives a
// neutral option without an icon, which buttonSize() uses for measuring.
void PlaylistTile::initButtonOption(QStyleOptionToolButton& option, int button) const
{
    // What QToolButton hands the style for an auto-raised icon button.
    option.initFrom(this);
    // initFrom() takes over hover and focus of the whole tile. They are cleared here and set again
    // below for the one button they apply to; otherwise all buttons would light up together.
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
    option.rect = QRect(0, 0, kIconSize, kIconSize);
    option.icon = button >= 0 ? icons_[size_t(button)] : QIcon();
    option.iconSize = QSize(kIconSize, kIconSize);
    option.toolButtonStyle = Qt::ToolButtonIconOnly;
    option.subControls = QStyle::SC_ToolButton;
    option.activeSubControls = QStyle::SC_None;
    option.features = QStyleOptionToolButton::None;
    option.arrowType = Qt::NoArrow;
    option.state |= QStyle::State_AutoRaise;
    if (button < 0)
        return;
    // A mouse press looks sunken only while the pointer is on the pressed button, which matches
    // the release: let go elsewhere, it does not click. A press by Space does not depend on the
    // pointer.
    const bool down = (pressed_ == button && hovered_ == button) || keyPressed_ == button;
    if (down) {
        option.state |= QStyle::State_Sunken;
        option.activeSubControls = QStyle::SC_ToolButton;
    } else {
        option.state |= QStyle::State_Raised;
    }
    if (hovered_ == button && isEnabled())
        option.state |= QStyle::State_MouseOver;
    if (hasFocus() && focused_ == button)
        option.state |= QStyle::State_HasFocus;
}

QSize PlaylistTile::buttonSize() const
{
    // A default QSize is invalid and stands for "not measured yet". The style is asked once, as
    // all the geometry is built on this size.
    if (!buttonSize_.isValid()) {
        QStyleOptionToolButton option;
        initButtonOption(option, kNone);
        buttonSize_ = style()->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(kIconSize, kIconSize), this);
    }
    return buttonSize_;
}

int PlaylistTile::textWidth(int width) const
{
    // Each button brings one gap on its left. With four buttons 28 wide this is 4 * (28 + 6) =
    // 136, so a tile 400 wide leaves 400 - 8 - 4 - 136 = 252 for the text.
    const int buttonsWidth = buttonCount() * (buttonSize().width() + kGap);
    return qMax(0, width - kLeft - kRight - buttonsWidth);
}

int PlaylistTile::nameAdvance() const
{
    if (nameAdvance_ < 0)
        nameAdvance_ = QFontMetrics(nameFont_).horizontalAdvance(name_);
    return nameAdvance_;
}

int PlaylistTile::subtitleAdvance() const
{
    if (subtitleAdvance_ < 0)
        subtitleAdvance_ = QFontMetrics(subtitleFont_).horizontalAdvance(subtitle_);
    return subtitleAdvance_;
}

// The reference leads to the cache, so a later call with another width changes what the caller
// sees.
const QStringList& PlaylistTile::subtitleLines(int width) const
{
    // The layout asks for the height at several widths, each many times; a subtitle that
    // plainly fits on one line (the common case) needs no line breaking at any of them. The
    // advance is rounded: a unit of room keeps the test on the safe side.
    if (width != linesWidth_) {
        // With an advance of 180, a width of 181 takes the short way and a width of 180 goes to
        // elidedLines().
        if (plainSubtitle_ && width > 0 && subtitleAdvance() + 1 <= width)
            lines_ = QStringList{subtitle_.trimmed()};
        else
            lines_ = elidedLines(subtitle_, subtitleFont_, kSubtitleLines, width);
        linesWidth_ = width;
    }
    return lines_;
}

int PlaylistTile::textHeight(int width) const
{
    // At least one subtitle line is reserved, even when there is no text to show.
    const qsizetype lines = qMax<qsizetype>(1, subtitleLines(width).size());
    return QFontMetrics(nameFont_).height() + kNameGap + int(lines) * QFontMetrics(subtitleFont_).lineSpacing();
}

int PlaylistTile::heightForWidth(int width) const
{
    // Text and buttons stand side by side, so the taller of the two decides.
    return kTop + qMax(textHeight(textWidth(width)), buttonSize().height()) + kBottom;
}

QSize PlaylistTile::sizeHint() const
{
    // The subtitle asks for at most 400, so a long one does not widen the row without limit. A
    // name of 150 with a subtitle of 900 gives 400; a name of 500 gives 500.
    const int text = qMax(nameAdvance(), qMin(subtitleAdvance(), 400));
    const int width = kLeft + text + buttonCount() * (buttonSize().width() + kGap) + kRight;
    return {width, heightForWidth(width)};
}

QSize PlaylistTile::minimumSizeHint() const
{
    // The name is never cut; the subtitle is, down to nothing.
    const int width = kLeft + nameAdvance() + buttonCount() * (buttonSize().width() + kGap) + kRight;
    const int text = QFontMetrics(nameFont_).height() + kNameGap + QFontMetrics(subtitleFont_).lineSpacing();
    return {width, kTop + qMax(text, buttonSize().height()) + kBottom};
}

QRect PlaylistTile::buttonRect(int button) const
{
    const QSize size = buttonSize();
    // The buttons follow directly after the text. With a width of 400 and buttons 28 wide, the
    // first starts at 8 + 252 + 6 = 266 and the fourth at 368, ending at 396, which leaves kRight
    // free.
    const int x = kLeft + textWidth(width()) + kGap + button * (size.width() + kGap);
    return {QPoint(x, (height() - size.height()) / 2), size};
}

// The gaps between buttons belong to none of them, so a press there counts as one on the row's
// surface.
int PlaylistTile::buttonAt(const QPoint& point) const
{
    for (int i = 0; i < buttonCount(); ++i) {
        if (buttonRect(i).contains(point))
            return i;
    }
    return kNone;
}

void PlaylistTile::setHovered(int button)
{
    // Move events come often; a repaint is needed only when the button under the pointer changes.
    if (hovered_ == button)
        return;
    hovered_ = button;
    update();
}

void PlaylistTile::trigger(int button)
{
    // The action may rebuild the page; it runs from its own copy.
    const std::function<void()> action = buttons_[size_t(button)].action;
    if (action)
        action();
}

bool PlaylistTile::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const int button = buttonAt(help->pos());
        if (button >= 0) {
            // Given the button's rectangle, the tooltip disappears when the pointer leaves that
            // button, not only the tile.
            QToolTip::showText(help->globalPos(), buttonToolTip(button), this, buttonRect(button));
        } else {
            QToolTip::hideText();
            // An ignored tooltip event goes on to the parent widget, which may have a tooltip of
            // its own.
            event->ignore();
        }
        return true;
    }
    case QEvent::StyleChange:
        // Each value returns to its "not measured" mark before the layout is told to ask again.
        // textWidth() is never negative, so -1 matches no width and the lines are broken anew.
        buttonSize_ = QSize();
        linesWidth_ = -1;
        nameAdvance_ = -1;
        subtitleAdvance_ = -1;
        updateGeometry();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void PlaylistTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int text = textWidth(width());
    const QFontMetrics nameMetrics(nameFont_);
    const QFontMetrics subtitleMetrics(subtitleFont_);
    const QStringList& lines = subtitleLines(text);
    const int block = textHeight(text);
    // The text is centred, but does not start above kTop when the tile is lower than the text
    // needs.
    int y = qMax(kTop, (height() - block) / 2);
    painter.setFont(nameFont_);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(kLeft, y, text, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name_);
    y += nameMetrics.height() + kNameGap;
    painter.setFont(subtitleFont_);
    painter.setPen(themeColors().onSurfaceVariant);
    for (const QString& line : lines) {
        painter.drawText(QRect(kLeft, y, text, subtitleMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += subtitleMetrics.lineSpacing();
    }
    for (int i = 0; i < buttonCount(); ++i) {
        QStyleOptionToolButton option;
        initButtonOption(option, i);
        // initButtonOption() leaves a rectangle at the origin, which is enough for measuring;
        // drawing needs the real place.
        option.rect = buttonRect(i);
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
    }
}

void PlaylistTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int button = buttonAt(event->position().toPoint());
    // kSurface differs from kNone, so the release can tell a press on the row from no press at
    // all.
    pressed_ = button >= 0 ? button : kSurface;
    // The sunken look needs hovered_ to match pressed_, and a press may come without a move event
    // before it.
    hovered_ = button;
    update();
}

void PlaylistTile::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(buttonAt(event->position().toPoint()));
}

void PlaylistTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    // The press is taken over and cleared first, because members must not be touched after an
    // action has run.
    const int pressed = pressed_;
    pressed_ = kNone;
    update();
    // A button clicks when pressed and released on it, as a tool button does; the row
    // opens on a release anywhere on it after a press outside the buttons.
    if (pressed >= 0) {
        if (buttonAt(point) == pressed)
            trigger(pressed);
    } else if (pressed == kSurface && rect().contains(point) && open_) {
        // Copied for the same reason as in trigger(): open_ is destroyed along with the tile.
        const std::function<void()> open = open_;
        open();
    }
}

void PlaylistTile::leaveEvent(QEvent* event)
{
    setHovered(kNone);
    QWidget::leaveEvent(event);
}

void PlaylistTile::keyPressEvent(QKeyEvent* event)
{
    // Repeats from a held key are not taken here, so holding Space counts as one press and one
    // click on release.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && buttonCount() > 0) {
        keyPressed_ = focused_;
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlaylistTile::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && keyPressed_ != kNone) {
        const int button = keyPressed_;
        keyPressed_ = kNone;
        update();
        if (button == focused_)
            trigger(button);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void PlaylistTile::focusInEvent(QFocusEvent* event)
{
    // Tab walks through the buttons as through tool buttons, from either end.
    if (event->reason() == Qt::TabFocusReason)
        focused_ = 0;
    else if (event->reason() == Qt::BacktabFocusReason)
        focused_ = qMax(0, buttonCount() - 1);
    // Other reasons, such as the window becoming active again, leave focused_ on the button it was
    // on.
    update();
    QWidget::focusInEvent(event);
}

void PlaylistTile::focusOutEvent(QFocusEvent* event)
{
    // The release of Space would now go to another widget, so the press is dropped; otherwise the
    // button would stay sunken.
    keyPressed_ = kNone;
    update();
    QWidget::focusOutEvent(event);
}

// Returning true keeps the focus in the tile while a button is left in that direction. With four
// buttons, Tab at index 3 goes to the base class, which looks for the next widget. While Space is
// held the buttons are not walked, so the release still finds the button that was pressed.
bool PlaylistTile::focusNextPrevChild(bool next)
{
    if (hasFocus() && keyPressed_ == kNone) {
        if (next && focused_ + 1 < buttonCount()) {
            ++focused_;
            update();
            return true;
        }
        if (!next && focused_ > 0) {
            --focused_;
            update();
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

} // namespace app

#include "moc_playlists_page_tile.cpp"
